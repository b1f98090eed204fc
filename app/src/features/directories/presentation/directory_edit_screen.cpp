/*
 * Edits or adds one row of a reference table through a form generated from the table's definition.
 * texts_ is the working copy: the controls write into it, buildForm() can discard and recreate the
 * widgets from it, and save() stores it. stored_ holds the row as last read from the database and
 * shownTexts_ the texts that do not count as typed; together they settle outside changes and the
 * question on leaving. Loading leads to showForm(), saving to returnWith(), and busy_ keeps a save
 * and a delete from overlapping.
 */
#include "features/directories/presentation/directory_edit_screen.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/app_error.h"
#include "core/contacts/contact_picker.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/deleted_elsewhere_banner.h"
#include "core/widgets/leave_question.h"
#include "core/widgets/text_input_profile.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/presentation/content/content_cards.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "features/sync/application/company_admin_flag.h"
#include "features/sync/application/local_data_revision.h"
#include "features/work_order/domain/work_order_amount.h"
#include "platform/background_task.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/centred_scroll_column.h"
#include "platform/widgets/choice_list.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/segmented_button.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/widgets/spinner_button.h"
#include "platform/widgets/toggle_switch.h"

namespace tobrin {

namespace {

const QString kScreen = QStringLiteral("directory_edit");
constexpr int kMaxFormWidth = 720;

// The values written to client_type. The form treats a text other than private_person as an
// organisation.
const QString kOrganization = QStringLiteral("organization");
const QString kPrivatePerson = QStringLiteral("private_person");

// The kind of widget buildForm() makes for a column; text is the fallback.
enum class Control { text, company, client, severity, primary, registrationCode, clientType };

// Table and column decide together, since the same column name can need different controls:
// client_id is a client list for responsibles and equipment, and plain text in another table.
Control controlOf(const QString& table, const QString& column) {
    if (table == u"employees" && column == u"company_id") {
        return Control::company;
    }
    if ((table == u"responsibles" || table == u"equipment") && column == u"client_id") {
        return Control::client;
    }
    if (table == u"defect_templates" && column == u"severity") {
        return Control::severity;
    }
    if (table == u"employees" && column == u"is_primary") {
        return Control::primary;
    }
    if (table == u"employees" && column == u"registration_code") {
        return Control::registrationCode;
    }
    if (table == u"clients" && column == u"client_type") {
        return Control::clientType;
    }
    return Control::text;
}

// For these tables refreshDeleteAction() hides the delete button unless the admin flag is set.
bool deletionNeedsAdmin(const QString& table) {
    return table == u"clients" || table == u"employees";
}

// The text a stored value shows as: NULL as the empty text.
QString textOf(const SqlValue& value) {
    return value.isNull() ? QString("") : value.toText();
}

}  // namespace

// Builds the frame and starts the load; the form itself is made in showForm(). For an unknown
// table definition_ is null and the load fails, so code that uses definition_ without a check must
// run only after a successful load.
DirectoryEditScreen::DirectoryEditScreen(AppRepositories& repositories, DirectoryEditParams params,
                                         QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      params_(std::move(params)),
      return_(DirectoryReturn::from(params_.table, params_.returnDocumentId, params_.returnBlock,
                                    params_.fromPreview, params_.returnRoute)),
      definition_(DirectoryDefinitions::find(params_.table)),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("directoryEditScreen"));
    // An empty id means the same as no id: the screen adds a new row.
    if (params_.id && params_.id->isEmpty()) {
        params_.id.reset();
    }
    // Kept apart from params_.id, which goes on telling how the screen was opened. rowId_ is the
    // row to write, and a new row gets one after its first save.
    rowId_ = params_.id;
    const AppLocalizations& l10n = *l10n_;

