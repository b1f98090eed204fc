/*
 * Edits one line of a work order (operation, cost line, material or period), or enters several new
 * operations at once under a shared defect reason. The constructor builds the form behind a
 * spinner, and applyLoaded() fills and reveals it. From then on edits pass through markChanged(),
 * which sets dirty_ and checks the input, and every way of saving ends in store(). stored_ holds
 * the last known saved texts, so that changes from elsewhere can be merged field by field with
 * what is on screen. Once goneElsewhere_ is set, nothing more is written.
 */
#include "features/work_order/presentation/work_order_item_edit_screen.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/database/pending_saves.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/deleted_elsewhere_banner.h"
#include "core/widgets/text_input_profile.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "features/documents/presentation/widgets/directory_picker.h"
#include "features/sync/application/local_data_revision.h"
#include "features/work_order/data/work_order_repository.h"
#include "features/work_order/domain/work_order_amount.h"
#include "features/work_order/presentation/work_order_presentation.h"
#include "platform/background_task.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/choice_list.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/snack_bar_host.h"
#include "tobrin/engine/error_hooks.h"

namespace tobrin {

namespace {

// One text field of a line form: the key used in fields_ and lineTexts(), the key of its label,
// and its height in text lines. Key and label can differ, as with a cost line's name, which is
// labelled work_name.
struct LineField {
    const char* key;
    const char* labelKey;
    int lines;
};

// The order of a list is the order of the fields on screen. The keys have to match those in
// lineTexts(), or a stored value finds no field to go into. The lists are static, so the returned
// reference stays valid.
const QList<LineField>& lineFieldsFor(WorkOrderLineKind kind) {
    static const QList<LineField> operation = {{"defect_reason", "defect_reason", 2},
                                               {"operation_name", "operation_name", 2},
                                               {"labor_hours", "labor_hours", 1}};
    static const QList<LineField> cost = {{"name", "work_name", 1},
                                          {"unit", "unit", 1},
                                          {"quantity", "quantity", 1},
                                          {"unit_price", "unit_price", 1},
                                          {"total_price", "total_price", 1}};
    static const QList<LineField> material = {{"article_or_name", "article_or_name", 1},
                                              {"unit", "unit", 1},
                                              {"quantity", "quantity", 1},
                                              {"unit_price", "unit_price", 1},
                                              {"total_price", "total_price", 1}};
    static const QList<LineField> period = {
        {"work_date", "work_date", 1}, {"start_time", "start_time", 1}, {"end_time", "end_time", 1}};
    switch (kind) {
        case WorkOrderLineKind::costLine:
            return cost;
        case WorkOrderLineKind::material:
            return material;
        case WorkOrderLineKind::period:
            return period;
        case WorkOrderLineKind::operation:
            break;
    }
    return operation;
}

// These fields are filled through a date or time picker, not by typing, so they get no text input
// profile.
bool isPickedField(const QString& key) {
    return key == u"work_date" || key == u"start_time" || key == u"end_time";
}

// Fields that checkInput() tests as numbers. total_price is left out because the user does not
// type it, so a stored total in another form cannot block saving.
bool isAmountField(const QString& key) {
    return key == u"quantity" || key == u"unit_price" || key == u"labor_hours";
}

// Money is typed to the kopeck (the total follows from it and is computed).
bool isMoneyField(const QString& key) {
    return key == u"unit_price";
}

// Used by the group form, where a blank reason or blank hours are stored as no value. The
// single-line form stores blanks as empty text instead.
std::optional<QString> noneWhenEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

}  // namespace

// A new operation, one without an id, gets the group form; every other case gets the form of a
// single line. The initializer of groupForm_ reads the member itemId_, since the parameter has
// already been moved from, so itemId_ must be declared ahead of groupForm_.
WorkOrderItemEditScreen::WorkOrderItemEditScreen(AppRepositories& repositories, QString documentId,
                                                 WorkOrderLineKind kind, std::optional<QString> itemId,
                                                 bool fromPreview, QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      kind_(kind),
      itemId_(std::move(itemId)),
      fromPreview_(fromPreview),
      groupForm_(kind == WorkOrderLineKind::operation && !itemId_),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("workOrderItemEditScreen"));
    const AppLocalizations& l10n = *l10n_;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    appBar_ =
        new TobrinAppBar(l10n.text(workOrderKindTitleKey(kind_)), fallbackRoute(), {}, true, true, this);
    layout->addWidget(appBar_);

