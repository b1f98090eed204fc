// The parties of the main-info block (customer, its responsible person, machine owner) and the
// equipment autofill of the machine block. Every choice updates the form in place, so the scroll
// position and the focus stay where they were.
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/text_input_profile.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/domain/repair_object_type.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/widgets/directory_picker.h"
#include "features/work_order/presentation/work_order_block_edit_screen.h"
#include "platform/dialogs/dialogs.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

namespace {

// The prefix of the responsible person's document columns.
const QString kResponsiblePrefix = QStringLiteral("responsible_person_");

// The heading carries no font of its own here; it gets a textStyle property naming the style, as
// the hint label in buildResponsibleSection does with bodySmall.
QLabel* partyHeader(const QString& text, QWidget* parent) {
    auto* heading = new QLabel(text, parent);
    heading->setProperty("textStyle", QStringLiteral("titleSmall"));
    return heading;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("divider", true);
    return line;
}

// Turns an id that hasText rejects into nullopt, so what is passed on is either an id with text or
// no id at all.
std::optional<QString> textOrNone(const std::optional<QString>& id) {
    return hasText(id) ? id : std::nullopt;
}

}  // namespace

// Builds a create and edit pair for one directory. The object names are built from `name`, so
// "customer" gives "customerCreate" and "customerEdit", and the buttons are filed in buttons_
// under those names. refreshResponsibleSection, buildEquipment and selectEquipment look the edit
// buttons up by these strings and use the result without a null check, so a changed name or suffix
// has to be changed there too.
QWidget* WorkOrderBlockEditScreen::directoryButtons(QWidget* parent,
                                                    const std::function<QString()>& createRoute,
                                                    const std::function<std::optional<QString>()>& editRoute,
                                                    const QString& name) {
    auto* row = new QWidget(parent);
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    const QColor primary = QColor::fromRgba(AppTheme::of(parent).scheme().primary);
    auto* create = new QPushButton(appIconAsIcon(AppIcon::add, primary, 18),
                                   l10n_->text(QStringLiteral("createInDirectory")), row);
    create->setObjectName(name + QStringLiteral("Create"));
    create->setProperty("variant", QStringLiteral("text"));
    // The route is built at click time, not here, so it carries the ids selected at that moment.
    // The callables are captured by value because the parameters are references that may be gone
    // by then.
    connect(create, &QPushButton::clicked, this, [this, createRoute] { saveAndGo(createRoute()); });
    auto* edit = new QPushButton(appIconAsIcon(AppIcon::edit, primary, 18),
                                 l10n_->text(QStringLiteral("editSelectedRecord")), row);
    edit->setObjectName(name + QStringLiteral("Edit"));
    edit->setProperty("variant", QStringLiteral("text"));
    connect(edit, &QPushButton::clicked, this, [this, editRoute] {
        // Without a selected record the callable gives nullopt and the click does nothing: no
        // write and no move.
        if (const std::optional<QString> route = editRoute()) {
            saveAndGo(*route);
        }
    });
    buttons->addWidget(create);
    buttons->addWidget(edit);
    buttons->addStretch(1);
    buttons_.insert(create->objectName(), create);
    buttons_.insert(edit->objectName(), edit);
    return row;
}