    QList<QWidget*> actions;
    // A screen opened to add a row has no delete button at all, so delete_ stays null and its
    // users check for that.
    if (params_.id) {
        delete_ = new QToolButton(this);
        delete_->setObjectName(QStringLiteral("directoryEditDelete"));
        delete_->setIconSize(QSize(24, 24));
        delete_->setFixedSize(40, 40);
        delete_->setToolTip(l10n.text(QStringLiteral("delete")));
        delete_->setAccessibleName(l10n.text(QStringLiteral("delete")));
        connect(delete_, &QToolButton::clicked, this, [this] { deleteRow(); });
        actions.append(delete_);
    }
    appBar_ = new TobrinAppBar(l10n.text(params_.id ? QStringLiteral("edit") : QStringLiteral("add")),
                               return_.backRoute(), actions, true, true, this);
    // Back asks before the typed input is dropped; Save stores it and goes where the editor was opened from.
    askBeforeLeavingWithInput(appBar_, [this] { return hasUnsavedInput(); }, [this] { save(); });
    layout_ = startLoadingFrame(this, appBar_);
    // Called even without a delete button, because it also records the theme that changeEvent()
    // compares with.
    refreshDeleteAction();
    if (params_.id && deletionNeedsAdmin(params_.table)) {
        readCompanyAdminFlag(this, repositories_.syncConfigStore(), [this](bool admin) {
            admin_ = admin;
            refreshDeleteAction();
        });
    }

    // Start values: every column empty, a client an organisation.
    if (definition_ != nullptr) {
        for (const DirectoryField& field : definition_->fields) {
            texts_.insert(field.column, QString(""));
        }
        if (params_.table == u"clients") {
            texts_.insert(QStringLiteral("client_type"), kOrganization);
        }
    }

    // The work holds the repositories and a copy of the request instead of the screen, so it reads
    // no member that the interface may change meanwhile.
    const AppRepositories* repos = &repositories_;
    const DirectoryEditParams request = params_;
    std::function<Loaded()> work = [repos, request] {
        Loaded loaded;
        // An unknown table fails here with "Unsupported directory".
        DirectoryDefinitions::get(request.table);
        if (request.id) {
            loaded.row = repos->directories().byId(request.table, *request.id);
        }
        // The lists are read only for tables whose form offers a choice from them.
        if (request.table == u"employees") {
            loaded.companies = repos->directories().list(QStringLiteral("companies"));
        }
        if (request.table == u"responsibles" || request.table == u"equipment") {
            loaded.clients = repos->directories().list(QStringLiteral("clients"));
        }
        return loaded;
    };
    // loaded_ is set only in showForm(). After a failed load save() therefore stops early and
    // hasUnsavedInput() is false, so leaving asks nothing.
    BackgroundTask::run<Loaded>(
        this, work, [this](Loaded loaded) { showForm(loaded); },
        [this](std::exception_ptr error) {
            // The screen keeps its progress indicator: there is nothing it could save.
            logFailure(repositories_, error, QStringLiteral("load"), kScreen);
            showSnack(this, QStringLiteral("unexpected_error"));
        });
    // Rows written here from elsewhere (a pull, a peer exchange) reach the open row.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this,
            [this] { followChangesFromElsewhere(); });
}

// Reads the row and its choice lists again after a change of the local data. Without a row id
// there is nothing to compare with, and once the row is gone the form no longer follows.
void DirectoryEditScreen::followChangesFromElsewhere() {
    if (!loaded_ || goneElsewhere_ || !rowId_) {
        return;
    }
    // Numbers the reads so that only the newest is applied. If read 1 ends after read 2 has
    // started, 1 no longer equals followSerial_ and its result is dropped.
    const int serial = ++followSerial_;
    const AppRepositories* repos = &repositories_;
    const QString table = params_.table;
    const QString id = *rowId_;
    BackgroundTask::run<Loaded>(
        this,
        [repos, table, id] {
            Loaded loaded;
            loaded.row = repos->directories().byId(table, id);
            if (table == u"employees") {
                loaded.companies = repos->directories().list(QStringLiteral("companies"));
            }
            if (table == u"responsibles" || table == u"equipment") {
                loaded.clients = repos->directories().list(QStringLiteral("clients"));
            }
            return loaded;
        },
        [this, serial](Loaded fresh) {
            if (serial == followSerial_ && !busy_) {  // a save or delete running decides for itself
                takeChangesFromElsewhere(fresh);
            }
        },
        [](std::exception_ptr error) {
            qWarning().noquote() << "Directory editor could not read its row again:" << errorText(error);
        });
}

