// The controls of the block editor that fill blocks from choices (directory pickers, repair object
// kinds, agreement) and its people sections (responsible person, employee, external employee).
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/contacts/contact_picker.h"
#include "core/diagnostics/error_reporting.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/text_input_profile.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/domain/repair_object_type.h"
#include "features/documents/presentation/document_block_edit_screen.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/document_block_sections.h"
#include "features/documents/presentation/widgets/directory_picker.h"
#include "features/documents/presentation/workflow_icons.h"
#include "platform/background_task.h"
#include "platform/dialogs/dialogs.h"
#include "platform/router/router.h"
#include "platform/widgets/choice_list.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/segmented_button.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

namespace {

// Screen handlers and section widgets share one state here: the screen's texts, selected ids and
// loaded rows. Each section builds its controls once in its constructor and binds its text fields
// to storage keys through the screen. User actions either call a handler of the screen or write
// the texts directly, and refresh() then brings visibility and lists in line with that state. The
// handlers change ids and texts before saveNow(), and those that go on to use the screen after a
// save first check that it still exists. The constructors do not call refresh(), so lists and
// visibility that depend on it are right only after the first call from outside.
const QStringList kBuiltinKinds = {QStringLiteral("hydraulic_cylinder"),
                                   QStringLiteral("hydraulic_distributor"),
                                   QStringLiteral("hydraulic_motor"),
                                   QStringLiteral("hydraulic_pump"),
                                   QStringLiteral("gearbox"),
                                   QStringLiteral("transfer_case")};
// Marks choice-list values that stand for a user's own kind, which keeps them apart from the
// built-in keys: a user kind titled "gearbox" becomes "custom:gearbox", while the built-in one
// stays "gearbox". Code that takes the name back out cuts off exactly this prefix.
const QString kCustomPrefix = QStringLiteral("custom:");

// Any block other than company and client falls to the equipment table, so a new block type with
// its own directory needs its own case here.
QString directoryTable(DocumentBlock block) {
    switch (block) {
        case DocumentBlock::company:
            return QStringLiteral("companies");
        case DocumentBlock::client:
            return QStringLiteral("clients");
        default:
            return QStringLiteral("equipment");
    }
}

// The variant and the text style below are dynamic properties, which a style can select on, so the
// strings must match the names the theme uses. An icon, if given, is drawn in the primary colour
// of the parent's theme at the time of the call.
QPushButton* actionButton(const QString& text, const char* variant, QWidget* parent,
                          std::optional<WorkflowIcon> icon = {}) {
    auto* button = new QPushButton(text, parent);
    button->setProperty("variant", QString::fromLatin1(variant));
    if (icon) {
        button->setIcon(workflowIcon(*icon, QColor::fromRgba(AppTheme::of(parent).scheme().primary), 18));
    }
    return button;
}

QLabel* hintLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setProperty("variantText", true);
    label->setWordWrap(true);
    return label;
}

// The built-in key of a repair object kind row, or none for a kind users added.
std::optional<QString> builtinKey(const DirectoryEntity& row) {
    const std::optional<QString> key = row.text(QStringLiteral("builtin_key"));
    return key && kBuiltinKinds.contains(*key) ? key : std::nullopt;
}

// This value is what identifies a kind in the choice list and what selectedKind() compares with,
// so it must be formed the same way as in currentKind().
QString kindValue(const DirectoryEntity& row) {
    return builtinKey(row).value_or(kCustomPrefix + row.title);
}

}  // namespace

// Builds one text field and ties it to storageKey through bindField(). A phone field takes the
// phone profile whatever its key, and gets a contacts button; for other fields the profile follows
// from the key and the number of lines.
FormTextField* DocumentBlockEditScreen::partyField(QWidget* parent, const QString& storageKey,
                                                   const QString& labelKey, int lines, bool phone) {
    auto* field = new FormTextField(l10n_->text(labelKey), lines, parent);
    // Just single-line fields other than phones get the "next" action. With lines = 3 the field is
    // multi-line and has no action, so the Enter key is left free for line breaks.
    const bool next = !phone && lines == 1;
    const TobrinTextInputProfile profile =
        phone ? TobrinTextInputProfile::phone : tobrinProfileForField(storageKey, lines);
    field->applyConfig(TobrinTextInputConfig::forProfile(
        profile, lines > 1, next ? TextInputAction::next : TextInputAction::none));
    if (phone) {
        auto* contacts = new QToolButton(field);
        contacts->setObjectName(QStringLiteral("contacts_") + storageKey);
        contacts->setIcon(
            workflowIcon(WorkflowIcon::contacts, QColor::fromRgba(AppTheme::of(parent).scheme().primary)));
        contacts->setToolTip(l10n_->text(QStringLiteral("pick_from_contacts")));
        // The key is captured by value because the button is clicked long after this call has
        // returned and the caller's string may be gone.
        connect(contacts, &QToolButton::clicked, this, [this, storageKey] { pickPhoneInto(storageKey); });
        field->setTrailingWidget(contacts);
    }
    return bindField(field, storageKey);
}

