/*
 * Edits one block of a work order or work completion act and saves it without a save button. The
 * constructor shows a loading frame and reads the document in the background; applyLoaded then
 * fills the texts and ids, notes them as the stored state and builds the widgets. An edit goes
 * into the texts, marks the screen dirty and restarts a timer, whose end calls saveNow; leaving, a
 * restore and the destructor also write what is pending. When rows change from elsewhere, the
 * document is read again and each column is compared three ways: as last stored, as now stored and
 * as on screen. Once the document is found to be deleted, nothing more is written.
 */
#include "features/work_order/presentation/work_order_block_edit_screen.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/contacts/contact_picker.h"
#include "core/database/app_database.h"
#include "core/database/database_connection.h"
#include "core/database/pending_saves.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/deleted_elsewhere_banner.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/text_input_profile.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/presentation/document_reread.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/domain/repair_object_type.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "features/documents/presentation/workflow_icons.h"
#include "features/documents/presentation/widgets/directory_picker.h"
#include "features/sync/application/local_data_revision.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "features/sync/presentation/changed_elsewhere_band.h"
#include "features/work_order/presentation/work_order_presentation.h"
#include "platform/background_task.h"
#include "platform/router/route_location.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/segmented_button.h"

namespace tobrin {

namespace {

const QString kScreen = QStringLiteral("work_order_block_edit");

// These fields are drawn as a two-part button instead of a text field and are saved as "yes" or
// "no".
bool isYesNo(const QString& key) {
    return key == u"act_warranty_work" || key == u"act_paid_work";
}

// Date columns are split by the picker that pickDate opens for them. A new date column has to be
// named here or in isWideDate; otherwise it is built as a free text field and a stored
// "yyyy-MM-dd" is shown unconverted.
bool isYearDate(const QString& key) {
    return key == u"work_order_request_date" || key == u"act_start_date" || key == u"act_end_date";
}

bool isWideDate(const QString& key) {
    return key == u"act_commissioning_date" || key == u"act_warranty_period_from" ||
           key == u"act_warranty_period_to";
}

// A column's stored text as its field shows it: a date stored as "yyyy-MM-dd" by an older version reads as
// the picker writes dates.
QString fieldText(const QString& key, const SqlValue& value) {
    const QString text = value.isNull() ? QString() : value.toText();
    return isYearDate(key) || isWideDate(key) ? shownWorkOrderDate(text) : text;
}

}  // namespace

WorkOrderBlockEditScreen::WorkOrderBlockEditScreen(AppRepositories& repositories, QString documentId,
                                                   DocumentBlock block, bool fromPreview, QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      block_(block),
      fromPreview_(fromPreview),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("workOrderBlockEditScreen"));
    // Single shot, and started anew by every edit: it fires once, after the edits have paused for
    // kDebounceMs.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kDebounceMs);
    connect(&timer_, &QTimer::timeout, this, [this] { saveNow(); });