    auto* holder = new QWidget(this);
    // Page 0 is the spinner and page 1 the form. applyLoaded() switches by these indexes, so the
    // pages have to be added in this order.
    stack_ = new QStackedLayout(holder);
    auto* spinnerPage = new QWidget(holder);
    auto* spinnerColumn = new QVBoxLayout(spinnerPage);
    spinnerColumn->addWidget(new BusyIndicator(36, spinnerPage), 1, Qt::AlignCenter);
    stack_->addWidget(spinnerPage);
    QVBoxLayout* column = nullptr;
    QScrollArea* scroll = newScrollingColumn(holder, QStringLiteral("itemEditorBody"), 16, 14, column);
    if (groupForm_) {
        buildGroupForm(column);
    } else {
        buildLineForm(column);
    }
    column->addStretch(1);
    stack_->addWidget(scroll);
    layout->addWidget(holder, 1);
    save_ = addSaveBar(this, layout, l10n,
                       [this] { engine::guardedCall(engine::ErrorSource::Zone, [this] { save(); }); });
    // Hidden until the line has been loaded, so that an empty form cannot be saved over an
    // existing line.
    save_->parentWidget()->hide();
    // Leaving saves: Back stores the changes first; any other way out, and a restore before it replaces
    // the database, store what passes the checks.
    appBar_->setBackHandler([this] { engine::guardedCall(engine::ErrorSource::Zone, [this] { leave(); }); });
    // Both hooks write without asking the user. The page is registered in pendingSaves() under its
    // own pointer, and the destructor removes it by the same pointer.
    Router::setLeaveHook(this, [this] { writePending(); });
    repositories_.pendingSaves().add(this, [this] { writePending(); });
    // Rows written here from elsewhere (a pull, a peer exchange) reach the open line.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this,
            [this] { followChangesFromElsewhere(); });

    // A new line has nothing to read, so the form is shown at once. The fields must exist by now,
    // which is why this comes after the form is built.
    if (!itemId_) {
        applyLoaded(std::nullopt);
        return;
    }
    // The background read gets copies of the id and the kind and a pointer to the repositories,
    // and does not touch the widget. applyLoaded() then runs with the result, which is empty if
    // the id names no line.
    const AppRepositories* repos = &repositories_;
    const QString lineId = *itemId_;
    // A failed read reaches the handler of uncaught errors; the progress indicator stays.
    BackgroundTask::run<std::optional<AnyWorkOrderLine>>(
        this, [repos, kind, lineId] { return repos->workOrders().byId(kind, lineId); },
        [this](std::optional<AnyWorkOrderLine> line) { applyLoaded(line); });
}

// The registered callback holds this, so it must not outlive the page.
WorkOrderItemEditScreen::~WorkOrderItemEditScreen() {
    repositories_.pendingSaves().remove(this);
}

// The units offered for the kind, in display order. Operations and periods have no unit and get an
// empty list. A stored unit outside the list is still shown, because rebuildUnitChoice() adds it.
QStringList WorkOrderItemEditScreen::unitsFor(WorkOrderLineKind kind) {
    switch (kind) {
        case WorkOrderLineKind::material:
            return {QStringLiteral("ч"),       QStringLiteral("н/ч"), QStringLiteral("чел/ч"),
                    QStringLiteral("км"),      QStringLiteral("шт"),  QStringLiteral("кг"),
                    QStringLiteral("дм.куб."), QStringLiteral("л")};
        case WorkOrderLineKind::costLine:
            return {QStringLiteral("н/ч"), QStringLiteral("ч"), QStringLiteral("чел/ч"), QStringLiteral("км"),
                    QStringLiteral("шт")};
        default:
            return {};
    }
}

// Leads to the list of this kind of line in the same document and carries on whether the user came
// from the preview. It serves both the app bar and the return after saving.
QString WorkOrderItemEditScreen::fallbackRoute() const {
    return workOrderItemsRoute(documentId_, kind_) + previewSuffix(fromPreview_);
}

FormTextField* WorkOrderItemEditScreen::field(const QString& key) const {
    return fields_.value(key);
}

// Gives an empty string for a key the current form does not have, so callers need not know which
// fields were built.
QString WorkOrderItemEditScreen::text(const QString& key) const {
    const FormTextField* field = fields_.value(key);
    return field != nullptr ? field->text() : QString();
}

// An unknown key is ignored. The hidden unit field holds the value and the visible choice only
// mirrors it, so each change of the unit has to rebuild the choice. Changing a text can fire
// textChanged, so callers that fill in data set filling_ first.
void WorkOrderItemEditScreen::setText(const QString& key, const QString& text) {
    if (FormTextField* field = fields_.value(key)) {
        field->setText(text);
    }
    if (key == u"unit") {
        rebuildUnitChoice();
    }
}

bool WorkOrderItemEditScreen::autoTotal() const {
    return kind_ == WorkOrderLineKind::costLine || kind_ == WorkOrderLineKind::material;
}

// Creates the field, registers it under its key and reports its edits to markChanged(). Because
// total_price is not connected, a recomputed total alone does not make the form dirty; the edit of
// quantity or price that caused it does.
FormTextField* WorkOrderItemEditScreen::addField(QVBoxLayout* column, const QString& key,
                                                 const QString& labelKey, int lines) {
    auto* field = new FormTextField(l10n_->text(labelKey), lines, column->parentWidget());
    field->setObjectName(QStringLiteral("field_") + key);
    column->addWidget(field);
    fields_.insert(key, field);
    if (key != u"total_price") {  // the total follows the others
        connect(field, &FormTextField::textChanged, this, [this] { markChanged(); });
    }
    return field;
}