// Takes over the record picked in the directory list. For a new client it also drops the old
// client's responsible persons, fills in contact texts, and starts loading the new client's
// persons; picking the same client again just saves and refreshes.
void DocumentBlockEditScreen::saveSelection(const QString& recordId) {
    // Must be worked out before selectedId_ is overwritten on the next line; afterwards the two
    // ids would be equal and a change of client would go unnoticed.
    const bool clientChanged = block_ == DocumentBlock::client && selectedId_ != recordId;
    selectedId_ = recordId;
    CustomerContact contact;
    if (clientChanged) {
        // The chosen responsible belonged to the previous client; what was typed for the person stays.
        responsibleId_.reset();
        responsibles_.reset();
        std::optional<DirectoryEntity> client;
        if (hasText(recordId)) {
            // A failed read is logged and does not stop the selection: client stays empty, and the
            // contact is then worked out without a client record.
            try {
                client = repositories_.directories().byId(QStringLiteral("clients"), recordId);
            } catch (const std::exception& error) {
                qWarning().noquote() << "The chosen client could not be read:" << errorText(error);
            }
        }
        contact = customerContactFor(client, texts_);
        // The fill texts are written at once, ahead of saveNow(), so they are part of the same
        // save. The offer texts are written later and just if the callback below is run.
        for (const auto& [key, text] : contact.fill) {
            setText(key, text);
        }
    }
    // saveNow() may end with the screen destroyed. The guarded pointer turns null in that case,
    // and no member may be touched after that.
    QPointer<DocumentBlockEditScreen> self(this);
    saveNow();
    if (!self) {
        return;
    }
    refreshSections();
    // The callback holds the guarded pointer instead of this, since it may run when the screen is
    // already gone. It saves again because the first save was done before the offered texts were
    // known, and it checks the pointer once more after that save.
    offerCustomerContact(this, *l10n_, contact.offer, [self](const QList<QPair<QString, QString>>& offer) {
        if (self == nullptr) {
            return;
        }
        for (const auto& [key, text] : offer) {
            self->setText(key, text);
        }
        self->saveNow();
        if (self) {
            self->refreshSections();
        }
    });
    if (clientChanged && hasText(recordId)) {
        // The new client's responsible persons, read off the UI thread; the hint shows meanwhile.
        const AppRepositories* repos = &repositories_;
        const QString client = recordId;
        BackgroundTask::run<QList<DirectoryEntity>>(
            this,
            [repos, client] {
                return repos->directories().listForParent(QStringLiteral("responsibles"),
                                                          QStringLiteral("client_id"), client);
            },
            [this, client](QList<DirectoryEntity> rows) {
                // Drops a late answer. If the user picks client A and then B, the rows of A arrive
                // while selectedId_ is already B, and storing them would list A's persons under B.
                if (selectedId_ == client) {
                    responsibles_ = std::move(rows);
                    refreshSections();
                }
            },
            [](std::exception_ptr error) {
                // On failure responsibles_ stays unset, so the section goes on showing the hint
                // for an empty list.
                qWarning().noquote() << "Responsible persons could not be read:" << errorText(error);
            });
    }
}

// Reads the list in the calling thread, unlike the load in saveSelection(). Without a client the
// list is unset, which is a different state from a client with an empty list. A failed read throws
// to the caller and leaves the old list in place.
void DocumentBlockEditScreen::reloadResponsibles(const std::optional<QString>& client) {
    if (!hasText(client)) {
        responsibles_.reset();
        return;
    }
    responsibles_ = repositories_.directories().listForParent(QStringLiteral("responsibles"),
                                                              QStringLiteral("client_id"), *client);
}

void DocumentBlockEditScreen::reloadEmployees(const std::optional<QString>& company) {
    if (!hasText(company)) {
        employees_.reset();
        return;
    }
    employees_ = repositories_.directories().listForParent(QStringLiteral("employees"),
                                                           QStringLiteral("company_id"), *company);
}

// Copies a directory person into the texts, for example the column of the "phone" suffix into
// "employee_phone". A column without a value writes an empty text, so nothing of the person chosen
// before is left mixed in with the new one.
void DocumentBlockEditScreen::copyRow(const DirectoryEntity& row, const QString& prefix) {
    for (const PersonField& field : kPersonFields) {
        setText(prefix + QLatin1String(field.suffix),
                row.text(QLatin1String(field.column)).value_or(QString()));
    }
}

// Sets the id even if the row is no longer in the loaded list; the texts then stay as they were.
// The details come from responsibles_, not from the picker, so that list has to be current.
void DocumentBlockEditScreen::applyResponsible(const QString& rowId) {
    responsibleId_ = rowId;
    for (const DirectoryEntity& row : responsibles_.value_or(QList<DirectoryEntity>())) {
        if (row.id == rowId) {
            copyRow(row, QStringLiteral("responsible_person_"));
        }
    }
    QPointer<DocumentBlockEditScreen> self(this);
    saveNow();
    if (self) {
        refreshSections();
    }
}