// Adds the customer, the responsible person and the owner from top to bottom. The two calls at the
// end use the responsible picker, the hint and the buttons of all three parts, so they have to
// stay after everything is built.
void WorkOrderBlockEditScreen::buildParties(QVBoxLayout* column) {
    // New widgets are parented to the widget that holds the layout, so `column` must already be
    // installed on one when this runs; otherwise parentWidget() is null.
    QWidget* parent = column->parentWidget();
    const AppLocalizations& l10n = *l10n_;
    column->addWidget(divider(parent));
    column->addWidget(partyHeader(l10n.text(QStringLiteral("work_order_customer")), parent));
    customerPicker_ = new DirectoryPicker(l10n.text(QStringLiteral("work_order_customer")),
                                          l10n.text(QStringLiteral("notSelected")), parent);
    customerPicker_->setObjectName(QStringLiteral("customerPicker"));
    customerPicker_->setCurrentId(customerId_);
    customerPicker_->load(repositories_, QStringLiteral("clients"));
    // The picker hands over a plain QString, while changeCustomer takes an optional, hence the
    // lambda. The optional it receives therefore holds a value, even when the string is empty.
    connect(customerPicker_, &DirectoryPicker::chosen, this,
            [this](const QString& id) { changeCustomer(id); });
    column->addWidget(customerPicker_);
    column->addWidget(directoryButtons(
        parent,
        [this] {
            // Customer and owner share the clients directory; the block passed here is what brings
            // the user back to the customer part rather than to the owner part.
            return clientDirectoryRoute(documentId_, DocumentBlock::workOrderCustomer, fromPreview_,
                                        std::nullopt);
        },
        [this]() -> std::optional<QString> {
            if (!hasText(customerId_)) {
                return std::nullopt;
            }
            return clientDirectoryRoute(documentId_, DocumentBlock::workOrderCustomer, fromPreview_,
                                        customerId_);
        },
        QStringLiteral("customer")));

    buildResponsibleSection(column);

    column->addWidget(divider(parent));
    column->addWidget(partyHeader(l10n.text(QStringLiteral("machine_owner")), parent));
    ownerPicker_ = new DirectoryPicker(l10n.text(QStringLiteral("machine_owner")),
                                       l10n.text(QStringLiteral("notSelected")), parent);
    ownerPicker_->setObjectName(QStringLiteral("ownerPicker"));
    ownerPicker_->setCurrentId(ownerId_);
    // Both parties come from the clients directory: one read fills both pickers.
    connect(customerPicker_, &DirectoryPicker::loaded, ownerPicker_,
            [this] { ownerPicker_->setRows(customerPicker_->rows()); });
    connect(ownerPicker_, &DirectoryPicker::chosen, this, [this](const QString& id) { changeOwner(id); });
    column->addWidget(ownerPicker_);
    column->addWidget(directoryButtons(
        parent,
        [this] {
            return clientDirectoryRoute(documentId_, DocumentBlock::workOrderOwner, fromPreview_,
                                        std::nullopt);
        },
        [this]() -> std::optional<QString> {
            if (!hasText(ownerId_)) {
                return std::nullopt;
            }
            return clientDirectoryRoute(documentId_, DocumentBlock::workOrderOwner, fromPreview_, ownerId_);
        },
        QStringLiteral("owner")));
    auto* copy = new QPushButton(l10n.text(QStringLiteral("copy_from_customer")), parent);
    copy->setObjectName(QStringLiteral("copyFromCustomer"));
    copy->setProperty("variant", QStringLiteral("outlined"));
    connect(copy, &QPushButton::clicked, this, [this] { copyFromCustomer(); });
    buttons_.insert(copy->objectName(), copy);
    column->addWidget(copy, 0, Qt::AlignLeft);
    // Fills the responsible list for the customer the document already has, then sets the first
    // visibility of the picker, the hint and the buttons, which were all added without one.
    reloadResponsibles();
    refreshResponsibleSection();
}