    // The document's type is not known yet, so the title is that of a work order; applyLoaded sets
    // it again for the real type.
    appBar_ = new TobrinAppBar(DocumentBlockLabels::label(block_, *l10n_, DocumentType::workOrder),
                               documentOverviewRoute(documentId_, fromPreview_), {}, true, true, this);
    // Back writes first; system back goes the same way.
    appBar_->setBackHandler([this] { leave(); });
    // Any other way out writes what is pending before the next page reads it; so does a restore before
    // it replaces the database.
    const auto writePending = [this] {
        // The timer covers an edit still waiting for its write. dirty_ also covers a write that
        // failed, since saveNow stops the timer but leaves the flag set, so leaving tries that
        // write again.
        if (loaded_ && (timer_.isActive() || dirty_)) {
            saveNow();
        }
    };
    Router::setLeaveHook(this, writePending);
    repositories_.pendingSaves().add(this, writePending);
    layout_ = startLoadingFrame(this, appBar_);
    // The body has to be taken while it is still item 1 of the frame: the band inserted at index 1
    // further down pushes it to index 2.
    body_ = layout_->itemAt(1)->widget();
    changedBand_ = new ChangedElsewhereBand(
        [this](const AppLocalizations& l10n, const QString& key) {
            // The band can ask for a label before the document is loaded, and for columns that no
            // block shows. Both cases fall back to the general sync label.
            const QString label = record_ ? columnLabel(l10n, key, record_->documentType) : QString();
            return label.isEmpty() ? syncFieldLabel(QStringLiteral("documents"), key) : label;
        },
        this);
    connect(changedBand_, &ChangedElsewhereBand::dismissed, this,
            [this](const QStringList& columns) { markLossesSeen(columns); });
    // A text put back is typed again: saved as any edit, and its loss is seen.
    connect(changedBand_, &ChangedElsewhereBand::putBack, this,
            [this](const QString& column, const QString& text) {
                setText(column, text);
                markLossesSeen({column});
            });
    layout_->insertWidget(1, changedBand_);
    // Rows written here from elsewhere (a pull, a peer exchange) reach the open fields.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this,
            [this] { followChangesFromElsewhere(); });

    // The loading step captures the repositories and a copy of the id instead of this, so it does
    // not touch the widget while it runs in the background.
    const AppRepositories* repos = &repositories_;
    const QString id = documentId_;
    BackgroundTask::run<std::optional<DocumentRecord>>(
        this, [repos, id] { return repos->documents().byId(id); },
        [this](std::optional<DocumentRecord> record) { applyLoaded(record); },
        [this](std::exception_ptr error) {
            qWarning().noquote() << "Work-order block editor could not load its document:"
                                 << errorText(error);
            // A failed read ends like a missing document: the not-found view appears and loaded_
            // stays false, so nothing can be written over a document that was not read.
            applyLoaded(std::nullopt);
        });
}

WorkOrderBlockEditScreen::~WorkOrderBlockEditScreen() {
    // Unregistered first, so that a restore can no longer call into an object that is being
    // destroyed.
    repositories_.pendingSaves().remove(this);
    // Read before the stop, because a stopped timer no longer tells that an edit was waiting.
    const bool pending = timer_.isActive();
    timer_.stop();
    // Writes only when there is something unsaved. Without the check for goneElsewhere_, closing
    // the screen would try to write a document already known to be deleted.
    if (loaded_ && record_ && !goneElsewhere_ && (pending || dirty_)) {
        writeOnClose();
    }
}

// Runs from the destructor, so no exception may get out: it would end the program. The inner try
// covers the case where reporting the failure fails too, which then leaves only a log line. Unlike
// saveNow it emits no signal and shows no message, as the screen is going away.
void WorkOrderBlockEditScreen::writeOnClose() noexcept {
    try {
        repositories_.documents().autosave(documentId_, valuesToWrite(values()));
    } catch (...) {
        try {
            reportSaveFailure(repositories_, std::current_exception(), QStringLiteral("autosave_on_close"),
                              QStringLiteral("saveError"), kScreen);
        } catch (...) {
            qWarning() << "A work-order block could not be written on close";
        }
    }
}

// Lists a block's fields as pairs of column name and label key, in the order in which they appear
// on screen. The same list decides which columns are loaded, shown and saved, so adding an entry
// here is enough to carry a plain text column through all three. A block without fields of its own
// gives an empty list.
QList<WorkOrderBlockField> WorkOrderBlockEditScreen::fieldsFor(DocumentBlock block, DocumentType type) {
    const bool act = type == DocumentType::workCompletionAct;
    switch (block) {
        case DocumentBlock::workOrderMainInfo: {
            QList<WorkOrderBlockField> fields = {
                {QStringLiteral("document_number"),
                 act ? QStringLiteral("act_number") : QStringLiteral("work_order_number")},
                {QStringLiteral("work_order_request_date"), QStringLiteral("request_date")}};
            // An act has all the fields of a work order and these besides, so the common ones keep
            // their place at the top.
            if (act) {
                fields += {{QStringLiteral("act_warranty_work"), QStringLiteral("warranty_work")},
                           {QStringLiteral("act_paid_work"), QStringLiteral("paid_work")},
                           {QStringLiteral("act_start_date"), QStringLiteral("work_start_date")},
                           {QStringLiteral("act_end_date"), QStringLiteral("work_end_date")}};
            }
            return fields;
        }
        case DocumentBlock::workOrderMachine: {
            QList<WorkOrderBlockField> fields = {
                {QStringLiteral("work_order_brand"), QStringLiteral("brand")},
                {QStringLiteral("work_order_machine_type_model_article"),
                 QStringLiteral("machine_type_model_article")},
                {QStringLiteral("work_order_chassis_or_serial_number"),
                 QStringLiteral("chassis_or_serial_number")},
                {QStringLiteral("work_order_operating_hours"), QStringLiteral("operating_hours")}};
            if (act) {
                fields +=
                    {{QStringLiteral("act_commissioning_date"), QStringLiteral("commissioning_date")},
                     {QStringLiteral("act_warranty_period_from"), QStringLiteral("warranty_period_from")},
                     {QStringLiteral("act_warranty_period_to"), QStringLiteral("warranty_period_to")}};
            }
            return fields;
        }
        case DocumentBlock::workOrderClientInfo:
            // The 4 is the entry's line count: buildFields makes a field of that height and, as it
            // is above 1, gives it the multi-line input settings.
            return {{QStringLiteral("work_order_client_reported_issue"),
                     QStringLiteral("client_reported_issue"), 4}};
        case DocumentBlock::workOrderNote:
            return {{QStringLiteral("work_order_note"), QStringLiteral("note"), 4}};
        default:
            return {};
    }
}

