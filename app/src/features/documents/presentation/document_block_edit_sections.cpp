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
#include "features/documents/presentation/widgets/directory_picker.h"
#include "features/documents/presentation/workflow_icons.h"
#include "platform/dialogs/dialogs.h"
#include "platform/router/router.h"
#include "platform/widgets/choice_list.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/segmented_button.h"

namespace tobrin {

namespace {

const QStringList kPersonSuffixes = {QStringLiteral("name"), QStringLiteral("position"),
                                     QStringLiteral("phone"), QStringLiteral("email"),
                                     QStringLiteral("comment")};
const QStringList kRowColumns = {QStringLiteral("full_name"), QStringLiteral("position"),
                                 QStringLiteral("phone"), QStringLiteral("email"), QStringLiteral("comment")};
const QStringList kBuiltinKinds = {QStringLiteral("hydraulic_cylinder"),
                                   QStringLiteral("hydraulic_distributor"),
                                   QStringLiteral("hydraulic_motor"),
                                   QStringLiteral("hydraulic_pump"),
                                   QStringLiteral("gearbox"),
                                   QStringLiteral("transfer_case")};
const QString kCustomPrefix = QStringLiteral("custom:");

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

QList<ChoiceList::Entry> entriesOf(const QList<DirectoryEntity>& rows) {
    QList<ChoiceList::Entry> entries;
    for (const DirectoryEntity& row : rows) {
        entries.append({row.title, row.id});
    }
    return entries;
}

// The current entry: `id` when a row has it, else none.
std::optional<QString> currentIn(const QList<DirectoryEntity>& rows, const std::optional<QString>& id) {
    if (!id) {
        return std::nullopt;
    }
    const bool listed =
        std::any_of(rows.begin(), rows.end(), [&](const DirectoryEntity& row) { return row.id == *id; });
    return listed ? id : std::nullopt;
}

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

QString kindValue(const DirectoryEntity& row) {
    return builtinKey(row).value_or(kCustomPrefix + row.title);
}

}  // namespace

FormTextField* DocumentBlockEditScreen::partyField(QWidget* parent, const QString& storageKey,
                                                   const QString& labelKey, int lines, bool phone) {
    auto* field = new FormTextField(l10n_->text(labelKey), lines, parent);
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
        connect(contacts, &QToolButton::clicked, this, [this, storageKey] { pickPhoneInto(storageKey); });
        field->setTrailingWidget(contacts);
    }
    return bindField(field, storageKey);
}