// Fields follow the order of lineFieldsFor(), with the catalogue picker above them for materials.
// Unit and picker fields are finished early with continue, and only the remaining ones get a text
// input profile.
void WorkOrderItemEditScreen::buildLineForm(QVBoxLayout* column) {
    QWidget* parent = column->parentWidget();
    if (kind_ == WorkOrderLineKind::material) {
        buildPartPicker(column);
    }
    for (const LineField& entry : lineFieldsFor(kind_)) {
        const QString key = QString::fromLatin1(entry.key);
        if (key == u"unit") {
            // The unit's text lives in a hidden field; the choice shows it.
            unit_ = new ChoiceList(l10n_->text(QStringLiteral("unit")), QString(), parent);
            unit_->setObjectName(QStringLiteral("unitChoice"));
            column->addWidget(unit_);
            FormTextField* hidden = addField(column, key, QString::fromLatin1(entry.labelKey), 1);
            hidden->hide();
            connect(unit_, &ChoiceList::chosen, this,
                    [this](const QString& value) { setText(QStringLiteral("unit"), value); });
            continue;
        }
        FormTextField* field = addField(column, key, QString::fromLatin1(entry.labelKey), entry.lines);
        if (isPickedField(key)) {
            makePickerField(field, key == u"work_date" ? AppIcon::calendarToday : AppIcon::schedule,
                            l10n_->text(QString::fromLatin1(entry.labelKey)), [this, key] { pick(key); });
            continue;
        }
        field->applyConfig(
            TobrinTextInputConfig::forProfile(tobrinProfileForField(key, entry.lines), entry.lines > 1));
        if (key == u"total_price" && autoTotal()) {
            // The total is an output of recomputeTotal(). It stays in fields_ all the same, so it
            // is stored and merged like the other texts.
            field->lineEdit()->setReadOnly(true);
            auto* hint = new QLabel(l10n_->text(QStringLiteral("computed_automatically")), parent);
            hint->setObjectName(QStringLiteral("computedAutomatically"));
            hint->setProperty("textStyle", QStringLiteral("bodySmall"));
            hint->setProperty("variantText", true);
            column->addWidget(hint);
        }
    }
    if (autoTotal()) {
        // Connected after the loop, when both fields exist. filling_ holds the recalculation back
        // while stored data is being filled in, so the stored total is not replaced halfway
        // through by one made from a new quantity and an old price.
        for (const char* key : {"quantity", "unit_price"}) {
            connect(fields_.value(QLatin1String(key)), &FormTextField::textChanged, this, [this] {
                if (!filling_) {
                    recomputeTotal();
                }
            });
        }
        rebuildUnitChoice();
    }
}

// Keeps a stored unit selectable even if it is not in the standard list. For a material with the
// unit "компл", the 8 standard units become 9 with "компл" in front; without this the stored unit
// would have no entry to select. A blank unit selects nothing.
void WorkOrderItemEditScreen::rebuildUnitChoice() {
    if (unit_ == nullptr) {
        return;
    }
    const QString current = text(QStringLiteral("unit")).trimmed();
    QStringList units = unitsFor(kind_);
    if (!current.isEmpty() && !units.contains(current)) {
        units.prepend(current);
    }
    QList<ChoiceList::Entry> entries;
    for (const QString& unit : units) {
        entries.append({unit, unit});
    }
    unit_->setEntries(entries, current.isEmpty() ? std::nullopt : std::optional<QString>(current));
}

void WorkOrderItemEditScreen::recomputeTotal() {
    setText(QStringLiteral("total_price"),
            multiplyWorkOrderAmount(text(QStringLiteral("quantity")), text(QStringLiteral("unit_price"))));
}

// The reason field stands once at the top and is stored with every operation. The rows below keep
// their fields in rows_ and not in fields_, so code that walks fields_ does not see them. The form
// starts with one empty row.
void WorkOrderItemEditScreen::buildGroupForm(QVBoxLayout* column) {
    QWidget* parent = column->parentWidget();
    FormTextField* reason =
        addField(column, QStringLiteral("defect_reason"), QStringLiteral("defect_reason"), 3);
    reason->applyConfig(
        TobrinTextInputConfig::forProfile(tobrinProfileForField(QStringLiteral("defect_reason"), 3), true));
    rowsColumn_ = new QVBoxLayout();
    rowsColumn_->setSpacing(12);
    column->addLayout(rowsColumn_);
    addRow_ = new QPushButton(
        appIconAsIcon(AppIcon::add, QColor::fromRgba(AppTheme::of(parent).scheme().primary), 18),
        l10n_->text(QStringLiteral("add")), parent);
    addRow_->setObjectName(QStringLiteral("addOperationRow"));
    addRow_->setProperty("variant", QStringLiteral("outlined"));
    connect(addRow_, &QPushButton::clicked, this, [this] { addOperationRow(); });
    column->addWidget(addRow_, 0, Qt::AlignLeft);
    addOperationRow();
}

// A row number outside the list gives null, as it does for the hours.
FormTextField* WorkOrderItemEditScreen::operationName(int row) const {
    return row >= 0 && row < rows_.size() ? rows_.at(row).name.data() : nullptr;
}

FormTextField* WorkOrderItemEditScreen::operationHours(int row) const {
    return row >= 0 && row < rows_.size() ? rows_.at(row).hours.data() : nullptr;
}

