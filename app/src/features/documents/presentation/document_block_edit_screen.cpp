/*
 * Edits one block of a document and saves it by itself once typing pauses. texts_ and the chosen
 * ids hold the state; the sections and fields only show it, values() turns it into columns, and
 * scheduleSave() starts the delay that ends in saveInBackground(). The navigation bar, closing the
 * page and a restore first wait for a running write, then write on the calling thread. record_ is
 * the document as last read; a version from elsewhere is compared with it field by field, so
 * untouched texts are updated and typed ones stay.
 */
#include "features/documents/presentation/document_block_edit_screen.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_connection.h"
#include "core/database/pending_saves.h"
#include "core/diagnostics/error_reporting.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/theme/app_theme.h"
#include "core/widgets/deleted_elsewhere_banner.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/text_input_profile.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/presentation/document_reread.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/domain/repair_object_type.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/document_block_sections.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "features/documents/presentation/workflow_icons.h"
#include "features/sync/application/local_data_revision.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "features/sync/presentation/changed_elsewhere_band.h"
#include "platform/background_task.h"
#include "platform/future_task.h"
#include "platform/future_watch.h"
#include "platform/router/route_location.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

namespace {

// Passed with each save error report, to say where it happened.
const QString kScreen = QStringLiteral("document_block_edit");

// Keeps the order of the fields, which is the order of the form; the band's list of changed fields
// is sorted by it.
QStringList storageKeys(const QList<BlockTextField>& fields) {
    QStringList keys;
    for (const BlockTextField& field : fields) {
        keys << field.storageKey;
    }
    return keys;
}

}  // namespace

