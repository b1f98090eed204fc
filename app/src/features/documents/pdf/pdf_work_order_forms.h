#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

#include "features/documents/data/pdf_branding_service.h"
#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/document_child_records.h"
#include "features/documents/domain/document_record.h"
#include "features/documents/pdf/pdf_inputs.h"
#include "features/documents/pdf/pdf_labels.h"
#include "features/documents/pdf/pdf_photos.h"
#include "features/work_order/domain/work_order_line.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_layout.h"

namespace tobrin {

// Options of a text cell (`woCell`): 8 pt regular text, left-aligned, inset 4/3/4/3, centred vertically
// in the cell unless `top` holds it against the top edge.
struct WorkOrderCellOptions {
    pdf::Align align = pdf::Align::start;
    bool bold = false;
    QColor fill;  // invalid: no fill
    double minHeight = 0;
    double size = 8;
    bool top = false;
    double minSize =
        0;  // above 0: a text too wide for the cell is set smaller, down to this, before it wraps
};

// The work order and the work completion act: a fixed Russian business form of bordered tables flowing
// over A4 pages, then a photo appendix. The form texts are Russian whatever the document's language; only
// the placeholder of an unavailable appendix photo follows the document language.
//
// Every block before the appendix is a table over the full content width with #333333 lines 0.7 pt wide.
// A row is as tall as its tallest cell; fills cover the whole cell; text cells stand in the middle of
// their row unless held at the top, and the header's logo, title and dates are centred in theirs.
class PdfWorkOrderForms {
  public:
    using CellOptions = WorkOrderCellOptions;

    // Lays the form of the inputs' document type out as one flow on A4 portrait (margins 28/28/28/34)
    // with the sheet footer on every page.
    static void build(const PdfInputs& inputs, pdf::PdfDocument& document);
    static pdf::PageFormat pageFormat();

    // The blocks of the two forms in order, the photo appendix last.
    static std::vector<pdf::Node> workOrderBlank(const PdfInputs& inputs);
    static std::vector<pdf::Node> workCompletionBlank(const PdfInputs& inputs);

    // "Лист N / Листов M", 8 pt in the accent colour, right-aligned, 6 pt below the body.
    static pdf::Node workOrderBlankFooter(const pdf::PageContext& page, const PdfBranding& branding);

    // The form's total of amount texts ("ИТОГО"), written as formatWorkOrderAmount writes amounts. A text
    // counts as parseWorkOrderAmount reads it (one that does not parse, or that no double holds, counts 0),
    // but at its exact decimal value; the exact sum is rounded once to the kopeck, ties away from zero
    // ("0,005" + "0,005" is 0,01; "2,675" alone is 2,68), so many small amounts never drift and large sums
    // keep their last digits.
    static QString workOrderTotalForTest(const std::vector<std::optional<QString>>& amounts);

    // "Иванов Иван Петрович" -> "Иванов И. П."; one word unchanged; blank -> "".
    static QString surnameInitials(const std::optional<QString>& fullName);
    // "Да" for "yes", "да", "1", "true" (trimmed, any case); "Нет" for anything else and for none.
    static QString flagValue(const std::optional<QString>& stored);
    // One line of the note for a work period, or none when the period has no value at all.
    static std::optional<QString> periodLine(const WorkOrderPeriod& period);

    // --- building blocks, each one table ---------------------------------------------------------------

    static pdf::Node woHeader(const DocumentRecord& record, const PdfBranding& branding);
    static pdf::Node actHeader(const DocumentRecord& record, const PdfBranding& branding);
    static pdf::Node woParties(const DocumentRecord& record, const std::optional<DirectoryEntity>& company,
                               const std::optional<DirectoryEntity>& client,
                               const std::optional<DirectoryEntity>& owner, const PdfBranding& branding);
    static pdf::Node woMachine(const DocumentRecord& record);
    static pdf::Node actMachineExtra(const DocumentRecord& record);
    static pdf::Node woClientInfo(const DocumentRecord& record);
    static pdf::Node woOperations(
        const std::vector<WorkOrderOperation>& operations,
        const QString& operationsHeader = QStringLiteral("ТЕХНОЛОГИЧЕСКАЯ ОПЕРАЦИЯ"));
    static pdf::Node woBannerRow(const QString& text, const QColor& fill = QColor(0xE8, 0xEE, 0xF7));
    // Five texts per row: name (or article), unit, quantity, unit price, cost.
    using LineRow = std::vector<std::optional<QString>>;
    static pdf::Node woLineTable(const QString& firstHeading, const std::vector<LineRow>& rows);
    static pdf::Node woTotalRow(const QString& total);
    static pdf::Node woNote(const DocumentRecord& record, const std::vector<WorkOrderPeriod>& periods,
                            const QString& header = QStringLiteral(
                                "Примечание (время выполнения работ, рекомендации, замечания и пр.)"));
    static pdf::Node woSignatures(const QList<Signature>& signatures,
                                  const QHash<QString, pdf::PdfImage>& signatureImages);
    static pdf::Node actSignatures(const QList<Signature>& signatures,
                                   const QHash<QString, pdf::PdfImage>& signatureImages);
    static std::vector<pdf::Node> photoAppendix(const QList<PdfPhoto>& photos, const PdfLabels& labels);
    static pdf::Node woLogo(const PdfBranding& branding);
    static pdf::TableCell woCell(const QString& text, const CellOptions& options = {});
};

}  // namespace tobrin
