#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QTime>

#include <functional>
#include <optional>
#include <vector>

#include "core/widgets/app_icon.h"
#include "features/documents/domain/document_block.h"
#include "features/documents/domain/document_child_records.h"
#include "features/documents/domain/document_record.h"
#include "features/work_order/domain/work_order_date.h"
#include "features/work_order/domain/work_order_line.h"

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tobrin {

class AppLocalizations;
class Clock;
class FormTextField;

// What the work-order overview shows, read once per screen.
struct WorkOrderOverviewData {
    DocumentRecord record;
    std::vector<WorkOrderOperation> operations;
    std::vector<WorkOrderCostLine> costLines;
    std::vector<WorkOrderMaterial> materials;
    std::vector<WorkOrderPeriod> periods;
    QList<Signature> signatures;
    qint64 photoCount = 0;
};

// The readiness of a block of a work order or work completion act (never partial).
BlockStatus workOrderBlockStatus(DocumentBlock block, const WorkOrderOverviewData& data);
// The one-line summary of a block on the work-order overview.
QString workOrderBlockSummary(const AppLocalizations& l10n, DocumentBlock block,
                              const WorkOrderOverviewData& data);

// The key of a line kind's title ("operations", "work_cost", "materials", "work_periods").
QString workOrderKindTitleKey(WorkOrderLineKind kind);
// The document block of a line kind.
DocumentBlock workOrderKindBlock(WorkOrderLineKind kind);
// "/documents/<id>/work-order/items/<kind>": the list of a kind, without a query.
QString workOrderItemsRoute(const QString& documentId, WorkOrderLineKind kind);

// The title and subtitle of a line in its list: the texts of the line joined by " · ", each left out
// when absent or empty (not trimmed).
QString workOrderItemTitle(const AnyWorkOrderLine& line);
QString workOrderItemSubtitle(const AnyWorkOrderLine& line);

// Work-order dates are "dd.MM.yyyy" (work_order_date.h); times "HH:mm".
// "HH:mm" of an hour and a minute, each padded to two digits (7 and 5 give "07:05").
QString formatWorkOrderTime(int hour, int minute);
// Two integer parts around ":" (spaces around each allowed), hour 0-23 and minute 0-59; else none.
std::optional<QTime> tryParseWorkOrderTime(const QString& text);

// A frameless scroll area named `name` whose content is one column (side and bottom margins 16, `top` above,
// `spacing` between); the column is handed back in `column`.
QScrollArea* newScrollingColumn(QWidget* parent, const QString& name, int top, int spacing,
                                QVBoxLayout*& column);
// Puts `fresh` in the place of `current` in `layout` (with the stretch) and disposes of `current`.
void replaceBody(QVBoxLayout* layout, QWidget*& current, QWidget* fresh);

// Makes `field` read-only with `icon` at its end: a press on the field or on the icon runs `open`.
void makePickerField(FormTextField* field, AppIcon icon, const QString& toolTip, std::function<void()> open);

// Pickers shared by the work-order editors; each gives the new text, or none when the user dismissed it.
// Dates from 1 January 2000 to 31 December of the current year.
std::optional<QString> pickWorkOrderDate(QWidget* parent, const Clock& clock, const QString& current);
// Dates from 1 January 2000 to 31 December ten years after the current one.
std::optional<QString> pickWorkOrderDateWide(QWidget* parent, const Clock& clock, const QString& current);
// A time of day opened at the field's time, or at the current time when the text gives none.
std::optional<QString> pickWorkOrderTime(QWidget* parent, const Clock& clock, const QString& current);

}  // namespace tobrin