// Leads to the client's edit page when an id is given, otherwise to the page for a new client: id
// "c1" gives "/directory/clients/c1/edit". The query carries the document and block to return to,
// and "from" is set only when the editor was opened from the preview.
QString WorkOrderBlockEditScreen::clientDirectoryRoute(const QString& documentId, DocumentBlock returnBlock,
                                                       bool fromPreview,
                                                       const std::optional<QString>& clientId) {
    // The id becomes one segment of the path, so it is encoded to keep special characters from
    // changing the route.
    const QString path = hasText(clientId) ? QStringLiteral("/directory/clients/") +
                                                 encodedLocationPart(*clientId) + QStringLiteral("/edit")
                                           : QStringLiteral("/directory/clients/new");
    return routeWithQuery(path,
                          {{QStringLiteral("returnDocumentId"), documentId},
                           {QStringLiteral("returnBlock"), storageText(returnBlock)},
                           {QStringLiteral("from"),
                            fromPreview ? std::optional<QString>(QStringLiteral("preview")) : std::nullopt}});
}

// Works like clientDirectoryRoute, but the block to return to is always the machine block.
QString WorkOrderBlockEditScreen::equipmentDirectoryRoute(const QString& documentId, bool fromPreview,
                                                          const std::optional<QString>& equipmentId,
                                                          const std::optional<QString>& ownerOrCustomerId) {
    const bool edit = hasText(equipmentId);
    const QString path = edit ? QStringLiteral("/directory/equipment/") + encodedLocationPart(*equipmentId) +
                                    QStringLiteral("/edit")
                              : QStringLiteral("/directory/equipment/new");
    // The client id is passed on only for a new machine; an existing one is opened without it.
    return routeWithQuery(path,
                          {{QStringLiteral("returnDocumentId"), documentId},
                           {QStringLiteral("returnBlock"), storageText(DocumentBlock::workOrderMachine)},
                           {QStringLiteral("from"),
                            fromPreview ? std::optional<QString>(QStringLiteral("preview")) : std::nullopt},
                           {QStringLiteral("clientId"), edit ? std::nullopt : ownerOrCustomerId}});
}

// Takes a snapshot of what is on screen in the form used for saving and comparing. storedValues
// builds the same columns from a record, and the two must stay alike: a column or a trimming rule
// changed in only one of them would look like an edit.
RowMap WorkOrderBlockEditScreen::values() const {
    RowMap values;
    if (block_ == DocumentBlock::workOrderMainInfo) {
        values.set(QStringLiteral("work_order_customer_id"), SqlValue(customerId_));
        // The customer is written to both columns, so the general client of the document follows
        // the customer of the work order.
        values.set(QStringLiteral("client_id"), SqlValue(customerId_));
        values.set(QStringLiteral("work_order_owner_id"), SqlValue(ownerId_));
        values.set(QStringLiteral("responsible_id"), SqlValue(responsibleId_));
    } else if (block_ == DocumentBlock::workOrderMachine) {
        values.set(QStringLiteral("equipment_id"), SqlValue(equipmentId_));
    }
    for (const QString& key : keys_) {
        // Only the copy is trimmed. texts_ keeps the spaces, so a field is not changed under the
        // cursor while the user types.
        const QString trimmed = texts_.value(key).trimmed();
        values.set(key, trimmed.isNull() ? QString(QLatin1String("")) : trimmed);  // emptied: "", never NULL
    }
    return values;
}

