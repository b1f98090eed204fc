/*
 * Turns the loaded data of one document into layout nodes and hands them to a PdfDocument: a fixed
 * title page first, then one flow of numbered sections with a footer. The document type picks one
 * of two bodies, each built as a single list of nodes in print order. Conditional page breaks
 * ahead of section headers, defects and stages ask for an estimated height, and keepWithPrevious()
 * ties a node to the one before it, so the order of the list matters as much as its content. The
 * code here keeps nothing between calls but function-local static captions and localisations; the
 * rest comes in through PdfInputs.
 */
#include "features/documents/pdf/pdf_report_layout.h"

#include <QLocale>
#include <QRawFont>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/l10n/app_localizations.h"
#include "features/documents/domain/directory_definition.h"
#include "features/documents/domain/repair_object_type.h"
#include "features/documents/domain/review_approval.h"
#include "features/documents/pdf/pdf_color.h"

namespace tobrin {

using namespace pdf;

namespace {

// One node as the list of nodes a section's content is.
std::vector<Node> nodes(Node node) {
    // push_back() moves the node in, whereas a braced list would copy it out of the initializer
    // list.
    std::vector<Node> one;
    one.push_back(std::move(node));
    return one;
}

// These colours do not follow the branding: white for text on the primary colour, a light grey
// behind keys and the signature header, a dark grey for the small print of the title page, and the
// grey of the line to sign on.
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kKeyFill(0xF5, 0xF5, 0xF5);
const QColor kNoteText(0x61, 0x61, 0x61);
const QColor kSigningRule(0x75, 0x75, 0x75);

// The room guardedSection() reserves for the header that section() builds: 18 pt above, the 22 pt
// badge, 6.4 pt of padding and 8 pt below make about 54. It fits a title of one line and has to
// follow any change to those spacings.
constexpr double kSectionHeight = 54;
// This and the next height repeat the box heights of photoWidget() and the gap of photoGroup(). If
// those grow and these do not, the page guards ask for too little room and a heading can be parted
// from its first photos.
constexpr double kLandscapeRowHeight = 268;  // a 260 pt line of photos and the 8 pt below it
constexpr double kPortraitRowHeight = 288;   // a 280 pt line and the 8 pt below it

// The pattern is numeric, so the date reads the same in both languages: 5 March 2024 prints as
// 2024-03-05. The time of day is dropped.
QString dateText(const LocalDateTime& time) {
    return time.date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Absent and empty text become one case, which keyValueTable() then prints as "-".
QString orEmpty(const std::optional<QString>& text) {
    return text.value_or(QString());
}

// The one switch between the two layouts: every type other than defectReport gets the rows and
// sections of the inspection act.
bool isDefectReport(const DocumentRecord& record) {
    return record.documentType == DocumentType::defectReport;
}

TextStyle style(double size, bool bold, const QColor& color = QColor(0, 0, 0)) {
    return TextStyle{size, bold, color};
}

// The English captions of the equipment fields: the directory's own captions are Russian texts, not
// localisation keys, and an English document must not print them.
const QHash<QString, QString>& englishEquipmentCaptions() {
    // Keyed by the column of the directory field, not by its caption. A column without an entry
    // falls through to the localisation lookup in fieldCaption(), so a new equipment field with a
    // plain Russian caption needs an entry here to read in English.
    static const QHash<QString, QString> captions{
        {QStringLiteral("equipment_type"), QStringLiteral("Equipment type")},
        {QStringLiteral("brand"), QStringLiteral("Brand")},
        {QStringLiteral("model"), QStringLiteral("Model")},
        {QStringLiteral("vin"), QStringLiteral("VIN")},
        {QStringLiteral("chassis_number"), QStringLiteral("Chassis number")},
        {QStringLiteral("serial_number"), QStringLiteral("Serial number")},
        {QStringLiteral("state_number"), QStringLiteral("Registration number")},
        {QStringLiteral("inventory_number"), QStringLiteral("Inventory number")},
        {QStringLiteral("operating_hours"), QStringLiteral("Operating hours")},
        {QStringLiteral("comment"), QStringLiteral("Comment")},
    };
    return captions;
}

// An English document tries the fixed table first; all else, including every caption of a Russian
// document, goes through the localisation of the document's own language.
QString fieldCaption(const DirectoryField& field, const PdfLabels& labels) {
    if (labels.isEnglish()) {
        const auto caption = englishEquipmentCaptions().constFind(field.column);
        if (caption != englishEquipmentCaptions().constEnd()) {
            return *caption;
        }
    }
    // A caption may be a localisation key; a plain caption comes back unchanged.
    static const AppLocalizations russian{QLocale(QLocale::Russian)};
    // Both localisations are built on the first call that gets this far and reused for every later
    // field.
    static const AppLocalizations english{QLocale(QLocale::English)};
    return (labels.isEnglish() ? english : russian).text(field.label);
}

// The document's number as the page prints it: one the organisation's server has not given yet may still
// change (another document of the organisation may hold it), and the page says so.
QString printedNumber(const DocumentRecord& record, const PdfLabels& labels) {
    // A confirmed number is printed bare, without any note.
    if (!record.numberProvisional) {
        return record.documentNumber;
    }
    // The note follows the language of the document's labels. The result is the number, a space
    // and the localised text in parentheses.
    static const AppLocalizations russian{QLocale(QLocale::Russian)};
    static const AppLocalizations english{QLocale(QLocale::English)};
    return record.documentNumber + QStringLiteral(" (") +
           (labels.isEnglish() ? english : russian).text(QStringLiteral("documentNumberProvisional")) +
           QLatin1Char(')');
}

// Links to other rows are ids: meaningless on paper.
bool isInternalColumn(const QString& column) {
    // The underscore belongs to the tested suffix: "company_id" is left out, while a column called
    // "grid" would still be printed.
    return column == QLatin1String("id") || column.endsWith(QLatin1String("_id"));
}

// The heading of a defect or a stage.
Node heading(const QString& content, const PdfBranding& branding) {
    return text(content, style(13, true, toQColor(branding.headerColor)));
}

// A signature image is drawn 38 pt high in the middle of a 40 pt box, so 1 pt stays free above and
// below. Without an image the same 40 pt are left blank over a rule, to be signed by hand.
Node signingArea(const std::optional<PdfImage>& image) {
    if (image) {
        BoxStyle area;
        area.height = 40;
        area.fillWidth = true;
        area.horizontal = Align::center;
        area.vertical = Align::center;
        // The function needs its namespace here because the parameter `image` hides it.
        return box(pdf::image(*image, std::nullopt, 38), area);
    }
    BoxStyle line;
    line.height = 40;
    line.fillWidth = true;
    line.border = Border::bottomOnly(0.8, kSigningRule);
    // The box has no content and exists only for its height and bottom rule. The 4 pt below add to
    // the cell's padding and hold the rule clear of the table line.
    return column({box(sizedBox(0, 0), line), vspace(4)}, Align::start, true);
}

// The size of the company name in the name box: 18 pt, or smaller when a piece of the name that cannot be
// broken (a word, or the part of one up to a hyphen) would not fit the box's inner width at 18 pt, so that
// a name like ООО «Гидросервис» is never broken inside a word ("»" alone on the last line). Never below
// 10 pt; 18 pt when the face cannot be measured.
double nameBoxTextSize(const QString& name) {
    constexpr double kSize = 18;
    constexpr double kMinimum = 10;
    // This comes to 180 - 24 - 2 = 154 pt. logoBlock() sets the same width, padding and border on
    // the box itself, so the two places must change together.
    constexpr double kInnerWidth = 180 - 2 * 12 - 2;  // the box, its padding and its border
    try {
        // The second argument is a pixel size; the widths measured with it are compared with
        // points, so one pixel counts as one point here.
        const QRawFont bold(PdfFonts::load().bold, kSize);
        if (!bold.isValid()) {
            return kSize;
        }
        // Adds up the design advances of the glyphs. They are not rounded by hinting, so the sum
        // grows in proportion to the size, which the scaling at the end relies on. Kerning is not
        // counted.
        const auto widthOf = [&bold](const QString& piece) {
            double width = 0;
            const QList<quint32> glyphs = bold.glyphIndexesForString(piece);
            for (const QPointF& advance : bold.advancesForGlyphIndexes(glyphs, QRawFont::UseDesignMetrics)) {
                width += advance.x();
            }
            return width;
        };
        double widest = 0;
        // Line boundaries are the places where a line may be broken, so the text between two of
        // them is a piece that has to fit as a whole.
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, name);
        qsizetype start = 0;
        // The call returns -1 once there is nothing left. The end of the text is itself a
        // boundary, so the last piece is measured too; an empty name leaves `widest` at 0 and
        // keeps 18 pt.
        while (breaks.toNextBoundary() >= 0) {
            const qsizetype end = breaks.position();
            // A boundary falls after a space, so a piece carries its trailing space with it.
            // Trimming keeps that space out of the width, since it needs no room at the end of a
            // line.
            widest = std::max(widest, widthOf(name.mid(start, end - start).trimmed()));
            start = end;
        }
        if (widest <= kInnerWidth) {
            return kSize;
        }
        // Rounded down to half a point, so that rounding never makes the piece wider than the box.
        // A widest piece of 200 pt gives 18 * 154 / 200 = 13.86, doubled and floored 27, so 13.5
        // pt. At 300 pt the same steps give 9, which is raised to 10.
        return std::max(kMinimum, std::floor(kSize * kInnerWidth / widest * 2) / 2);
    } catch (const std::exception&) {
        // A font that fails to load must not cost the whole document, so the name is then set at
        // the normal size.
        return kSize;
    }
}

// One line of the signature table, ready to print: `name` already holds the position as well, no
// image means a rule to sign on, and no date means an empty date cell.
struct SignatureRow {
    QString side;
    QString name;
    std::optional<PdfImage> image;
    std::optional<LocalDateTime> signedAt;
};

// With no signatures at all the table still gets two blank lines, contractor first and client
// second, so that the printed paper can be signed. As soon as one signature exists, only the
// recorded ones are listed, in the order given, and no blank line is added for the other party.
std::vector<SignatureRow> signatureRows(const QList<Signature>& signatures,
                                        const QHash<QString, PdfImage>& signatureImages,
                                        const PdfLabels& labels) {
    std::vector<SignatureRow> rows;
    if (signatures.isEmpty()) {
        rows.push_back({labels.contractor(), QString(), std::nullopt, std::nullopt});
        rows.push_back({labels.client(), QString(), std::nullopt, std::nullopt});
        return rows;
    }
    for (const Signature& signature : signatures) {
        // Empty parts are dropped before joining, so a missing name or position leaves no stray
        // comma.
        QStringList name;
        if (!signature.personName.isEmpty()) {
            name << signature.personName;
        }
        if (signature.personPosition && !signature.personPosition->isEmpty()) {
            name << *signature.personPosition;
        }
        // Images are looked up by signature id. An id without an image leaves this empty, and the
        // row then shows the rule to sign on but keeps its name and date.
        std::optional<PdfImage> image;
        const auto found = signatureImages.constFind(signature.id);
        if (found != signatureImages.constEnd()) {
            image = *found;
        }
        rows.push_back({labels.signatureTypeLabel(signature.signatureType), name.join(QStringLiteral(", ")),
                        image, signature.signedAt});
    }
    return rows;
}

// The default fill is an invalid QColor, which is not the same as black; cells without a
// background of their own pass nothing.
TableCell paddedCell(Node content, double padding, const QColor& fill = QColor()) {
    TableCell cell;
    cell.content = std::move(content);
    cell.padding = Insets::all(padding);
    cell.fill = fill;
    return cell;
}

}  // namespace

// --- page formats -------------------------------------------------------------------------------------

PageFormat PdfReportLayout::titlePageFormat() {
    PageFormat format;
    format.margins = Insets{42, 48, 42, 48};
    return format;
}

PageFormat PdfReportLayout::flowPageFormat() {
    PageFormat format;
    // The last inset is the bottom one: 54 pt here against 48 pt on the title page, which is added
    // without a footer.
    format.margins = Insets{42, 48, 42, 54};
    return format;
}

// The document type is looked at here once to choose the body; the title page and the footer are
// shared by both types. The body is built in full before it is moved into the flow, which then
// settles the page breaks.
void PdfReportLayout::build(const PdfInputs& inputs, PdfDocument& document) {
    document.addPage(titlePageFormat(), titlePage(inputs));
    std::vector<Node> body =
        isDefectReport(inputs.record) ? defectReportBody(inputs) : inspectionActBody(inputs);
    // The footer is a callback because its text holds the page number and the page count, which
    // belong to the laid-out page. It captures labels and branding by value, so it does not depend
    // on `inputs` still being alive when it is called.
    document.addFlow(flowPageFormat(), std::move(body),
                     [labels = inputs.labels, branding = inputs.branding](const PageContext& page) {
                         return footer(page, labels, branding);
                     });
}

// --- title page ---------------------------------------------------------------------------------------

Node PdfReportLayout::titlePage(const PdfInputs& inputs) {
    const PdfBranding& branding = inputs.branding;
    const bool defectReport = isDefectReport(inputs.record);

    BoxStyle accentBar;
    accentBar.fill = toQColor(branding.primaryColor);
    accentBar.width = 72;
    accentBar.height = 4;

    // In a defect report that names a repair object, that object takes the equipment's place, so
    // the small print leaves the equipment out. Without one the equipment stays, just as
    // repairObjectTitle() falls back to it; an inspection act keeps it as well.
    const std::optional<DirectoryEntity> noteEquipment =
        defectReport && hasRepairObject(inputs.record) ? std::nullopt : inputs.equipment;

    // The two flexible spaces have equal weight and split the free height between them. That holds
    // the title block midway between the logo line at the top and the small print at the foot,
    // however many rows the table has.
    return column(
        {
            row({logoBlock(branding), qrCode(inputs.qrPayload, 82)}, Arrange::spaceBetween, Align::start),
            flexSpace(1),
            box(sizedBox(72, 4), accentBar),
            vspace(20),
            text(inputs.title, style(28, true, toQColor(branding.headerColor))),
            vspace(12),
            text(printedNumber(inputs.record, inputs.labels), style(18, false, toQColor(branding.accentColor))),
            vspace(28),
            keyValueTable(titlePageRows(inputs), branding),
            flexSpace(1),
            text(smallDirectory(inputs.company, inputs.client, noteEquipment, inputs.labels),
                 style(9, false, kNoteText)),
        },
        Align::start, true);
}

// Falls through to the framed company name both when no logo is set and when its bytes cannot be
// decoded, so an unreadable logo costs only the picture.
Node PdfReportLayout::logoBlock(const PdfBranding& branding) {
    if (branding.logoBytes) {
        if (const std::optional<PdfImage> logo = PdfImage::fromEncoded(*branding.logoBytes)) {
            BoxStyle frame;
            frame.width = 180;
            frame.height = 72;
            frame.horizontal = Align::start;
            frame.vertical = Align::center;
            return box(image(*logo, 180, 72), frame);
        }
    }
    // The name box is as wide as the logo box but sets no height, which leaves room for a name
    // that takes several lines.
    BoxStyle frame;
    frame.width = 180;
    frame.padding = Insets::all(12);
    frame.border = Border::all(1, toQColor(branding.tableLineColor));
    return box(text(branding.companyName, style(nameBoxTextSize(branding.companyName), true)), frame);
}

// The first four rows are printed in any case, whatever is missing. Location and basis are left
// out when empty, unlike in generalInfoRows(), where an empty basis keeps its row and shows "-".
// Location belongs to the inspection act only.
PdfReportLayout::KeyValueRows PdfReportLayout::titlePageRows(const PdfInputs& inputs) {
    const PdfLabels& labels = inputs.labels;
    const DocumentRecord& record = inputs.record;
    KeyValueRows rows{
        {labels.date(), dateText(record.createdAt)},
        {labels.company(), companyText(inputs)},
        {labels.client(), orEmpty(inputs.names.clientName)},
    };
    if (isDefectReport(record)) {
        rows.emplace_back(labels.repairObject(),
                          repairObjectTitle(record, inputs.names.equipmentTitle, labels));
    } else {
        rows.emplace_back(labels.equipment(), orEmpty(inputs.names.equipmentTitle));
        // orEmpty() turns an absent location into an empty one, so passing this test also proves
        // that the value may be dereferenced below.
        if (!orEmpty(record.inspectionLocation).isEmpty()) {
            rows.emplace_back(labels.location(), *record.inspectionLocation);
        }
    }
    if (!orEmpty(record.inspectionBasis).isEmpty()) {
        rows.emplace_back(labels.basis(), *record.inspectionBasis);
    }
    return rows;
}

// Writes one "label: title" line for each entity that is present. An absent one leaves no blank
// line, and with none present the result is an empty string.
QString PdfReportLayout::smallDirectory(const std::optional<DirectoryEntity>& company,
                                        const std::optional<DirectoryEntity>& client,
                                        const std::optional<DirectoryEntity>& equipment,
                                        const PdfLabels& labels) {
    QStringList lines;
    const auto add = [&lines](const QString& label, const std::optional<DirectoryEntity>& entity) {
        if (entity) {
            lines << label + QStringLiteral(": ") + entity->title;
        }
    };
    add(labels.company(), company);
    add(labels.client(), client);
    add(labels.equipment(), equipment);
    return lines.join(QLatin1Char('\n'));
}

// Tries three sources in turn: the record's own repair object as "type — name", then the title of
// the linked equipment behind its legacy label, then the labels' text for nothing. The first
// branch dereferences the name with no check of its own and relies on hasRepairObject() being true
// only when a name is set.
QString PdfReportLayout::repairObjectTitle(const DocumentRecord& record,
                                           const std::optional<QString>& equipmentTitle,
                                           const PdfLabels& labels) {
    if (hasRepairObject(record)) {
        return repairObjectType(record, labels) + QStringLiteral(" — ") + record.repairObjectName->trimmed();
    }
    if (hasText(equipmentTitle)) {
        return labels.legacyEquipmentData() + QStringLiteral(": ") + *equipmentTitle;
    }
    return labels.empty();
}

// The free text counts only under the code "custom". With any other code a leftover custom text is
// ignored, and "custom" without text gets the ordinary label of its code.
QString PdfReportLayout::repairObjectType(const DocumentRecord& record, const PdfLabels& labels) {
    if (record.repairObjectType == QStringLiteral("custom") && hasText(record.repairObjectCustomType)) {
        return record.repairObjectCustomType->trimmed();
    }
    return labels.repairObjectTypeLabel(record.repairObjectType);
}

// --- flowing pages ------------------------------------------------------------------------------------

// The rows of section 1; the inspection act adds its location before the date.
PdfReportLayout::KeyValueRows PdfReportLayout::generalInfoRows(const PdfInputs& inputs, bool withLocation) {
    const PdfLabels& labels = inputs.labels;
    const DocumentRecord& record = inputs.record;
    KeyValueRows rows{
        {labels.company(), companyText(inputs)},
        {labels.client(), orEmpty(inputs.names.clientName)},
        {labels.responsible(), person(record.responsiblePersonName, record.responsiblePersonPosition,
                                      record.responsiblePersonPhone)},
        {labels.employee(), person(record.employeeName, record.employeePosition, record.employeePhone)},
        {labels.basis(), orEmpty(record.inspectionBasis)},
    };
    if (withLocation) {
        rows.emplace_back(labels.location(), orEmpty(record.inspectionLocation));
    }
    rows.emplace_back(labels.date(), dateText(record.createdAt));
    return rows;
}

// The order of the appends is the order in print. The section numbers are literals, so inserting a
// section means renumbering the ones after it. Each page guard has to stand directly before the
// heading it protects, because it acts at its own place in the flow.
std::vector<Node> PdfReportLayout::defectReportBody(const PdfInputs& inputs) {
    const PdfLabels& labels = inputs.labels;
    const PdfBranding& branding = inputs.branding;
    const DocumentRecord& record = inputs.record;
    std::vector<Node> body;

    appendNodes(body, sectionWith(QStringLiteral("1"), labels.generalInfo(), branding,
                                  nodes(keyValueTable(generalInfoRows(inputs, false), branding))));

    appendNodes(body, sectionWith(QStringLiteral("2"), labels.repairObject(), branding,
                                  repairObjectTable(record, inputs.equipment, labels, branding)));

    // A section whose content opens with a line of photos or a guarded defect or stage asks for that much
    // room, so that its header never stands alone at the foot of a page.
    appendNodes(body,
                sectionWith(QStringLiteral("3"), labels.photosBeforeDefectInspection(), branding,
                            notesKept(photoGroup(inputs.generalPhotos, record.generalPhotoComment, labels),
                                      inputs.generalPhotos, record.generalPhotoComment),
                            std::max(120.0, firstPhotoRowHeight(inputs.generalPhotos))));

    appendNodes(body, sectionWith(QStringLiteral("4"), labels.defectsSummary(), branding,
                                  defectsSummary(inputs.defects, inputs.defectPhotos, labels, branding)));

    // The section header asks for the room of the first defect too. With a landscape photo first
    // that is 160 + 268 = 428 pt on top of the header's own 54. If it asked for less, the first
    // defect's own page break could come right after the header and leave it alone at the foot of
    // the page.
    const double firstDefect =
        inputs.defects.isEmpty() ? 0 : defectPageGuard(inputs.defectPhotos.value(inputs.defects.first().id));
    // The content comes from the loop below, hence the header alone here. A defect's guard is at
    // least 160 pt, so the floor of 132 decides only when there are no defects.
    appendNodes(body, guardedSection(QStringLiteral("5"), labels.defectDetails(), branding,
                                     std::max(132.0, firstDefect)));
    for (const Defect& defect : inputs.defects) {
        // value() gives an empty list for a defect without an entry, and the photo group then
        // prints its "No photos" note.
        const QList<PdfPhoto> photos = inputs.defectPhotos.value(defect.id);
        body.push_back(conditionalPageBreak(defectPageGuard(photos)));
        appendNodes(body, defectDetail(defect, photos, labels, branding));
    }

    // An empty conclusion does not drop the section: paragraph() prints "-", and the numbers of
    // the sections that follow stay true.
    appendNodes(body, sectionWith(QStringLiteral("6"), labels.conclusion(), branding,
                                  paragraph(orEmpty(record.conclusion)), 44));

    // Only the comment of the decision that stands: a withdrawn or superseded one is not printed.
    const std::optional<QString> comment =
        standingAgreementComment(record.agreementStatus, record.agreementComment);
    // The status is printed as the record holds it. An empty status or comment shows as "-", so
    // the section appears even when no decision has been made.
    appendNodes(body, sectionWith(QStringLiteral("7"), labels.approval(), branding,
                                  nodes(keyValueTable(
                                      {
                                          {labels.status(), orEmpty(record.agreementStatus)},
                                          {labels.comment(), orEmpty(comment)},
                                      },
                                      branding))));

    // The guard reserves only its default height. What holds the header and the table on one page
    // is keepWithPrevious() below, together with keepTogether set in signatureTable().
    appendNodes(body, guardedSection(QStringLiteral("8"), labels.signatures(), branding));
    body.push_back(
        keepWithPrevious(signatureTable(inputs.signatures, inputs.signatureImages, labels, branding)));
    return body;
}

// Built on the same pattern as defectReportBody(), with stages in place of defects. It has no
// general photos, summary or approval, so the signatures are section 5 here.
std::vector<Node> PdfReportLayout::inspectionActBody(const PdfInputs& inputs) {
    const PdfLabels& labels = inputs.labels;
    const PdfBranding& branding = inputs.branding;
    const DocumentRecord& record = inputs.record;
    std::vector<Node> body;

    appendNodes(body, sectionWith(QStringLiteral("1"), labels.generalInfo(), branding,
                                  nodes(keyValueTable(generalInfoRows(inputs, true), branding))));

    appendNodes(body, sectionWith(QStringLiteral("2"), labels.equipmentData(), branding,
                                  directoryTable(inputs.equipment, labels, branding)));

    // As with defects, the header reserves room for the first stage. Without photos that stage
    // asks for 72 pt and the floor of 90 wins; with a portrait first it is 72 + 288 = 360 pt.
    const double firstStage =
        inputs.stages.isEmpty() ? 0 : stagePageGuard(inputs.stagePhotos.value(inputs.stages.first().id));
    appendNodes(body, guardedSection(QStringLiteral("3"), labels.inspectionStages(), branding,
                                     std::max(90.0, firstStage)));
    for (const InspectionStage& stage : inputs.stages) {
        const QList<PdfPhoto> photos = inputs.stagePhotos.value(stage.id);
        body.push_back(conditionalPageBreak(stagePageGuard(photos)));
        appendNodes(body, stageDetail(stage, photos, labels, branding));
    }

    appendNodes(body, sectionWith(QStringLiteral("4"), labels.generalConclusion(), branding,
                                  paragraph(orEmpty(record.conclusion)), 44));

    appendNodes(body, guardedSection(QStringLiteral("5"), labels.signatures(), branding));
    body.push_back(
        keepWithPrevious(signatureTable(inputs.signatures, inputs.signatureImages, labels, branding)));
    return body;
}

// The footer text is the expanded child and takes the width that the 12 pt gap and the counter
// leave, so a long text cannot push the counter out of the line.
Node PdfReportLayout::footer(const PageContext& page, const PdfLabels& labels, const PdfBranding& branding) {
    const TextStyle footerStyle = style(9, false, toQColor(branding.accentColor));
    return row({expanded(text(footerText(branding), footerStyle)), hspace(12),
                text(pageCounter(page, labels), footerStyle, Align::start, false)},
               Arrange::spaceBetween, Align::center);
}

// The default stands in only for an absent text. One that is set but empty stays empty.
QString PdfReportLayout::footerText(const PdfBranding& branding) {
    return branding.footerText.value_or(QStringLiteral("Tobrin"));
}

QString PdfReportLayout::pageCounter(const PageContext& page, const PdfLabels& labels) {
    return labels.page() + QLatin1Char(' ') + QString::number(page.pageNumber) + QLatin1Char(' ') +
           labels.of() + QLatin1Char(' ') + QString::number(page.pageCount);
}

Node PdfReportLayout::section(const QString& number, const QString& title, const PdfBranding& branding) {
    const QColor primary = toQColor(branding.primaryColor);

    BoxStyle badge;
    badge.fill = primary;
    badge.width = 28;
    badge.height = 22;
    badge.horizontal = Align::center;
    badge.vertical = Align::center;

    BoxStyle ruled;
    ruled.fillWidth = true;
    ruled.border = Border::bottomOnly(1.4, primary);
    ruled.padding = Insets{0, 0, 0, 5 + 1.4};  // 5 pt between the row and the rule drawn inside the box

    // The title takes the width beside the badge, so a long one wraps there instead of running
    // under the number.
    const Node headerRow =
        row({box(text(number, style(12, true, kWhite), Align::center, false), badge), hspace(8),
             expanded(text(title, style(15, true, toQColor(branding.headerColor))))},
            Arrange::start, Align::center);
    // The spacing above and below is part of the node, so it travels with the header when a page
    // break moves it. kSectionHeight counts on these figures.
    return column({vspace(18), box(headerRow, ruled), vspace(8)}, Align::start, true);
}

// Puts a conditional page break ahead of the header, asking for the header and the given height of
// content together: 120 pt of content makes a request for 174 pt. The content itself is left to
// the caller, who also has to tie its first node to the header where that matters.
std::vector<Node> PdfReportLayout::guardedSection(const QString& number, const QString& title,
                                                  const PdfBranding& branding, double minContentHeight) {
    return {conditionalPageBreak(minContentHeight + kSectionHeight), section(number, title, branding)};
}

// guardedSection() with the content added. Two things keep the header from standing alone: the
// break reserves an estimated height, and the first content node is tied to the header, which
// still helps when that node is taller than the estimate.
std::vector<Node> PdfReportLayout::sectionWith(const QString& number, const QString& title,
                                               const PdfBranding& branding, std::vector<Node> content,
                                               double minContentHeight) {
    std::vector<Node> nodes = guardedSection(number, title, branding, minContentHeight);
    // front() on an empty vector is undefined behaviour, so empty content leaves just the break
    // and the header.
    if (!content.empty()) {
        content.front() = keepWithPrevious(std::move(content.front()));
    }
    appendNodes(nodes, std::move(content));
    return nodes;
}

// The columns share the width as 1.15 to 2.85, so the keys get 1.15 / 4, a little under 29 %.
// Empty values become "-" in this one place, which lets callers pass empty strings; a value of
// blanks is not empty and is printed as it is.
Node PdfReportLayout::keyValueTable(const KeyValueRows& rows, const PdfBranding& branding) {
    TableDefinition definition;
    definition.columns = shares({1.15, 2.85});
    definition.lineWidth = 0.6;
    definition.lineColor = toQColor(branding.tableLineColor);
    for (const auto& [key, value] : rows) {
        definition.rows.push_back(TableRow{{
            paddedCell(text(key, style(12, true)), 6, kKeyFill),
            paddedCell(text(value.isEmpty() ? QStringLiteral("-") : value), 6),
        }});
    }
    return table(std::move(definition));
}

// Joins the parts that have text with commas. When all three are missing the result is empty, and
// the table prints "-" for it.
QString PdfReportLayout::person(const std::optional<QString>& name, const std::optional<QString>& position,
                                const std::optional<QString>& phone) {
    QStringList parts;
    // The list holds pointers because a braced list of the optionals would copy all three. Hence
    // the two dereferences below: the first gives the optional, the second its text.
    for (const std::optional<QString>* part : {&name, &position, &phone}) {
        if (hasText(*part)) {
            parts << **part;
        }
    }
    return parts.join(QStringLiteral(", "));
}

// The name carried in inputs.names wins over the title of the company entity, and the labels' text
// for nothing comes last.
QString PdfReportLayout::companyText(const PdfInputs& inputs) {
    if (hasText(inputs.names.companyName)) {
        return *inputs.names.companyName;
    }
    if (inputs.company) {
        return inputs.company->title;
    }
    return inputs.labels.empty();
}

// A repair object excludes the equipment: a record with both prints only the object. Otherwise the
// equipment follows under a legacy note. Here the presence of the entity decides, whereas
// repairObjectTitle() goes by the equipment title.
std::vector<Node> PdfReportLayout::repairObjectTable(const DocumentRecord& record,
                                                     const std::optional<DirectoryEntity>& equipment,
                                                     const PdfLabels& labels, const PdfBranding& branding) {
    if (hasRepairObject(record)) {
        KeyValueRows rows{
            {labels.repairObjectType(), repairObjectType(record, labels)},
            {labels.repairObjectName(), record.repairObjectName->trimmed()},
        };
        if (hasText(record.repairObjectComment)) {
            rows.emplace_back(labels.comment(), record.repairObjectComment->trimmed());
        }
        return {keyValueTable(rows, branding)};
    }
    if (!equipment) {
        return paragraph(labels.empty());
    }
    std::vector<Node> nodes = paragraph(labels.legacyEquipmentData());
    appendNodes(nodes, directoryTable(equipment, labels, branding));
    return nodes;
}

// Walks the fields of the directory definition rather than the stored values, so the rows follow
// the definition's order and a stored column that has no field is not printed.
PdfReportLayout::KeyValueRows PdfReportLayout::equipmentRows(const DirectoryEntity& equipment,
                                                             const PdfLabels& labels) {
    KeyValueRows rows;
    for (const DirectoryField& field : DirectoryDefinitions::get(QStringLiteral("equipment")).fields) {
        if (isInternalColumn(field.column)) {
            continue;
        }
        // Only values held as text and not blank make a row. Trimming serves the test alone; the
        // text is printed with its spaces.
        const SqlValue value = equipment.values.value(field.column);
        if (!value.isText() || value.toText().trimmed().isEmpty()) {
            continue;
        }
        rows.emplace_back(fieldCaption(field, labels), value.toText());
    }
    // Equipment without a single printable field still gets one row with its title, so the table
    // is never empty.
    if (rows.empty()) {
        rows.emplace_back(labels.equipment(), equipment.title);
    }
    return rows;
}

std::vector<Node> PdfReportLayout::directoryTable(const std::optional<DirectoryEntity>& equipment,
                                                  const PdfLabels& labels, const PdfBranding& branding) {
    if (!equipment) {
        return paragraph(labels.empty());
    }
    return {keyValueTable(equipmentRows(*equipment, labels), branding)};
}

std::vector<Node> PdfReportLayout::defectsSummary(const QList<Defect>& defects,
                                                  const QHash<QString, QList<PdfPhoto>>& defectPhotos,
                                                  const PdfLabels& labels, const PdfBranding& branding) {
    if (defects.isEmpty()) {
        return paragraph(labels.empty());
    }
    TableDefinition definition;
    // The number column is fixed and the others split the rest by 6.1 shares. In a table 514 pt
    // wide, 488 pt remain at 80 pt a share: 96 for the category, 224 for the description, 88 for
    // the severity and 80 for the photo count.
    definition.columns = {TableColumn::fixedWidth(26), TableColumn::share(1.2), TableColumn::share(2.8),
                          TableColumn::share(1.1), TableColumn::share(1.0)};
    definition.lineWidth = 0.5;
    definition.lineColor = toQColor(branding.tableLineColor);
    definition.headerRows = 1;  // repeated on every page the summary continues on

    const QColor primary = toQColor(branding.primaryColor);
    // Columns, titles and the cells of each row are matched by position only, so a new column has
    // to be added at the same place in all three lists.
    TableRow header;
    for (const QString& title :
         {QStringLiteral("#"), labels.category(), labels.description(), labels.severity(), labels.photos()}) {
        header.cells.push_back(paddedCell(text(title, style(9, true, kWhite)), 5, primary));
    }
    definition.rows.push_back(std::move(header));

    // These cells do not pass through keyValueTable(), so an empty category needs its own
    // replacement here. The last column counts the entries of the prepared list, in which a photo
    // that could not be read still has its placeholder.
    for (const Defect& defect : defects) {
        const auto cell = [](const QString& content) {
            return paddedCell(text(content, style(9, false)), 5);
        };
        const QString category = orEmpty(defect.category);
        definition.rows.push_back(TableRow{{
            cell(QString::number(defect.number)),
            cell(category.isEmpty() ? labels.empty() : category),
            cell(defect.description),
            cell(labels.severityValue(defect.severity)),
            cell(QString::number(defectPhotos.value(defect.id).size())),
        }});
    }
    return {table(std::move(definition))};
}

std::vector<Node> PdfReportLayout::defectDetail(const Defect& defect, const QList<PdfPhoto>& photos,
                                                const PdfLabels& labels, const PdfBranding& branding) {
    std::vector<Node> nodes{
        heading(labels.defect() + QLatin1Char(' ') + QString::number(defect.number), branding),
        vspace(6),
        keyValueTable(
            {
                {labels.category(), orEmpty(defect.category)},
                {labels.description(), defect.description},
                {labels.severity(), labels.severityValue(defect.severity)},
                {labels.recommendation(), orEmpty(defect.recommendation)},
                {labels.comment(), orEmpty(defect.comment)},
            },
            branding),
        vspace(8),
    };
    // No comment goes to the photo group, because the defect's own comment is already a row of the
    // table above.
    appendNodes(nodes, notesKept(photoGroup(photos, std::nullopt, labels), photos, std::nullopt));
    return nodes;
}

std::vector<Node> PdfReportLayout::stageDetail(const InspectionStage& stage, const QList<PdfPhoto>& photos,
                                               const PdfLabels& labels, const PdfBranding& branding) {
    std::vector<Node> nodes{
        heading(QString::number(stage.number) + QStringLiteral(". ") + stage.title, branding),
        vspace(6),
    };
    // The stage's comment is printed here, ahead of the photos, as "-" when empty. The photo group
    // below therefore gets none.
    appendNodes(nodes, paragraph(orEmpty(stage.comment)));
    appendNodes(nodes, notesKept(photoGroup(photos, std::nullopt, labels), photos, std::nullopt));
    // The stage's conclusion stays with what it concludes.
    nodes.push_back(
        keepWithPrevious(keyValueTable({{labels.conclusion(), orEmpty(stage.conclusion)}}, branding)));
    // The next stage's heading would otherwise sit on the table's bottom line; a defect ends with the 8 pt
    // of its photo block instead.
    nodes.push_back(vspace(8));
    return nodes;
}

Node PdfReportLayout::signatureTable(const QList<Signature>& signatures,
                                     const QHash<QString, PdfImage>& signatureImages, const PdfLabels& labels,
                                     const PdfBranding& branding) {
    TableDefinition definition;
    // The shares add up to 8.7, and the four titles and the four cells of each row must keep this
    // order. The name gets the widest column because it holds the position too.
    definition.columns = shares({2.2, 2.6, 2.4, 1.5});
    definition.lineWidth = 0.6;
    definition.lineColor = toQColor(branding.tableLineColor);
    // The parties sign on one page: the table moves on whole (with its section header, see the bodies).
    definition.headerRows = 1;
    definition.keepTogether = true;

    TableRow header;
    for (const QString& title : {labels.side(), labels.name(), labels.signature(), labels.date()}) {
        header.cells.push_back(paddedCell(text(title, style(12, true), Align::start, false), 6, kKeyFill));
    }
    definition.rows.push_back(std::move(header));

    // signatureRows() returns at least two rows when nothing is signed, so the table is never a
    // header alone. A row without a date gets an empty cell instead of "-", which leaves space to
    // write one in.
    for (const SignatureRow& signature : signatureRows(signatures, signatureImages, labels)) {
        definition.rows.push_back(TableRow{{
            paddedCell(text(signature.side), 6),
            paddedCell(text(signature.name), 6),
            paddedCell(signingArea(signature.image), 6),
            paddedCell(
                text(signature.signedAt ? dateText(*signature.signedAt) : QString(), {}, Align::start, false),
                6),
        }});
    }
    return table(std::move(definition));
}

// Works purely by position in the list that photoGroup() returned, so `photos` and `comment` must
// be the very ones given to that call; otherwise the wrong nodes are tied.
std::vector<Node> PdfReportLayout::notesKept(std::vector<Node> group, const QList<PdfPhoto>& photos,
                                             const std::optional<QString>& comment) {
    // The group's paragraphs are a text and its 8 pt each: "No photos" first when there are no photos, the
    // comment last when there is one.
    if (photos.isEmpty() && !group.empty()) {
        // With no photos the first node is the "No photos" text, which would mean nothing on a
        // page apart from its heading.
        group.front() = keepWithPrevious(group.front());
    }
    const bool hasComment = comment && !comment->isEmpty();
    if (hasComment && group.size() >= 2) {
        // The last node is the 8 pt gap, so the comment's text is the one before it. With no
        // photos but a comment the group has four nodes, and index 2 is tied here.
        group[group.size() - 2] = keepWithPrevious(group[group.size() - 2]);
    }
    return group;
}

// The first photo alone settles the height of the first line: a landscape stands alone, and a
// portrait line is equally high with one photo or two. An unavailable photo counts as landscape.
// For section 3 of the defect report, a portrait first gives max(120, 288) = 288 pt.
double PdfReportLayout::firstPhotoRowHeight(const QList<PdfPhoto>& photos) {
    if (photos.isEmpty()) {
        return 0;
    }
    return photos.first().isLandscape ? kLandscapeRowHeight : kPortraitRowHeight;
}

// The 160 pt are a fixed estimate for what precedes the photos, the heading and the table, and do
// not grow with the length of the texts. The results are 160 without photos, 428 with a landscape
// first and 448 with a portrait first.
double PdfReportLayout::defectPageGuard(const QList<PdfPhoto>& photos) {
    return 160 + firstPhotoRowHeight(photos);
}

// A stage has only its heading and comment ahead of the photos, hence less than for a defect: 72,
// 340 or 360 pt.
double PdfReportLayout::stagePageGuard(const QList<PdfPhoto>& photos) {
    return 72 + firstPhotoRowHeight(photos);
}

}  // namespace tobrin