// Merges a fresh reading into the open form, field by field. The state is checked again here
// because it may have changed while the reading was under way.
void DirectoryEditScreen::takeChangesFromElsewhere(const Loaded& fresh) {
    if (!loaded_ || goneElsewhere_) {
        return;
    }
    if (!fresh.row) {
        markGone();
        return;
    }
    ElsewhereChanges changes;
    for (const DirectoryField& field : definition_->fields) {
        const QString was = stored_.value(field.column);
        const QString now = textOf(fresh.row->values.value(field.column)).trimmed();
        const QString shown = texts_.value(field.column).trimmed();
        // Compares three texts: the last stored one, the one in the database now and the one in
        // the form. take() is asked only if the database value changed. If its answer differs from
        // the form, say stored "10", now "12", form "10" and answer "12", both texts_ and
        // shownTexts_ become "12"; otherwise the form's text stays.
        if (was != now && changes.take(was, now, shown) != shown) {
            texts_.insert(field.column, now);
            shownTexts_.insert(field.column, now);  // taken, not typed
        }
        // Moves on even when the form keeps its own text, so the same outside change is not
        // handled again at the next reading.
        stored_.insert(field.column, now);
    }
    // The sizes are compared first because this form of std::equal reads the second list for the
    // full length of the first and would run past the end of a shorter one. Only id and title
    // count, as the choices are built from nothing else.
    const bool listsChanged = fresh.companies.size() != companies_.size() ||
                              fresh.clients.size() != clients_.size() ||
                              !std::equal(fresh.companies.cbegin(), fresh.companies.cend(), companies_.cbegin(),
                                          [](const DirectoryEntity& a, const DirectoryEntity& b) {
                                              return a.id == b.id && a.title == b.title;
                                          }) ||
                              !std::equal(fresh.clients.cbegin(), fresh.clients.cend(), clients_.cbegin(),
                                          [](const DirectoryEntity& a, const DirectoryEntity& b) {
                                              return a.id == b.id && a.title == b.title;
                                          });
    companies_ = fresh.companies;
    clients_ = fresh.clients;
    // Rebuilding replaces all the widgets, so it is done only when a field or a choice differs.
    // Typed text survives because it is in texts_.
    if (changes.changed() || listsChanged) {
        rebuildKeepingPlace(this, scroll_, [this] { buildForm(); });
    }
    if (changes.changed()) {
        notice_ = announceElsewhere(this, changes.noticeKey());
    }
}

// Reached when a fresh reading finds no row or a save reports GoneError. The flag stops saving,
// deleting, further merging and the question on leaving.
void DirectoryEditScreen::markGone() {
    // The typed text stays on screen to be copied; nothing is saved any more.
    goneElsewhere_ = true;
    if (delete_ != nullptr) {
        delete_->setEnabled(false);
    }
    // Kept because save() shows this same notice again when it is pressed later.
    notice_ = announceGoneElsewhere(this, QStringLiteral("editorEntryDeletedElsewhere"));
}

void DirectoryEditScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Events can arrive before the constructor has made the app bar. refreshDeleteAction() updates
    // dark_ before the form is rebuilt, so further events of the same theme change do nothing.
    if (appBar_ != nullptr &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) &&
        AppTheme::of(this).isDark() != dark_) {
        refreshDeleteAction();
        if (loaded_) {
            buildForm();  // the form's icons in the new colours
        }
    }
}

void DirectoryEditScreen::refreshDeleteAction() {
    dark_ = AppTheme::of(this).isDark();
    if (delete_ == nullptr) {
        return;
    }
    delete_->setIcon(
        appIconAsIcon(AppIcon::deleteIcon, QColor::fromRgba(AppTheme::of(this).scheme().onSurface)));
    // Visibility follows the right to delete, while the enabled state below follows what the
    // screen is doing.
    delete_->setVisible(!deletionNeedsAdmin(params_.table) || admin_);
    delete_->setEnabled(!busy_ && !goneElsewhere_);
}

QToolButton* DirectoryEditScreen::deleteButton() const {
    // isHidden() tells whether the button itself was hidden, so the answer does not depend on the
    // window being on screen. deleteRow() uses it as its permission check.
    return delete_ != nullptr && !delete_->isHidden() ? delete_ : nullptr;
}

FormTextField* DirectoryEditScreen::textField(const QString& column) const {
    // Null for a column that is not shown or has another kind of control; validate() and
    // pickPhone() rely on that.
    return fields_.value(column);
}

ChoiceList* DirectoryEditScreen::choice(const QString& column) const {
    return choices_.value(column);
}

QToolButton* DirectoryEditScreen::phonePickButton(const QString& column) const {
    return phoneButtons_.value(column);
}