// Builds the picker, the hint shown in its place, one text field per kPersonFields entry and the
// three action buttons. No rows are loaded and no visibility is set here; buildParties does both
// afterwards.
void WorkOrderBlockEditScreen::buildResponsibleSection(QVBoxLayout* column) {
    QWidget* parent = column->parentWidget();
    const AppLocalizations& l10n = *l10n_;
    column->addWidget(partyHeader(l10n.text(QStringLiteral("blockResponsible")), parent));
    responsiblePicker_ = new DirectoryPicker(l10n.text(QStringLiteral("select_responsible")),
                                             l10n.text(QStringLiteral("notSelected")), parent);
    responsiblePicker_->setObjectName(QStringLiteral("responsiblePicker"));
    responsiblePicker_->setCurrentId(responsibleId_);
    connect(responsiblePicker_, &DirectoryPicker::chosen, this,
            [this](const QString& id) { applyResponsible(id); });
    column->addWidget(responsiblePicker_);
    selectClientHint_ = new QLabel(l10n.text(QStringLiteral("select_client_for_responsibles")), parent);
    selectClientHint_->setObjectName(QStringLiteral("selectClientFirst"));
    selectClientHint_->setProperty("textStyle", QStringLiteral("bodySmall"));
    selectClientHint_->setProperty("variantText", true);
    selectClientHint_->setWordWrap(true);
    column->addWidget(selectClientHint_);
    for (const PersonField& entry : kPersonFields) {
        // The column key is the prefix plus the entry's suffix: the suffix "phone" gives
        // "responsible_person_phone", which the next line tests for. The same key is used for
        // texts_, fields_ and the object name, here "field_responsible_person_phone".
        const QString key = kResponsiblePrefix + QLatin1String(entry.suffix);
        const bool phone = key == u"responsible_person_phone";
        auto* field = new FormTextField(l10n.text(QLatin1String(entry.labelKey)), entry.lines, parent);
        field->setObjectName(QStringLiteral("field_") + key);
        // Set before textChanged is connected below, so filling in the stored text does not count
        // as an edit and starts no save.
        field->setText(texts_.value(key));
        // The phone column gets the phone profile whatever tobrinProfileForField would pick for
        // its key. An entry with more than one line is set up as multi-line with no input action;
        // a single-line one gets `next`.
        field->applyConfig(TobrinTextInputConfig::forProfile(
            phone ? TobrinTextInputProfile::phone : tobrinProfileForField(key, entry.lines), entry.lines > 1,
            entry.lines > 1 ? TextInputAction::none : TextInputAction::next));
        if (phone) {
            auto* contacts = new QToolButton(field);
            contacts->setObjectName(QStringLiteral("contacts_") + key);
            contacts->setIcon(
                appIconAsIcon(AppIcon::contacts, QColor::fromRgba(AppTheme::of(parent).scheme().primary)));
            contacts->setToolTip(l10n.text(QStringLiteral("pick_from_contacts")));
            // `key` is copied into the lambda because the loop variable ends with its iteration,
            // long before a click.
            connect(contacts, &QToolButton::clicked, this, [this, key] { pickPhone(key); });
            field->setTrailingWidget(contacts);
        }
        connect(field, &FormTextField::textChanged, this, [this, field, key] {
            // While showing_ is set, the text comes from the program and not from the user.
            // Without this return, such a change would restart the debounce as if it had been
            // typed.
            if (showing_) {
                return;
            }
            // texts_ is what responsibleValues and the name checks read, not the widgets, so typed
            // text has to be copied here before the save is scheduled.
            texts_.insert(key, field->text());
            scheduleSave();
        });
        fields_.insert(key, field);
        column->addWidget(field);
    }
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    // Captures by reference, which is fine because it is called just below and not kept. `action`
    // must be a member without parameters; Qt then drops the checked flag that clicked carries.
    const auto addButton = [&](const char* name, const char* labelKey, const char* variant,
                               void (WorkOrderBlockEditScreen::*action)()) {
        auto* button = new QPushButton(l10n.text(QLatin1String(labelKey)), parent);
        button->setObjectName(QLatin1String(name));
        button->setProperty("variant", QLatin1String(variant));
        connect(button, &QPushButton::clicked, this, action);
        buttons_.insert(button->objectName(), button);
        row->addWidget(button);
    };
    addButton("addResponsible", "add_to_responsibles", "outlined", &WorkOrderBlockEditScreen::addResponsible);
    addButton("updateResponsible", "update_responsible", "outlined",
              &WorkOrderBlockEditScreen::updateResponsible);
    addButton("deleteResponsible", "delete_responsible", "text",
              &WorkOrderBlockEditScreen::deleteResponsible);
    row->addStretch(1);
    column->addLayout(row);
}