// Stores the typed person as a new directory row of the client and selects it. A client and a name
// that is not just blanks are required, and each missing one is told to the user before anything
// is written.
void DocumentBlockEditScreen::addResponsible() {
    const std::optional<QString> client = clientId();
    if (!hasText(client)) {
        message(QStringLiteral("select_client_for_responsibles"));
        return;
    }
    if (texts_.value(QStringLiteral("responsible_person_name")).trimmed().isEmpty()) {
        message(QStringLiteral("fill_name_first"));
        return;
    }
    try {
        // save() is called without an id here, and the id it returns becomes the selection. The
        // list is read again before the refresh so that the picker has the row that this id points
        // to.
        responsibleId_ = repositories_.directories().save(
            QStringLiteral("responsibles"), personDirectoryRow(texts_, QStringLiteral("responsible_person_"),
                                                               QStringLiteral("client_id"), *client));
        reloadResponsibles(client);
        refreshSections();
        // The directory row has been stored by now, so a failed save of the document does not take
        // it back; it merely leaves out the success message. The refresh comes before the save, so
        // nothing on the screen is touched after a failed one.
        if (!saveNow()) {
            return;  // reported already
        }
        message(QStringLiteral("responsible_added"));
    } catch (const std::exception& error) {
        reportFailure(error, QStringLiteral("add_responsible"));
    }
}

// Writes the typed texts over the selected person's row. It differs from addResponsible() in
// handing the current id to save(), so the selection stays on the same row. Without a selected
// person or a client it does nothing.
void DocumentBlockEditScreen::updateResponsible() {
    const std::optional<QString> client = clientId();
    if (!responsibleId_ || !hasText(client)) {
        return;
    }
    if (texts_.value(QStringLiteral("responsible_person_name")).trimmed().isEmpty()) {
        message(QStringLiteral("fill_name_first"));
        return;
    }
    try {
        repositories_.directories().save(QStringLiteral("responsibles"),
                                         personDirectoryRow(texts_, QStringLiteral("responsible_person_"),
                                                            QStringLiteral("client_id"), *client),
                                         responsibleId_);
        reloadResponsibles(client);
        refreshSections();
        if (!saveNow()) {
            return;
        }
        message(QStringLiteral("responsible_updated"));
    } catch (const std::exception& error) {
        reportFailure(error, QStringLiteral("update_responsible"));
    }
}

// Removes the selected person from the directory after a confirmation and empties the person's
// texts in the document as well.
void DocumentBlockEditScreen::deleteResponsible() {
    const std::optional<QString> client = clientId();
    if (!responsibleId_ || !hasText(client)) {
        return;
    }
    if (!Dialogs::confirm(this, l10n_->text(QStringLiteral("delete_responsible")),
                          l10n_->text(QStringLiteral("delete_responsible_confirm")),
                          l10n_->text(QStringLiteral("delete")), l10n_->text(QStringLiteral("cancel")),
                          true)) {
        return;
    }
    try {
        // The removal comes first on purpose of order: if it throws, the id and the texts are
        // still as they were and the block keeps its person. The id is reset after it because the
        // call still needs it.
        repositories_.directories().remove(QStringLiteral("responsibles"), *responsibleId_);
        responsibleId_.reset();
        // Goes through the same suffix list as copyRow(), so each text that choosing a person can
        // fill is emptied again.
        for (const PersonField& field : kPersonFields) {
            setText(QStringLiteral("responsible_person_") + QLatin1String(field.suffix), QString());
        }
        reloadResponsibles(client);
        refreshSections();
        if (!saveNow()) {
            return;
        }
        message(QStringLiteral("responsible_deleted"));
    } catch (const std::exception& error) {
        reportFailure(error, QStringLiteral("delete_responsible"));
    }
}

// The employee counterpart of applyResponsible(): the id is set first, the texts are copied if the
// row is found in employees_, and the screen is refreshed after the save if it still exists.
void DocumentBlockEditScreen::applyEmployee(const QString& rowId) {
    employeeId_ = rowId;
    for (const DirectoryEntity& row : employees_.value_or(QList<DirectoryEntity>())) {
        if (row.id == rowId) {
            copyRow(row, QStringLiteral("employee_"));
        }
    }
    QPointer<DocumentBlockEditScreen> self(this);
    saveNow();
    if (self) {
        refreshSections();
    }
}