// Turns the loaded data into the working texts, replaces the progress indicator with the scrolling
// form and builds the fields. A row from the database overrides the start values; a new row may
// get its parent filled in.
void DirectoryEditScreen::showForm(const Loaded& loaded) {
    if (loaded.row) {
        for (const DirectoryField& field : definition_->fields) {
            texts_.insert(field.column, textOf(loaded.row->values.value(field.column)));
            // Stored trimmed, so that spaces around a value do not look like a change when
            // readings are compared.
            stored_.insert(field.column, texts_.value(field.column).trimmed());
        }
        // The default goes into texts_ only; stored_ keeps the empty value the row really has.
        if (params_.table == u"clients" && texts_.value(QStringLiteral("client_type")).trimmed().isEmpty()) {
            texts_.insert(QStringLiteral("client_type"), kOrganization);
        }
    } else if (!params_.id && params_.clientId) {
        // A new row under a parent: the client or company it belongs to.
        for (const QString& column : {QStringLiteral("client_id"), QStringLiteral("company_id")}) {
            // clientId fits whichever of the two columns the table defines, so it can also carry
            // the id of a company.
            if (definition_->fieldColumns().contains(column)) {
                texts_.insert(column, *params_.clientId);
            }
        }
    }
    companies_ = loaded.companies;
    clients_ = loaded.clients;

    // Takes the loading content out from below the app bar. takeAt() hands the item over, so the
    // item and its widget are both deleted here.
    if (QLayoutItem* item = layout_->takeAt(1)) {
        delete item->widget();
        delete item;
    }
    const auto [scroll, form] = centredScrollColumn(
        this, {.maxWidth = kMaxFormWidth, .margins = {16, 12, 16, 24}, .scrollTakesFocus = true});
    scroll->setObjectName(QStringLiteral("directoryEditForm"));
    scroll_ = scroll;
    form_ = form;
    form_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    formColumn_ = new QVBoxLayout(form_);
    formColumn_->setContentsMargins(0, 0, 0, 0);
    formColumn_->setSpacing(14);
    layout_->addWidget(scroll, 1);
    loaded_ = true;
    buildForm();
    // Taken last, after the defaults and the parent id are filled in, so only what the user
    // changes from here on counts as input.
    shownTexts_ = trimmedTexts();
}

QHash<QString, QString> DirectoryEditScreen::trimmedTexts() const {
    // Trimmed so that a space added at the end of a field is not taken for unsaved input.
    QHash<QString, QString> values;
    for (auto it = texts_.cbegin(); it != texts_.cend(); ++it) {
        values.insert(it.key(), it->trimmed());
    }
    return values;
}

bool DirectoryEditScreen::hasUnsavedInput() const {
    // False while a save or delete runs and after the row is gone, so the way out is not held up
    // by the question then.
    return loaded_ && !busy_ && !goneElsewhere_ && trimmedTexts() != shownTexts_;
}

// Filters the definition's columns, so the fields keep the definition's order whatever the order
// of the lists below. Only clients differ by type: a private person has no inn and no
// contact_person. Those texts stay in texts_ while hidden and are still saved.
QStringList DirectoryEditScreen::columnsToShow() const {
    if (params_.table != u"clients") {
        return definition_->fieldColumns();
    }
    static const QStringList privatePerson = {QStringLiteral("client_type"), QStringLiteral("name"),
                                              QStringLiteral("phone"), QStringLiteral("email"),
                                              QStringLiteral("comment")};
    static const QStringList organization = {QStringLiteral("client_type"), QStringLiteral("name"),
                                             QStringLiteral("inn"),         QStringLiteral("phone"),
                                             QStringLiteral("email"),       QStringLiteral("contact_person"),
                                             QStringLiteral("comment")};
    const QStringList& wanted = texts_.value(QStringLiteral("client_type")).trimmed() == kPrivatePerson
                                    ? privatePerson
                                    : organization;
    QStringList columns;
    for (const QString& column : definition_->fieldColumns()) {
        if (wanted.contains(column)) {
            columns.append(column);
        }
    }
    return columns;
}