// Does nothing in the single-line form, where rowsColumn_ was never set. Adding an empty row does
// not make the form dirty; only typing into it does.
void WorkOrderItemEditScreen::addOperationRow() {
    if (rowsColumn_ == nullptr) {
        return;
    }
    auto* card = new QFrame(rowsColumn_->parentWidget());
    card->setProperty("card", true);
    card->setObjectName(QStringLiteral("operationRow"));
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(16, 12, 16, 16);
    inner->setSpacing(10);
    auto* heading = new QHBoxLayout();
    auto* title = new QLabel(card);
    title->setObjectName(QStringLiteral("operationRowTitle"));
    title->setProperty("textStyle", QStringLiteral("titleSmall"));
    heading->addWidget(title, 1);
    auto* remove = new QToolButton(card);
    remove->setObjectName(QStringLiteral("removeOperationRow"));
    remove->setIcon(appIconAsIcon(AppIcon::deleteOutline,
                                  QColor::fromRgba(AppTheme::of(card).scheme().onSurfaceVariant)));
    remove->setToolTip(l10n_->text(QStringLiteral("delete")));
    heading->addWidget(remove);
    inner->addLayout(heading);
    auto* name = new FormTextField(l10n_->text(QStringLiteral("operation_name")), 2, card);
    name->setObjectName(QStringLiteral("operationName"));
    name->applyConfig(
        TobrinTextInputConfig::forProfile(tobrinProfileForField(QStringLiteral("operation_name"), 2), true));
    auto* hours = new FormTextField(l10n_->text(QStringLiteral("labor_hours")), 1, card);
    hours->setObjectName(QStringLiteral("operationHours"));
    hours->applyConfig(TobrinTextInputConfig::forProfile(TobrinTextInputProfile::decimal));
    inner->addWidget(name);
    inner->addWidget(hours);
    for (FormTextField* field : {name, hours}) {
        connect(field, &FormTextField::textChanged, this, [this] { markChanged(); });
    }
    rowsColumn_->addWidget(card);
    rows_.append({card, name, hours});
    // The handler looks the row up by its card when clicked, because row numbers shift. After the
    // first of three rows is removed, the card that was at index 2 is at index 1, and a number
    // captured here would point to the wrong row.
    QPointer<QFrame> self(card);
    connect(remove, &QToolButton::clicked, this, [this, self] {
        for (int i = 0; i < rows_.size(); ++i) {
            if (rows_.at(i).card == self) {
                removeOperationRow(i);
                return;
            }
        }
    });
    renumberRows();
}

// The last remaining row cannot be removed. Removal counts as a change only if the row had a name,
// since store() skips rows without one. The row leaves rows_ before markChanged(), so its hours no
// longer take part in the check. The card is deleted later because the click comes from a button
// inside it.
void WorkOrderItemEditScreen::removeOperationRow(int row) {
    if (row < 0 || row >= rows_.size() || rows_.size() < 2) {
        return;
    }
    const OperationRow removed = rows_.takeAt(row);
    if (removed.name != nullptr && !removed.name->text().trimmed().isEmpty()) {
        markChanged();
    }
    if (removed.card != nullptr) {
        removed.card->hide();
        removed.card->deleteLater();
    }
    renumberRows();
}

// Titles count from 1, so index 0 reads as the operation label followed by 1. The delete buttons
// are visible only with two or more rows, which matches the limit in removeOperationRow(), so
// every change to rows_ has to end here.
void WorkOrderItemEditScreen::renumberRows() {
    const QString name = l10n_->text(QStringLiteral("operation_name"));
    for (int i = 0; i < rows_.size(); ++i) {
        QWidget* card = rows_.at(i).card;
        if (card == nullptr) {
            continue;
        }
        card->findChild<QLabel*>(QStringLiteral("operationRowTitle"))
            ->setText(name + QLatin1Char(' ') + QString::number(i + 1));
        card->findChild<QToolButton*>(QStringLiteral("removeOperationRow"))->setVisible(rows_.size() >= 2);
    }
}

