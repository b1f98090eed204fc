/*
 * Turns work-order records into the texts, routes and block states that its screens show, and
 * supplies the widgets and pickers their editors share. The functions on lines and kinds choose by
 * the variant's type or by the enumerator and keep no state. The pickers form a round trip on
 * text: the field's text is parsed to open the dialog, and the choice is formatted back into text.
 * makePickerField connects such a picker to a field through its icon button and through an event
 * filter on the line edit.
 */
#include "features/work_order/presentation/work_order_presentation.h"

#include <QEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/time/clock.h"
#include "features/documents/domain/repair_object_type.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "platform/dialogs/dialogs.h"
#include "platform/widgets/form_text_field.h"
#include "tobrin/engine/error_hooks.h"

namespace tobrin {

namespace {

using Text = std::optional<QString>;

const QString kSeparator = QStringLiteral(" · ");

// The values that are neither none nor empty, as stored (spaces count), joined by `separator`.
QString joinPresent(std::initializer_list<Text> values, const QString& separator) {
    QStringList parts;
    for (const Text& value : values) {
        // A value of spaces passes this test and is joined as it is.
        if (value && !value->isEmpty()) {
            parts << *value;
        }
    }
    return parts.join(separator);
}

// The localized text carries "{count}" where the number belongs. The cast gives the placeholder
// function a signed 64-bit number on every platform.
QString countText(const AppLocalizations& l10n, const char* key, std::size_t count) {
    return fillPlaceholder(l10n.text(QLatin1String(key)), QStringLiteral("{count}"),
                           static_cast<qint64>(count));
}

QString textOrNotSelected(const AppLocalizations& l10n, const Text& value) {
    return hasText(value) ? *value : l10n.text(QStringLiteral("notSelected"));
}

}  // namespace

// The counts are given by position, in the order photos, cost lines, materials, operations,
// periods, which differs from the order of the fields in WorkOrderOverviewData. As they are all
// 64-bit integers here, two swapped values would still compile.
BlockStatus workOrderBlockStatus(DocumentBlock block, const WorkOrderOverviewData& data) {
    // The rule the preview asks too.
    const BlockCounts counts{data.photoCount, static_cast<qint64>(data.costLines.size()),
                             static_cast<qint64>(data.materials.size()), static_cast<qint64>(data.operations.size()),
                             static_cast<qint64>(data.periods.size())};
    return blockStatus(block, data.record, {}, {}, data.signatures, counts);
}

// Three shapes of summary: joined values, which may come out empty; one text with "notSelected" in
// its place when it has none; and a count, which shows 0 as well.
QString workOrderBlockSummary(const AppLocalizations& l10n, DocumentBlock block,
                              const WorkOrderOverviewData& data) {
    const DocumentRecord& r = data.record;
    switch (block) {
        case DocumentBlock::workOrderMainInfo:
            return joinPresent({r.documentNumber, shownWorkOrderDate(r.workOrderRequestDate)}, kSeparator);
        case DocumentBlock::workOrderExecutor:
            return textOrNotSelected(l10n, r.workOrderServiceMechanicName);
        case DocumentBlock::workOrderMachine:
            return joinPresent(
                {r.workOrderBrand, r.workOrderMachineTypeModelArticle, r.workOrderChassisOrSerialNumber},
                QStringLiteral(" / "));
        case DocumentBlock::workOrderClientInfo:
            return textOrNotSelected(l10n, r.workOrderClientReportedIssue);
        case DocumentBlock::workOrderOperations:
            return countText(l10n, "operations_count", data.operations.size());
        case DocumentBlock::workOrderCost:
            return countText(l10n, "rows_count", data.costLines.size());
        case DocumentBlock::workOrderMaterials:
            return countText(l10n, "rows_count", data.materials.size());
        case DocumentBlock::workOrderPeriods:
            return countText(l10n, "periods_count", data.periods.size());
        case DocumentBlock::photos:
            return fillPlaceholder(l10n.text(QStringLiteral("photoCount")), QStringLiteral("{count}"),
                                   data.photoCount);
        case DocumentBlock::workOrderNote:
            return textOrNotSelected(l10n, r.workOrderNote);
        case DocumentBlock::signatures:
            // QList has a signed size, unlike the vectors above, hence the cast to the type
            // countText takes.
            return countText(l10n, "signaturesCount", static_cast<std::size_t>(data.signatures.size()));
        // Blocks without a summary of their own read as not selected.
        default:
            return l10n.text(QStringLiteral("notSelected"));
    }
}

QString workOrderKindTitleKey(WorkOrderLineKind kind) {
    switch (kind) {
        case WorkOrderLineKind::costLine:
            return QStringLiteral("work_cost");
        case WorkOrderLineKind::material:
            return QStringLiteral("materials");
        case WorkOrderLineKind::period:
            return QStringLiteral("work_periods");
        // Operations share the last return with a value outside the enumerators, so the function
        // has a result on every path.
        case WorkOrderLineKind::operation:
            break;
    }
    return QStringLiteral("operations");
}

// Has to name the same kinds as workOrderKindTitleKey: the items screen takes its title from that
// one and its place in the block navigation from this one.
DocumentBlock workOrderKindBlock(WorkOrderLineKind kind) {
    switch (kind) {
        case WorkOrderLineKind::costLine:
            return DocumentBlock::workOrderCost;
        case WorkOrderLineKind::material:
            return DocumentBlock::workOrderMaterials;
        case WorkOrderLineKind::period:
            return DocumentBlock::workOrderPeriods;
        case WorkOrderLineKind::operation:
            break;
    }
    return DocumentBlock::workOrderOperations;
}

// Left without a query so that callers can go on with the path: "/new" or a line id and "/edit"
// come next, and the preview suffix last.
QString workOrderItemsRoute(const QString& documentId, WorkOrderLineKind kind) {
    return QStringLiteral("/documents/") + documentId + QStringLiteral("/work-order/items/") +
           workOrderLineKindStorageValue(kind);
}

// Names are returned as stored, so an empty name gives an empty title. A period has no name and is
// titled by its date and times; without an end time the title stops after the start.
QString workOrderItemTitle(const AnyWorkOrderLine& line) {
    if (const auto* operation = std::get_if<WorkOrderOperation>(&line)) {
        return operation->operationName;
    }
    if (const auto* cost = std::get_if<WorkOrderCostLine>(&line)) {
        return cost->name;
    }
    if (const auto* material = std::get_if<WorkOrderMaterial>(&line)) {
        return material->articleOrName;
    }
    // Only a period is left at this point. std::get throws if the variant holds something else, so
    // a type added to AnyWorkOrderLine needs its own branch here and in workOrderItemSubtitle.
    const auto& period = std::get<WorkOrderPeriod>(line);
    return joinPresent({shownWorkOrderDate(period.workDate), period.startTime, period.endTime}, kSeparator);
}

// A cost line or material with quantity "2", unit "pcs" and total "40" gives "2 · pcs · 40". A
// period gives its comment alone. An empty result makes the item card leave out its second line.
QString workOrderItemSubtitle(const AnyWorkOrderLine& line) {
    if (const auto* operation = std::get_if<WorkOrderOperation>(&line)) {
        return joinPresent({operation->defectReason, operation->laborHours}, kSeparator);
    }
    if (const auto* cost = std::get_if<WorkOrderCostLine>(&line)) {
        return joinPresent({cost->quantity, cost->unit, cost->totalPrice}, kSeparator);
    }
    if (const auto* material = std::get_if<WorkOrderMaterial>(&line)) {
        return joinPresent({material->quantity, material->unit, material->totalPrice}, kSeparator);
    }
    return std::get<WorkOrderPeriod>(line).comment.value_or(QString());
}

// Does not check the range; callers pass an hour and minute of a real time.
QString formatWorkOrderTime(int hour, int minute) {
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
}

// "8:5" and " 08 : 05 " both give 08:05. An empty text has one part and "08:30:00" has three, so
// both give none.
std::optional<QTime> tryParseWorkOrderTime(const QString& text) {
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    if (parts.size() != 2) {
        return std::nullopt;
    }
    // toInt returns 0 on failure, which is also a valid hour and minute. Without the flags "ab:30"
    // would be read as 00:30.
    bool hourOk = false;
    bool minuteOk = false;
    const int hour = parts.at(0).trimmed().toInt(&hourOk);
    const int minute = parts.at(1).trimmed().toInt(&minuteOk);
    if (!hourOk || !minuteOk || hour < 0 || hour > 23 || minute < 0 || minute > 59) {
        return std::nullopt;
    }
    return QTime(hour, minute);
}

namespace {

// Opens the picker of a read-only field when the field is pressed.
class PickerTrigger : public QObject {
  public:
    // The line edit is the parent, so the filter lives exactly as long as the field it watches and
    // needs no other owner.
    PickerTrigger(QLineEdit* line, std::function<void()> open) : QObject(line), open_(std::move(open)) {
        line->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            // Acts on the release of any mouse button. The call goes through guardedCall because
            // Qt does not support exceptions leaving an event handler; returning true then keeps
            // the release from the line edit.
            engine::guardedCall(engine::ErrorSource::Zone, open_);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> open_;
};

}  // namespace

// The caller fills `column` after the call. The scroll area owns the content widget and, through
// it, the column, so the caller must not delete either.
QScrollArea* newScrollingColumn(QWidget* parent, const QString& name, int top, int spacing,
                                QVBoxLayout*& column) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(name);
    // Makes the content follow the width of the viewport instead of staying at its own size hint.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    column = new QVBoxLayout(content);
    column->setContentsMargins(16, top, 16, 16);
    column->setSpacing(spacing);
    // Comes after the layout is set: a widget given to a scroll area without its layout may stay
    // invisible.
    scroll->setWidget(content);
    return scroll;
}

void replaceBody(QVBoxLayout* layout, QWidget*& current, QWidget* fresh) {
    // The place has to be read before the removal; afterwards indexOf would give -1.
    const int index = layout->indexOf(current);
    layout->removeWidget(current);
    current->hide();
    // Deletion waits for the event loop, so this may be called from a handler of a widget inside
    // the old body. Hiding it at once keeps it from showing over the new one in the meantime.
    current->deleteLater();
    // `current` is the caller's own pointer; changing it here keeps it from pointing to the widget
    // about to be deleted.
    current = fresh;
    // A `current` that was not in the layout gives -1, and `fresh` is then added at the end.
    layout->insertWidget(index >= 0 ? index : layout->count(), fresh, 1);
}

void makePickerField(FormTextField* field, AppIcon icon, const QString& toolTip, std::function<void()> open) {
    field->lineEdit()->setReadOnly(true);
    auto* button = new QToolButton(field);
    // The button's name is built from the field's, so the field needs its object name before this
    // call.
    button->setObjectName(QStringLiteral("pick_") + field->objectName());
    button->setIcon(appIconAsIcon(icon, QColor::fromRgba(AppTheme::of(field).scheme().onSurfaceVariant)));
    button->setToolTip(toolTip);
    // The connection takes a copy of `open`, which is why the move into the trigger below must
    // come after it. With the field as context, the connection ends when the field is destroyed.
    QObject::connect(button, &QToolButton::clicked, field, open);
    field->setTrailingWidget(button);
    // Not lost: the constructor makes it a child of the line edit.
    new PickerTrigger(field->lineEdit(), std::move(open));
}

namespace {

// Common to both date pickers, which differ only in the last date they allow.
std::optional<QString> pickDateIn(QWidget* parent, const Clock& clock, const QString& current,
                                  const QDate& first, const QDate& last) {
    const std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::of(parent);
    // A text that is no date, such as that of an empty field, opens the picker on today by the
    // given clock.
    const QDate initial = tryParseWorkOrderDate(current).value_or(clock.now().date());
    const std::optional<QDate> picked =
        Dialogs::pickDate(parent, {}, initial, first, last, l10n->text(QStringLiteral("save")),
                          l10n->text(QStringLiteral("cancel")));
    // None means dismissed and leaves it to the caller to keep its text; it is not an empty date.
    return picked ? std::optional<QString>(formatWorkOrderDate(*picked)) : std::nullopt;
}

}  // namespace

std::optional<QString> pickWorkOrderDate(QWidget* parent, const Clock& clock, const QString& current) {
    // Earlier years too: a job of December is often written up in January.
    return pickDateIn(parent, clock, current, QDate(2000, 1, 1), QDate(clock.now().year(), 12, 31));
}

std::optional<QString> pickWorkOrderDateWide(QWidget* parent, const Clock& clock, const QString& current) {
    // With a clock in 2025 the last date is 31 December 2035, where pickWorkOrderDate stops at 31
    // December 2025.
    return pickDateIn(parent, clock, current, QDate(2000, 1, 1), QDate(clock.now().year() + 10, 12, 31));
}

std::optional<QString> pickWorkOrderTime(QWidget* parent, const Clock& clock, const QString& current) {
    const std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::of(parent);
    // The clock is read once, so the hour and minute of the default belong to the same moment; two
    // reads around 08:59 and 09:00 could give 08:00.
    const LocalDateTime now = clock.now();
    const QTime initial = tryParseWorkOrderTime(current).value_or(QTime(now.hour(), now.minute()));
    const std::optional<QTime> picked = Dialogs::pickTime(parent, initial, l10n->text(QStringLiteral("save")),
                                                          l10n->text(QStringLiteral("cancel")));
    // The result is padded like any other work-order time, so tryParseWorkOrderTime reads it back
    // when the picker is opened again.
    return picked ? std::optional<QString>(formatWorkOrderTime(picked->hour(), picked->minute()))
                  : std::nullopt;
}

}  // namespace tobrin