// Finds the label without using the form's state; the client type is passed in because the name of
// a client is labelled differently for a person and an organisation. An unknown table or column
// gives an empty label.
QString DirectoryEditScreen::columnLabel(const AppLocalizations& l10n, const QString& table, const QString& column,
                                         const QString& clientType) {
    const DirectoryDefinition* definition = DirectoryDefinitions::find(table);
    if (definition == nullptr) {
        return QString();
    }
    const auto field = std::find_if(definition->fields.begin(), definition->fields.end(),
                                    [&](const DirectoryField& entry) { return entry.column == column; });
    if (field == definition->fields.end()) {
        return QString();
    }
    if (table == u"clients") {
        if (column == u"name") {
            return l10n.text(clientType.trimmed() == kPrivatePerson ? QStringLiteral("fullName")
                                                                    : QStringLiteral("organizationName"));
        }
        if (column == u"inn") {
            return l10n.text(QStringLiteral("taxId"));
        }
    }
    // A label the definition gives as its Russian text has its own key in both languages.
    const QString key = QStringLiteral("dirField_") + table + QLatin1Char('_') + column;
    // text() returning the key itself means there is no entry for it. For equipment and client_id
    // the key is "dirField_equipment_client_id"; without an entry the definition's own label is
    // looked up.
    const QString own = l10n.text(key);
    return own != key ? own : l10n.text(field->label);
}

QString DirectoryEditScreen::labelOf(const DirectoryField& field) const {
    return columnLabel(*l10n_, params_.table, field.column, texts_.value(QStringLiteral("client_type")));
}