void DocumentBlockEditScreen::buildDirectoryPicker(QVBoxLayout* column) {
    QWidget* parent = column->parentWidget();
    const QString table = directoryTable(block_);
    auto* picker = new DirectoryPicker(l10n_->text(QStringLiteral("selectRecord")),
                                       l10n_->text(QStringLiteral("notSelected")), parent);
    picker->setObjectName(QStringLiteral("directoryPicker"));
    picker->setCurrentId(selectedId_);
    if (directoryRows_) {
        picker->setRows(*directoryRows_);
    } else {
        // Read once per opening of the block, off the UI thread; later drawings reuse the rows.
        connect(picker, &DirectoryPicker::loaded, this, [this, picker] { directoryRows_ = picker->rows(); });
        picker->load(repositories_, table);
    }
    connect(picker, &DirectoryPicker::chosen, this, [this](const QString& id) { saveSelection(id); });
    column->addWidget(picker);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    const std::optional<QString> client = block_ == DocumentBlock::equipment ? clientId() : std::nullopt;
    const auto goTo = [this](const QString& route) {
        if (Router* router = Router::of(this)) {
            router->go(route);
        }
    };
    auto* create =
        actionButton(l10n_->text(QStringLiteral("createInDirectory")), "text", parent, WorkflowIcon::add);
    create->setObjectName(QStringLiteral("createInDirectory"));
    connect(create, &QPushButton::clicked, this, [=, this] {
        goTo(directoryRoute(table, std::nullopt, documentId_, block_, fromPreview_, client));
    });
    buttons->addWidget(create);
    if (selectedId_) {
        auto* edit = actionButton(l10n_->text(QStringLiteral("editSelectedRecord")), "text", parent,
                                  WorkflowIcon::edit);
        edit->setObjectName(QStringLiteral("editSelectedRecord"));
        const QString id = *selectedId_;
        connect(edit, &QPushButton::clicked, this,
                [=, this] { goTo(directoryRoute(table, id, documentId_, block_, fromPreview_, client)); });
        buttons->addWidget(edit);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
}

void DocumentBlockEditScreen::saveSelection(const QString& recordId) {
    const bool clientChanged = block_ == DocumentBlock::client && selectedId_ != recordId;
    selectedId_ = recordId;
    if (clientChanged) {
        responsibleId_.reset();
        for (const QString& suffix : kPersonSuffixes) {
            texts_.insert(QStringLiteral("responsible_person_") + suffix, QString());
        }
    }
    QPointer<DocumentBlockEditScreen> self(this);
    saveNow();
    if (!self) {
        return;
    }
    if (clientChanged) {
        reloadResponsibles(hasText(recordId) ? std::optional<QString>(recordId) : std::nullopt);
    }
    rebuild();
}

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

void DocumentBlockEditScreen::copyRow(const DirectoryEntity& row, const QString& prefix) {
    for (int i = 0; i < kPersonSuffixes.size(); ++i) {
        setText(prefix + kPersonSuffixes.at(i), row.text(kRowColumns.at(i)).value_or(QString()));
    }
}

RowMap DocumentBlockEditScreen::partyRow(const QString& prefix, const QString& parentColumn,
                                         const QString& parentId) const {
    RowMap row{{parentColumn, parentId}};
    for (int i = 0; i < kPersonSuffixes.size(); ++i) {
        row.set(kRowColumns.at(i), texts_.value(prefix + kPersonSuffixes.at(i)).trimmed());
    }
    return row;
}

void DocumentBlockEditScreen::buildResponsibleSection(QVBoxLayout* column) {
    QWidget* parent = column->parentWidget();
    if (hasText(clientId())) {
        const QList<DirectoryEntity> rows = responsibles_.value_or(QList<DirectoryEntity>());
        auto* choice = new ChoiceList(l10n_->text(QStringLiteral("select_responsible")),
                                      l10n_->text(QStringLiteral("notSelected")), parent);
        choice->setObjectName(QStringLiteral("responsiblePicker"));
        choice->setEntries(entriesOf(rows), currentIn(rows, responsibleId_));
        connect(choice, &ChoiceList::chosen, this, [this](const QString& id) { applyResponsible(id); });
        column->addWidget(choice);
        if (rows.isEmpty()) {
            column->addWidget(hintLabel(l10n_->text(QStringLiteral("no_responsibles")), parent));
        }
    } else {
        auto* hint = hintLabel(l10n_->text(QStringLiteral("select_client_for_responsibles")), parent);
        hint->setObjectName(QStringLiteral("selectClientFirst"));
        column->addWidget(hint);
    }
    const QString prefix = QStringLiteral("responsible_person_");
    column->addWidget(
        partyField(parent, prefix + QStringLiteral("name"), QStringLiteral("fullName"), 1, false));
    column->addWidget(
        partyField(parent, prefix + QStringLiteral("position"), QStringLiteral("position"), 1, false));
    column->addWidget(partyField(parent, prefix + QStringLiteral("phone"), QStringLiteral("phone"), 1, true));
    column->addWidget(
        partyField(parent, prefix + QStringLiteral("email"), QStringLiteral("email"), 1, false));
    column->addWidget(
        partyField(parent, prefix + QStringLiteral("comment"), QStringLiteral("comment"), 3, false));

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    auto* add = actionButton(l10n_->text(QStringLiteral("add_to_responsibles")), "outlined", parent);
    add->setObjectName(QStringLiteral("addResponsible"));
    connect(add, &QPushButton::clicked, this, [this] { addResponsible(); });
    buttons->addWidget(add);
    if (responsibleId_) {
        auto* update = actionButton(l10n_->text(QStringLiteral("update_responsible")), "outlined", parent);
        update->setObjectName(QStringLiteral("updateResponsible"));
        connect(update, &QPushButton::clicked, this, [this] { updateResponsible(); });
        auto* remove = actionButton(l10n_->text(QStringLiteral("delete_responsible")), "text", parent);
        remove->setObjectName(QStringLiteral("deleteResponsible"));
        connect(remove, &QPushButton::clicked, this, [this] { deleteResponsible(); });
        buttons->addWidget(update);
        buttons->addWidget(remove);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
}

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
        rebuild();
    }
}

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
        responsibleId_ = repositories_.directories().save(
            QStringLiteral("responsibles"),
            partyRow(QStringLiteral("responsible_person_"), QStringLiteral("client_id"), *client));
        reloadResponsibles(client);
        rebuild();
        if (!saveNow()) {
            return;  // reported already
        }
        message(QStringLiteral("responsible_added"));
    } catch (const std::exception& error) {
        reportFailure(error, QStringLiteral("add_responsible"));
    }
}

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
        repositories_.directories().save(
            QStringLiteral("responsibles"),
            partyRow(QStringLiteral("responsible_person_"), QStringLiteral("client_id"), *client),
            responsibleId_);
        reloadResponsibles(client);
        rebuild();
        if (!saveNow()) {
            return;
        }
        message(QStringLiteral("responsible_updated"));
    } catch (const std::exception& error) {
        reportFailure(error, QStringLiteral("update_responsible"));
    }
}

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
        repositories_.directories().remove(QStringLiteral("responsibles"), *responsibleId_);
        responsibleId_.reset();
        for (const QString& suffix : kPersonSuffixes) {
            texts_.insert(QStringLiteral("responsible_person_") + suffix, QString());
        }
        reloadResponsibles(client);
        rebuild();
        if (!saveNow()) {
            return;
        }
        message(QStringLiteral("responsible_deleted"));
    } catch (const std::exception& error) {
        reportFailure(error, QStringLiteral("delete_responsible"));
    }
}

