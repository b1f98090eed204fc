#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "features/documents/data/pdf_branding_service.h"
#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/document_child_records.h"
#include "features/documents/domain/document_record.h"
#include "features/documents/pdf/pdf_inputs.h"
#include "features/documents/pdf/pdf_labels.h"
#include "features/documents/pdf/pdf_photos.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_layout.h"

namespace tobrin {

// The PDF of a defect report or an inspection act: a title page, then flowing pages with numbered
// sections, tables, photo blocks and the signature table, each flowing page with a footer that counts
// the title page as page 1. Everything comes from the prepared inputs; the layout reads no files.
class PdfReportLayout {
  public:
    using KeyValueRows = std::vector<std::pair<QString, QString>>;

    // A4 with the title page's and the flowing pages' margins (left, top, right, bottom).
    static pdf::PageFormat titlePageFormat();
    static pdf::PageFormat flowPageFormat();

    // Adds the title page and the flowing pages of the document to `document`. A defect report lays out
    // as one; every other type lays out as an inspection act.
    static void build(const PdfInputs& inputs, pdf::PdfDocument& document);

    // --- title page ------------------------------------------------------------------------------------

    static pdf::Node titlePage(const PdfInputs& inputs);
    // The logo scaled into 180 × 72, or the company name in a framed box when there is no usable logo.
    static pdf::Node logoBlock(const PdfBranding& branding);
    // The rows of the title page's key/value table: date, company, client, the object row, then location
    // (inspection act, when not empty) and basis (when not empty).
    static KeyValueRows titlePageRows(const PdfInputs& inputs);
    // The note at the foot of the title page: one "label: title" line per existing company, client and
    // equipment entity given (the title page passes no equipment for a defect report with a repair object).
    static QString smallDirectory(const std::optional<DirectoryEntity>& company,
                                  const std::optional<DirectoryEntity>& client,
                                  const std::optional<DirectoryEntity>& equipment, const PdfLabels& labels);
    // "<type> — <name>" with a repair object, else "<legacyEquipmentData>: <equipment title>", else "-".
    static QString repairObjectTitle(const DocumentRecord& record,
                                     const std::optional<QString>& equipmentTitle, const PdfLabels& labels);
    // The trimmed custom type of a "custom" object when given, else the label of the stored type.
    static QString repairObjectType(const DocumentRecord& record, const PdfLabels& labels);

    // --- flowing pages ---------------------------------------------------------------------------------

    static std::vector<pdf::Node> defectReportBody(const PdfInputs& inputs);
    static std::vector<pdf::Node> inspectionActBody(const PdfInputs& inputs);

    // "<footer text>" at the left and "<page> n <of> count" at the right, 9 pt in the accent colour.
    static pdf::Node footer(const pdf::PageContext& page, const PdfLabels& labels,
                            const PdfBranding& branding);
    // The branding's footer text when set (even when empty), else "Tobrin".
    static QString footerText(const PdfBranding& branding);
    static QString pageCounter(const pdf::PageContext& page, const PdfLabels& labels);

    // A numbered section header, about 54 pt high with its space above and below.
    static pdf::Node section(const QString& number, const QString& title, const PdfBranding& branding);
    // The header behind a conditional page break of minContentHeight + 54, so that a header never ends a
    // page without room for the start of its content.
    static std::vector<pdf::Node> guardedSection(const QString& number, const QString& title,
                                                 const PdfBranding& branding, double minContentHeight = 90);
    // The guarded header and its content, whose first line or row stands on the header's page: when it
    // has to start a new page, the header goes with it, so a header never ends a page whatever the
    // guard guessed.
    static std::vector<pdf::Node> sectionWith(const QString& number, const QString& title,
                                              const PdfBranding& branding, std::vector<pdf::Node> content,
                                              double minContentHeight = 90);

    static pdf::Node keyValueTable(const KeyValueRows& rows, const PdfBranding& branding);
    // The rows of the general information section; the inspection act also has its location.
    static KeyValueRows generalInfoRows(const PdfInputs& inputs, bool withLocation);
    // Name, position and phone that have text, as stored, joined by ", ".
    static QString person(const std::optional<QString>& name, const std::optional<QString>& position,
                          const std::optional<QString>& phone);
    // The company as printed: the display name, else the company entity's title, else "-".
    static QString companyText(const PdfInputs& inputs);

    static std::vector<pdf::Node> repairObjectTable(const DocumentRecord& record,
                                                    const std::optional<DirectoryEntity>& equipment,
                                                    const PdfLabels& labels, const PdfBranding& branding);
    // The equipment's fields of the equipment directory, in its field order, each with its caption in the
    // document language, keeping text values that are not blank; ids and bookkeeping columns never print.
    // Without a printable field: the single row `equipment` with the entity's title.
    static KeyValueRows equipmentRows(const DirectoryEntity& equipment, const PdfLabels& labels);
    // No entity: a paragraph "-"; otherwise the key/value table of equipmentRows.
    static std::vector<pdf::Node> directoryTable(const std::optional<DirectoryEntity>& equipment,
                                                 const PdfLabels& labels, const PdfBranding& branding);

    static std::vector<pdf::Node> defectsSummary(const QList<Defect>& defects,
                                                 const QHash<QString, QList<PdfPhoto>>& defectPhotos,
                                                 const PdfLabels& labels, const PdfBranding& branding);
    static std::vector<pdf::Node> defectDetail(const Defect& defect, const QList<PdfPhoto>& photos,
                                               const PdfLabels& labels, const PdfBranding& branding);
    static std::vector<pdf::Node> stageDetail(const InspectionStage& stage, const QList<PdfPhoto>& photos,
                                              const PdfLabels& labels, const PdfBranding& branding);

    static pdf::Node signatureTable(const QList<Signature>& signatures,
                                    const QHash<QString, pdf::PdfImage>& signatureImages,
                                    const PdfLabels& labels, const PdfBranding& branding);

    // The photo group of `photos` with its notes ("No photos", the comment) kept on the page where the
    // block before them ends.
    static std::vector<pdf::Node> notesKept(std::vector<pdf::Node> group, const QList<PdfPhoto>& photos,
                                            const std::optional<QString>& comment);

    // The height the first line of a photo group takes with its space below: 0 without photos, 268 for a
    // landscape (or unavailable) first photo, 288 for a portrait one.
    static double firstPhotoRowHeight(const QList<PdfPhoto>& photos);
    // The free space the page break in front of a defect (160 + first row) or a stage (72 + first row)
    // asks for, so that the heading is never parted from its first photos.
    static double defectPageGuard(const QList<PdfPhoto>& photos);
    static double stagePageGuard(const QList<PdfPhoto>& photos);
};

}  // namespace tobrin