// Recreates all fields from texts_. It runs after loading, on a theme change, after a merge and
// when the client type changes, so nothing that must last may be kept in the widgets alone.
void DirectoryEditScreen::buildForm() {
    const AppLocalizations& l10n = *l10n_;
    const AppTheme& theme = AppTheme::of(this);
    while (QLayoutItem* item = formColumn_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion must wait: the client type button calls this method from its own signal,
            // and deleting it at once would destroy the sender while it is still emitting.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // These point to widgets that are about to be deleted, so they are emptied before the new ones
    // are entered.
    fields_.clear();
    choices_.clear();
    phoneButtons_.clear();
    clientType_ = nullptr;
    primary_ = nullptr;
    registrationCode_ = nullptr;

    visible_ = columnsToShow();
    const bool privateClient = params_.table == u"clients" &&
                               texts_.value(QStringLiteral("client_type")).trimmed() == kPrivatePerson;
    for (const DirectoryField& field : definition_->fields) {
        if (!visible_.contains(field.column)) {
            continue;
        }
        const QString column = field.column;
        const QString current = texts_.value(column).trimmed();
        switch (controlOf(params_.table, column)) {
            case Control::company: {
                auto* box = new ChoiceList(labelOf(field), QString(), form_);
                QList<ChoiceList::Entry> entries;
                bool present = false;
                for (const DirectoryEntity& company : companies_) {
                    entries.append({company.title, company.id});
                    present = present || company.id == current;
                }
                // An id that matches no company shows as no choice. texts_ keeps it, so saving
                // without choosing writes it back unchanged.
                box->setEntries(entries, present ? std::optional<QString>(current) : std::nullopt);
                connect(box, &ChoiceList::chosen, this,
                        [this, column](const QString& id) { texts_.insert(column, id); });
                choices_.insert(column, box);
                formColumn_->addWidget(box);
                break;
            }
            case Control::client: {
                auto* box = new ChoiceList(l10n.text(QStringLiteral("client")), QString(), form_);
                // The first entry carries the empty id, so a link to a client can be removed
                // again. The company list has no such entry.
                QList<ChoiceList::Entry> entries{{l10n.text(QStringLiteral("no_client_link")), QString("")}};
                bool present = false;
                for (const DirectoryEntity& client : clients_) {
                    entries.append({client.title, client.id});
                    present = present || (!current.isEmpty() && client.id == current);
                }
                box->setEntries(entries, present ? current : QString(""));
                connect(box, &ChoiceList::chosen, this,
                        [this, column](const QString& id) { texts_.insert(column, id); });
                choices_.insert(column, box);
                formColumn_->addWidget(box);
                break;
            }
            case Control::severity: {
                auto* box = new ChoiceList(l10n.text(QStringLiteral("severity")), QString(), form_);
                QList<ChoiceList::Entry> entries;
                for (const QString& value : kSeverityValues) {
                    entries.append({severityLabel(l10n, value), value});
                }
                // A stored value outside the known severities is shown as no choice.
                box->setEntries(entries, kSeverityValues.contains(current) ? std::optional<QString>(current)
                                                                           : std::nullopt);
                connect(box, &ChoiceList::chosen, this,
                        [this, column](const QString& value) { texts_.insert(column, value); });
                choices_.insert(column, box);
                formColumn_->addWidget(box);
                break;
            }
            case Control::primary: {
                auto* row = new QWidget(form_);
                auto* line = new QHBoxLayout(row);
                line->setContentsMargins(0, 0, 0, 0);
                auto* title = new QLabel(l10n.text(QStringLiteral("set_as_primary_executor")), row);
                title->setWordWrap(true);
                title->setProperty("textStyle", QStringLiteral("bodyLarge"));
                line->addWidget(title, 1);
                primary_ = new ToggleSwitch(row);
                primary_->setObjectName(QStringLiteral("primaryExecutorSwitch"));
                primary_->setAccessibleName(title->text());
                // Set before the signal is connected, so building the form does not write to
                // texts_. Only the text "1" is on; an empty value of a new row is off.
                primary_->setChecked(current == u"1");
                connect(primary_, &ToggleSwitch::toggled, this, [this, column](bool on) {
                    texts_.insert(column, on ? QStringLiteral("1") : QStringLiteral("0"));
                });
                line->addWidget(primary_);
                formColumn_->addWidget(row);
                break;
            }
            case Control::registrationCode: {
                auto* box = new QWidget(form_);
                auto* stack = new QVBoxLayout(box);
                stack->setContentsMargins(0, 0, 0, 0);
                stack->setSpacing(4);
                auto* label = new QLabel(l10n.text(QStringLiteral("employee_registration_code")), box);
                label->setProperty("textStyle", QStringLiteral("labelLarge"));
                label->setProperty("variantText", true);
                stack->addWidget(label);
                // Display only: the field is disabled and has no handler, so the code reaches
                // save() unchanged from texts_.
                registrationCode_ = new QLineEdit(texts_.value(column), box);
                registrationCode_->setObjectName(QStringLiteral("registrationCode"));
                registrationCode_->setEnabled(false);
                label->setBuddy(registrationCode_);
                stack->addWidget(registrationCode_);
                auto* hint = new QLabel(l10n.text(QStringLiteral("employee_registration_hint")), box);
                hint->setWordWrap(true);
                hint->setProperty("textStyle", QStringLiteral("bodySmall"));
                hint->setProperty("variantText", true);
                // Caps the hint at two lines and a little room: with a line spacing of 16 the
                // limit is 2 * 16 + 4 = 36 pixels.
                hint->setMaximumHeight(2 * hint->fontMetrics().lineSpacing() + 4);
                stack->addWidget(hint);
                formColumn_->addWidget(box);
                break;
            }
            case Control::clientType: {
                auto* box = new QWidget(form_);
                auto* stack = new QVBoxLayout(box);
                stack->setContentsMargins(0, 0, 0, 0);
                stack->setSpacing(4);
                auto* label = new QLabel(labelOf(field), box);
                label->setProperty("textStyle", QStringLiteral("labelLarge"));
                label->setProperty("variantText", true);
                stack->addWidget(label);
                clientType_ = new SegmentedButton(
                    {l10n.text(QStringLiteral("organization")), l10n.text(QStringLiteral("privateClient"))},
                    box);
                clientType_->setObjectName(QStringLiteral("clientTypeChoice"));
                clientType_->setAccessibleName(label->text());
                clientType_->setSelectedIndex(current == kPrivatePerson ? 1 : 0);
                // Connected after the index is set; otherwise setting it could call buildForm()
                // from inside buildForm(). A change by the user needs the rebuild because the type
                // decides the visible columns and the label of the name.
                connect(clientType_, &SegmentedButton::selectionChanged, this, [this, column](int index) {
                    texts_.insert(column, index == 1 ? kPrivatePerson : kOrganization);
                    buildForm();
                });
                stack->addWidget(clientType_, 0, Qt::AlignLeft);
                formColumn_->addWidget(box);
                break;
            }
            case Control::text: {
                auto* edit = new FormTextField(labelOf(field), field.lines, form_);
                edit->setObjectName(QStringLiteral("field_") + column);
                // The name of a client is typed as a person or an organisation depending on its
                // type; other fields get their profile from the column, the line count and the
                // table.
                const TobrinTextInputProfile profile =
                    params_.table == u"clients" && column == u"name"
                        ? (privateClient ? TobrinTextInputProfile::name
                                         : TobrinTextInputProfile::organization)
                        : tobrinProfileForField(column, field.lines, params_.table);
                // Compares with the last visible column and not the last defined one, so hidden
                // columns do not affect which field gets the done action.
                const bool last = column == visible_.last();
                edit->applyConfig(TobrinTextInputConfig::forProfile(
                    profile, field.lines > 1, last ? TextInputAction::done : TextInputAction::next));
                edit->setText(texts_.value(column));
                // Connected after setText(), so filling the field does not pass through the
                // handler.
                connect(edit, &FormTextField::textChanged, this,
                        [this, column, edit] { texts_.insert(column, edit->text()); });
                if (column == u"phone") {
                    auto* pick = new QToolButton(edit);
                    pick->setObjectName(QStringLiteral("pickPhone_") + column);
                    pick->setIcon(
                        appIconAsIcon(AppIcon::contacts, QColor::fromRgba(theme.scheme().onSurfaceVariant)));
                    pick->setIconSize(QSize(24, 24));
                    pick->setFixedSize(40, 40);
                    pick->setToolTip(l10n.text(QStringLiteral("pick_from_contacts")));
                    pick->setAccessibleName(pick->toolTip());
                    connect(pick, &QToolButton::clicked, this, [this, column] { pickPhone(column); });
                    edit->setTrailingWidget(pick);
                    phoneButtons_.insert(column, pick);
                }
                fields_.insert(column, edit);
                formColumn_->addWidget(edit);
                break;
            }
        }
    }
    save_ = new SpinnerButton(l10n.text(QStringLiteral("save")), form_);
    save_->setObjectName(QStringLiteral("directoryEditSave"));
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    formColumn_->addSpacing(4);
    formColumn_->addWidget(save_);
    formColumn_->addStretch(1);
    // The save button is new after each build and needs its icon and the current busy state, also
    // when the rebuild happens during a save.
    setBusy(busy_);
}

void DirectoryEditScreen::pickPhone(const QString& column) {
    // The screen may be destroyed before result() returns, so it is watched and no member is
    // touched until the check has passed.
    QPointer<DirectoryEditScreen> self(this);
    const ContactPickResult result = pickContactPhone().result();
    if (!self) {
        return;
    }
    if (result.status == ContactPickStatus::picked && result.phone) {
        // Looked up by column only now, since the form may have been rebuilt during the wait. The
        // text goes into texts_ as well, so the number is kept even if the field is not shown.
        if (FormTextField* field = textField(column)) {
            field->setText(*result.phone);
        }
        texts_.insert(column, *result.phone);
        return;
    }
    // Not every status has a message; without a key the pick ends silently.
    if (const std::optional<QString> key = contactPickMessageKey(result.status)) {
        showSnack(this, *key);
    }
}

// Checks each text field and does not stop at the first mistake, so all error texts appear
// together. Columns that are hidden or have another control have no text field and are skipped.
bool DirectoryEditScreen::validate() {
    bool valid = true;
    for (const DirectoryField& field : definition_->fields) {
        FormTextField* edit = textField(field.column);
        if (edit == nullptr) {
            continue;
        }
        const bool missing = field.required && edit->text().trimmed().isEmpty();
        // A number field (price, stock, hours) keeps what was typed; text that is no number is refused here.
        const bool notNumber =
            !missing && tobrinProfileForField(field.column, field.lines, params_.table) == TobrinTextInputProfile::decimal &&
            !isWorkOrderAmountText(edit->text());
        // A missing required value takes precedence over a wrong number. A valid field gets the
        // empty text, which clears the error of an earlier attempt.
        edit->setErrorText(missing     ? l10n_->text(QStringLiteral("requiredField"))
                           : notNumber ? l10n_->text(QStringLiteral("amount_not_a_number"))
                                       : QString());
        valid = valid && !missing && !notNumber;
    }
    return valid;
}

void DirectoryEditScreen::setBusy(bool busy) {
    // Set first, because refreshDeleteAction() at the end reads it to enable or disable the delete
    // button.
    busy_ = busy;
    if (save_ != nullptr) {
        save_->setBusy(busy);
        if (!busy) {
            // Idle, the button shows its save icon (busy, the spinner stands in its place).
            save_->setIcon(
                appIconAsIcon(AppIcon::save, QColor::fromRgba(AppTheme::of(this).scheme().onPrimary)));
            save_->setIconSize(QSize(20, 20));
        }
    }
    refreshDeleteAction();
}

void DirectoryEditScreen::fail(const std::exception_ptr& error, const QString& action) {
    // Released before the message is shown, so the user can try again with the texts still in the
    // form.
    setBusy(false);
    showSnack(this, reportSaveFailure(repositories_, error, action, QStringLiteral("saveError"), kScreen));
}

void DirectoryEditScreen::go(const QString& route) {
    // The list or the block the user came from is shown again where it stands, with the way back to it.
    returnTo(this, route);
}

void DirectoryEditScreen::save() {
    // Checked before the silent return below, so pressing Save on a deleted row explains itself.
    if (goneElsewhere_) {
        SnackBarHost::show(this, notice_);  // stays, so the typed text can be copied
        return;
    }
    // validate() comes last because it changes the error texts; during a running save or delete it
    // is not reached.
    if (!loaded_ || busy_ || !validate()) {
        return;
    }
    // Every column of the definition, shown or not, as trimmed text.
    RowMap values;
    for (const DirectoryField& field : definition_->fields) {
        values.set(field.column, texts_.value(field.column).trimmed());
    }
    setBusy(true);
    // Values, table and id are copied for the task, so later changes in the form do not reach a
    // save already started.
    const AppRepositories* repos = &repositories_;
    const QString table = params_.table;
    const std::optional<QString> id = rowId_;
    BackgroundTask::run<QString>(
        this, [repos, table, values, id] { return repos->directories().save(table, values, id); },
        [this](QString savedId) {
            // Remembered before the return to the document. If that step fails, the next save
            // passes this id and does not add a second row.
            rowId_ = savedId;
            returnWith(savedId);
        },
        [this](std::exception_ptr error) {
            // Rethrown only to tell the types apart: GoneError is dealt with here, and other
            // errors fall through the empty handler to fail().
            try {
                std::rethrow_exception(error);
            } catch (const GoneError&) {
                // Deleted before the news of it arrived here: nothing was written, the form stays.
                setBusy(false);
                markGone();
                return;
            } catch (...) {
            }
            fail(error, QStringLiteral("save"));
        });
}

// Second step of a save: goes straight back, or first writes the saved row into the document the
// editor was opened from. busy_ stays set throughout, so Save cannot start again and
// hasUnsavedInput() is false while the screen is being left.
void DirectoryEditScreen::returnWith(const QString& rowId) {
    if (!return_.isDocumentReturn()) {
        go(return_.routeOrList());
        return;
    }
    const AppRepositories* repos = &repositories_;
    const DirectoryReturn target = return_;
    // The row read back (when the block needs it), then the document's columns decided and written in one
    // transaction; false when the document is gone.
    BackgroundTask::run<bool>(
        this,
        [repos, target, rowId] {
            std::optional<DirectoryEntity> row;
            // Relies on isDocumentReturn() being true only when the block and the document id are
            // set, as both are used unchecked here.
            if (directoryReturnNeedsRow(*target.block, target.table)) {
                try {
                    row = repos->directories().byId(target.table, rowId);
                } catch (const std::exception& error) {
                    // Only logged: the row itself is already saved, and the document columns are
                    // then worked out without it.
                    qWarning().noquote() << "The saved row could not be read back:" << errorText(error);
                }
            }
            return repos->documents().autosaveFrom(*target.documentId, [&](const SqlRow& current) {
                return directoryReturnColumns(*target.block, target.table, rowId, row, current);
            });
        },
        [this](bool live) {
            // A document that is gone takes nothing: the list is where the user lands.
            go(live ? return_.blockRoute() : return_.listRoute());
        },
        [this](std::exception_ptr error) { fail(error, QStringLiteral("return_to_document")); });
}

void DirectoryEditScreen::deleteRow() {
    // A null deleteButton() covers the hidden button too, so a user who may not delete this kind
    // of row is stopped here even when the method is called from code.
    if (!rowId_ || busy_ || goneElsewhere_ || deleteButton() == nullptr) {
        return;
    }
    setBusy(true);
    const AppRepositories* repos = &repositories_;
    const QString table = params_.table;
    const QString id = *rowId_;
    // On success busy_ is not released, so text still in the form raises no question while the
    // screen is left. A failure releases it through fail().
    BackgroundTask::run(
        this, [repos, table, id] { repos->directories().remove(table, id); },
        // No document return after a delete, even when opened from a document.
        [this] { go(return_.routeOrList()); },
        [this](std::exception_ptr error) { fail(error, QStringLiteral("delete")); });
}

}  // namespace tobrin