// Turns the shown values into those to store. Only dates differ: "2024-03-05" is shown as
// "05.03.2024", and while it stays so the old text is written back; once another day is picked,
// the new "dd.MM.yyyy" text is written.
RowMap WorkOrderBlockEditScreen::valuesToWrite(const RowMap& shown) const {
    RowMap written = shown;
    if (!record_) {
        return written;
    }
    // The stored forms come from the record as last read. saveNow does not renew it, so a date
    // changed and then set back returns to its first stored form.
    const RowMap columns = record_->toMap(repositories_.paths());
    for (const QString& key : keys_) {
        if (!isYearDate(key) && !isWideDate(key)) {
            continue;
        }
        // A date the user left as shown keeps the form it is stored in: opening and leaving writes nothing.
        const SqlValue held = columns.value(key);
        if (held.isText() && written.value(key).toText() == fieldText(key, held).trimmed()) {
            written.set(key, held);
        }
    }
    return written;
}

// Null when the block has no text field for the key, as for the yes/no columns, which yesNo gives.
FormTextField* WorkOrderBlockEditScreen::field(const QString& key) const {
    return fields_.value(key);
}

SegmentedButton* WorkOrderBlockEditScreen::yesNo(const QString& key) const {
    return yesNo_.value(key);
}

QPushButton* WorkOrderBlockEditScreen::button(const QString& name) const {
    return buttons_.value(name);
}

// Order matters here. keys_ must be complete before the texts are filled and before storedValues
// runs, since both walk it, and record_ must be set before build, which reads the type from it.
// loaded_ comes after build, so nothing that happens while the widgets are filled can schedule a
// save.
void WorkOrderBlockEditScreen::applyLoaded(const std::optional<DocumentRecord>& record) {
    if (!record) {
        replaceBody(layout_, body_,
                    notFoundView(*l10n_, QStringLiteral("document_not_found"),
                                 documentOverviewRoute(documentId_, fromPreview_), this));
        return;
    }
    record_ = record;
    const DocumentType type = record->documentType;
    for (const WorkOrderBlockField& field : fieldsFor(block_, type)) {
        keys_ << field.key;
    }
    // The contact details of the responsible person are saved with the main block, though
    // fieldsFor does not list them: their columns are added from kPersonFields.
    if (block_ == DocumentBlock::workOrderMainInfo) {
        for (const PersonField& person : kPersonFields) {
            keys_ << QStringLiteral("responsible_person_") + QLatin1String(person.suffix);
        }
    }
    const RowMap columns = record->toMap(repositories_.paths());
    for (const QString& key : keys_) {
        texts_.insert(key, fieldText(key, columns.value(key)));
    }
    // A document without a work-order customer shows its general client instead. storedValues
    // makes the same choice, so this fallback alone does not count as a change.
    customerId_ = record->workOrderCustomerId ? record->workOrderCustomerId : record->clientId;
    ownerId_ = record->workOrderOwnerId;
    equipmentId_ = record->equipmentId;
    responsibleId_ = record->responsibleId;
    stored_ = storedValues(*record);
    appBar_->setTitle(DocumentBlockLabels::label(block_, *l10n_, type));
    build();
    loaded_ = true;
    // Built only now because it needs the real document type. Its links go through saveAndGo, so
    // moving to another block saves this one first.
    navBar_ = new DocumentBlockNavBar(
        *l10n_, documentId_, type, block_, fromPreview_, [this](const QString& route) { saveAndGo(route); },
        this);
    layout_->addWidget(navBar_);

    // A merge this device's value lost, not seen yet: the fields show the other device's text, and say so.
    changedBand_->loadLosses(repositories_.database(), documentId_, keys_);
}