// Stores the typed person as a new employee of the company and selects the new row. The name is
// checked before the company, so a blank name gives a message, while a missing company ends the
// call silently.
void DocumentBlockEditScreen::addEmployee() {
    const std::optional<QString> company = companyId();
    if (texts_.value(QStringLiteral("employee_name")).trimmed().isEmpty()) {
        message(QStringLiteral("fill_name_first"));
        return;
    }
    if (!hasText(company)) {
        return;  // the button is disabled without a company
    }
    try {
        employeeId_ = repositories_.directories().save(
            QStringLiteral("employees"),
            personDirectoryRow(texts_, QStringLiteral("employee_"), QStringLiteral("company_id"), *company));
        reloadEmployees(company);
        refreshSections();
        if (!saveNow()) {
            return;
        }
        message(QStringLiteral("employee_added"));
    } catch (const std::exception& error) {
        // Left uncaught by the first design; logged and shown here, with the list as it now stands.
        reportFailure(error, QStringLiteral("add_employee"));
        // The first error has been reported already, so a second one from this read is dropped.
        // employees_ then keeps its former value, because the assignment is not reached when the
        // read throws.
        try {
            reloadEmployees(company);
        } catch (const std::exception&) {
        }
        refreshSections();
    }
}

// Changes visibility alone; no text is altered and nothing is saved until the user enters
// something or another action saves.
void DocumentBlockEditScreen::showExternalEmployee() {
    externalShown_ = true;
    refreshSections();
}

// Empties the texts as well as hiding the fields. If they were just hidden, the document would go
// on holding a person the user can no longer see.
void DocumentBlockEditScreen::removeExternalEmployee() {
    externalShown_ = false;
    for (const BlockTextField& field : externalEmployeeFields()) {
        setText(field.storageKey, QString());
    }
    refreshSections();
    saveNow();
}

// Puts a phone number from the contacts into the given text and saves it. A pick that brings no
// number is handled like the other outcomes: a message appears if there is one for that status,
// otherwise nothing happens.
void DocumentBlockEditScreen::pickPhoneInto(const QString& storageKey) {
    const ContactPickResult result = pickContactPhone().result();
    if (result.status == ContactPickStatus::picked && result.phone) {
        setText(storageKey, *result.phone);
        saveNow();
        return;
    }
    if (const std::optional<QString> key = contactPickMessageKey(result.status)) {
        message(*key);
    }
}

// Keeps a reference to the screen, whose texts, ids and lists the sections read live instead of
// holding copies. The screen must therefore outlive its sections.
BlockSection::BlockSection(DocumentBlockEditScreen& screen, QWidget* parent)
    : QWidget(parent), screen_(screen) {}

namespace {

// Passing the section to the layout's constructor installs the layout on it, so this may be called
// once per widget. The margins are zero so that nested columns, such as the external employee's
// fields, line up with the rest.
QVBoxLayout* sectionColumn(QWidget* section) {
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    return column;
}

}  // namespace