DocumentBlockEditScreen::DocumentBlockEditScreen(AppRepositories& repositories, QString documentId,
                                                 DocumentBlock block, bool fromPreview, QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      block_(block),
      fromPreview_(fromPreview),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("documentBlockEditScreen"));
    setRetranslatable(this);
    // Puts a key for each field of the block into texts_ before anything is read. applyLoaded()
    // and takeChangesFromElsewhere() walk over these keys, so a field missing here would be
    // neither filled nor updated.
    for (const BlockTextField& textField : fieldsFor(block_)) {
        texts_.insert(textField.storageKey, QString());
    }
    // Each edit restarts the delay, so a run of typing ends in one save. Edits at 0 and at half
    // the delay lead to a single save at one and a half delays.
    timer_.setSingleShot(true);
    timer_.setInterval(kDebounceMs);
    connect(&timer_, &QTimer::timeout, this, [this] { saveInBackground(); });
    // Leaving writes what is still pending before the next page reads the document.
    Router::setLeaveHook(this, [this] { writePending(); });
    // A restore writes it before it replaces the database.
    repositories_.pendingSaves().add(this, [this] { writePending(); });
    // Rows written here from elsewhere (a pull, a peer exchange) reach the open fields.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this,
            [this] { followChangesFromElsewhere(); });

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    indicator_ = new AutosaveIndicator(*l10n_, QStringLiteral("autosaved"), this);
    appBar_ =
        new TobrinAppBar(l10n_->text(QStringLiteral("edit")),
                         documentOverviewRoute(documentId_, fromPreview_), {indicator_}, true, true, this);
    layout_->addWidget(appBar_);
    changedBand_ = new ChangedElsewhereBand(
        [this](const AppLocalizations& l10n, const QString& key) {
            for (const BlockTextField& textField : fieldsFor(block_)) {
                if (textField.storageKey == key) {
                    // The label of some fields depends on the document type, which is unknown
                    // until the record is read; until then the field's general label is used.
                    return record_ ? fieldLabel(l10n, textField, record_->documentType)
                                   : l10n.text(textField.labelKey);
                }
            }
            // A column that is not among the block's fields is named by its key, so the band still
            // has something to show.
            return key;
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
    layout_->addWidget(changedBand_);
    // body_ holds the spinner first; rebuild() or the not-found view takes its place in the layout
    // later.
    body_ = new BusyIndicator(36, this);
    layout_->addWidget(body_, 1, Qt::AlignCenter);

    // Copies for the worker, which must not read members of a widget that belongs to the UI
    // thread.
    const QString id = documentId_;
    const AppRepositories* repos = &repositories_;
    const DocumentBlock ownBlock = block_;
    BackgroundTask::run<Loaded>(
        this,
        [repos, id, ownBlock] {
            Loaded loaded;
            loaded.record = repos->documents().byId(id);
            if (loaded.record) {
                const DirectoryRepository& directories = repos->directories();
                const std::optional<QString> client = loaded.record->clientId;
                // Both blocks choose a contact person, and those are listed per client. A document
                // without a client leaves the list empty, as there is nothing to look them up by.
                if ((ownBlock == DocumentBlock::client || ownBlock == DocumentBlock::responsiblePerson) &&
                    hasText(client)) {
                    loaded.responsibles = directories.listForParent(QStringLiteral("responsibles"),
                                                                    QStringLiteral("client_id"), *client);
                }
                const std::optional<QString> company = loaded.record->companyId;
                // In the same way, employees are listed for the document's company and only where
                // this block needs them.
                if (ownBlock == DocumentBlock::employee && hasText(company)) {
                    loaded.employees = directories.listForParent(QStringLiteral("employees"),
                                                                 QStringLiteral("company_id"), *company);
                }
                if (ownBlock == DocumentBlock::repairObject) {
                    loaded.repairTypes = directories.list(QStringLiteral("repair_object_types"));
                }
                // Only the columns this block shows are asked for, so the band does not speak of
                // texts the user would have to look for on another page.
                const QStringList columns = storageKeys(fieldsFor(ownBlock));
                loaded.unseenLosses = repos->database().instance()->withLease(
                    [&](SqlSession& session) { return readUnseenDocumentLosses(session, id, columns); });
            }
            return loaded;
        },
        [this](Loaded loaded) { applyLoaded(loaded); },
        [this](std::exception_ptr error) {
            qWarning().noquote() << "Block editor could not load its document:" << errorText(error);
            // An empty result takes the path without a record: the not-found view appears and
            // loaded_ stays false, so no later step can write over a row that was not read.
            applyLoaded(Loaded{});
        });
}

// Takes itself off the list of pending saves first, so a restore can no longer call into a page
// being destroyed. The write comes while the members are still alive, since values() reads them.
DocumentBlockEditScreen::~DocumentBlockEditScreen() {
    repositories_.pendingSaves().remove(this);
    writePending();
}

// Runs from the leave hook, from a restore and from the destructor, so it must not throw and may
// be called more than once.
void DocumentBlockEditScreen::writePending() noexcept {
    // Waiting comes first, so that an older write still running cannot land after the newer values
    // written below.
    awaitBackgroundSave();
    const bool pending = timer_.isActive();
    timer_.stop();
    // The timer covers an edit whose delay is still running. dirty_ covers the rest: a background
    // save that failed, or one whose callback has not been heard yet.
    if (loaded_ && (pending || dirty_)) {
        // Cleared before the write, so the next call does not repeat it: after the leave hook has
        // written, the destructor finds the timer stopped and dirty_ false.
        dirty_ = false;
        writeOnClose();
    }
}

// The page is on its way out, so failures go to the log or the error report and not to a message
// on screen. Each exception ends here, because one that escaped a noexcept method would end the
// program.
void DocumentBlockEditScreen::writeOnClose() noexcept {
    try {
        if (!repositories_.documents().autosave(documentId_, values())) {
            qWarning().noquote() << "A block edit was not stored: the document" << documentId_ << "is gone";
        }
    } catch (const std::exception& error) {
        ErrorReporting(&repositories_.errorLogQueue(), AppRepositories::userFriendlyErrors())
            .reportSaveError(errorText(error), std::nullopt, QStringLiteral("autosave_on_close"),
                             QStringLiteral("saveError"), kScreen);
    } catch (...) {
        qWarning() << "Unknown failure while saving a block on close";
    }
}

// The one table of which text columns belong to a block. Loading, saving, the band and the plain
// form all go by it; the number is how many lines the field shows. Blocks that only pick a
// directory row, such as company and equipment, have none.
QList<BlockTextField> DocumentBlockEditScreen::fieldsFor(DocumentBlock block) {
    switch (block) {
        // The client page also shows the responsible person, so both blocks share the same
        // columns.
        case DocumentBlock::client:
        case DocumentBlock::responsiblePerson:
            return personFields(QStringLiteral("responsible_person_"));
        case DocumentBlock::employee:
            return personFields(QStringLiteral("employee_")) + externalEmployeeFields();
        case DocumentBlock::inspectionBasis:
            return {{QStringLiteral("inspection_basis"), QStringLiteral("inspectionBasis"), 3}};
        case DocumentBlock::inspectionLocation:
            return {{QStringLiteral("inspection_location"), QStringLiteral("inspectionLocation"), 2}};
        case DocumentBlock::photos:
            return {{QStringLiteral("general_photo_comment"),
                     QStringLiteral("photosBeforeDefectInspectionComment"), 3}};
        case DocumentBlock::conclusion:
            return {{QStringLiteral("conclusion"), QStringLiteral("conclusion"), 4}};
        case DocumentBlock::agreement:
            return {{QStringLiteral("agreement_status"), QStringLiteral("agreementStatus"), 1},
                    {QStringLiteral("agreement_comment"), QStringLiteral("agreementComment"), 3}};
        case DocumentBlock::repairObject:
            return {
                {QStringLiteral("repair_object_type"), QStringLiteral("repair_object_type"), 1},
                {QStringLiteral("repair_object_custom_type"), QStringLiteral("custom_repair_object_type"), 1},
                {QStringLiteral("repair_object_name"), QStringLiteral("part_number_or_full_name"), 1},
                {QStringLiteral("repair_object_comment"), QStringLiteral("repair_object_comment"), 3}};
        default:
            return {};
    }
}

// Makes the column names from a prefix and the shared list of person fields, so the employee, the
// external employee and the responsible person keep the same set of suffixes.
QList<BlockTextField> DocumentBlockEditScreen::personFields(const QString& prefix) {
    QList<BlockTextField> fields;
    for (const PersonField& field : kPersonFields) {
        fields.append({prefix + QLatin1String(field.suffix), QLatin1String(field.labelKey), field.lines});
    }
    return fields;
}

// Built once, on first use, and returned by reference. The entry ending in "_email" is taken out
// because an external employee has no such field, and values() must not name a column for it.
const QList<BlockTextField>& DocumentBlockEditScreen::externalEmployeeFields() {
    static const QList<BlockTextField> fields = [] {
        QList<BlockTextField> list = personFields(QStringLiteral("external_employee_"));
        list.removeIf([](const BlockTextField& field) { return field.storageKey.endsWith(u"_email"); });
        return list;
    }();
    return fields;
}

// Picks the wording by document type. The basis field, for example, reads blockBasisDefect on a
// defect report and blockBasisWork on a work completion act, and keeps its own label on the other
// types.
QString DocumentBlockEditScreen::fieldLabel(const AppLocalizations& l10n, const BlockTextField& textField,
                                            DocumentType type) {
    if (textField.labelKey == u"conclusion" && type == DocumentType::inspectionAct) {
        return l10n.text(QStringLiteral("generalConclusion"));
    }
    if (textField.labelKey == u"inspectionBasis") {
        if (type == DocumentType::defectReport) {
            return l10n.text(QStringLiteral("blockBasisDefect"));
        }
        if (type == DocumentType::workCompletionAct) {
            return l10n.text(QStringLiteral("blockBasisWork"));
        }
    }
    return l10n.text(textField.labelKey);
}

// Builds the way to a directory form together with the way back. Table "employees" with row "7"
// gives /directory/employees/7/edit, without a row /directory/employees/new, each followed by the
// document and block to return to.
QString DocumentBlockEditScreen::directoryRoute(const QString& table, const std::optional<QString>& rowId,
                                                const QString& documentId, DocumentBlock block,
                                                bool fromPreview, const std::optional<QString>& clientId) {
    const QString path = QStringLiteral("/directory/") + encodedLocationPart(table) +
                         (rowId ? QStringLiteral("/") + encodedLocationPart(*rowId) + QStringLiteral("/edit")
                                : QStringLiteral("/new"));
    QUrlQuery query;
    // Encoded before it is added, because QUrlQuery splits on its own delimiters and expects a
    // value that contains them to arrive encoded.
    query.addQueryItem(QStringLiteral("returnDocumentId"), encodedLocationPart(documentId));
    query.addQueryItem(QStringLiteral("returnBlock"), storageText(block));
    if (fromPreview) {
        query.addQueryItem(QStringLiteral("from"), QStringLiteral("preview"));
    }
    // Only the equipment block hands over the client, and only when the document has one; an empty
    // parameter is not sent.
    if (block == DocumentBlock::equipment && hasText(clientId)) {
        query.addQueryItem(QStringLiteral("clientId"), encodedLocationPart(*clientId));
    }
    return path + QStringLiteral("?") + query.toString(QUrl::FullyEncoded);
}

// Holds just the columns this block owns, so a save from here cannot carry a value for another
// block. It reads texts_ and the ids rather than the widgets, and so also works while the form is
// being replaced or closed.
RowMap DocumentBlockEditScreen::values() const {
    RowMap values;
    const auto textColumns = [&](const QStringList& keys) {
        for (const QString& key : keys) {
            // Only the stored copy is trimmed. texts_ keeps the text as typed, so a space at the
            // end does not vanish under the user's cursor during a save.
            const QString text = texts_.value(key).trimmed();
            values.set(key, text.isNull() ? QString("") : text);  // an emptied field stores "", never NULL
        }
    };
    const auto person = [](const QString& prefix) { return storageKeys(personFields(prefix)); };
    switch (block_) {
        case DocumentBlock::company:
            values.set(QStringLiteral("company_id"), SqlValue(selectedId_));
            break;
        case DocumentBlock::client:
            values.set(QStringLiteral("client_id"), SqlValue(selectedId_));
            values.set(QStringLiteral("responsible_id"), SqlValue(responsibleId_));
            textColumns(person(QStringLiteral("responsible_person_")));
            break;
        case DocumentBlock::responsiblePerson:
            values.set(QStringLiteral("responsible_id"), SqlValue(responsibleId_));
            textColumns(person(QStringLiteral("responsible_person_")));
            break;
        case DocumentBlock::employee:
            values.set(QStringLiteral("employee_id"), SqlValue(employeeId_));
            textColumns(person(QStringLiteral("employee_")));
            textColumns(storageKeys(externalEmployeeFields()));
            // Written after the typed values on purpose, to replace them with empty ones while the
            // external part is hidden. texts_ is left alone, so the entries are still there if the
            // part is shown again on this page.
            if (!externalShown_) {
                for (const QString& key : storageKeys(externalEmployeeFields())) {
                    values.set(key, QString(""));
                }
            }
            break;
        case DocumentBlock::equipment:
            values.set(QStringLiteral("equipment_id"), SqlValue(selectedId_));
            break;
        case DocumentBlock::inspectionBasis:
        case DocumentBlock::inspectionLocation:
        case DocumentBlock::photos:
        case DocumentBlock::conclusion:
        case DocumentBlock::agreement:
        case DocumentBlock::repairObject:
            for (const BlockTextField& textField : fieldsFor(block_)) {
                textColumns({textField.storageKey});
            }
            // The custom kind has a meaning only with the type "custom". For another type the
            // column is emptied, while the typed text stays in texts_ and is stored again if the
            // user switches back.
            if (block_ == DocumentBlock::repairObject &&
                values.value(QStringLiteral("repair_object_type")).toText() != u"custom") {
                values.set(QStringLiteral("repair_object_custom_type"), QString(""));
            }
            break;
        default:
            break;
    }
    return values;
}

// Moves what was read into the state first and builds the form last, because rebuild() and the
// sections draw from that state. Runs on the UI thread once the worker is done.
void DocumentBlockEditScreen::applyLoaded(const Loaded& loaded) {
    if (!loaded.record) {
        notFound_ = true;
        body_->hide();
        body_->deleteLater();
        body_ = notFoundView(*l10n_, QStringLiteral("document_not_found"),
                             documentOverviewRoute(documentId_, fromPreview_), this);
        layout_->addWidget(body_, 1);
        return;
    }
    const DocumentRecord& record = *loaded.record;
    record_ = record;
    // selectedId_ stands for a different row in each block: the company, the client or the
    // equipment. Blocks without such a choice leave it unset.
    switch (block_) {
        case DocumentBlock::company:
            selectedId_ = record.companyId;
            break;
        case DocumentBlock::client:
            selectedId_ = record.clientId;
            break;
        case DocumentBlock::equipment:
            selectedId_ = record.equipmentId;
            break;
        default:
            selectedId_.reset();
    }
    const RowMap columns = record.toMap(repositories_.paths());
    // Only the keys put in by the constructor are filled; a NULL column becomes an empty text.
    for (auto it = texts_.begin(); it != texts_.end(); ++it) {
        const SqlValue value = columns.value(it.key());
        *it = value.isNull() ? QString() : value.toText();
    }
    responsibleId_ = record.responsibleId;
    employeeId_ = record.employeeId;
    responsibles_ = loaded.responsibles;
    employees_ = loaded.employees;
    // One filled field is enough to show the external part. With only a phone stored it must be
    // shown, because values() empties these columns while the part is hidden and the next save
    // would wipe the number.
    externalShown_ = hasText(record.externalEmployeeName) || hasText(record.externalEmployeePosition) ||
                     hasText(record.externalEmployeePhone) || hasText(record.externalEmployeeComment);
    repairTypes_ = loaded.repairTypes;
    // From here on edits count. scheduleSave() and writePending() do nothing before this, so the
    // empty starting texts cannot be written over the stored ones.
    loaded_ = true;
    appBar_->setTitle(DocumentBlockLabels::label(block_, *l10n_, record.documentType));
    rebuild();
    // Added after the body, since addWidget() appends and the bar belongs at the bottom.
    addNavBar();
    // A merge this device's value lost, not seen yet: the fields show the other device's text, and say so.
    changedBand_->addFields(loaded.unseenLosses.columns, {});
    changedBand_->addLostTexts(loaded.unseenLosses.texts);
}

// Called when the band is dismissed and when a text is put back. A failure is logged and also
// shown, because the user's action had no lasting effect then.
void DocumentBlockEditScreen::markLossesSeen(const QStringList& columns) {
    markDocumentLossesSeen(this, repositories_.database(), documentId_, columns,
                           [this](std::exception_ptr error) {
                               qWarning().noquote() << "Seen sync losses could not be marked:" << errorText(error);
                               message(QStringLiteral("saveError"));
                           });
}

// Needs record_, so it runs only after a document was loaded. The bar does not navigate itself: it
// hands the route to saveAndGo(), which saves first.
void DocumentBlockEditScreen::addNavBar() {
    navBar_ = new DocumentBlockNavBar(
        *l10n_, documentId_, record_->documentType, block_, fromPreview_,
        [this](const QString& route) { saveAndGo(route); }, this);
    layout_->addWidget(navBar_);
}

void DocumentBlockEditScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

// Builds the texts of the page again in the new language while the user may be typing. The fields
// are filled from texts_, so edits not yet saved survive, and focus, cursor and scroll position
// are noted before and put back after.
void DocumentBlockEditScreen::retranslate() {
    if (!takeChangedLocalizations(this, l10n_)) {
        return;
    }
    const AppLocalizations& l10n = *l10n_;
    indicator_->setLocalizations(l10n);
    if (const DeletedElsewhereBanner* banner = goneBanner()) {
        notice_ = l10n.text(banner->key());  // the band itself reads its text again
    }
    // This view is made of translated text, so it is replaced as a whole; there is no record to
    // build a form from.
    if (notFound_) {
        appBar_->setTitle(l10n.text(QStringLiteral("edit")));
        body_->hide();
        body_->deleteLater();
        body_ = notFoundView(l10n, QStringLiteral("document_not_found"),
                             documentOverviewRoute(documentId_, fromPreview_), this);
        layout_->addWidget(body_, 1);
        return;
    }
    // While the document is still loading only the title needs changing, as applyLoaded() will
    // build the rest with the new texts.
    if (!loaded_ || !record_) {
        appBar_->setTitle(l10n.text(QStringLiteral("edit")));
        return;
    }
    appBar_->setTitle(DocumentBlockLabels::label(block_, l10n, record_->documentType));
    // Where the user is typing, to come back there.
    QString focusedKey;
    int cursor = -1;
    const QWidget* focused = QApplication::focusWidget();
    for (auto it = fields_.cbegin(); it != fields_.cend() && focused != nullptr; ++it) {
        const FormTextField* field = it.value();
        // The focus usually sits on the editor inside the field and not on the field itself, hence
        // the second test.
        if (field != nullptr && (field == focused || field->isAncestorOf(focused))) {
            focusedKey = it.key();
            cursor = field->lineEdit() != nullptr ? field->lineEdit()->cursorPosition()
                                                  : field->plainTextEdit()->textCursor().position();
            break;
        }
    }
    auto* scroll = qobject_cast<QScrollArea*>(body_);
    const int scrolled = scroll != nullptr ? scroll->verticalScrollBar()->value() : 0;
    // The navigation bar first: while it is away the body is taller and its scroll range shorter.
    if (navBar_ != nullptr) {
        layout_->removeWidget(navBar_);
        navBar_->hide();
        navBar_->deleteLater();
    }
    addNavBar();
    rebuild();
    scrollBuiltArea(qobject_cast<QScrollArea*>(body_), scrolled);
    // Nothing is found when no field had the focus, and the page is then left without one.
    if (FormTextField* field = fields_.value(focusedKey)) {
        if (QLineEdit* line = field->lineEdit()) {
            line->setFocus();
            line->setCursorPosition(cursor);
        } else if (QPlainTextEdit* plain = field->plainTextEdit()) {
            plain->setFocus();
            QTextCursor place = plain->textCursor();
            // characterCount() includes the closing paragraph mark, so the last valid position is
            // one less: for "abc" it is 4 and the cursor may go up to 3. A larger position would
            // be refused by QTextCursor.
            place.setPosition(std::min(cursor, static_cast<int>(plain->document()->characterCount()) - 1));
            plain->setTextCursor(place);
        }
    }
}

// Starts two independent reads: the document, to merge its texts into the form, and the lost texts
// of this block for the band. Before loading there is nothing to merge into yet.
void DocumentBlockEditScreen::followChangesFromElsewhere() {
    if (!loaded_ || !record_ || notFound_) {
        return;
    }
    rereadDocument(
        this, repositories_, documentId_, followSerial_,
        [this](std::optional<DocumentRecord> fresh) { takeChangesFromElsewhere(fresh); },
        QStringLiteral("Block editor"));
    changedBand_->loadLosses(repositories_.database(), documentId_, storageKeys(fieldsFor(block_)));
}

// A three-way merge: record_ is the common base, the fresh record is the other side and texts_ is
// the user's side. It writes nothing itself; kept texts reach the database with the next save.
void DocumentBlockEditScreen::takeChangesFromElsewhere(const std::optional<DocumentRecord>& fresh) {
    if (!loaded_ || !record_) {
        return;
    }
    if (!fresh) {
        // Deleted on another device: the typed text stays on screen, and the user is told it has no home.
        if (!goneElsewhere_) {
            goneElsewhere_ = true;
            // The snack goes after a few seconds; the page keeps saying it while it is open.
            notice_ = announceGoneElsewhere(this, QStringLiteral("editorDocumentDeletedElsewhere"));
        }
        return;
    }
    // A field the user has not changed since the document was read takes the new value; a field they
    // typed into keeps their text (the next save writes it over the other device's).
    const RowMap before = record_->toMap(repositories_.paths());
    const RowMap after = fresh->toMap(repositories_.paths());
    const auto textOf = [](const RowMap& row, const QString& key) {
        const SqlValue value = row.value(key);
        return value.isNull() ? QString() : value.toText();
    };
    bool changed = false;
    bool kept = false;
    QStringList shownKeys;
    QStringList keptKeys;
    for (auto it = texts_.begin(); it != texts_.end(); ++it) {
        const QString was = textOf(before, it.key());
        const QString now = textOf(after, it.key());
        if (was == now) {
            continue;
        }
        changed = true;
        // With "A" read before and "B" stored now, a text still "A" becomes "B", while a typed "C"
        // stays and is reported as kept.
        if (it.value() != was) {
            kept = true;
            keptKeys << it.key();
            continue;
        }
        shownKeys << it.key();
        *it = now;
        if (FormTextField* field = fields_.value(it.key())) {
            // Setting the text raises textChanged; without this flag the value that just came from
            // the database would be taken for typing and saved back.
            building_ = true;
            field->setText(now);
            building_ = false;
        }
    }
    // The fresh record is the base of the next comparison, for kept fields too, so the same change
    // from elsewhere is not reported twice.
    record_ = fresh;
    // The document may have come back after it was reported gone; a later deletion is then
    // announced again.
    goneElsewhere_ = false;
    // In the order of the form, so the band reads as the page does.
    const QStringList order = storageKeys(fieldsFor(block_));
    const auto inOrder = [&](const QStringList& keys) {
        QStringList sorted;
        for (const QString& key : order) {
            if (keys.contains(key)) {
                sorted << key;
            }
        }
        return sorted;
    };
    changedBand_->addFields(inOrder(shownKeys), inOrder(keptKeys));
    if (changed) {
        notice_ = l10n_->text(kept ? QStringLiteral("editorChangedElsewhereKept")
                                   : QStringLiteral("editorChangedElsewhere"));
        // A hidden page only keeps the notice and does not show a snack over whatever the user is
        // looking at.
        if (isVisible()) {
            SnackBarHost::show(this, notice_);
        }
    }
}

// Ties a field to its column: the text goes in before the signal is connected, so the first fill
// is not taken for an edit. From then on each change goes to texts_, and fields_ lets other
// methods find the field by its column.
FormTextField* DocumentBlockEditScreen::bindField(FormTextField* field, const QString& storageKey) {
    field->setObjectName(QStringLiteral("field_") + storageKey);
    field->setText(texts_.value(storageKey));
    connect(field, &FormTextField::textChanged, this, [this, field, storageKey] {
        // Text set by the page itself is already in texts_ and must not start a save.
        if (building_) {
            return;
        }
        texts_.insert(storageKey, field->text());
        scheduleSave();
    });
    fields_.insert(storageKey, field);
    return field;
}

// For changes that do not come from the keyboard. texts_ is set first and the field follows with
// its signal ignored, so a single save is scheduled; a column without a field on screen is saved
// just the same.
void DocumentBlockEditScreen::setText(const QString& storageKey, const QString& text) {
    texts_.insert(storageKey, text);
    if (FormTextField* field = fields_.value(storageKey)) {
        building_ = true;
        field->setText(text);
        building_ = false;
    }
    scheduleSave();
}

// A failed read leaves the former list in place, because the assignment happens only after list()
// has returned.
void DocumentBlockEditScreen::reloadRepairTypes() {
    try {
        repairTypes_ = repositories_.directories().list(QStringLiteral("repair_object_types"));
    } catch (const std::exception& error) {
        qWarning().noquote() << "Repair object kinds could not be read:" << errorText(error);
    }
}

// The sections belong to the body and can be destroyed with it; the guarded pointers turn null
// then and are skipped.
void DocumentBlockEditScreen::refreshSections() {
    for (const QPointer<BlockSection>& section : sections_) {
        if (section != nullptr) {
            section->refresh();
        }
    }
}

// Builds a complete new body from the current state and puts it where the old one was. building_
// is on throughout, so filling the fields does not count as typing.
void DocumentBlockEditScreen::rebuild() {
    building_ = true;
    // These pointers lead into the old body, which is removed below; they are dropped before the
    // new sections register their own.
    fields_.clear();
    sections_.clear();
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("blockEditorBody"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    const auto add = [&](BlockSection* section) {
        sections_.append(section);
        column->addWidget(section);
    };
    const auto divider = [&] {
        auto* line = new QFrame(content);
        line->setProperty("divider", true);
        column->addWidget(line);
    };
    switch (block_) {
        case DocumentBlock::company:
        case DocumentBlock::equipment:
            add(new DirectoryChoiceSection(*this, content));
            break;
        case DocumentBlock::client: {
            add(new DirectoryChoiceSection(*this, content));
            divider();
            auto* heading = new QLabel(l10n_->text(QStringLiteral("blockResponsible")), content);
            heading->setProperty("textStyle", QStringLiteral("titleMedium"));
            column->addWidget(heading);
            add(new PersonSection(*this, PersonSection::Kind::responsible, content));
            break;
        }
        case DocumentBlock::responsiblePerson:
            add(new PersonSection(*this, PersonSection::Kind::responsible, content));
            break;
        case DocumentBlock::employee:
            add(new PersonSection(*this, PersonSection::Kind::employee, content));
            divider();
            add(new ExternalEmployeeSection(*this, content));
            break;
        case DocumentBlock::repairObject:
            add(new RepairObjectSection(*this, content));
            break;
        case DocumentBlock::agreement:
            add(new AgreementSection(*this, content));
            break;
        default:
            // Blocks without a section of their own are made of text fields only. The photos block
            // is among them: its comment comes first and its card is added below.
            buildPlainFields(column);
            break;
    }
    // Runs once all sections exist and while building_ is still on, so texts set by a refresh do
    // not start a save.
    refreshSections();
    if (block_ == DocumentBlock::photos) {
        auto* card = new QFrame(content);
        card->setObjectName(QStringLiteral("photosPlaceholder"));
        card->setProperty("card", true);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(12);
        auto* icon = new QLabel(card);
        icon->setPixmap(workflowPixmap(WorkflowIcon::photoLibrary,
                                       QColor::fromRgba(AppTheme::of(this).variantText()), 24));
        row->addWidget(icon);
        auto* texts = new QVBoxLayout();
        auto* title = new QLabel(DocumentBlockLabels::label(block_, *l10n_, record_->documentType), card);
        title->setProperty("textStyle", QStringLiteral("titleSmall"));
        auto* hint = new QLabel(l10n_->text(QStringLiteral("photosPlaceholder")), card);
        hint->setProperty("textStyle", QStringLiteral("bodySmall"));
        hint->setProperty("variantText", true);
        texts->addWidget(title);
        texts->addWidget(hint);
        row->addLayout(texts, 1);
        column->addWidget(card);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    // Asked before the old body is taken out, as indexOf() would give -1 afterwards. With the app
    // bar at 0 and the band at 1 the body is at 2, and inserting there keeps the navigation bar
    // below it.
    const int index = layout_->indexOf(body_);
    // The old body may be the sender of the signal that led here: it leaves the screen at once and
    // is deleted once the signal has returned.
    layout_->removeWidget(body_);
    body_->hide();
    body_->setParent(nullptr);
    body_->deleteLater();
    body_ = scroll;
    layout_->insertWidget(index >= 0 ? index : 1, body_, 1);
    building_ = false;
}

// Makes one bound field per text of the block, in the order of fieldsFor(). Needs record_ for the
// labels.
void DocumentBlockEditScreen::buildPlainFields(QVBoxLayout* column) {
    const QList<BlockTextField> textFields = fieldsFor(block_);
    for (int i = 0; i < textFields.size(); ++i) {
        const BlockTextField& textField = textFields.at(i);
        auto* field = new FormTextField(fieldLabel(*l10n_, textField, record_->documentType), textField.lines,
                                        column->parentWidget());
        field->applyConfig(TobrinTextInputConfig::forProfile(
            tobrinProfileForField(textField.storageKey, textField.lines), textField.lines > 1,
            i + 1 < textFields.size() ? TextInputAction::next : TextInputAction::done));
        column->addWidget(bindField(field, textField.storageKey));
    }
}

// Marks the state as unsaved and starts the delay again. Called for typed text and for setText();
// before loading it does nothing.
void DocumentBlockEditScreen::scheduleSave() {
    if (!loaded_) {
        return;
    }
    ++edits_;
    dirty_ = true;
    timer_.start();
}

// Writes a snapshot of the block on a worker and takes the outcome back on the UI thread. saving_
// lets one write run at a time and again_ remembers that another was asked for meanwhile.
void DocumentBlockEditScreen::saveInBackground() {
    if (!loaded_ || !record_) {
        return;
    }
    if (saving_) {
        again_ = true;  // one write at a time: the next one carries every change made meanwhile
        return;
    }
    saving_ = true;
    again_ = false;
    indicator_->setState(true, false);
    // Numbers the save, so that its callbacks can tell whether saveNow() has taken over since.
    const int serial = ++saveSerial_;
    // Remembers how many edits the snapshot contains. If it holds 5 and the user types once more
    // during the write, edits_ is 6 on return and dirty_ stays true, so the extra edit is not lost
    // on leaving.
    const int edits = edits_;
    const AppRepositories* repos = &repositories_;
    const QString id = documentId_;
    // Taken on the UI thread before the worker starts, which therefore does not read texts_ while
    // the user types.
    const RowMap changes = values();
    background_ = runInBackground<std::optional<DocumentRecord>>([repos, id, changes] {
        if (!repos->documents().autosave(id, changes)) {
            // Deleted meanwhile (here or by a sync): nothing was stored, the texts stay on screen.
            throw StateError(QStringLiteral("The document %1 no longer exists").arg(id));
        }
        // Read back after the write, so record_ matches what is stored and the next merge does not
        // take this page's own save for a change from elsewhere.
        return repos->documents().byId(id);
    });
    whenFinished<std::optional<DocumentRecord>>(
        this, background_,
        [this, serial, edits](std::optional<DocumentRecord> fresh) {
            if (serial != saveSerial_) {
                return;  // a later save on the UI thread has written and read the document since
            }
            saving_ = false;
            // Empty if the document vanished between the write and the read; the former record is
            // kept then, since the form still needs one for its labels.
            if (fresh) {
                record_ = std::move(fresh);
            }
            if (edits == edits_) {
                dirty_ = false;
            }
            failed_ = false;
            indicator_->setState(false, false);
            if (again_) {
                saveInBackground();
            }
        },
        [this, serial](std::exception_ptr error) {
            if (serial != saveSerial_) {
                return;
            }
            saving_ = false;
            // A failed save is not repeated by itself. dirty_ stays true, so the next edit or
            // leaving the page tries again.
            again_ = false;
            failed_ = true;
            try {
                // The error arrives as a pointer; throwing it again is the way to get at the
                // exception that reportFailure() takes.
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                reportFailure(failure, QStringLiteral("autosave"));
            }
        });
}

// Blocks the calling thread until the running write has ended. An error rethrown by the wait is
// swallowed, as writePending() and the destructor rely on this method not throwing.
void DocumentBlockEditScreen::awaitBackgroundSave() noexcept {
    if (background_.isFinished()) {
        return;
    }
    try {
        background_.waitForFinished();  // a single-row write: its outcome is heard by its callback
    } catch (...) {
    }
}

// Saves on the calling thread and says whether the page may be left. A page without a loaded
// document has nothing to save and answers true, so it does not hold the user back.
bool DocumentBlockEditScreen::saveNow() {
    if (!loaded_ || !record_) {
        return true;
    }
    awaitBackgroundSave();
    // The write just waited for may not have had its callback yet. Raising the number, say from 3
    // to 4, makes that callback return at once, so it cannot put an older record over the one read
    // below; this method therefore resets saving_ itself.
    ++saveSerial_;
    // A save asked for meanwhile is covered, because values() is taken anew below.
    again_ = false;
    saving_ = true;
    indicator_->setState(true, false);
    bool ok = true;
    try {
        if (!repositories_.documents().autosave(documentId_, values())) {
            // Deleted meanwhile (here or by a sync): nothing was stored, the texts stay on screen.
            throw StateError(QStringLiteral("The document %1 no longer exists").arg(documentId_));
        }
        if (std::optional<DocumentRecord> fresh = repositories_.documents().byId(documentId_)) {
            record_ = std::move(fresh);
        }
        dirty_ = false;
        failed_ = false;
    } catch (const std::exception& error) {
        ok = false;
        failed_ = true;
        reportFailure(error, QStringLiteral("autosave"));
    }
    saving_ = false;
    // Leaves the indicator on the outcome: idle after a success, failed otherwise.
    indicator_->setState(false, failed_);
    return ok;
}

void DocumentBlockEditScreen::saveAndGo(const QString& route) {
    // A failed save keeps the user here with the edits, rather than leaving them behind.
    if (!saveNow()) {
        return;
    }
    if (Router* router = Router::of(this)) {
        router->go(route);
    }
}

void DocumentBlockEditScreen::message(const QString& key) {
    SnackBarHost::show(this, l10n_->text(key));
}

// Reports the failure, then shows it twice: the indicator keeps the failed state, and the snack
// shows the text whose key the report returned.
void DocumentBlockEditScreen::reportFailure(const std::exception& error, const QString& action) {
    const QString key =
        ErrorReporting(&repositories_.errorLogQueue(), AppRepositories::userFriendlyErrors())
            .reportSaveError(errorText(error), std::nullopt, action, QStringLiteral("saveError"), kScreen);
    indicator_->setState(false, true);
    message(key);
}

// Comes from the document as last read, not from selectedId_, so a client just chosen appears here
// only once a save has read the document back.
std::optional<QString> DocumentBlockEditScreen::clientId() const {
    return record_ ? record_->clientId : std::nullopt;
}

std::optional<QString> DocumentBlockEditScreen::companyId() const {
    return record_ ? record_->companyId : std::nullopt;
}

}  // namespace tobrin
