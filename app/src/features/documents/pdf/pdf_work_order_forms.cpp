/*
 * Builds the node tree of two Russian blank forms, a work order and a work completion act, from
 * prepared inputs and hands it to the document as one page flow with a sheet counter. Each form is
 * an ordered list of blocks, most of them shared, with a few taking a different heading for the
 * act. Text cells go through woCell and tables through formTable, which fix the common padding,
 * lines and flow rules. A block wrapped in keepWithPrevious depends on the one listed right before
 * it, so reordering a list changes what stays together on a page.
 */
#include "features/documents/pdf/pdf_work_order_forms.h"

#include <QStringList>

#include <algorithm>
#include <utility>

#include "features/documents/pdf/pdf_color.h"
#include "features/work_order/domain/work_order_amount.h"
#include "features/work_order/domain/work_order_date.h"

namespace tobrin {

using namespace pdf;

namespace {

const QColor kLineColor(0x33, 0x33, 0x33);
constexpr double kLineWidth = 0.7;
const QColor kShade(0xF2, 0xF2, 0xF2);
const Insets kCellInsets{4, 3, 4, 3};
// Printed in the act for a missing header date or warranty bound; other absent values leave their
// place blank.
const QString kDash = QStringLiteral("—");

// The number as the forms print it: one the organisation's server has not given yet may still change,
// and the form says so.
QString printedNumber(const DocumentRecord& record) {
    // A provisional number "17" prints as "17 (предварительный)"; a final one prints as stored.
    // Both form headers take the number from here.
    return record.numberProvisional ? record.documentNumber + QStringLiteral(" (предварительный)")
                                    : record.documentNumber;
}

// Keeps stored text exactly as it is, surrounding spaces included, and maps an absent value to an
// empty string. Use trimmed() where a blank value has to count as none.
QString orEmpty(const std::optional<QString>& text) {
    return text.value_or(QString());
}

// An absent value and one of white space only both come out empty, so callers can decide with
// isEmpty() alone.
QString trimmed(const std::optional<QString>& text) {
    return text ? text->trimmed() : QString();
}

bool isBlank(const std::optional<QString>& text) {
    return !text || text->trimmed().isEmpty();
}

// Drops the time of day and prints day first: 5 March 2024 becomes "05.03.2024". Without a time
// the result is empty, which leaves the signature's date open on the form.
QString dateOf(const std::optional<LocalDateTime>& time) {
    return time ? time->date().toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

// How a form's table flows over pages: the heading rows that stay with the first row under them and are
// repeated on a continuation; a small table kept on one page.
struct Flow {
    int headerRows = 0;
    bool keepTogether = false;
};

// The tables of both forms are built here, nested ones included, so they share one line width,
// line colour and outer border. Without a `flow` argument a table has no repeated heading and no
// request to stay on one page. Tables with a single cell per row pass an empty column list.
Node formTable(std::vector<TableColumn> columns, std::vector<TableRow> rows, Flow flow = {}) {
    TableDefinition definition;
    definition.columns = std::move(columns);
    definition.rows = std::move(rows);
    definition.lineWidth = kLineWidth;
    definition.lineColor = kLineColor;
    definition.outerBorder = true;
    definition.headerRows = flow.headerRows;
    definition.keepTogether = flow.keepTogether;
    return table(std::move(definition));
}

// The three flows in use: a heading row on a table that may split, a table without a heading kept
// on one page, and a heading row on a table kept on one page. Tables whose length grows with the
// data use the first.
constexpr Flow kHeaded{1, false};
constexpr Flow kWhole{0, true};
constexpr Flow kHeadedWhole{1, true};

// An amount that does not fit its cell is set smaller, down to 7 pt, before it wraps.
constexpr double kSmallestAmountSize = 7;

PdfWorkOrderForms::CellOptions centred() {
    PdfWorkOrderForms::CellOptions options;
    options.align = Align::center;
    return options;
}

// The options arrive by value, so the caller's size and alignment survive while bold and fill are
// overwritten here; setting those two beforehand has no effect.
TableCell headingCell(const QString& text, PdfWorkOrderForms::CellOptions options = {}) {
    options.bold = true;
    options.fill = kShade;
    return PdfWorkOrderForms::woCell(text, options);
}

TableCell shadedCell(const QString& text, PdfWorkOrderForms::CellOptions options = {}) {
    options.fill = kShade;
    return PdfWorkOrderForms::woCell(text, options);
}

// A cell whose content is a whole node (logo, columns of texts, nested tables).
TableCell nodeCell(Node content, const Insets& padding, Align vertical = Align::start) {
    TableCell cell;
    cell.content = std::move(content);
    cell.padding = padding;
    cell.vertical = vertical;
    return cell;
}

Node centredColumn(std::vector<Node> children) {
    return column(std::move(children), Align::center, true);
}

// "Гарантийные работы | Да": a one-row nested table of the act header.
Node flagTable(const QString& label, const std::optional<QString>& stored) {
    PdfWorkOrderForms::CellOptions labelOptions;
    labelOptions.size = 7.5;
    const Node value = text(PdfWorkOrderForms::flagValue(stored), TextStyle{8, true}, Align::center);
    return formTable(
        shares({68, 32}),
        {TableRow{{headingCell(label, labelOptions), nodeCell(value, Insets::all(3), Align::center)}}});
}

// The first signature whose type is one of `types`, in list order.
const Signature* firstOfType(const QList<Signature>& signatures, std::initializer_list<const char*> types) {
    // The list is the outer loop, so its order wins over the order of `types`: with a "contractor"
    // entry ahead of an "executor" one, the contractor is returned. The pointer leads into the
    // caller's list and holds only while that list is alive and unchanged.
    for (const Signature& signature : signatures) {
        for (const char* type : types) {
            if (signature.signatureType == QLatin1String(type)) {
                return &signature;
            }
        }
    }
    return nullptr;
}

// Two stored type names stand for the same party. The comparison is exact, letter case included,
// so a signature of another type does not reach these lookups.
const Signature* executorOf(const QList<Signature>& signatures) {
    return firstOfType(signatures, {"executor", "contractor"});
}
const Signature* ownerOf(const QList<Signature>& signatures) {
    return firstOfType(signatures, {"owner"});
}
const Signature* customerOf(const QList<Signature>& signatures) {
    return firstOfType(signatures, {"customer", "client"});
}

// Pictures are looked up by signature id. A party without a signature and a signature without a
// picture both give null, so the signature tables handle them in one branch. The pointer leads
// into `images` and must not outlive it.
const PdfImage* pictureOf(const Signature* signature, const QHash<QString, PdfImage>& images) {
    if (signature == nullptr) {
        return nullptr;
    }
    const auto found = images.constFind(signature->id);
    return found == images.constEnd() ? nullptr : &found.value();
}

// The total adds up the stored cost of each work line and each material; quantity and unit price
// are not multiplied here. It therefore follows the last column of the two line tables, not the
// two columns before it.
QString workOrderTotal(const PdfInputs& inputs) {
    std::vector<std::optional<QString>> amounts;
    amounts.reserve(inputs.costLines.size() + inputs.materials.size());
    for (const WorkOrderCostLine& line : inputs.costLines) {
        amounts.push_back(line.totalPrice);
    }
    for (const WorkOrderMaterial& material : inputs.materials) {
        amounts.push_back(material.totalPrice);
    }
    return PdfWorkOrderForms::workOrderTotalForTest(amounts);
}

// The order of the five values is the column order of woLineTable: name, unit, quantity, unit
// price, cost. The unit price goes through the amount formatter, while the cost is passed on as
// stored.
std::vector<PdfWorkOrderForms::LineRow> costRows(const std::vector<WorkOrderCostLine>& lines) {
    std::vector<PdfWorkOrderForms::LineRow> rows;
    rows.reserve(lines.size());
    for (const WorkOrderCostLine& line : lines) {
        rows.push_back(
            {line.name, line.unit, line.quantity, printedWorkOrderAmount(line.unitPrice), line.totalPrice});
    }
    return rows;
}

// Fills the same five positions as costRows, so one table function can print both lists; a column
// added there has to be added in both.
std::vector<PdfWorkOrderForms::LineRow> materialRows(const std::vector<WorkOrderMaterial>& materials) {
    std::vector<PdfWorkOrderForms::LineRow> rows;
    rows.reserve(materials.size());
    for (const WorkOrderMaterial& material : materials) {
        rows.push_back({material.articleOrName, material.unit, material.quantity,
                        printedWorkOrderAmount(material.unitPrice), material.totalPrice});
    }
    return rows;
}

// "Представитель исполнителя: Мастер, Иванов И. И.": the label, then the party's position and name.
QString actPerson(const QString& label, const Signature* signature) {
    QStringList parts;
    if (signature != nullptr) {
        for (const QString& part : {orEmpty(signature->personPosition), signature->personName}) {
            if (!part.trimmed().isEmpty()) {
                parts.append(part.trimmed());
            }
        }
    }
    // Blank parts were skipped above, so a name without a position gets no stray comma. With
    // neither, the join is empty and the outer trim removes the space after the label, leaving
    // "Представитель исполнителя:" alone.
    return (label + u' ' + parts.join(QStringLiteral(", "))).trimmed();
}

}  // namespace

// --- the page flow -------------------------------------------------------------------------------------

PageFormat PdfWorkOrderForms::pageFormat() {
    PageFormat format;
    format.size = QSizeF(kA4Width, kA4Height);
    // The bottom margin is 6 deeper than the other three. On an A4 width of about 595 pt the side
    // margins leave about 539 pt for the tables.
    format.margins = Insets{28, 28, 28, 34};
    return format;
}

// Only the work completion act gets its own form; any other document type is laid out as a work
// order, so a new type that reaches this function would print as one.
void PdfWorkOrderForms::build(const PdfInputs& inputs, PdfDocument& document) {
    std::vector<Node> body = inputs.record.documentType == DocumentType::workCompletionAct
                                 ? workCompletionBlank(inputs)
                                 : workOrderBlank(inputs);
    // The footer callback captures its own copy of the branding, so it does not depend on `inputs`
    // still existing when the footer is drawn.
    const PdfBranding branding = inputs.branding;
    document.addFlow(pageFormat(), std::move(body),
                     [branding](const PageContext& page) { return workOrderBlankFooter(page, branding); });
}

// The list order is the printed order. A banner and the table it introduces are separate blocks,
// and keepWithPrevious ties the table to the banner, the total to the materials table and the
// signatures to the consent text. Inserting a block between such a pair would tie the second one
// to the wrong neighbour.
std::vector<Node> PdfWorkOrderForms::workOrderBlank(const PdfInputs& inputs) {
    const DocumentRecord& record = inputs.record;
    std::vector<Node> blocks{
        woHeader(record, inputs.branding),
        woParties(record, inputs.company, inputs.client, inputs.owner, inputs.branding),
        woMachine(record),
        woClientInfo(record),
        woOperations(inputs.operations),
        woBannerRow(QStringLiteral("Расчёт стоимости работ")),
        keepWithPrevious(woLineTable(QStringLiteral("Наименование"), costRows(inputs.costLines))),
        woBannerRow(QStringLiteral("Для выполнения работ требуются запчасти / материалы")),
        keepWithPrevious(
            woLineTable(QStringLiteral("Артикул / Наименование"), materialRows(inputs.materials))),
        keepWithPrevious(woTotalRow(workOrderTotal(inputs))),
        woNote(record, inputs.periods),
        woBannerRow(QStringLiteral("Специалист к работе допущен, объём и сроки выполнения работ согласованы"),
                    kShade),
        keepWithPrevious(woSignatures(inputs.signatures, inputs.signatureImages)),
    };
    // The photos come after the signatures, so the signed form reads the same with or without an
    // appendix.
    appendNodes(blocks, photoAppendix(inputs.generalPhotos, inputs.labels));
    return blocks;
}

// Follows the work order's sequence with a header of its own, an extra row under the machine
// table, other headings for operations and notes, another materials banner and another signature
// block. The shared blocks come from the same functions, so a change to one of them shows on both
// forms.
std::vector<Node> PdfWorkOrderForms::workCompletionBlank(const PdfInputs& inputs) {
    const DocumentRecord& record = inputs.record;
    std::vector<Node> blocks{
        actHeader(record, inputs.branding),
        woParties(record, inputs.company, inputs.client, inputs.owner, inputs.branding),
        woMachine(record),
        actMachineExtra(record),
        woClientInfo(record),
        woOperations(inputs.operations, QStringLiteral("Выполненные работы")),
        woBannerRow(QStringLiteral("Расчёт стоимости работ")),
        keepWithPrevious(woLineTable(QStringLiteral("Наименование"), costRows(inputs.costLines))),
        woBannerRow(QStringLiteral(
            "Использованные при выполнении работ запчасти / материалы и пр. затраты Исполнителя")),
        keepWithPrevious(
            woLineTable(QStringLiteral("Артикул / Наименование"), materialRows(inputs.materials))),
        keepWithPrevious(woTotalRow(workOrderTotal(inputs))),
        woNote(record, inputs.periods, QStringLiteral("Примечание / Рекомендации / Заключение / Замечания")),
        woBannerRow(QStringLiteral("Работы выполнены полностью. Замененные детали/узлы/материалы переданы "
                                   "представителю Заказчика. Заказчик претензий по объёму, качеству и срокам "
                                   "выполнения работ не имеет."),
                    kShade),
        keepWithPrevious(actSignatures(inputs.signatures, inputs.signatureImages)),
    };
    appendNodes(blocks, photoAppendix(inputs.generalPhotos, inputs.labels));
    return blocks;
}

// The second page of five prints "Лист 2 / Листов 5", right-aligned in the accent colour. The 6 of
// space above the text is part of the footer's own height.
Node PdfWorkOrderForms::workOrderBlankFooter(const PageContext& page, const PdfBranding& branding) {
    const QString sheet = QStringLiteral("Лист %1 / Листов %2").arg(page.pageNumber).arg(page.pageCount);
    return column({vspace(6), text(sheet, TextStyle{8, false, toQColor(branding.accentColor)}, Align::end)},
                  Align::end, true);
}

// --- values --------------------------------------------------------------------------------------------

QString PdfWorkOrderForms::workOrderTotalForTest(const std::vector<std::optional<QString>>& amounts) {
    // Despite its name this also computes the printed total, through workOrderTotal. Absent
    // amounts are handed to the sum too, so how a missing or unreadable amount counts is decided
    // in WorkOrderAmountSum and not here.
    WorkOrderAmountSum sum;
    for (const std::optional<QString>& amount : amounts) {
        sum.add(amount);
    }
    return sum.format();
}

// Keeps the first word whole and cuts each later one to its first character and a period: "Иванов
// Иван Иванович" becomes "Иванов И. И.". A name already in that form comes out unchanged, a single
// word is returned as it is, and an absent or blank name gives an empty string.
QString PdfWorkOrderForms::surnameInitials(const std::optional<QString>& fullName) {
    // Any white space separates the words, the no-break space included.
    QStringList pieces;
    QString piece;
    for (const QChar c : fullName.value_or(QString())) {
        if (c.isSpace()) {
            if (!piece.isEmpty()) {
                pieces.append(piece);
                piece.clear();
            }
        } else {
            piece.append(c);
        }
    }
    // The loop stores a word when it meets the white space after it, so a last word with nothing
    // behind it is still pending here; without this step "Иванов Иван" would lose its initial.
    if (!piece.isEmpty()) {
        pieces.append(piece);
    }
    if (pieces.isEmpty()) {
        return {};
    }
    if (pieces.size() == 1) {
        return pieces.front();
    }
    QStringList parts{pieces.front()};
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        // The first character as the reader sees it: a surrogate pair stays whole.
        const QString& piece = pieces[i];
        // Empty words are not collected above, so reading the first character is in range.
        const qsizetype length = piece.size() > 1 && piece.at(0).isHighSurrogate() ? 2 : 1;
        parts.append(piece.left(length) + u'.');
    }
    return parts.join(u' ');
}

// There are just two outcomes: whatever isWorkOrderYes does not accept prints as "Нет".
QString PdfWorkOrderForms::flagValue(const std::optional<QString>& stored) {
    return isWorkOrderYes(stored) ? QStringLiteral("Да") : QStringLiteral("Нет");
}

std::optional<QString> PdfWorkOrderForms::periodLine(const WorkOrderPeriod& period) {
    // Each part that has text adds its own lead-in, so gaps leave no loose words. A start of 09:00
    // and an end of 12:30 without date or comment give "Время выполнения работ с 09:00 до 12:30";
    // a comment alone follows the fixed opening after a period. When all four are blank there is
    // no line, and woNote skips the period.
    const QString date = trimmed(shownWorkOrderDate(period.workDate));
    const QString start = trimmed(period.startTime);
    const QString end = trimmed(period.endTime);
    const QString comment = trimmed(period.comment);
    if (date.isEmpty() && start.isEmpty() && end.isEmpty() && comment.isEmpty()) {
        return std::nullopt;
    }
    QString line = QStringLiteral("Время выполнения работ");
    if (!date.isEmpty()) {
        line += u' ' + date;
    }
    if (!start.isEmpty()) {
        line += QStringLiteral(" с ") + start;
    }
    if (!end.isEmpty()) {
        line += QStringLiteral(" до ") + end;
    }
    if (!comment.isEmpty()) {
        line += QStringLiteral(". ") + comment;
    }
    return line;
}

// --- cells and the logo --------------------------------------------------------------------------------

TableCell PdfWorkOrderForms::woCell(const QString& content, const CellOptions& options) {
    // `align` places the text across the cell and `top` decides its height in it: centred unless
    // set, which matters when a neighbouring cell wraps to more lines. The text is black whatever
    // the branding, and `minSize` is the limit down to which it may shrink.
    TableCell cell;
    cell.content =
        text(content, TextStyle{options.size, options.bold, QColor(0, 0, 0), options.minSize}, options.align);
    cell.fill = options.fill;
    cell.padding = kCellInsets;
    cell.minHeight = options.minHeight;
    cell.vertical = options.top ? Align::start : Align::center;
    return cell;
}

Node PdfWorkOrderForms::woLogo(const PdfBranding& branding) {
    // Bytes that are absent and bytes that do not decode as an image both fall through to the
    // company name, so the header's first cell does not depend on a usable logo.
    if (branding.logoBytes) {
        if (const std::optional<PdfImage> logo = PdfImage::fromEncoded(*branding.logoBytes)) {
            BoxStyle centre;
            // The box takes the full width of the cell, because centring inside a box only as wide
            // as the logo would leave the logo where it was.
            centre.fillWidth = true;
            centre.horizontal = Align::center;
            return box(image(*logo, std::nullopt, 34), centre);
        }
    }
    return text(branding.companyName, TextStyle{11, true}, Align::center);
}

// --- headers -------------------------------------------------------------------------------------------

Node PdfWorkOrderForms::woHeader(const DocumentRecord& record, const PdfBranding& branding) {
    const Node title = centredColumn({
        text(QStringLiteral("ЗАКАЗ-НАРЯД"), TextStyle{13, true}, Align::center),
        vspace(3),
        text(QStringLiteral("№ ") + printedNumber(record), TextStyle{10}, Align::center),
    });
    // A missing request date leaves the space under its caption empty here, while the act's header
    // prints a dash for it.
    const Node requestDate = column({
        text(QStringLiteral("Дата заявки"), TextStyle{8}),
        vspace(2),
        text(orEmpty(shownWorkOrderDate(record.workOrderRequestDate)), TextStyle{10, true}),
    });
    return formTable(shares({32, 38, 30}), {TableRow{{
                                               nodeCell(woLogo(branding), Insets::all(4), Align::center),
                                               nodeCell(title, Insets::all(4), Align::center),
                                               nodeCell(requestDate, Insets::all(5), Align::center),
                                           }}});
}

Node PdfWorkOrderForms::actHeader(const DocumentRecord& record, const PdfBranding& branding) {
    const Node title = centredColumn({
        text(QStringLiteral("АКТ ВЫПОЛНЕННЫХ РАБОТ"), TextStyle{12, true}, Align::center),
        vspace(3),
        text(QStringLiteral("№ ") + printedNumber(record), TextStyle{10}, Align::center),
    });
    // Each flag is a small bordered table of its own inside the header cell, which is why that
    // cell gets a padding of 2 where its neighbours have 4.
    const Node flags = column(
        {
            flagTable(QStringLiteral("Гарантийные работы"), record.actWarrantyWork),
            flagTable(QStringLiteral("Возмездные работы"), record.actPaidWork),
        },
        Align::start, true);
    const auto dateText = [](const std::optional<QString>& date) {
        // A date cleared in the editor is stored blank: none, like one never typed.
        const QString shown = trimmed(shownWorkOrderDate(date));
        return text(shown.isEmpty() ? kDash : shown, TextStyle{8.5, true});
    };
    const Node dates = column({
        text(QStringLiteral("Дата заявки:"), TextStyle{7.5}),
        dateText(record.workOrderRequestDate),
        vspace(2),
        text(QStringLiteral("Дата начала работ:"), TextStyle{7.5}),
        dateText(record.actStartDate),
        vspace(2),
        text(QStringLiteral("Дата окончания работ:"), TextStyle{7.5}),
        dateText(record.actEndDate),
    });
    return formTable(shares({26, 30, 26, 18}), {TableRow{{
                                                   nodeCell(woLogo(branding), Insets::all(4), Align::center),
                                                   nodeCell(title, Insets::all(4), Align::center),
                                                   nodeCell(flags, Insets::all(2)),
                                                   nodeCell(dates, Insets::all(4), Align::center),
                                               }}});
}

// --- parties and machine -------------------------------------------------------------------------------

Node PdfWorkOrderForms::woParties(const DocumentRecord& record, const std::optional<DirectoryEntity>& company,
                                  const std::optional<DirectoryEntity>& client,
                                  const std::optional<DirectoryEntity>& owner, const PdfBranding& branding) {
    // One row shape for all parties: shaded label, name, shaded caption, contact. The customer,
    // owner and contractor pass an empty contact, so that cell stays blank for them; the
    // mechanic's row fills it with the phone.
    const auto partyRow = [](const QString& label, const QString& name, const QString& contact) {
        return TableRow{{headingCell(label), woCell(name), shadedCell(QStringLiteral("Контактные данные")),
                         woCell(contact)}};
    };
    // These three rows print even when the party is unknown, with an empty name. The contractor
    // falls back to the branding's company name when no company entity is given.
    std::vector<TableRow> rows{
        partyRow(QStringLiteral("ЗАКАЗЧИК РАБОТ"), client ? client->title : QString(), QString()),
        partyRow(QStringLiteral("ВЛАДЕЛЕЦ МАШИНЫ"), owner ? owner->title : QString(), QString()),
        partyRow(QStringLiteral("ИСПОЛНИТЕЛЬ РАБОТ"), company ? company->title : branding.companyName,
                 QString()),
    };
    // Either value is enough for the row: a phone without a name prints beside an empty name cell.
    // With both blank the row is left out and the table has three rows.
    if (!isBlank(record.workOrderServiceMechanicName) || !isBlank(record.workOrderServiceMechanicPhone)) {
        rows.push_back(partyRow(QStringLiteral("СЕРВИСНЫЙ МЕХАНИК / СПЕЦИАЛИСТ"),
                                surnameInitials(record.workOrderServiceMechanicName),
                                orEmpty(record.workOrderServiceMechanicPhone)));
    }
    return formTable(shares({21, 39, 18, 22}), std::move(rows), kWhole);
}

// Values stand under their headings by position alone, so the two rows and the four column shares
// have to be changed together. The value row prints even when all its fields are absent.
Node PdfWorkOrderForms::woMachine(const DocumentRecord& record) {
    return formTable(shares({22, 30, 30, 18}),
                     {
                         TableRow{{headingCell(QStringLiteral("МАРКА"), centred()),
                                   headingCell(QStringLiteral("ТИП МАШИНЫ / МОДЕЛЬ / Артикул"), centred()),
                                   headingCell(QStringLiteral("№ ШАССИ / Серийный номер"), centred()),
                                   headingCell(QStringLiteral("НАРАБОТКА"), centred())}},
                         TableRow{{woCell(orEmpty(record.workOrderBrand), centred()),
                                   woCell(orEmpty(record.workOrderMachineTypeModelArticle), centred()),
                                   woCell(orEmpty(record.workOrderChassisOrSerialNumber), centred()),
                                   woCell(orEmpty(record.workOrderOperatingHours), centred())}},
                     },
                     kHeadedWhole);
}

Node PdfWorkOrderForms::actMachineExtra(const DocumentRecord& record) {
    // An open end of the warranty stays visible: with a start of 01.02.2024 and no end the text
    // reads "с 01.02.2024 до —". The commissioning date has no such substitute and leaves its
    // label standing alone.
    const auto bound = [](const std::optional<QString>& value) {
        const QString text = trimmed(shownWorkOrderDate(value));
        return text.isEmpty() ? kDash : text;
    };
    const QString commissioning = QStringLiteral("Дата ввода в эксплуатацию: ") +
                                  trimmed(shownWorkOrderDate(record.actCommissioningDate));
    const QString warranty = QStringLiteral("Гарантийный период: с ") + bound(record.actWarrantyPeriodFrom) +
                             QStringLiteral(" до ") + bound(record.actWarrantyPeriodTo);
    return formTable(shares({1, 1}), {TableRow{{shadedCell(commissioning), shadedCell(warranty)}}});
}

Node PdfWorkOrderForms::woClientInfo(const DocumentRecord& record) {
    CellOptions headingOptions;
    headingOptions.size = 7.5;
    CellOptions issueOptions;
    // The minimum height keeps a visible field under the heading when no issue was reported;
    // longer text makes the row grow from there.
    issueOptions.minHeight = 34;
    issueOptions.top = true;
    return formTable(
        {},
        {
            TableRow{{headingCell(QStringLiteral("Информация от клиента / Заявленная неисправность / "
                                                 "Предварительные работы / Комплектность / Особые "
                                                 "отметки"),
                                  headingOptions)}},
            TableRow{{woCell(orEmpty(record.workOrderClientReportedIssue), issueOptions)}},
        },
        kHeaded);
}

// --- lines ---------------------------------------------------------------------------------------------

Node PdfWorkOrderForms::woOperations(const std::vector<WorkOrderOperation>& operations,
                                     const QString& operationsHeader) {
    std::vector<TableRow> rows{TableRow{{
        headingCell(QStringLiteral("Неисправность / Дефект / Причина"), centred()),
        headingCell(operationsHeader, centred()),
        headingCell(QStringLiteral("кол-во нормо-часов"), centred()),
    }}};
    // Defect and operation texts can wrap to different heights, so both start at the top of the
    // row; the hours stay centred.
    CellOptions top;
    top.top = true;
    for (const WorkOrderOperation& operation : operations) {
        rows.push_back(
            TableRow{{woCell(orEmpty(operation.defectReason), top), woCell(operation.operationName, top),
                      woCell(orEmpty(operation.laborHours), centred())}});
    }
    // Without operations one blank row still stands under the heading. The minimum height on its
    // first cell is enough, because the cells of a row share its height.
    if (operations.empty()) {
        CellOptions empty;
        empty.minHeight = 16;
        rows.push_back(TableRow{{woCell(QString(), empty), woCell(QString()), woCell(QString())}});
    }
    return formTable(shares({40, 48, 12}), std::move(rows), kHeaded);
}

// The banner is a complete one-cell table and knows nothing of what follows it. The caller has to
// wrap the next block in keepWithPrevious, or the banner could be left alone at the end of a page.
Node PdfWorkOrderForms::woBannerRow(const QString& content, const QColor& fill) {
    CellOptions options;
    options.bold = true;
    options.fill = fill;
    return formTable({}, {TableRow{{woCell(content, options)}}});
}

Node PdfWorkOrderForms::woLineTable(const QString& firstHeading, const std::vector<LineRow>& lines) {
    std::vector<TableRow> rows{TableRow{{
        headingCell(firstHeading, centred()),
        headingCell(QStringLiteral("Ед. изм."), centred()),
        headingCell(QStringLiteral("Количество"), centred()),
        headingCell(QStringLiteral("Цена за ед."), centred()),
        headingCell(QStringLiteral("Стоимость"), centred()),
    }}};
    CellOptions top;
    top.top = true;
    // Price and cost are right-aligned so that their digits line up, and may shrink to
    // kSmallestAmountSize before a long amount wraps. The other columns keep the default size and
    // wrap.
    CellOptions amount;
    amount.align = Align::end;
    amount.minSize = kSmallestAmountSize;
    for (const LineRow& line : lines) {
        // A row with fewer than five values gives empty cells for the rest instead of an
        // out-of-range read: with three values, indexes 3 and 4 print blank. A value that is
        // present but unset prints blank too.
        const auto field = [&line](std::size_t i) { return i < line.size() ? orEmpty(line[i]) : QString(); };
        rows.push_back(
            TableRow{{woCell(field(0), top), woCell(field(1), centred()), woCell(field(2), centred()),
                      woCell(field(3), amount), woCell(field(4), amount)}});
    }
    // As in woOperations, an empty list leaves one blank row, so the heading does not stand on its
    // own.
    if (lines.empty()) {
        CellOptions empty;
        empty.minHeight = 16;
        rows.push_back(TableRow{{woCell(QString(), empty), woCell(QString()), woCell(QString()),
                                 woCell(QString()), woCell(QString())}});
    }
    return formTable(shares({38, 13, 14, 17, 18}), std::move(rows), kHeaded);
}

// Takes the total as finished text and does no arithmetic. `boldRight` starts as a copy of
// `right`, so it has to be declared after the alignment is set.
Node PdfWorkOrderForms::woTotalRow(const QString& total) {
    CellOptions right;
    right.align = Align::end;
    CellOptions boldRight = right;
    boldRight.bold = true;
    boldRight.minSize = kSmallestAmountSize;
    return formTable(
        shares({80, 20}),
        {TableRow{{headingCell(QStringLiteral("ИТОГО (в т.ч. НДС)"), right), woCell(total, boldRight)}}});
}

Node PdfWorkOrderForms::woNote(const DocumentRecord& record, const std::vector<WorkOrderPeriod>& periods,
                               const QString& header) {
    // Collects the work times first, in the order given, then the note. The 3 of space goes in
    // only when both exist, so a note on its own starts directly at the cell's padding.
    std::vector<Node> lines;
    for (const WorkOrderPeriod& period : periods) {
        if (const std::optional<QString> line = periodLine(period)) {
            lines.push_back(text(*line, TextStyle{8}));
        }
    }
    const QString note = trimmed(record.workOrderNote);
    if (!note.isEmpty()) {
        if (!lines.empty()) {
            lines.push_back(vspace(3));
        }
        lines.push_back(text(note, TextStyle{8}));
    }
    TableCell content;
    // With no periods and a blank note the cell keeps no content at all, and the minimum height of
    // 30 set below still gives the form a field under the heading.
    if (!lines.empty()) {
        content.content = column(std::move(lines));
    }
    content.padding = kCellInsets;
    content.minHeight = 30;
    content.vertical = Align::start;

    CellOptions headingOptions;
    headingOptions.size = 7.5;
    return formTable({}, {TableRow{{headingCell(header, headingOptions)}}, TableRow{{content}}}, kHeaded);
}

// --- signatures ----------------------------------------------------------------------------------------

Node PdfWorkOrderForms::woSignatures(const QList<Signature>& signatures,
                                     const QHash<QString, PdfImage>& images) {
    std::vector<TableRow> rows{TableRow{{
        shadedCell(QString()),
        headingCell(QStringLiteral("Должность"), centred()),
        headingCell(QStringLiteral("Подпись"), centred()),
        headingCell(QStringLiteral("Расшифровка (ФИО)"), centred()),
        headingCell(QStringLiteral("Дата"), centred()),
    }}};
    // The rows have a fixed order and print for all three parties, signed or not. A null pointer
    // here means that party has no signature, and each cell below has to check for it.
    const std::pair<QString, const Signature*> parties[] = {
        {QStringLiteral("от Исполнителя"), executorOf(signatures)},
        {QStringLiteral("от Владельца"), ownerOf(signatures)},
        {QStringLiteral("от Заказчика"), customerOf(signatures)},
    };
    for (const auto& [label, signature] : parties) {
        TableCell picture;
        // This variable hides the layout function of the same name inside the branch, which is why
        // the call below is written pdf::image.
        if (const PdfImage* image = pictureOf(signature, images)) {
            BoxStyle frame;
            // The frame height is the picture's 22 plus the padding of 2 above and below: 22 + 2 +
            // 2 = 26. Change the three numbers together, or the signature no longer fits its
            // frame.
            frame.height = 26;
            frame.padding = Insets::all(2);
            frame.fillWidth = true;
            frame.horizontal = Align::center;
            frame.vertical = Align::center;
            picture = nodeCell(box(pdf::image(*image, std::nullopt, 22), frame), Insets{}, Align::center);
        } else {
            // Without a picture the cell is left empty but about as high as a signed one, which
            // leaves room for a handwritten signature.
            CellOptions empty;
            empty.minHeight = 24;
            picture = woCell(QString(), empty);
        }
        rows.push_back(TableRow{{
            headingCell(label),
            woCell(signature ? orEmpty(signature->personPosition) : QString()),
            picture,
            woCell(signature ? signature->personName : QString()),
            woCell(signature ? dateOf(signature->signedAt) : QString(), centred()),
        }});
    }
    return formTable(shares({22, 26, 20, 20, 12}), std::move(rows), kHeadedWhole);
}

Node PdfWorkOrderForms::actSignatures(const QList<Signature>& signatures,
                                      const QHash<QString, PdfImage>& images) {
    // The customer stands before the owner here, while the work order's signature table lists the
    // owner first.
    const Signature* executor = executorOf(signatures);
    const Signature* customer = customerOf(signatures);
    const Signature* owner = ownerOf(signatures);

    CellOptions small;
    small.size = 7.5;
    TableRow heading{{
        headingCell(QStringLiteral("Работы выполнил"), centred()),
        headingCell(QStringLiteral(
                        "Работы / технику / запчасти / материалы принял (должность, подпись, расшифровка)"),
                    small),
        headingCell(QString()),
    }};
    TableRow persons{{
        woCell(actPerson(QStringLiteral("Представитель исполнителя:"), executor)),
        woCell(actPerson(QStringLiteral("Представитель заказчика:"), customer)),
        woCell(actPerson(QStringLiteral("Представитель владельца:"), owner)),
    }};
    // Pictures and dates are collected in one pass, one cell per party in each row. The loop's
    // order has to match the cells of `persons` above, since nothing but position ties a signature
    // to its name.
    TableRow pictures;
    TableRow dates;
    for (const Signature* signature : {executor, customer, owner}) {
        if (const PdfImage* image = pictureOf(signature, images)) {
            BoxStyle frame;
            // The same sum as in the work order's table with a larger picture: 24 + 2 + 2 = 28.
            // The picture stands at the left, under the person's name.
            frame.height = 28;
            frame.padding = Insets::all(2);
            frame.fillWidth = true;
            frame.horizontal = Align::start;
            frame.vertical = Align::center;
            pictures.cells.push_back(nodeCell(box(pdf::image(*image, std::nullopt, 24), frame), Insets{}));
        } else {
            // An unsigned party gets the caption "Подпись:" and a field at least 26 high; the date
            // cell likewise keeps its caption "Дата: " with nothing after it.
            CellOptions signHere;
            signHere.minHeight = 26;
            pictures.cells.push_back(woCell(QStringLiteral("Подпись:"), signHere));
        }
        dates.cells.push_back(
            woCell(QStringLiteral("Дата: ") + (signature ? dateOf(signature->signedAt) : QString())));
    }
    return formTable(shares({1, 1, 1}),
                     {std::move(heading), std::move(persons), std::move(pictures), std::move(dates)},
                     kHeadedWhole);
}

// --- appendix ------------------------------------------------------------------------------------------

std::vector<Node> PdfWorkOrderForms::photoAppendix(const QList<PdfPhoto>& photos, const PdfLabels& labels) {
    // Returning nothing also leaves out the page break below, which would otherwise end the
    // document with a page holding only the appendix title.
    if (photos.isEmpty()) {
        return {};
    }
    std::vector<Node> blocks{
        pageBreak(),
        text(QStringLiteral("Приложение №1. Фотоотчёт"), TextStyle{12, true}),
        vspace(8),
    };
    appendNodes(blocks, photoGroup(photos, std::nullopt, labels));
    return blocks;
}

}  // namespace tobrin