// Finds the label of a column for the changed-elsewhere band. It searches the fields of all blocks
// of the type, then the party ids, then the details of the responsible person. An unknown column
// gives an empty text, which the constructor's callback takes as the sign to use the general
// label.
QString WorkOrderBlockEditScreen::columnLabel(const AppLocalizations& l10n, const QString& key, DocumentType type) {
    for (const DocumentBlock block : blocksForType(type)) {
        for (const WorkOrderBlockField& field : fieldsFor(block, type)) {
            if (field.key == key) {
                return l10n.text(field.labelKey);
            }
        }
    }
    static const QHash<QString, QString> parties = {
        {QStringLiteral("work_order_customer_id"), QStringLiteral("work_order_customer")},
        {QStringLiteral("work_order_owner_id"), QStringLiteral("machine_owner")},
        {QStringLiteral("responsible_id"), QStringLiteral("blockResponsible")},
        {QStringLiteral("equipment_id"), QStringLiteral("equipment")},
    };
    if (const auto party = parties.find(key); party != parties.end()) {
        return l10n.text(*party);
    }
    for (const PersonField& person : kPersonFields) {
        if (key == QStringLiteral("responsible_person_") + QLatin1String(person.suffix)) {
            // Joined with the block's name, as the label of the detail alone would not say whose
            // it is.
            return l10n.text(QStringLiteral("blockResponsible")) + QStringLiteral(" · ") +
                   l10n.text(QLatin1String(person.labelKey));
        }
    }
    return {};
}

void WorkOrderBlockEditScreen::markLossesSeen(const QStringList& columns) {
    markDocumentLossesSeen(this, repositories_.database(), documentId_, columns,
                           [this](std::exception_ptr error) {
                               showSnack(this, reportSaveFailure(repositories_, error, QStringLiteral("mark_losses_seen"),
                                                                 QStringLiteral("saveError"), kScreen));
                           });
}

// Builds the scrolling form and puts it in place of the loading body. The main block has its
// parties below the fields, so no field there gets the "done" action; the machine block has its
// equipment part above, so its last field does.
void WorkOrderBlockEditScreen::build() {
    QVBoxLayout* column = nullptr;
    QScrollArea* scroll = newScrollingColumn(this, QStringLiteral("blockEditorBody"), 16, 14, column);
    const QList<WorkOrderBlockField> fields = fieldsFor(block_, record_->documentType);
    switch (block_) {
        case DocumentBlock::workOrderMainInfo:
            buildFields(column, fields, false);
            buildParties(column);
            break;
        case DocumentBlock::workOrderMachine:
            buildEquipment(column);
            buildFields(column, fields, true);
            break;
        default:
            buildFields(column, fields, true);
            break;
    }
    column->addStretch(1);
    replaceBody(layout_, body_, scroll);
}

// Creates one widget per field and registers it under its column name, by which showText finds it
// later. Three forms exist: a yes/no button, a date that is set by a picker, and a typed text.
void WorkOrderBlockEditScreen::buildFields(QVBoxLayout* column, const QList<WorkOrderBlockField>& fields,
                                           bool doneOnLast) {
    QWidget* parent = column->parentWidget();
    for (int i = 0; i < fields.size(); ++i) {
        const WorkOrderBlockField& entry = fields.at(i);
        const QString key = entry.key;
        const QString label = l10n_->text(entry.labelKey);
        if (isYesNo(key)) {
            auto* title = new QLabel(label, parent);
            title->setProperty("textStyle", QStringLiteral("labelLarge"));
            title->setProperty("variantText", true);
            column->addWidget(title);
            auto* segments = new SegmentedButton(
                {l10n_->text(QStringLiteral("yes")), l10n_->text(QStringLiteral("no"))}, parent);
            segments->setObjectName(QStringLiteral("yesNo_") + key);
            // Anything that does not read as yes, an empty text included, shows as "no". The
            // signal is connected after this first selection, so showing a value is not taken for
            // an edit.
            segments->setSelectedIndex(isWorkOrderYes(texts_.value(key)) ? 0 : 1);
            connect(segments, &SegmentedButton::selectionChanged, this, [this, key](int index) {
                setText(key, index == 0 ? QStringLiteral("yes") : QStringLiteral("no"));
            });
            column->addWidget(segments, 0, Qt::AlignLeft);
            yesNo_.insert(key, segments);
            continue;
        }
        auto* field = new FormTextField(label, entry.lines, parent);
        field->setObjectName(QStringLiteral("field_") + key);
        // Also set before textChanged is connected, so filling the field does not mark the screen
        // dirty.
        field->setText(texts_.value(key));
        fields_.insert(key, field);
        column->addWidget(field);
        // A date field skips the text handler below: its value changes through pickDate and
        // setText, which store and schedule by themselves.
        if (isYearDate(key) || isWideDate(key)) {
            makePickerField(field, AppIcon::calendarToday, label, [this, key] { pickDate(key); });
            continue;
        }
        // With doneOnLast, a block of four fields gives "next" to indexes 0 to 2 and "done" to
        // index 3, where i + 1 equals the size.
        const TextInputAction action =
            doneOnLast && i + 1 == fields.size() ? TextInputAction::done : TextInputAction::next;
        field->applyConfig(TobrinTextInputConfig::forProfile(tobrinProfileForField(key, entry.lines),
                                                             entry.lines > 1, action));
        connect(field, &FormTextField::textChanged, this, [this, field, key] {
            // The text is being set by showText, not typed. Without this check, a value arriving
            // from elsewhere would be scheduled for saving as if the user had entered it.
            if (showing_) {
                return;
            }
            texts_.insert(key, field->text());
            scheduleSave();
        });
    }
    // Run once after building, so that a stored period in the wrong order is marked as soon as the
    // form opens.
    checkPeriods();
}