// Unlike buildParties, this sets the visibility of its own edit button, and selectEquipment keeps
// it up to date later.
void WorkOrderBlockEditScreen::buildEquipment(QVBoxLayout* column) {
    QWidget* parent = column->parentWidget();
    equipmentPicker_ = new DirectoryPicker(l10n_->text(QStringLiteral("equipment_autofill")),
                                           l10n_->text(QStringLiteral("notSelected")), parent);
    equipmentPicker_->setObjectName(QStringLiteral("equipmentPicker"));
    equipmentPicker_->setCurrentId(equipmentId_);
    equipmentPicker_->load(repositories_, QStringLiteral("equipment"));
    // The id sent with the signal is ignored and the whole row is read from the picker, since the
    // autofill needs its columns. When the picker has no current row, selectEquipment gets
    // nullopt, which clears the selection.
    connect(equipmentPicker_, &DirectoryPicker::chosen, this, [this] {
        const DirectoryEntity* row = equipmentPicker_->currentRow();
        selectEquipment(row != nullptr ? std::optional<DirectoryEntity>(*row) : std::nullopt);
    });
    column->addWidget(equipmentPicker_);
    column->addWidget(directoryButtons(
        parent,
        [this] {
            // The new machine is offered with its owner's id, or the customer's when no owner is
            // set. With owner "o1" and customer "c1" the route gets "o1"; without an owner it gets
            // "c1"; with neither it gets no client.
            const std::optional<QString> client = hasText(ownerId_) ? ownerId_ : textOrNone(customerId_);
            return equipmentDirectoryRoute(documentId_, fromPreview_, std::nullopt, client);
        },
        [this]() -> std::optional<QString> {
            if (!hasText(equipmentId_)) {
                return std::nullopt;
            }
            return equipmentDirectoryRoute(documentId_, fromPreview_, equipmentId_, std::nullopt);
        },
        QStringLiteral("equipment")));
    buttons_.value(QStringLiteral("equipmentEdit"))->setVisible(hasText(equipmentId_));
}

// Brings the pickers and buttons in line with customerId_, ownerId_ and responsibleId_. Call it
// after changing one of them, or an edit, update or delete button stays visible for a record no
// longer selected. It loads no rows; that is reloadResponsibles.
void WorkOrderBlockEditScreen::refreshResponsibleSection() {
    const bool customer = hasText(customerId_);
    // Picker and hint use opposite conditions, so exactly one of them is set visible: people can
    // be picked once there is a customer to list them for.
    responsiblePicker_->setVisible(customer);
    selectClientHint_->setVisible(!customer);
    responsiblePicker_->setCurrentId(responsibleId_);
    buttons_.value(QStringLiteral("updateResponsible"))->setVisible(responsibleId_.has_value());
    buttons_.value(QStringLiteral("deleteResponsible"))->setVisible(responsibleId_.has_value());
    buttons_.value(QStringLiteral("customerEdit"))->setVisible(hasText(customerId_));
    buttons_.value(QStringLiteral("ownerEdit"))->setVisible(hasText(ownerId_));
}

// Lists the responsibles whose client_id is the current customer. Without a customer the list is
// emptied, so that people of the previous one cannot be picked. responsibleId_ is left alone; the
// caller resets it where needed.
void WorkOrderBlockEditScreen::reloadResponsibles() {
    if (hasText(customerId_)) {
        responsiblePicker_->loadForParent(repositories_, QStringLiteral("responsibles"),
                                          QStringLiteral("client_id"), *customerId_);
    } else {
        responsiblePicker_->setRows({});
    }
}