// Offers the parts catalogue as a way to fill in the material's texts. The picker appears at once
// and gets its rows when the background read ends; if the catalogue is empty, the row gives way to
// the message. A failed read is logged and the fields can still be typed into.
void WorkOrderItemEditScreen::buildPartPicker(QVBoxLayout* column) {
    QWidget* parent = column->parentWidget();
    const AppLocalizations& l10n = *l10n_;
    noParts_ = new QLabel(l10n.text(QStringLiteral("noPartsYet")), parent);
    noParts_->setObjectName(QStringLiteral("noPartsYet"));
    noParts_->setProperty("textStyle", QStringLiteral("bodySmall"));
    noParts_->setProperty("variantText", true);
    noParts_->hide();
    column->addWidget(noParts_);
    auto* pickerRow = new QWidget(parent);
    pickerRow->setObjectName(QStringLiteral("partPickerRow"));
    auto* row = new QHBoxLayout(pickerRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    partPicker_ = new DirectoryPicker(l10n.text(QStringLiteral("selectFromCatalog")),
                                      l10n.text(QStringLiteral("notSelected")), pickerRow);
    partPicker_->setObjectName(QStringLiteral("partPicker"));
    row->addWidget(partPicker_, 1);
    // "Not selected": drops the link and keeps the texts.
    auto* clear = new QToolButton(pickerRow);
    clear->setObjectName(QStringLiteral("partNotSelected"));
    clear->setIcon(
        appIconAsIcon(AppIcon::close, QColor::fromRgba(AppTheme::of(parent).scheme().onSurfaceVariant)));
    clear->setToolTip(l10n.text(QStringLiteral("notSelected")));
    connect(clear, &QToolButton::clicked, this, [this] { applyPart(std::nullopt); });
    row->addWidget(clear, 0, Qt::AlignBottom);
    column->addWidget(pickerRow);
    connect(partPicker_, &DirectoryPicker::chosen, this, [this](const QString& id) {
        const auto found = parts_.constFind(id);
        // An id missing from parts_ counts as no part: the link is dropped and the texts stay.
        applyPart(found != parts_.constEnd() ? std::optional<DirectoryEntity>(*found) : std::nullopt);
    });

    // The catalogue is read once, off the UI thread; each entry shows its title and, when there is one,
    // its subtitle.
    const AppRepositories* repos = &repositories_;
    // Lets the handler check that the row still exists before hiding it.
    QPointer<QWidget> rowGuard(pickerRow);
    BackgroundTask::run<QList<DirectoryEntity>>(
        this, [repos] { return repos->directories().list(QStringLiteral("parts")); },
        [this, rowGuard](QList<DirectoryEntity> parts) {
            QList<DirectoryEntity> shown;
            for (const DirectoryEntity& part : parts) {
                // parts_ keeps the entry as read, while the picker gets a copy with the longer
                // title. A part "Filter" with the subtitle "A-12" is listed as "Filter · A-12",
                // but choosing it writes just "Filter" into the line.
                parts_.insert(part.id, part);
                DirectoryEntity entry = part;
                if (part.subtitle && !part.subtitle->isEmpty()) {
                    entry.title += QStringLiteral(" · ") + *part.subtitle;
                }
                shown.append(entry);
            }
            partPicker_->setRows(shown);
            // Line and catalogue are read independently, so the line may have set partId_ before
            // there were rows to select from. Setting it again here makes the order of arrival
            // irrelevant.
            partPicker_->setCurrentId(partId_);
            if (parts.isEmpty() && rowGuard) {
                rowGuard->hide();
                noParts_->show();
            }
        },
        [](std::exception_ptr error) {
            qWarning().noquote() << "The parts catalogue could not be read:" << errorText(error);
        });
}

// Links the line to a part and copies its title, unit and price into the form. Without a part only
// the link is dropped. A part that has no unit or price blanks those fields, so values of the
// previous part do not remain.
void WorkOrderItemEditScreen::applyPart(const std::optional<DirectoryEntity>& part) {
    // Compared before partId_ is overwritten. The link has no text field whose signal would report
    // the change, and dropping it alters no text, so the form has to be marked here.
    if (partId_ != (part ? std::optional<QString>(part->id) : std::nullopt)) {
        markChanged();
    }
    partId_ = part ? std::optional<QString>(part->id) : std::nullopt;
    if (partPicker_ != nullptr) {
        partPicker_->setCurrentId(partId_);
    }
    if (!part) {
        return;
    }
    setText(QStringLiteral("article_or_name"), part->title);
    setText(QStringLiteral("unit"), part->text(QStringLiteral("unit")).value_or(QString()));
    // The price is set with recalculation held back, and the total is then computed once by the
    // direct call below. That call also covers a price equal to the old one, where no change of
    // text would start a recalculation.
    filling_ = true;
    setText(QStringLiteral("unit_price"), part->text(QStringLiteral("unit_price")).value_or(QString()));
    filling_ = false;
    recomputeTotal();
}

// A cancelled picker returns nothing and the field keeps its text. A chosen value goes through
// setText(), so it marks the form as changed just as typing does.
void WorkOrderItemEditScreen::pick(const QString& key) {
    const Clock& clock = repositories_.clock();
    const std::optional<QString> picked = key == u"work_date" ? pickWorkOrderDate(this, clock, text(key))
                                                              : pickWorkOrderTime(this, clock, text(key));
    if (picked) {
        setText(key, *picked);
    }
}

// Turns a line of any kind into texts under the keys of the form fields. A missing value becomes
// an empty text, so none and blank compare as equal. Only a material adds part_id, which has no
// field and is handled separately wherever the result is applied.
QHash<QString, QString> WorkOrderItemEditScreen::lineTexts(const AnyWorkOrderLine& line) {
    QHash<QString, QString> texts;
    const auto set = [&texts](const char* key, const std::optional<QString>& value) {
        texts.insert(QLatin1String(key), value.value_or(QString()));
    };
    if (const auto* operation = std::get_if<WorkOrderOperation>(&line)) {
        set("defect_reason", operation->defectReason);
        set("operation_name", operation->operationName);
        set("labor_hours", operation->laborHours);
    } else if (const auto* cost = std::get_if<WorkOrderCostLine>(&line)) {
        set("name", cost->name);
        set("unit", cost->unit);
        set("quantity", cost->quantity);
        set("unit_price", cost->unitPrice);
        set("total_price", cost->totalPrice);
    } else if (const auto* material = std::get_if<WorkOrderMaterial>(&line)) {
        set("article_or_name", material->articleOrName);
        set("unit", material->unit);
        set("quantity", material->quantity);
        set("unit_price", material->unitPrice);
        set("total_price", material->totalPrice);
        set("part_id", material->partId);
    } else if (const auto* period = std::get_if<WorkOrderPeriod>(&line)) {
        // An ISO date of older data reads as the picker writes dates.
        set("work_date", shownWorkOrderDate(period->workDate));
        set("start_time", period->startTime);
        set("end_time", period->endTime);
    }
    return texts;
}

// The on-screen counterpart of lineTexts(): same keys, trimmed, with the part link added for
// materials. The keys have to match, or the merge with changes from elsewhere would take a missing
// key for an empty field.
QHash<QString, QString> WorkOrderItemEditScreen::formTexts() const {
    QHash<QString, QString> texts;
    for (auto it = fields_.constBegin(); it != fields_.constEnd(); ++it) {
        texts.insert(it.key(), it.value() != nullptr ? it.value()->text().trimmed() : QString());
    }
    if (kind_ == WorkOrderLineKind::material) {
        texts.insert(QStringLiteral("part_id"), partId_.value_or(QString()));
    }
    return texts;
}

// Fills the form once and opens it for editing. All of this happens before loaded_ is set, so
// neither the filling nor the recalculated total makes the form dirty. An empty line leaves the
// fields blank and lineLive_ unset, so the first save demands only a live document.
void WorkOrderItemEditScreen::applyLoaded(const std::optional<AnyWorkOrderLine>& line) {
    filling_ = true;
    bool recompute = autoTotal();
    if (line) {
        const QHash<QString, QString> texts = lineTexts(*line);
        for (auto it = texts.constBegin(); it != texts.constEnd(); ++it) {
            if (it.key() != u"part_id") {
                setText(it.key(), it.value());
            }
        }
        if (const auto* material = std::get_if<WorkOrderMaterial>(&*line)) {
            partId_ = material->partId;
            if (partPicker_ != nullptr) {
                partPicker_->setCurrentId(partId_);
            }
        } else if (const auto* period = std::get_if<WorkOrderPeriod>(&*line)) {
            periodComment_ = period->comment;
        }
        // A lump sum (a total without quantity or unit price, from sync or older data) stays as stored
        // until the user changes the quantity or the price.
        recompute = recompute && !text(QStringLiteral("quantity")).trimmed().isEmpty() &&
                    !text(QStringLiteral("unit_price")).trimmed().isEmpty();
    }
    filling_ = false;
    if (recompute) {
        recomputeTotal();
    }
    // stored_ is taken from the line as read, not from the form, because the total on screen may
    // just have been recalculated. The texts are trimmed so that they compare equal to those of
    // formTexts(), which trims too.
    if (line) {
        lineLive_ = true;
        stored_ = lineTexts(*line);
        for (auto it = stored_.begin(); it != stored_.end(); ++it) {
            *it = it->trimmed();
        }
    }
    loaded_ = true;
    stack_->setCurrentIndex(1);
    save_->parentWidget()->show();
}

// Reads the line and the state of its document again after a change signal. Before the first load
// there is nothing to merge into, and after a deletion nothing more to learn. The group form has
// no stored line, so it only asks whether the document still exists.
void WorkOrderItemEditScreen::followChangesFromElsewhere() {
    if (!loaded_ || goneElsewhere_) {
        return;
    }
    const int serial = ++followSerial_;
    const AppRepositories* repos = &repositories_;
    const QString documentId = documentId_;
    const WorkOrderLineKind kind = kind_;
    const std::optional<QString> lineId = groupForm_ ? std::nullopt : itemId_;
    using Fresh = std::pair<std::optional<AnyWorkOrderLine>, bool>;
    BackgroundTask::run<Fresh>(
        this,
        [repos, documentId, kind, lineId] {
            const bool documentLive = repos->documents().byId(documentId).has_value();
            return Fresh{lineId ? repos->workOrders().byId(kind, *lineId) : std::nullopt, documentLive};
        },
        [this, serial, lineId](Fresh fresh) {
            // Besides the serial, the id has to be the same as when the read began. The first save
            // gives a new line its id, and a result read for no id says nothing about that line.
            if (serial == followSerial_ && lineId == (groupForm_ ? std::nullopt : itemId_)) {
                takeChangesFromElsewhere(fresh.first, fresh.second);
            }
        },
        [](std::exception_ptr error) {
            qWarning().noquote() << "Work-order line editor could not read its line again:" << errorText(error);
        });
}

// Merges a fresh reading of the line into the open form, or locks the form if the line or its
// document is gone. The entry checks are repeated because the state may have changed while the
// read was running.
void WorkOrderItemEditScreen::takeChangesFromElsewhere(const std::optional<AnyWorkOrderLine>& line,
                                                      bool documentLive) {
    if (!loaded_ || goneElsewhere_) {
        return;
    }
    // Only a line read live (or written here) can have been deleted; a form for an id that names no live
    // line yet waits for its first save.
    const bool lineExpected = !groupForm_ && itemId_.has_value() && lineLive_;
    // A missing document outweighs a missing line and also decides which notice appears. Clearing
    // dirty_ as well lets the user leave without a check or another attempt to save.
    if (!documentLive || (lineExpected && !line)) {
        // The typed text stays on screen to be copied; nothing is stored any more.
        goneElsewhere_ = true;
        dirty_ = false;
        notice_ = announceGoneElsewhere(this, documentLive ? QStringLiteral("editorEntryDeletedElsewhere")
                                                           : QStringLiteral("editorDocumentDeletedElsewhere"));
        return;
    }
    if (!line) {
        return;  // a form of new lines: only the document's fate matters
    }
    QHash<QString, QString> after = lineTexts(*line);
    for (auto it = after.begin(); it != after.end(); ++it) {
        *it = it->trimmed();
    }
    const QHash<QString, QString> shown = formTexts();
    ElsewhereChanges changes;
    // Keeps the merge from marking the form as changed or recalculating the total. The incoming
    // total is merged under its own key like any other text.
    filling_ = true;
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        const QString& key = it.key();
        // Three texts meet here: the one last known as stored, the new stored one and the one on
        // screen. If quantity was "2" and is "3" now, take() is asked; when its answer equals the
        // screen text the field is left alone, otherwise "3" is written into it. Fields with the
        // same stored text before and after are not touched, whatever the user typed.
        const QString was = stored_.value(key);
        const QString onScreen = shown.value(key);
        if (was == it.value() || changes.take(was, it.value(), onScreen) == onScreen) {
            continue;  // unchanged, or changed here and kept
        }
        if (key == u"part_id") {
            partId_ = it->isEmpty() ? std::nullopt : std::optional<QString>(*it);
            if (partPicker_ != nullptr) {
                partPicker_->setCurrentId(partId_);
            }
        } else {
            setText(key, *it);
        }
    }
    filling_ = false;
    if (const auto* period = std::get_if<WorkOrderPeriod>(&*line)) {
        periodComment_ = period->comment;  // not edited here: always the stored one
    }
    // The new row becomes the basis even for fields where the user's text was kept. The next
    // change from elsewhere is then measured against what is really stored, and the same one is
    // not announced twice.
    stored_ = after;
    if (changes.changed()) {
        // markChanged() was held back by filling_, so the error marks have to be brought up to
        // date here.
        checkInput();
        notice_ = announceElsewhere(this, changes.noticeKey());
    }
}