void DocumentBlockEditScreen::buildEmployeeSection(QVBoxLayout* column) {
    QWidget* parent = column->parentWidget();
    const bool hasCompany = hasText(companyId());
    if (hasCompany) {
        const QList<DirectoryEntity> rows = employees_.value_or(QList<DirectoryEntity>());
        auto* choice = new ChoiceList(l10n_->text(QStringLiteral("select_employee_from_company")),
                                      l10n_->text(QStringLiteral("notSelected")), parent);
        choice->setObjectName(QStringLiteral("employeePicker"));
        choice->setEntries(entriesOf(rows), currentIn(rows, employeeId_));
        connect(choice, &ChoiceList::chosen, this, [this](const QString& id) { applyEmployee(id); });
        column->addWidget(choice);
        if (rows.isEmpty()) {
            column->addWidget(hintLabel(l10n_->text(QStringLiteral("no_active_company_employees")), parent));
        }
    }
    const QString prefix = QStringLiteral("employee_");
    column->addWidget(
        partyField(parent, prefix + QStringLiteral("name"), QStringLiteral("fullName"), 1, false));
    column->addWidget(
        partyField(parent, prefix + QStringLiteral("position"), QStringLiteral("position"), 1, false));
    column->addWidget(partyField(parent, prefix + QStringLiteral("phone"), QStringLiteral("phone"), 1, true));
    column->addWidget(
        partyField(parent, prefix + QStringLiteral("email"), QStringLiteral("email"), 1, false));
    column->addWidget(
        partyField(parent, prefix + QStringLiteral("comment"), QStringLiteral("comment"), 3, false));
    auto* add = actionButton(l10n_->text(QStringLiteral("add_employee_to_directory")), "outlined", parent);
    add->setObjectName(QStringLiteral("addEmployee"));
    add->setEnabled(hasCompany);
    connect(add, &QPushButton::clicked, this, [this] { addEmployee(); });
    column->addWidget(add, 0, Qt::AlignLeft);
    auto* divider = new QFrame(parent);
    divider->setProperty("divider", true);
    column->addWidget(divider);
    if (externalShown_) {
        auto* heading = new QHBoxLayout();
        auto* title = new QLabel(l10n_->text(QStringLiteral("external_employee")), parent);
        title->setProperty("textStyle", QStringLiteral("titleSmall"));
        title->setWordWrap(true);
        heading->addWidget(title, 1);
        auto* close = new QToolButton(parent);
        close->setObjectName(QStringLiteral("removeExternalEmployee"));
        close->setIcon(
            workflowIcon(WorkflowIcon::close, QColor::fromRgba(AppTheme::of(parent).scheme().onSurface)));
        close->setToolTip(l10n_->text(QStringLiteral("remove_external_employee")));
        connect(close, &QToolButton::clicked, this, [this] { removeExternalEmployee(); });
        heading->addWidget(close);
        column->addLayout(heading);
        column->addWidget(partyField(parent, QStringLiteral("external_employee_name"),
                                     QStringLiteral("fullName"), 1, false));
        column->addWidget(partyField(parent, QStringLiteral("external_employee_position"),
                                     QStringLiteral("position"), 1, false));
        column->addWidget(
            partyField(parent, QStringLiteral("external_employee_phone"), QStringLiteral("phone"), 1, true));
        column->addWidget(partyField(parent, QStringLiteral("external_employee_comment"),
                                     QStringLiteral("comment"), 3, false));
    } else {
        auto* show = actionButton(l10n_->text(QStringLiteral("add_external_employee")), "text", parent,
                                  WorkflowIcon::add);
        show->setObjectName(QStringLiteral("addExternalEmployee"));
        connect(show, &QPushButton::clicked, this, [this] { showExternalEmployee(); });
        column->addWidget(show, 0, Qt::AlignLeft);
    }
}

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
        rebuild();
    }
}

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
            partyRow(QStringLiteral("employee_"), QStringLiteral("company_id"), *company));
        reloadEmployees(company);
        rebuild();
        if (!saveNow()) {
            return;
        }
        message(QStringLiteral("employee_added"));
    } catch (const std::exception& error) {
        // Left uncaught by the first design; logged and shown here, with the list as it now stands.
        reportFailure(error, QStringLiteral("add_employee"));
        try {
            reloadEmployees(company);
        } catch (const std::exception&) {
        }
        rebuild();
    }
}