// Switches the customer, drops the old responsible, fills in or offers the new customer's contact
// details, then reloads the people. The write is left to the debounce.
void WorkOrderBlockEditScreen::changeCustomer(const std::optional<QString>& clientId) {
    // Choosing the same customer again must stop here; going on would drop the selected
    // responsible person.
    if (clientId == customerId_) {
        return;
    }
    customerId_ = clientId;
    // The chosen responsible belonged to the previous customer; what was typed for the person stays.
    responsibleId_.reset();
    const DirectoryEntity* client = customerPicker_->currentRow();
    // The picker's current row is used only if its id equals the new one. Otherwise the contact is
    // worked out from no client, so details of a different row cannot end up in the document.
    const CustomerContact contact = customerContactFor(
        client != nullptr && hasText(clientId) && client->id == *clientId ? std::optional<DirectoryEntity>(*client)
                                                                          : std::nullopt,
        texts_);
    // `fill` goes straight into the form, while `offer` is put to the user below and reaches the
    // form only as far as it is taken.
    for (const auto& [key, text] : contact.fill) {
        showText(key, text);
    }
    offerCustomerContact(contact.offer);
    reloadResponsibles();
    refreshResponsibleSection();
    scheduleSave();
}

void WorkOrderBlockEditScreen::offerCustomerContact(const QList<QPair<QString, QString>>& offer) {
    // The callback may run after the screen is gone, for example when the user has moved on with
    // the offer still open. The guarded pointer is then null and nothing is touched.
    QPointer<WorkOrderBlockEditScreen> self(this);
    // The tobrin:: qualifier is needed: inside the class the plain name finds this member, which
    // hides the free function of the same name.
    tobrin::offerCustomerContact(this, *l10n_, offer, [self](const QList<QPair<QString, QString>>& taken) {
        if (self == nullptr) {
            return;
        }
        for (const auto& [key, text] : taken) {
            self->showText(key, text);
        }
        // Written at once, not through the debounce that changeCustomer starts for the customer
        // itself.
        self->saveNow();
    });
}

void WorkOrderBlockEditScreen::changeOwner(const std::optional<QString>& clientId) {
    ownerId_ = clientId;
    // Needed for copyFromCustomer, where the new owner did not come from this picker and it would
    // go on showing the old one.
    ownerPicker_->setCurrentId(ownerId_);
    refreshResponsibleSection();
    scheduleSave();
}

void WorkOrderBlockEditScreen::copyFromCustomer() {
    // Without a customer this passes nullopt, so copying clears the owner instead of leaving it as
    // it was.
    changeOwner(textOrNone(customerId_));
}

// Selects a person and copies their directory row over the person fields, replacing what was typed
// there. There is no check for an unchanged id, so picking the same person again restores the
// directory's values. If the id is not among the loaded rows, the id is set but the fields keep
// their text.
void WorkOrderBlockEditScreen::applyResponsible(const QString& responsibleId) {
    responsibleId_ = responsibleId;
    for (const DirectoryEntity& row : responsiblePicker_->rows()) {
        if (row.id != responsibleId) {
            continue;
        }
        for (const PersonField& entry : kPersonFields) {
            showText(kResponsiblePrefix + QLatin1String(entry.suffix),
                     row.text(QLatin1String(entry.column)).value_or(QString()));
        }
    }
    refreshResponsibleSection();
    saveNow();
}

// Builds the directory row from the form's current texts, including edits not yet saved to the
// document. Both callers check for a customer first, so the empty client_id fallback does not come
// into play for them.
RowMap WorkOrderBlockEditScreen::responsibleValues() const {
    return personDirectoryRow(texts_, kResponsiblePrefix, QStringLiteral("client_id"),
                              customerId_.value_or(QString()));
}