DirectoryChoiceSection::DirectoryChoiceSection(DocumentBlockEditScreen& screen, QWidget* parent)
    : BlockSection(screen, parent) {
    setObjectName(QStringLiteral("directoryChoiceSection"));
    const AppLocalizations& l10n = *screen.l10n_;
    QVBoxLayout* column = sectionColumn(this);
    const QString table = directoryTable(screen.block_);
    picker_ = new DirectoryPicker(l10n.text(QStringLiteral("selectRecord")),
                                  l10n.text(QStringLiteral("notSelected")), this);
    picker_->setObjectName(QStringLiteral("directoryPicker"));
    // The selection is set before there are rows, since these may come later from the background
    // load.
    picker_->setCurrentId(screen.selectedId_);
    if (screen.directoryRows_) {
        picker_->setRows(*screen.directoryRows_);
    } else {
        // Read once per opening of the block, off the UI thread; another language reuses the rows.
        connect(picker_, &DirectoryPicker::loaded, this,
                [this] { screen_.directoryRows_ = picker_->rows(); });
        picker_->load(screen.repositories_, table);
    }
    connect(picker_, &DirectoryPicker::chosen, this,
            [this](const QString& id) { screen_.saveSelection(id); });
    column->addWidget(picker_);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    // The picker replaces this page by the directory editor, which brings the user back to the block.
    const auto goTo = [this, table](const std::optional<QString>& id) {
        const std::optional<QString> client =
            screen_.block_ == DocumentBlock::equipment ? screen_.clientId() : std::nullopt;
        if (Router* router = Router::of(this)) {
            router->go(DocumentBlockEditScreen::directoryRoute(table, id, screen_.documentId_, screen_.block_,
                                                               screen_.fromPreview_, client));
        }
    };
    auto* create =
        actionButton(l10n.text(QStringLiteral("createInDirectory")), "text", this, WorkflowIcon::add);
    create->setObjectName(QStringLiteral("createInDirectory"));
    connect(create, &QPushButton::clicked, this, [goTo] { goTo(std::nullopt); });
    buttons->addWidget(create);
    edit_ = actionButton(l10n.text(QStringLiteral("editSelectedRecord")), "text", this, WorkflowIcon::edit);
    edit_->setObjectName(QStringLiteral("editSelectedRecord"));
    connect(edit_, &QPushButton::clicked, this, [this, goTo] {
        // Read at the time of the click, not when the button is made, because the selection can
        // change while the section is open.
        if (screen_.selectedId_) {
            goTo(screen_.selectedId_);
        }
    });
    buttons->addWidget(edit_);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

void DirectoryChoiceSection::refresh() {
    picker_->setCurrentId(screen_.selectedId_);
    // Offered while a record is chosen, whether or not it is still listed.
    edit_->setVisible(screen_.selectedId_.has_value());
}

// Serves both responsible persons and employees; the kind decides the texts, the key prefix and
// the buttons. Both have a picker, a hint for an empty list and the same person fields, each with
// storage key prefix plus suffix.
PersonSection::PersonSection(DocumentBlockEditScreen& screen, Kind kind, QWidget* parent)
    : BlockSection(screen, parent), kind_(kind) {
    const bool responsible = kind == Kind::responsible;
    setObjectName(responsible ? QStringLiteral("responsibleSection") : QStringLiteral("employeeSection"));
    const AppLocalizations& l10n = *screen.l10n_;
    QVBoxLayout* column = sectionColumn(this);
    picker_ = new DirectoryPicker(l10n.text(responsible ? QStringLiteral("select_responsible")
                                                        : QStringLiteral("select_employee_from_company")),
                                  l10n.text(QStringLiteral("notSelected")), this);
    picker_->setObjectName(responsible ? QStringLiteral("responsiblePicker")
                                       : QStringLiteral("employeePicker"));
    connect(picker_, &DirectoryPicker::chosen, this, [this](const QString& id) {
        if (kind_ == Kind::responsible) {
            screen_.applyResponsible(id);
        } else {
            screen_.applyEmployee(id);
        }
    });
    column->addWidget(picker_);
    noRows_ = hintLabel(l10n.text(responsible ? QStringLiteral("no_responsibles")
                                              : QStringLiteral("no_active_company_employees")),
                        this);
    column->addWidget(noRows_);
    if (responsible) {
        noParent_ = hintLabel(l10n.text(QStringLiteral("select_client_for_responsibles")), this);
        noParent_->setObjectName(QStringLiteral("selectClientFirst"));
        column->addWidget(noParent_);
    }
    const QString prefix = responsible ? QStringLiteral("responsible_person_") : QStringLiteral("employee_");
    for (const PersonField& field : kPersonFields) {
        const QLatin1String suffix(field.suffix);
        column->addWidget(screen.partyField(this, prefix + suffix, QLatin1String(field.labelKey), field.lines,
                                            suffix == QLatin1String("phone")));
    }

    if (!responsible) {
        add_ = actionButton(l10n.text(QStringLiteral("add_employee_to_directory")), "outlined", this);
        add_->setObjectName(QStringLiteral("addEmployee"));
        connect(add_, &QPushButton::clicked, this, [this] { screen_.addEmployee(); });
        column->addWidget(add_, 0, Qt::AlignLeft);
        // An employee section ends here and so has no update_, remove_ or noParent_. refresh()
        // relies on this split: it tests noParent_ against null and touches the other two for the
        // responsible kind alone.
        return;
    }
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    add_ = actionButton(l10n.text(QStringLiteral("add_to_responsibles")), "outlined", this);
    add_->setObjectName(QStringLiteral("addResponsible"));
    connect(add_, &QPushButton::clicked, this, [this] { screen_.addResponsible(); });
    buttons->addWidget(add_);
    update_ = actionButton(l10n.text(QStringLiteral("update_responsible")), "outlined", this);
    update_->setObjectName(QStringLiteral("updateResponsible"));
    connect(update_, &QPushButton::clicked, this, [this] { screen_.updateResponsible(); });
    remove_ = actionButton(l10n.text(QStringLiteral("delete_responsible")), "text", this);
    remove_->setObjectName(QStringLiteral("deleteResponsible"));
    connect(remove_, &QPushButton::clicked, this, [this] { screen_.deleteResponsible(); });
    buttons->addWidget(update_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

// Matches the section to the screen's state. The parent is the client for responsible persons and
// the company for employees; without one the picker and the empty-list hint are hidden.
void PersonSection::refresh() {
    const bool responsible = kind_ == Kind::responsible;
    const bool hasParent = hasText(responsible ? screen_.clientId() : screen_.companyId());
    const std::optional<QList<DirectoryEntity>>& rows =
        responsible ? screen_.responsibles_ : screen_.employees_;
    // Gives the picker new rows just when ids, titles or their order differ, which spares a
    // rebuild on each refresh. The sizes are compared first because this form of std::equal would
    // read past the end of a shorter second list. Other changed columns, such as a phone, do not
    // matter here, as a choice is copied from the screen's list.
    if (!rows || picker_->rows().size() != rows->size() ||
        !std::equal(rows->begin(), rows->end(), picker_->rows().begin(),
                    [](const DirectoryEntity& a, const DirectoryEntity& b) {
                        return a.id == b.id && a.title == b.title;
                    })) {
        picker_->setRows(rows.value_or(QList<DirectoryEntity>()));
    }
    picker_->setCurrentId(responsible ? screen_.responsibleId_ : screen_.employeeId_);
    picker_->setVisible(hasParent);
    // Also while the list is still loading.
    noRows_->setVisible(hasParent && picker_->rows().isEmpty());
    if (noParent_ != nullptr) {
        noParent_->setVisible(!hasParent);
    }
    if (responsible) {
        update_->setVisible(screen_.responsibleId_.has_value());
        remove_->setVisible(screen_.responsibleId_.has_value());
    } else {
        add_->setEnabled(hasParent);
    }
}

// Builds both states at once: the detail fields with a close button, and the button that brings
// them up. Because the fields exist and are bound even while hidden, switching is a matter of
// visibility.
ExternalEmployeeSection::ExternalEmployeeSection(DocumentBlockEditScreen& screen, QWidget* parent)
    : BlockSection(screen, parent) {
    setObjectName(QStringLiteral("externalEmployeeSection"));
    const AppLocalizations& l10n = *screen.l10n_;
    QVBoxLayout* column = sectionColumn(this);
    details_ = new QWidget(this);
    QVBoxLayout* fields = sectionColumn(details_);
    auto* heading = new QHBoxLayout();
    auto* title = new QLabel(l10n.text(QStringLiteral("external_employee")), details_);
    title->setProperty("textStyle", QStringLiteral("titleSmall"));
    title->setWordWrap(true);
    heading->addWidget(title, 1);
    auto* close = new QToolButton(details_);
    close->setObjectName(QStringLiteral("removeExternalEmployee"));
    close->setIcon(
        workflowIcon(WorkflowIcon::close, QColor::fromRgba(AppTheme::of(parent).scheme().onSurface)));
    close->setToolTip(l10n.text(QStringLiteral("remove_external_employee")));
    connect(close, &QToolButton::clicked, this, [this] { screen_.removeExternalEmployee(); });
    heading->addWidget(close);
    fields->addLayout(heading);
    for (const BlockTextField& field : DocumentBlockEditScreen::externalEmployeeFields()) {
        // A key that ends in "_phone" makes the field a phone field, with the contacts button. A
        // new phone entry in externalEmployeeFields() therefore has to keep that ending.
        fields->addWidget(screen.partyField(details_, field.storageKey, field.labelKey, field.lines,
                                            field.storageKey.endsWith(u"_phone")));
    }
    column->addWidget(details_);
    show_ = actionButton(l10n.text(QStringLiteral("add_external_employee")), "text", this, WorkflowIcon::add);
    show_->setObjectName(QStringLiteral("addExternalEmployee"));
    connect(show_, &QPushButton::clicked, this, [this] { screen_.showExternalEmployee(); });
    column->addWidget(show_, 0, Qt::AlignLeft);
}

void ExternalEmployeeSection::refresh() {
    details_->setVisible(screen_.externalShown_);
    show_->setVisible(!screen_.externalShown_);
}

// Lays out the kind list with its delete and add buttons, then the name and comment fields. The
// list has no entries until refresh() fills it.
RepairObjectSection::RepairObjectSection(DocumentBlockEditScreen& screen, QWidget* parent)
    : BlockSection(screen, parent) {
    setObjectName(QStringLiteral("repairObjectSection"));
    const AppLocalizations& l10n = *screen.l10n_;
    QVBoxLayout* column = sectionColumn(this);
    auto* row = new QHBoxLayout();
    row->setSpacing(4);
    choice_ = new ChoiceList(l10n.text(QStringLiteral("repair_object_type")),
                             l10n.text(QStringLiteral("notSelected")), this);
    choice_->setObjectName(QStringLiteral("repairObjectType"));
    connect(choice_, &ChoiceList::chosen, this, [this](const QString& value) {
        // One list value is split into two texts. "custom:Winch" gives type "custom" and custom
        // type "Winch"; "gearbox" gives type "gearbox" and an empty custom type, so no name from
        // an earlier custom choice is left behind.
        if (value.startsWith(kCustomPrefix)) {
            screen_.setText(QStringLiteral("repair_object_type"), QStringLiteral("custom"));
            screen_.setText(QStringLiteral("repair_object_custom_type"), value.mid(kCustomPrefix.size()));
        } else {
            screen_.setText(QStringLiteral("repair_object_type"), value);
            screen_.setText(QStringLiteral("repair_object_custom_type"), QString());
        }
        // Needed so that the delete button follows the new choice, which may or may not have a row
        // in the directory.
        refresh();
    });
    row->addWidget(choice_, 1);
    const QColor iconColor = QColor::fromRgba(AppTheme::of(parent).scheme().onSurface);
    remove_ = new QToolButton(this);
    remove_->setObjectName(QStringLiteral("deleteRepairObjectType"));
    remove_->setIcon(workflowIcon(WorkflowIcon::remove, iconColor));
    remove_->setToolTip(l10n.text(QStringLiteral("delete")));
    connect(remove_, &QToolButton::clicked, this, [this] { deleteSelected(); });
    auto* add = new QToolButton(this);
    add->setObjectName(QStringLiteral("addRepairObjectType"));
    add->setIcon(workflowIcon(WorkflowIcon::add, iconColor));
    add->setToolTip(l10n.text(QStringLiteral("add_repair_object_type")));
    connect(add, &QToolButton::clicked, this, [this] { addKind(); });
    row->addWidget(remove_, 0, Qt::AlignBottom);
    row->addWidget(add, 0, Qt::AlignBottom);
    column->addLayout(row);

    auto* name = new FormTextField(l10n.text(QStringLiteral("part_number_or_full_name")), 1, this);
    name->applyConfig(
        TobrinTextInputConfig::forProfile(TobrinTextInputProfile::technical, false, TextInputAction::next));
    column->addWidget(screen.bindField(name, QStringLiteral("repair_object_name")));
    auto* comment = new FormTextField(l10n.text(QStringLiteral("repair_object_comment")), 3, this);
    comment->applyConfig(
        TobrinTextInputConfig::forProfile(TobrinTextInputProfile::sentence, true, TextInputAction::done));
    column->addWidget(screen.bindField(comment, QStringLiteral("repair_object_comment")));
}

namespace {

// The choice-list value of the repair object kind the texts hold, if any.
std::optional<QString> currentKind(const QString& type, const QString& custom) {
    if (type == u"custom") {
        return custom.isEmpty() ? std::nullopt : std::optional<QString>(kCustomPrefix + custom);
    }
    return kBuiltinKinds.contains(type) ? std::optional<QString>(type) : std::nullopt;
}

}  // namespace

// Finds the directory row of the kind in the texts, or none if nothing is chosen or the kind is
// not in the directory. The row is returned as a copy, so it stays valid when repairTypes_ is
// loaded again.
std::optional<DirectoryEntity> RepairObjectSection::selectedKind() const {
    const std::optional<QString> current =
        currentKind(screen_.texts_.value(QStringLiteral("repair_object_type")).trimmed(),
                    screen_.texts_.value(QStringLiteral("repair_object_custom_type")).trimmed());
    for (const DirectoryEntity& row : screen_.repairTypes_) {
        if (current && kindValue(row) == *current) {
            return row;
        }
    }
    return std::nullopt;
}

void RepairObjectSection::refresh() {
    const AppLocalizations& l10n = *screen_.l10n_;
    const std::optional<QString> current =
        currentKind(screen_.texts_.value(QStringLiteral("repair_object_type")).trimmed(),
                    screen_.texts_.value(QStringLiteral("repair_object_custom_type")).trimmed());
    const std::optional<DirectoryEntity> selected = selectedKind();
    QList<ChoiceList::Entry> entries;
    // A document can hold a kind that is not among the directory's rows, for instance one deleted
    // since. It is put first in the list so that the choice still shows; its label is the name
    // after the prefix or the translated built-in label.
    if (current && !selected) {
        const QString label = current->startsWith(kCustomPrefix) ? current->mid(kCustomPrefix.size())
                                                                 : repairObjectTypeLabel(l10n, *current);
        entries.append({label, *current});
    }
    for (const DirectoryEntity& row : screen_.repairTypes_) {
        const std::optional<QString> key = builtinKey(row);
        entries.append({key ? repairObjectTypeLabel(l10n, *key) : row.title, kindValue(row)});
    }
    choice_->setEntries(entries, current);
    // A kind without a directory row has nothing to delete, so the button is off for it even
    // though it is shown as chosen.
    remove_->setEnabled(selected.has_value());
}

// Deletes the chosen kind from the directory after a question that names it, and clears the
// document's choice.
void RepairObjectSection::deleteSelected() {
    const std::optional<DirectoryEntity> kind = selectedKind();
    if (!kind) {
        return;
    }
    const AppLocalizations& l10n = *screen_.l10n_;
    const std::optional<QString> key = builtinKey(*kind);
    const QString label = key ? repairObjectTypeLabel(l10n, *key) : kind->title;
    if (!Dialogs::confirm(this, l10n.text(QStringLiteral("delete")),
                          l10n.text(QStringLiteral("delete_repair_type_question")).replace(QStringLiteral("{name}"), label),
                          l10n.text(QStringLiteral("delete")), l10n.text(QStringLiteral("cancel")))) {
        return;
    }
    try {
        // The texts are cleared after the removal, so a failed removal leaves the document's kind
        // alone. Reading the kinds again and refreshing follow in both cases, and the list shows
        // what the directory then holds.
        screen_.repositories_.directories().remove(QStringLiteral("repair_object_types"), kind->id);
        screen_.setText(QStringLiteral("repair_object_type"), QString());
        screen_.setText(QStringLiteral("repair_object_custom_type"), QString());
    } catch (const std::exception& error) {
        screen_.reportFailure(error, QStringLiteral("delete_repair_object_type"));
    }
    screen_.reloadRepairTypes();
    refresh();
}

// Asks for a name, stores it as a new kind and chooses it for the document. A cancelled dialog and
// a name of blanks are treated alike: nothing changes.
void RepairObjectSection::addKind() {
    const AppLocalizations& l10n = *screen_.l10n_;
    const std::optional<QString> answer =
        Dialogs::textInput(this, l10n.text(QStringLiteral("add_repair_object_type")),
                           l10n.text(QStringLiteral("repair_object_type")), QString(),
                           l10n.text(QStringLiteral("save")), l10n.text(QStringLiteral("cancel")));
    const QString name = answer.value_or(QString()).trimmed();
    if (name.isEmpty()) {
        return;
    }
    try {
        screen_.repositories_.directories().save(QStringLiteral("repair_object_types"),
                                                 RowMap{{QStringLiteral("name"), name}});
        // The new kind is chosen as a custom one even if its name equals a built-in key. Typing
        // "gearbox" gives type "custom" and custom type "gearbox", thus the list value
        // "custom:gearbox". If the save throws, these lines are skipped and the earlier choice
        // stays.
        screen_.setText(QStringLiteral("repair_object_type"), QStringLiteral("custom"));
        screen_.setText(QStringLiteral("repair_object_custom_type"), name);
    } catch (const std::exception& error) {
        screen_.reportFailure(error, QStringLiteral("add_repair_object_type"));
    }
    screen_.reloadRepairTypes();
    refresh();
}

namespace {

// The order must match the labels given to the segmented button, because positions are translated
// through this list in both directions: 0 is agreed, 1 disagreed, 2 not selected.
const QStringList kAgreementValues = {QStringLiteral("agreed"), QStringLiteral("disagreed"),
                                      QStringLiteral("not_selected")};

// The document stores "not selected" as an empty text, while the segments need a value with a
// position; this turns the one into the other.
QString agreementValue(const QString& status) {
    return status.isEmpty() ? QStringLiteral("not_selected") : status;
}

}  // namespace

AgreementSection::AgreementSection(DocumentBlockEditScreen& screen, QWidget* parent)
    : BlockSection(screen, parent) {
    setObjectName(QStringLiteral("agreementSection"));
    const AppLocalizations& l10n = *screen.l10n_;
    QVBoxLayout* column = sectionColumn(this);
    auto* label = new QLabel(l10n.text(QStringLiteral("agreementStatus")), this);
    label->setProperty("textStyle", QStringLiteral("labelLarge"));
    label->setProperty("variantText", true);
    column->addWidget(label);
    segments_ =
        new SegmentedButton({l10n.text(QStringLiteral("agreed")), l10n.text(QStringLiteral("disagreed")),
                             l10n.text(QStringLiteral("notSelected"))},
                            this);
    segments_->setObjectName(QStringLiteral("agreementChoice"));
    // Set before the signal is connected, so showing the stored status does not run the handler
    // below, which writes texts.
    segments_->setSelectedIndex(static_cast<int>(
        kAgreementValues.indexOf(agreementValue(screen.texts_.value(QStringLiteral("agreement_status"))))));
    // Index 2 gives "not_selected", which is stored as an empty text. Choosing anything but
    // "disagreed" also empties the comment, since its field is then hidden and an old objection
    // would otherwise stay in the document unseen. The refresh shows or hides that field.
    connect(segments_, &SegmentedButton::selectionChanged, this, [this](int index) {
        const QString value = kAgreementValues.value(index);
        screen_.setText(QStringLiteral("agreement_status"), value == u"not_selected" ? QString() : value);
        if (value != u"disagreed") {
            screen_.setText(QStringLiteral("agreement_comment"), QString());
        }
        refresh();
    });
    column->addWidget(segments_, 0, Qt::AlignLeft);
    comment_ = new FormTextField(l10n.text(QStringLiteral("disagreementComment")), 3, this);
    comment_->applyConfig(
        TobrinTextInputConfig::forProfile(TobrinTextInputProfile::sentence, true, TextInputAction::done));
    column->addWidget(screen.bindField(comment_, QStringLiteral("agreement_comment")));
}

// The comment field belongs to a disagreement alone. The segments are not set again here, so a
// status changed from elsewhere would not move them.
void AgreementSection::refresh() {
    const QString current = agreementValue(screen_.texts_.value(QStringLiteral("agreement_status")));
    comment_->setVisible(current == u"disagreed");
}

}  // namespace tobrin