void DocumentBlockEditScreen::showExternalEmployee() {
    externalShown_ = true;
    rebuild();
}

void DocumentBlockEditScreen::removeExternalEmployee() {
    externalShown_ = false;
    for (const QString& key :
         {QStringLiteral("external_employee_name"), QStringLiteral("external_employee_position"),
          QStringLiteral("external_employee_phone"), QStringLiteral("external_employee_comment")}) {
        texts_.insert(key, QString());
    }
    rebuild();
    saveNow();
}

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

void DocumentBlockEditScreen::buildRepairObject(QVBoxLayout* column) {
    QWidget* parent = column->parentWidget();
    const QString type = texts_.value(QStringLiteral("repair_object_type")).trimmed();
    const QString custom = texts_.value(QStringLiteral("repair_object_custom_type")).trimmed();
    std::optional<QString> current;
    if (type == u"custom") {
        if (!custom.isEmpty()) {
            current = kCustomPrefix + custom;
        }
    } else if (kBuiltinKinds.contains(type)) {
        current = type;
    }
    QList<ChoiceList::Entry> entries;
    const DirectoryEntity* selected = nullptr;
    for (const DirectoryEntity& row : repairTypes_) {
        if (current && kindValue(row) == *current && selected == nullptr) {
            selected = &row;
        }
    }
    if (current && selected == nullptr) {
        const QString label = current->startsWith(kCustomPrefix) ? current->mid(kCustomPrefix.size())
                                                                 : repairObjectTypeLabel(*l10n_, *current);
        entries.append({label, *current});
    }
    for (const DirectoryEntity& row : repairTypes_) {
        const std::optional<QString> key = builtinKey(row);
        entries.append({key ? repairObjectTypeLabel(*l10n_, *key) : row.title, kindValue(row)});
    }
    auto* row = new QHBoxLayout();
    row->setSpacing(4);
    auto* choice = new ChoiceList(l10n_->text(QStringLiteral("repair_object_type")),
                                  l10n_->text(QStringLiteral("notSelected")), parent);
    choice->setObjectName(QStringLiteral("repairObjectType"));
    choice->setEntries(entries, current);
    connect(choice, &ChoiceList::chosen, this, [this](const QString& value) {
        if (value.startsWith(kCustomPrefix)) {
            setText(QStringLiteral("repair_object_type"), QStringLiteral("custom"));
            setText(QStringLiteral("repair_object_custom_type"), value.mid(kCustomPrefix.size()));
        } else {
            setText(QStringLiteral("repair_object_type"), value);
            setText(QStringLiteral("repair_object_custom_type"), QString());
        }
        rebuild();
    });
    row->addWidget(choice, 1);
    const QColor iconColor = QColor::fromRgba(AppTheme::of(parent).scheme().onSurface);
    auto* remove = new QToolButton(parent);
    remove->setObjectName(QStringLiteral("deleteRepairObjectType"));
    remove->setIcon(workflowIcon(WorkflowIcon::remove, iconColor));
    remove->setToolTip(l10n_->text(QStringLiteral("delete")));
    remove->setEnabled(selected != nullptr);
    if (selected != nullptr) {
        const DirectoryEntity kind = *selected;
        const std::optional<QString> key = builtinKey(kind);
        const QString label = key ? repairObjectTypeLabel(*l10n_, *key) : kind.title;
        connect(remove, &QToolButton::clicked, this, [this, kind, label] {
            // The question is the same Russian text in every interface language.
            if (!Dialogs::confirm(
                    this, l10n_->text(QStringLiteral("delete")),
                    QStringLiteral("Удалить «") + label + QStringLiteral("» из списка типов объектов?"),
                    l10n_->text(QStringLiteral("delete")), l10n_->text(QStringLiteral("cancel")))) {
                return;
            }
            try {
                repositories_.directories().remove(QStringLiteral("repair_object_types"), kind.id);
                setText(QStringLiteral("repair_object_type"), QString());
                setText(QStringLiteral("repair_object_custom_type"), QString());
            } catch (const std::exception& error) {
                reportFailure(error, QStringLiteral("delete_repair_object_type"));
            }
            try {
                repairTypes_ = repositories_.directories().list(QStringLiteral("repair_object_types"));
            } catch (const std::exception& error) {
                qWarning().noquote() << "Repair object kinds could not be read:" << errorText(error);
            }
            rebuild();
        });
    }
    auto* add = new QToolButton(parent);
    add->setObjectName(QStringLiteral("addRepairObjectType"));
    add->setIcon(workflowIcon(WorkflowIcon::add, iconColor));
    add->setToolTip(l10n_->text(QStringLiteral("add_repair_object_type")));
    connect(add, &QToolButton::clicked, this, [this] {
        const std::optional<QString> answer =
            Dialogs::textInput(this, l10n_->text(QStringLiteral("add_repair_object_type")),
                               l10n_->text(QStringLiteral("repair_object_type")), QString(),
                               l10n_->text(QStringLiteral("save")), l10n_->text(QStringLiteral("cancel")));
        const QString name = answer.value_or(QString()).trimmed();
        if (name.isEmpty()) {
            return;
        }
        try {
            repositories_.directories().save(QStringLiteral("repair_object_types"),
                                             RowMap{{QStringLiteral("name"), name}});
            setText(QStringLiteral("repair_object_type"), QStringLiteral("custom"));
            setText(QStringLiteral("repair_object_custom_type"), name);
        } catch (const std::exception& error) {
            reportFailure(error, QStringLiteral("add_repair_object_type"));
        }
        try {
            repairTypes_ = repositories_.directories().list(QStringLiteral("repair_object_types"));
        } catch (const std::exception& error) {
            qWarning().noquote() << "Repair object kinds could not be read:" << errorText(error);
        }
        rebuild();
    });
    row->addWidget(remove, 0, Qt::AlignBottom);
    row->addWidget(add, 0, Qt::AlignBottom);
    column->addLayout(row);

    auto* name = new FormTextField(l10n_->text(QStringLiteral("part_number_or_full_name")), 1, parent);
    name->applyConfig(
        TobrinTextInputConfig::forProfile(TobrinTextInputProfile::technical, false, TextInputAction::next));
    column->addWidget(bindField(name, QStringLiteral("repair_object_name")));
    auto* comment = new FormTextField(l10n_->text(QStringLiteral("repair_object_comment")), 3, parent);
    comment->applyConfig(
        TobrinTextInputConfig::forProfile(TobrinTextInputProfile::sentence, true, TextInputAction::done));
    column->addWidget(bindField(comment, QStringLiteral("repair_object_comment")));
}