// Entry point for each edit by the user. Signals fired before loading ends or while the code
// itself fills in texts are ignored, so dirty_ stands for the user's own changes.
void WorkOrderItemEditScreen::markChanged() {
    if (!loaded_ || filling_) {
        return;
    }
    dirty_ = true;
    checkInput();
}

// Checks all fields without stopping at the first failure, so every wrong one is marked and
// corrected ones lose their mark. It both updates the marks and returns whether saving is allowed,
// and every way of saving calls it before store().
bool WorkOrderItemEditScreen::checkInput() {
    bool ok = true;
    const auto check = [&](FormTextField* field, bool passes, const char* errorKey) {
        if (field == nullptr) {
            return;
        }
        field->setErrorText(passes ? QString() : l10n_->text(QLatin1String(errorKey)));
        ok = ok && passes;
    };
    for (auto it = fields_.constBegin(); it != fields_.constEnd(); ++it) {
        if (!isAmountField(it.key()) || it.value() == nullptr) {
            continue;
        }
        const QString typed = it.value()->text();
        if (!isWorkOrderAmountText(typed)) {
            check(it.value(), false, "amount_not_a_number");
        } else if (isMoneyField(it.key())) {
            // A price stored with more decimals (an import, an older version) stays until it is changed.
            check(it.value(), isWorkOrderMoneyText(typed) || typed.trimmed() == stored_.value(it.key()),
                  "amount_too_many_decimals");
        } else {
            check(it.value(), true, "amount_not_a_number");
        }
    }
    // Hours are checked in rows without a name as well, although store() would skip such a row.
    for (const OperationRow& row : rows_) {
        if (row.hours != nullptr) {
            check(row.hours, isWorkOrderAmountText(row.hours->text()), "amount_not_a_number");
        }
    }
    // Times are compared only when both can be read. 09:00 to 09:00 passes, while 22:00 to 06:00
    // is marked, so a period cannot run past midnight within one line. The mark goes on the end
    // time.
    if (kind_ == WorkOrderLineKind::period) {
        const std::optional<QTime> start = tryParseWorkOrderTime(text(QStringLiteral("start_time")));
        const std::optional<QTime> end = tryParseWorkOrderTime(text(QStringLiteral("end_time")));
        check(fields_.value(QStringLiteral("end_time")), !start || !end || *end >= *start, "end_time_before_start");
    }
    return ok;
}