// Saves the typed person to the directory under the current customer and selects the result. The
// directory is written before the document because the document needs the id that save returns.
void WorkOrderBlockEditScreen::addResponsible() {
    if (!hasText(customerId_)) {
        message(QStringLiteral("select_client_for_responsibles"));
        return;
    }
    if (texts_.value(QStringLiteral("responsible_person_name")).trimmed().isEmpty()) {
        message(QStringLiteral("fill_name_first"));
        return;
    }
    try {
        // If save throws, the assignment does not happen, so the earlier selection and the form
        // stay as they were.
        responsibleId_ =
            repositories_.directories().save(QStringLiteral("responsibles"), responsibleValues());
    } catch (...) {
        reportFailure(std::current_exception(), QStringLiteral("add_responsible"));
        return;
    }
    reloadResponsibles();
    refreshResponsibleSection();
    // The success message waits for the document write too. If that fails, the person is in the
    // directory already and stays there; saveNow reports the failure itself.
    if (saveNow()) {
        message(QStringLiteral("responsible_added"));
    }
}

// Writes the form's texts back to the selected directory row by passing its id, which
// addResponsible does not do. A missing selection or customer ends it silently.
void WorkOrderBlockEditScreen::updateResponsible() {
    if (!responsibleId_ || !hasText(customerId_)) {
        return;
    }
    if (texts_.value(QStringLiteral("responsible_person_name")).trimmed().isEmpty()) {
        message(QStringLiteral("fill_name_first"));
        return;
    }
    try {
        repositories_.directories().save(QStringLiteral("responsibles"), responsibleValues(), responsibleId_);
    } catch (...) {
        reportFailure(std::current_exception(), QStringLiteral("update_responsible"));
        return;
    }
    // The list is read again because a name may have changed. Button visibility needs no refresh,
    // since neither the customer nor the selected id changes here.
    reloadResponsibles();
    if (saveNow()) {
        message(QStringLiteral("responsible_updated"));
    }
}

// Removes the selected person from the directory after a confirmation, then clears the selection
// and the person fields and writes the document. Cancelling or a failed removal leaves the form
// untouched, which is why the clearing comes after the try block.
void WorkOrderBlockEditScreen::deleteResponsible() {
    if (!responsibleId_ || !hasText(customerId_)) {
        return;
    }
    const AppLocalizations& l10n = *l10n_;
    if (!Dialogs::confirm(this, l10n.text(QStringLiteral("delete_responsible")),
                          l10n.text(QStringLiteral("delete_responsible_confirm")),
                          l10n.text(QStringLiteral("delete")), l10n.text(QStringLiteral("cancel")), true)) {
        return;
    }
    try {
        repositories_.directories().remove(QStringLiteral("responsibles"), *responsibleId_);
    } catch (...) {
        reportFailure(std::current_exception(), QStringLiteral("delete_responsible"));
        return;
    }
    responsibleId_.reset();
    for (const PersonField& entry : kPersonFields) {
        showText(kResponsiblePrefix + QLatin1String(entry.suffix), QString());
    }
    reloadResponsibles();
    refreshResponsibleSection();
    if (saveNow()) {
        message(QStringLiteral("responsible_deleted"));
    }
}

// Sets the machine's id and, when a row is given, copies its values into the machine fields. With
// nullopt just the link is cleared: the texts filled in earlier stay in the form and are written
// with it.
void WorkOrderBlockEditScreen::selectEquipment(const std::optional<DirectoryEntity>& equipment) {
    equipmentId_ = equipment ? std::optional<QString>(equipment->id) : std::nullopt;
    if (equipment) {
        const RowMap machine = workOrderMachineFieldsFromEquipment(*equipment);
        for (const auto& [key, value] : machine) {
            // A null column is shown as empty text, so it clears whatever the previous machine had
            // left in that field.
            showText(key, value.isNull() ? QString() : value.toText());
        }
    }
    buttons_.value(QStringLiteral("equipmentEdit"))->setVisible(hasText(equipmentId_));
    saveNow();
}

}  // namespace tobrin