void DocumentBlockEditScreen::buildAgreement(QVBoxLayout* column) {
    QWidget* parent = column->parentWidget();
    static const QStringList values = {QStringLiteral("agreed"), QStringLiteral("disagreed"),
                                       QStringLiteral("not_selected")};
    const QString status = texts_.value(QStringLiteral("agreement_status"));
    const QString current = status.isEmpty() ? QStringLiteral("not_selected") : status;
    auto* label = new QLabel(l10n_->text(QStringLiteral("agreementStatus")), parent);
    label->setProperty("textStyle", QStringLiteral("labelLarge"));
    label->setProperty("variantText", true);
    column->addWidget(label);
    auto* segments =
        new SegmentedButton({l10n_->text(QStringLiteral("agreed")), l10n_->text(QStringLiteral("disagreed")),
                             l10n_->text(QStringLiteral("notSelected"))},
                            parent);
    segments->setObjectName(QStringLiteral("agreementChoice"));
    segments->setSelectedIndex(static_cast<int>(values.indexOf(current)));
    connect(segments, &SegmentedButton::selectionChanged, this, [this](int index) {
        const QString value = values.value(index);
        setText(QStringLiteral("agreement_status"), value == u"not_selected" ? QString() : value);
        if (value != u"disagreed") {
            setText(QStringLiteral("agreement_comment"), QString());
        }
        rebuild();
    });
    column->addWidget(segments, 0, Qt::AlignLeft);
    if (current == u"disagreed") {
        auto* comment = new FormTextField(l10n_->text(QStringLiteral("disagreementComment")), 3, parent);
        comment->applyConfig(
            TobrinTextInputConfig::forProfile(TobrinTextInputProfile::sentence, true, TextInputAction::done));
        column->addWidget(bindField(comment, QStringLiteral("agreement_comment")));
    }
}

}  // namespace tobrin