// Stores even an unchanged form, unlike leave(), and then goes to the list of lines. Wrong input
// or a failed write keeps the form open.
void WorkOrderItemEditScreen::save() {
    if (goneElsewhere_) {
        SnackBarHost::show(this, notice_);  // stays, so the typed text can be copied
        return;
    }
    if (!checkInput()) {
        showSnack(this, QStringLiteral("fix_marked_fields"));
        return;
    }
    if (storeOrSay(QStringLiteral("save"))) {
        goTo(this, fallbackRoute());
    }
}

// Returns true only if store() ended without an exception, and the callers leave the page only
// then. GoneError is caught first because it needs a different answer: the new read started here
// finds out what was deleted and locks the form with the matching notice.
bool WorkOrderItemEditScreen::storeOrSay(const QString& action) {
    try {
        store();
        return true;
    } catch (const GoneError&) {
        // Deleted before the news of it arrived here: nothing was written, the form stays and says why.
        followChangesFromElsewhere();
        return false;
    } catch (...) {
        // The form stays with what was typed; the user reads that it was not saved and why, and the log
        // holds the error.
        showSnack(this, reportSaveFailure(repositories_, std::current_exception(), action, QStringLiteral("saveError"),
                                          QStringLiteral("work_order_item_edit")));
        return false;
    }
}