void WorkOrderBlockEditScreen::checkPeriods() {
    // An end before its start is named on the end's field (the value stays as picked).
    static const std::pair<const char*, const char*> kPeriods[] = {
        {"act_start_date", "act_end_date"}, {"act_warranty_period_from", "act_warranty_period_to"}};
    for (const auto& [from, to] : kPeriods) {
        FormTextField* end = fields_.value(QLatin1String(to));
        // Each pair belongs to one block and only to acts, so the field is often not on this form.
        if (end == nullptr) {
            continue;
        }
        const std::optional<QDate> first = tryParseWorkOrderDate(texts_.value(QLatin1String(from)));
        const std::optional<QDate> last = tryParseWorkOrderDate(texts_.value(QLatin1String(to)));
        // Both dates must be readable for an error: from 05.03.2024 to 04.03.2024 is marked, while
        // the same day twice or a missing date is not. The empty text removes an earlier mark.
        end->setErrorText(first && last && *last < *first ? l10n_->text(QStringLiteral("end_date_before_start"))
                                                          : QString());
    }
}

// Puts a value into texts_ and into its widget without scheduling a save. takeChangesFromElsewhere
// relies on that, since its values are already in the database; setText is the variant for edits.
void WorkOrderBlockEditScreen::showText(const QString& key, const QString& text) {
    texts_.insert(key, text);
    if (FormTextField* field = fields_.value(key)) {
        // Raised only around the field's own setText, so that its textChanged handler ignores this
        // one change and goes on recording typed ones.
        showing_ = true;
        field->setText(text);
        showing_ = false;
    }
    if (SegmentedButton* segments = yesNo_.value(key)) {
        segments->setSelectedIndex(isWorkOrderYes(text) ? 0 : 1);
    }
    checkPeriods();
}

// For a value that counts as the user's edit but was not typed into the field: a picked date or
// phone number, a yes/no choice, or a lost text put back.
void WorkOrderBlockEditScreen::setText(const QString& key, const QString& text) {
    showText(key, text);
    scheduleSave();
}

void WorkOrderBlockEditScreen::scheduleSave() {
    if (!loaded_) {
        return;
    }
    // Set together with the timer but cleared only when a write goes through or the document is
    // gone, so it outlives a failed write. Starting a running timer begins its interval again.
    dirty_ = true;
    timer_.start();
}

// Writes the block at once. The result tells the caller whether it may leave the screen: false
// only when the write threw, true also when there was nothing to write to.
bool WorkOrderBlockEditScreen::saveNow() {
    // Stopped first, so that the timer does not fire later and write the same values again.
    timer_.stop();
    if (!loaded_ || !record_ || goneElsewhere_) {
        return true;  // a document deleted elsewhere is not written (nor brought back)
    }
    bool ok = true;
    try {
        const RowMap shown = values();
        if (repositories_.documents().autosave(documentId_, valuesToWrite(shown))) {
            // The shown form is kept, not the written one, because later comparisons are made with
            // what the fields show. With "2024-03-05" here, an untouched date would look changed.
            stored_ = shown;
        } else {
            announceGone();  // deleted before the news of it arrived here: nothing was written
        }
        dirty_ = false;
    } catch (...) {
        // dirty_ stays set on this path, so the next attempt to leave writes again.
        ok = false;
        reportFailure(std::current_exception(), QStringLiteral("autosave"));
    }
    // Emitted after a failed write too; only the return value tells the two apart.
    emit saved();
    return ok;
}