// An unchanged or locked form is left at once, without a check. Otherwise the changes have to pass
// the check and be stored before the page closes, so Back keeps the user here while a field is
// marked or the write fails.
void WorkOrderItemEditScreen::leave() {
    if (!loaded_ || !dirty_ || goneElsewhere_) {
        goBackOrFallback(this, fallbackRoute());
        return;
    }
    if (!checkInput()) {
        showSnack(this, QStringLiteral("fix_marked_fields"));
        return;
    }
    if (storeOrSay(QStringLiteral("save_on_leave"))) {
        goBackOrFallback(this, fallbackRoute());
    }
}

// The silent way of saving, used by the leave hook and pendingSaves(). It shows no message and
// does not hold up the caller: input that fails the check is not written, and errors end up in the
// log or the failure report.
void WorkOrderItemEditScreen::writePending() {
    if (!loaded_ || !dirty_ || goneElsewhere_ || !checkInput()) {
        return;
    }
    try {
        store();
    } catch (const GoneError&) {
        qWarning() << "A work-order line was not written on leaving: it or its document is gone";
    } catch (...) {
        // The report has its own try so that an error raised while reporting does not escape into
        // the hook that called this.
        try {
            reportSaveFailure(repositories_, std::current_exception(), QStringLiteral("save_on_leave"),
                              QStringLiteral("saveError"), QStringLiteral("work_order_item_edit"));
        } catch (...) {
            qWarning() << "A work-order line could not be written on leaving";
        }
    }
}

// Writes the form without checking it, so callers run checkInput() first. An exception leaves
// dirty_ set, and the changes are then still there for another attempt.
void WorkOrderItemEditScreen::store() {
    if (goneElsewhere_) {
        dirty_ = false;  // a line or document deleted elsewhere is not brought back
        return;
    }
    WorkOrderRepository& lines = repositories_.workOrders();
    if (groupForm_) {
        const std::optional<QString> reason = noneWhenEmpty(text(QStringLiteral("defect_reason")).trimmed());
        // All named rows in one transaction, in row order, so the new operations follow the existing ones
        // and a failure stores none of them (a second try stores each once).
        std::vector<WorkOrderOperationFields> operations;
        for (const OperationRow& row : rows_) {
            const QString name = row.name != nullptr ? row.name->text().trimmed() : QString();
            // A row without a name is no operation, and its hours are not stored either. Rows
            // named "Weld", blank and "Paint" give two operations, in that order and with the same
            // reason.
            if (name.isEmpty()) {
                continue;
            }
            operations.push_back(
                {documentId_, std::nullopt, reason, name,
                 noneWhenEmpty(row.hours != nullptr ? row.hours->text().trimmed() : QString()),
                 WorkOrderSaveGuard::liveDocument});
        }
        if (!operations.empty()) {
            lines.saveOperations(documentId_, operations);
        }
        // Must be cleared once the rows are stored. The form has no ids for them, so a leave hook
        // running after a successful save would otherwise add the same operations a second time.
        // With no named row nothing was written, and the form still counts as done.
        dirty_ = false;
        return;
    }
    const auto value = [this](const char* key) {
        const QString trimmed = text(QLatin1String(key)).trimmed();
        return trimmed.isNull() ? QString(QLatin1String("")) : trimmed;  // blank is the empty text, not none
    };
    // A document or a line read live that was deleted meanwhile takes nothing (GoneError).
    const WorkOrderSaveGuard guard = lineLive_ ? WorkOrderSaveGuard::liveLine : WorkOrderSaveGuard::liveDocument;
    QString id;
    // itemId_ is empty for a line not stored yet, and the call returns the id under which the line
    // was saved. Each case passes the fields of its own kind, all through value(), so they are
    // trimmed alike.
    switch (kind_) {
        case WorkOrderLineKind::operation:
            id = lines.saveOperation({documentId_, itemId_, value("defect_reason"), value("operation_name"),
                                      value("labor_hours"), guard});
            break;
        case WorkOrderLineKind::costLine:
            id = lines.saveCostLine({documentId_, itemId_, value("name"), value("unit"), value("quantity"),
                                     value("unit_price"), value("total_price"), guard});
            break;
        case WorkOrderLineKind::material:
            id = lines.saveMaterial({documentId_, itemId_, value("article_or_name"), value("unit"),
                                     value("quantity"), value("unit_price"), value("total_price"), partId_, guard});
            break;
        // The comment has no field in this form. It is passed back as last read, so that saving
        // the times does not lose it.
        case WorkOrderLineKind::period:
            id = lines.savePeriod({documentId_, itemId_, value("work_date"), value("start_time"),
                                   value("end_time"), periodComment_, guard});
            break;
    }
    // Keeping the id makes the next store() address this same line and not create another. From
    // here on the line counts as live, so its deletion elsewhere locks the form and is refused by
    // the stricter guard.
    itemId_ = id;
    lineLive_ = true;
    // The texts just written become the basis for the next merge. A change signal caused by this
    // save then finds the stored and the shown texts equal and announces nothing.
    stored_ = formTexts();
    dirty_ = false;
}

}  // namespace tobrin