// Gives the columns of values() as a record holds them. The result is the baseline for telling the
// user's edits from changes made elsewhere.
RowMap WorkOrderBlockEditScreen::storedValues(const DocumentRecord& record) const {
    RowMap stored;
    if (block_ == DocumentBlock::workOrderMainInfo) {
        const std::optional<QString> customer = record.workOrderCustomerId ? record.workOrderCustomerId
                                                                           : record.clientId;
        stored.set(QStringLiteral("work_order_customer_id"), SqlValue(customer));
        stored.set(QStringLiteral("client_id"), SqlValue(customer));
        stored.set(QStringLiteral("work_order_owner_id"), SqlValue(record.workOrderOwnerId));
        stored.set(QStringLiteral("responsible_id"), SqlValue(record.responsibleId));
    } else if (block_ == DocumentBlock::workOrderMachine) {
        stored.set(QStringLiteral("equipment_id"), SqlValue(record.equipmentId));
    }
    const RowMap columns = record.toMap(repositories_.paths());
    for (const QString& key : keys_) {
        // Compared with what the fields show: a date in the form they show it.
        const QString shown = fieldText(key, columns.value(key)).trimmed();
        stored.set(key, shown.isNull() ? QString(QLatin1String("")) : shown);
    }
    return stored;
}

void WorkOrderBlockEditScreen::followChangesFromElsewhere() {
    if (!loaded_ || !record_) {
        return;
    }
    // The fresh record arrives through the callback, possibly after more typing, so the comparison
    // with the screen is made there and not here.
    rereadDocument(
        this, repositories_, documentId_, followSerial_,
        [this](std::optional<DocumentRecord> fresh) { takeChangesFromElsewhere(fresh); },
        QStringLiteral("Work-order block editor"));
    changedBand_->loadLosses(repositories_.database(), documentId_, keys_);
}

void WorkOrderBlockEditScreen::announceGone() {
    // Both a save and a reread can discover the deletion; the notice is given for the first only.
    if (goneElsewhere_) {
        return;
    }
    // The typed text stays on screen to be copied; nothing is written any more.
    goneElsewhere_ = true;
    // With the timer stopped and the flag cleared, the hooks for leaving and restoring find
    // nothing pending. goneElsewhere_ then blocks saveNow and the write in the destructor.
    timer_.stop();
    dirty_ = false;
    notice_ = announceGoneElsewhere(this, QStringLiteral("editorDocumentDeletedElsewhere"));
}

// Merges a fresh record into the open form, column by column. A column that did not change in the
// database is skipped, one whose typed text wins is kept, and the others are put on screen.
// Nothing is saved from here: an edit still waiting is written by its own timer.
void WorkOrderBlockEditScreen::takeChangesFromElsewhere(const std::optional<DocumentRecord>& fresh) {
    // Checked again although the caller has checked, because the document may have been found
    // deleted while the record was being read.
    if (!loaded_ || !record_ || goneElsewhere_) {
        return;
    }
    if (!fresh) {
        announceGone();
        return;
    }
    const RowMap after = storedValues(*fresh);
    const RowMap shown = values();
    const auto textOf = [](const RowMap& row, const QString& key) {
        const SqlValue value = row.value(key);
        return value.isNull() ? QString() : value.toText();
    };
    ElsewhereChanges changes;
    bool partiesChanged = false;
    QStringList shownKeys;
    QStringList keptKeys;
    for (const QString& key : after.columns()) {
        if (key == u"client_id") {
            continue;  // follows the customer
        }
        const QString was = textOf(stored_, key);
        const QString now = textOf(after, key);
        const QString onScreen = textOf(shown, key);
        // take is given all three texts and returns the one to show. With "A" as last stored, "B"
        // now and "A" still on screen, a returned "B" lets the code go on and show it; if the
        // result equals the screen, the widget is left alone.
        if (changes.take(was, now, onScreen) == onScreen || was == now) {
            if (was != now) {
                keptKeys << key;  // typed here and kept
            }
            continue;
        }
        shownKeys << key;
        // textOf turns a null id into the empty text for comparing; here it becomes none again, so
        // that clearing a party elsewhere clears it here.
        const std::optional<QString> id = now.isEmpty() ? std::nullopt : std::optional<QString>(now);
        if (key == u"work_order_customer_id") {
            customerId_ = id;
            partiesChanged = true;
        } else if (key == u"work_order_owner_id") {
            ownerId_ = id;
            partiesChanged = true;
        } else if (key == u"responsible_id") {
            responsibleId_ = id;
            partiesChanged = true;
        } else if (key == u"equipment_id") {
            equipmentId_ = id;
            partiesChanged = true;
        } else {
            // showText and not setText: the value came from the database, so it must not be
            // scheduled for saving.
            showText(key, now);
        }
    }
    // The pickers are updated once, after the loop, when all the ids have their new values.
    if (partiesChanged) {
        // The pickers exist only in the block that shows them, so this is null in the machine
        // block, as equipmentPicker_ is in the main one.
        if (customerPicker_ != nullptr) {
            customerPicker_->setCurrentId(customerId_);
            ownerPicker_->setCurrentId(ownerId_);
            reloadResponsibles();
            refreshResponsibleSection();
        }
        if (equipmentPicker_ != nullptr) {
            equipmentPicker_->setCurrentId(equipmentId_);
            if (QPushButton* edit = buttons_.value(QStringLiteral("equipmentEdit"))) {
                // There is something to edit only while a machine is chosen.
                edit->setVisible(hasText(equipmentId_));
            }
        }
    }
    // Replaced only after the loop, which still needed the old baseline. Both move together:
    // stored_ serves the next comparison, and record_ gives valuesToWrite the current stored form
    // of the dates. A kept text now differs from the baseline and so still counts as the user's
    // edit.
    record_ = fresh;
    stored_ = after;
    changedBand_->addFields(shownKeys, keptKeys);
    if (changes.changed()) {
        notice_ = announceElsewhere(this, changes.noticeKey());
    }
}

// Stays on the page when the write fails, so the typed text is not lost and the message about the
// failure can be read. leave follows the same rule.
void WorkOrderBlockEditScreen::saveAndGo(const QString& route) {
    if (saveNow()) {
        goTo(this, route);
    }
}

void WorkOrderBlockEditScreen::leave() {
    if (saveNow()) {
        goBackOrFallback(this, documentOverviewRoute(documentId_, fromPreview_));
    }
}

void WorkOrderBlockEditScreen::pickDate(const QString& key) {
    // The text now in the field is handed to the picker along with the clock. No result leaves the
    // field as it was and schedules nothing.
    const std::optional<QString> picked =
        isWideDate(key) ? pickWorkOrderDateWide(this, repositories_.clock(), texts_.value(key))
                        : pickWorkOrderDate(this, repositories_.clock(), texts_.value(key));
    if (picked) {
        setText(key, *picked);
    }
}

void WorkOrderBlockEditScreen::pickPhone(const QString& key) {
    const ContactPickResult result = pickContactPhone().result();
    // A contact can be picked and still bring no usable number, so the phone is checked for being
    // present and not blank before it replaces the field's text.
    if (result.status == ContactPickStatus::picked && result.phone && !result.phone->trimmed().isEmpty()) {
        setText(key, result.phone->trimmed());
        return;
    }
    // Reached for every other outcome. A status without a message key ends quietly.
    if (const std::optional<QString> messageKey = contactPickMessageKey(result.status)) {
        message(*messageKey);
    }
}

void WorkOrderBlockEditScreen::message(const QString& key) {
    showSnack(this, key);
}

// Passes the error on with the name of the action and of this screen, and shows the user the
// message that comes back.
void WorkOrderBlockEditScreen::reportFailure(const std::exception_ptr& error, const QString& action) {
    message(reportSaveFailure(repositories_, error, action, QStringLiteral("saveError"), kScreen));
}

}  // namespace tobrin
