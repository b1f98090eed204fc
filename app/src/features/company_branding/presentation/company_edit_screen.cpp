/*
 * Runs the editor of one company profile with its logo, primary employee and other employees. The
 * constructor shows an empty form, or reads an existing profile first. Actions pass a piece of
 * work to runAction(), which runs it off the UI thread on a CompanyEditOutcome, reads the stored
 * state back and hands the outcome to apply() on the UI thread. `busy_` admits one action at a
 * time, `shownTexts_` is the baseline for unsaved input and `goneElsewhere_` stops further saves.
 * Serial numbers discard overtaken background reads.
 */
#include "features/company_branding/presentation/company_edit_screen.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/contacts/contact_picker.h"
#include "core/json/json_text.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_colors.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_list_card.h"
#include "core/widgets/deleted_elsewhere_banner.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/leave_question.h"
#include "core/widgets/text_input_profile.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/company_branding/application/company_logo_sync_service.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/company_branding/data/logo_storage_service.h"
#include "features/company_branding/presentation/company_logo_preview.h"
#include "features/company_branding/presentation/company_sync_readiness.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/photo_picker_service.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "features/sync/application/local_data_revision.h"
#include "features/sync/application/sync_api_errors.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/application/sync_service.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/domain/company_matching.h"
#include "platform/background_task.h"
#include "platform/future_watch.h"
#include "platform/router/router.h"
#include "platform/widgets/flow_layout.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {
namespace {

const QString kListRoute = QStringLiteral("/settings/companies");
const QString kEmployees = QStringLiteral("employees");

// `key` names the widget and its entry in the map of texts, and for company fields also the member
// sent to the server. `label` is a localization key, and `lines` above 1 makes the field
// multi-line.
struct EditorField {
    const char* key;
    const char* label;
    int lines;
    const char* column = nullptr;  // the employee column behind a primary-employee field
};

// The order here is the order on screen. publishProfile() sends each entry, so a field added here
// reaches the server at once, but it also needs its own line in storeForm(), profileText() and
// showForm(), which name the fields one by one.
constexpr EditorField kCompanyFields[] = {
    {"name", "company_name", 1},
    {"inn", "registrationNumberShort", 1},
    {"address", "address", 2},
    {"phone", "phone", 1},
    {"email", "email", 1},
    {"website", "website", 1},
    {"brand_primary_color", "brand_primary_color", 1},
    {"brand_accent_color", "brand_accent_color", 1},
};

// Loading and storing walk this table and use `column` to find the value, so an entry without a
// column would not work here.
constexpr EditorField kEmployeeFields[] = {
    {"emp_full_name", "fullName", 1, "full_name"},
    {"emp_position", "position", 1, "position"},
    {"emp_phone", "phone", 1, "phone"},
    {"emp_email", "email", 1, "email"},
};

// No profile and a shape that was not recognised share one caption.
QString logoTypeKey(const std::optional<CompanyProfile>& profile) {
    switch (profile ? profile->logoType : CompanyLogoType::unknown) {
        case CompanyLogoType::square:
            return QStringLiteral("square_logo");
        case CompanyLogoType::horizontal:
            return QStringLiteral("horizontal_logo");
        case CompanyLogoType::vertical:
            return QStringLiteral("vertical_logo");
        case CompanyLogoType::unknown:
            break;
    }
    return QStringLiteral("unknown_logo_type");
}

// Looks at the optimized path alone: a profile with just an original path counts as having no
// logo.
bool hasLogo(const std::optional<CompanyProfile>& profile) {
    return profile && profile->logoOptimizedPath && !profile->logoOptimizedPath->isEmpty();
}

// The message of a failed action: the logo failures by the key their text carries, anything else as a
// save error.
QString failureKey(const std::exception_ptr& error) {
    const QString text = errorText(error);
    for (const char* key :
         {"unsupported_logo_format", "logo_file_not_found", "logo_damaged", "logo_too_large"}) {
        // The key may stand anywhere in the text, and the first one in the list that is found
        // wins.
        if (text.contains(QLatin1String(key))) {
            return QString::fromLatin1(key);
        }
    }
    return QStringLiteral("saveError");
}

// Whether saves of the profile `companyId` go to the server as well: a configured sync of an
// administrator, and the profile is the one marked active before the save (the one matched to the server
// organisation). A new profile, another one, or one made active by this very save stays on this device:
// the readiness check that follows a change of the active profile matches its organisation first. A
// failure to tell counts as no.
bool publishesFor(const AppRepositories& repositories, const std::optional<QString>& companyId) {
    if (!companyId) {
        return false;
    }
    try {
        if (!repositories.syncService().isConfigured() || !repositories.syncConfigStore().isAdmin()) {
            return false;
        }
        const std::optional<CompanyProfile> chosen = repositories.companies().chosen();
        return chosen && chosen->id == *companyId;
    } catch (const std::exception& error) {
        qWarning().noquote() << "Could not read the sync settings:" << error.what();
        return false;
    }
}

// Stores the form: the profile (with a new logo when given) and the primary employee when a full name is
// typed. The ids land in the outcome as soon as they exist.
void storeForm(const AppRepositories& repositories, const QHash<QString, QString>& texts,
               CompanyEditOutcome& outcome, bool makeActive, const StoredLogo* logo,
               std::optional<CompanyLogoType> loadedType) {
    CompanyProfileDraft draft;
    // None for a company that is not stored yet; save() then returns the id it was given.
    draft.id = outcome.companyId;
    draft.name = texts.value(QStringLiteral("name"));
    draft.inn = texts.value(QStringLiteral("inn"));
    draft.address = texts.value(QStringLiteral("address"));
    draft.phone = texts.value(QStringLiteral("phone"));
    draft.email = texts.value(QStringLiteral("email"));
    draft.website = texts.value(QStringLiteral("website"));
    draft.brandPrimaryColor = texts.value(QStringLiteral("brand_primary_color"));
    draft.brandAccentColor = texts.value(QStringLiteral("brand_accent_color"));
    draft.makeActive = makeActive;
    if (logo != nullptr) {
        draft.logoOriginalPath = logo->originalPath;
        draft.logoOptimizedPath = logo->optimizedPath;
        draft.logoType = logo->analysis.type;
    } else {
        // The draft always carries a shape, so a save of the texts alone hands back the loaded
        // one. Otherwise it would pass `unknown` for a logo whose shape is known.
        draft.logoType = loadedType.value_or(CompanyLogoType::unknown);
    }
    try {
        // Kept at once, so the id is not lost when storing the employee fails further down.
        outcome.companyId = repositories.companies().save(draft);
    } catch (const GoneError&) {
        // Set before the exception travels on, because runAction() looks at this flag ahead of the
        // failure and closes the editor for changes where it would otherwise show a save error.
        outcome.companyGone = true;
        throw;
    }

    if (texts.value(QStringLiteral("emp_full_name")).trimmed().isEmpty()) {
        return;  // an emptied name leaves the stored primary employee as it is
    }
    RowMap row;
    row.set(QStringLiteral("company_id"), *outcome.companyId);
    for (const EditorField& field : kEmployeeFields) {
        row.set(QString::fromLatin1(field.column), texts.value(QString::fromLatin1(field.key)).trimmed());
    }
    row.set(QStringLiteral("is_primary"), QStringLiteral("1"));
    // The returned id goes back into the outcome, so the next save passes it along and refers to
    // the same employee.
    outcome.primaryEmployeeId = repositories.directories().save(kEmployees, row, outcome.primaryEmployeeId);
}

// Sends the profile's eight texts when `publishes`; false when that failed.
bool publishProfile(const AppRepositories& repositories, const QHash<QString, QString>& texts,
                    bool publishes) {
    // Nothing to send counts as success, so a profile that stays on this device raises no message.
    if (!publishes) {
        return true;
    }
    // A failure becomes a return value because the profile is already stored here. An exception
    // would make the whole action look failed.
    try {
        Json body = Json::object();
        for (const EditorField& field : kCompanyFields) {
            // Empty texts are sent as well, so a field the user has cleared is part of the
            // message.
            body[field.key] = texts.value(QString::fromLatin1(field.key)).trimmed().toStdString();
        }
        repositories.syncService().api().updateCompanyProfile(body);
        return true;
    } catch (const std::exception& error) {
        qWarning().noquote() << "The company profile was not sent:" << error.what();
        return false;
    }
}

// What the editor reads when it opens an existing profile.
struct CompanyEditLoad {
    std::optional<CompanyProfile> profile;  // none: no live profile has the id
    std::optional<DirectoryEntity> primary;
    QList<DirectoryEntity> employees;  // the others
    std::optional<QString> innNotSent;
};

// The stored INN note; none when it cannot be read (the form opens all the same).
std::optional<QString> storedInnNote(const AppRepositories& repositories) {
    try {
        return repositories.syncConfigStore().innNotSent();
    } catch (const std::exception& error) {
        qWarning().noquote() << "The INN note could not be read:" << error.what();
        return std::nullopt;
    }
}

// The profile and the employees as stored now.
void readBack(const AppRepositories& repositories, CompanyEditOutcome& outcome) {
    // Without an id the company was never stored, and there is nothing to read.
    if (!outcome.companyId) {
        return;
    }
    // A missing profile leaves `outcome.profile` as the caller set it. runAction() starts from the
    // current profile and so keeps it, while followChangesFromElsewhere() starts from none and
    // takes an empty result as a deletion. Resetting it here would break the first, filling it in
    // beforehand the second.
    if (std::optional<CompanyProfile> profile = repositories.companies().byId(*outcome.companyId)) {
        outcome.profile = std::move(profile);
    }
    outcome.employees.clear();
    for (const DirectoryEntity& row : repositories.directories().listForParent(
             kEmployees, QStringLiteral("company_id"), *outcome.companyId)) {
        // The primary employee has its own fields in the form and would otherwise appear twice.
        // When there is no primary id, the comparison is true for each row and none is left out.
        if (row.id != outcome.primaryEmployeeId) {
            outcome.employees.append(row);
        }
    }
}

}  // namespace

// Finds the caption for a database column. An older name is first mapped to the field that writes
// it: `registration_number` becomes `inn` and gets the label `registrationNumberShort`. Columns
// starting with `logo_` share one caption, and an unknown column gives an empty text.
QString CompanyEditScreen::columnLabel(const AppLocalizations& l10n, const QString& column) {
    // Columns the editor writes from one of its fields.
    static const QHash<QString, QString> writtenFrom = {
        {QStringLiteral("registration_number"), QStringLiteral("inn")},
        {QStringLiteral("primary_color"), QStringLiteral("brand_primary_color")},
        {QStringLiteral("secondary_color"), QStringLiteral("brand_accent_color")},
    };
    const QString key = writtenFrom.value(column, column);
    for (const EditorField& field : kCompanyFields) {
        if (key == QLatin1String(field.key)) {
            return l10n.text(QString::fromLatin1(field.label));
        }
    }
    if (column.startsWith(QLatin1String("logo_"))) {
        return l10n.text(QStringLiteral("logo"));
    }
    return QString();
}

const QStringList& CompanyEditScreen::companyFieldKeys() {
    // Built on the first call and shared by reference afterwards, so callers may keep the
    // reference.
    static const QStringList keys = [] {
        QStringList list;
        for (const EditorField& field : kCompanyFields) {
            list << QString::fromLatin1(field.key);
        }
        return list;
    }();
    return keys;
}

const QStringList& CompanyEditScreen::employeeFieldKeys() {
    static const QStringList keys = [] {
        QStringList list;
        for (const EditorField& field : kEmployeeFields) {
            list << QString::fromLatin1(field.key);
        }
        return list;
    }();
    return keys;
}

// Without an id the form appears at once; with one, the loading frame stays until the background
// read ends. An empty id is treated as none, so the rest of the class has one case to test.
CompanyEditScreen::CompanyEditScreen(AppRepositories& repositories, std::optional<QString> companyId,
                                     QWidget* parent, bool asOrganisation)
    : QWidget(parent),
      repositories_(repositories),
      l10n_(AppLocalizations::of(parent)),
      companyId_(companyId && !companyId->isEmpty() ? companyId : std::nullopt) {
    // Setting up an organisation applies to a new company alone, so a given id switches it off.
    // This reads `companyId_`, which the initialiser list has already cleared of an empty id.
    asOrganisation_ = asOrganisation && !companyId_;
    setObjectName(QStringLiteral("companyEditScreen"));
    appBar_ = new TobrinAppBar(l10n_->text(QStringLiteral("myCompany")), kListRoute, {}, true, true, this);
    // Back asks before the typed input is dropped; Save stores it and goes back to the list.
    askBeforeLeavingWithInput(appBar_, [this] { return hasUnsavedInput(); }, [this] { save(); });
    layout_ = startLoadingFrame(this, appBar_);
    // Rows written here from elsewhere (a pull, a peer exchange) reach the open profile.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this,
            [this] { followChangesFromElsewhere(); });
    if (!companyId_) {
        showForm();
        return;
    }
    // The job gets the repositories and a copy of the id, not `this`, since the screen may be
    // closed while it runs.
    const AppRepositories* repos = &repositories_;
    const QString id = *companyId_;
    BackgroundTask::run<CompanyEditLoad>(
        this,
        [repos, id] {
            CompanyEditLoad loaded;
            loaded.profile = repos->companies().byId(id);
            // Returns before the employees are read; the empty profile leads to the not-found
            // view.
            if (!loaded.profile) {
                return loaded;
            }
            loaded.primary = repos->directories().primaryEmployee(id);
            // readBack() works on an outcome, so a temporary one carries the ids in and the
            // employees out. The primary id has to be set first, or that employee would be listed
            // among the others.
            CompanyEditOutcome rest;
            rest.companyId = id;
            rest.primaryEmployeeId =
                loaded.primary ? std::optional<QString>(loaded.primary->id) : std::nullopt;
            readBack(*repos, rest);
            loaded.employees = rest.employees;
            loaded.innNotSent = storedInnNote(*repos);
            return loaded;
        },
        [this](CompanyEditLoad loaded) {
            if (!loaded.profile) {
                // `loaded_` stays false on this path, so runAction() and
                // followChangesFromElsewhere() do nothing behind the not-found view.
                notFound_ = true;
                if (QLayoutItem* item = layout_->takeAt(1)) {
                    delete item->widget();
                    delete item;
                }
                layout_->addWidget(
                    notFoundView(*l10n_, QStringLiteral("company_not_found"), kListRoute, this), 1);
                return;
            }
            // The members come first because showForm() fills the company fields, logo, employee
            // cards and note from them. The primary employee is not kept as a member, so its texts
            // are set after the fields exist.
            profile_ = loaded.profile;
            primaryEmployeeId_ = loaded.primary ? std::optional<QString>(loaded.primary->id) : std::nullopt;
            employees_ = loaded.employees;
            innNotSent_ = loaded.innNotSent;
            showForm();
            for (const EditorField& field : kEmployeeFields) {
                const auto value =
                    loaded.primary ? loaded.primary->text(QString::fromLatin1(field.column)) : std::nullopt;
                fields_.value(QString::fromLatin1(field.key))->setText(value.value_or(QString()));
            }
            // showForm() took its baseline while the employee fields were still empty. Without
            // this second one, a freshly opened profile with a primary employee would count as
            // having unsaved input.
            shownTexts_ = trimmedTexts();
        },
        [this](std::exception_ptr error) {
            // The form keeps its indicator; the failure is in the log.
            logFailure(repositories_, error, QStringLiteral("load"), QStringLiteral("company_edit"));
        });
}

namespace {

// The stored text of a profile field, as the form shows it.
QString profileText(const std::optional<CompanyProfile>& profile, const QString& key) {
    if (!profile) {
        return {};
    }
    if (key == u"name") {
        return profile->name.trimmed();
    }
    // The fallback stands in for a missing value, not for an empty one: a colour stored as an
    // empty text stays empty, as it does in showForm().
    const auto text = [](const std::optional<QString>& value, const char* fallback = "") {
        return value.value_or(QString::fromLatin1(fallback)).trimmed();
    };
    if (key == u"inn") {
        return text(profile->inn);
    }
    if (key == u"address") {
        return text(profile->address);
    }
    if (key == u"phone") {
        return text(profile->phone);
    }
    if (key == u"email") {
        return text(profile->email);
    }
    if (key == u"website") {
        return text(profile->website);
    }
    if (key == u"brand_primary_color") {
        return text(profile->brandPrimaryColor, CompanyProfileRepository::kDefaultPrimaryColor);
    }
    if (key == u"brand_accent_color") {
        return text(profile->brandAccentColor, CompanyProfileRepository::kDefaultAccentColor);
    }
    return {};
}

}  // namespace

// Reads the stored profile again and merges it into the open form field by field, so that a change
// made elsewhere does not cost the user what is typed here.
void CompanyEditScreen::followChangesFromElsewhere() {
    // There is nothing to follow before the form is built, for a company not stored yet, or once
    // the profile is gone.
    if (!loaded_ || !companyId_ || goneElsewhere_) {
        return;
    }
    // Several changes can arrive in quick succession. With reads 2 and 3 under way, the answer of
    // 2 finds the counter at 3 and is dropped.
    const int serial = ++followSerial_;
    const AppRepositories* repos = &repositories_;
    const QString id = *companyId_;
    const std::optional<QString> primary = primaryEmployeeId_;
    BackgroundTask::run<CompanyEditOutcome>(
        this,
        [repos, id, primary] {
            CompanyEditOutcome fresh;
            fresh.companyId = id;
            // Passed along so that readBack() keeps this employee out of the list of the others.
            fresh.primaryEmployeeId = primary;
            readBack(*repos, fresh);
            return fresh;
        },
        [this, serial](CompanyEditOutcome fresh) {
            if (serial != followSerial_ || busy_ || goneElsewhere_) {
                return;  // an action running reads the profile back itself
            }
            if (!fresh.profile) {
                markGone();
                return;
            }
            ElsewhereChanges changes;
            for (const QString& key : companyFieldKeys()) {
                FormTextField* field = fields_.value(key);
                if (field == nullptr) {
                    continue;
                }
                const QString was = profileText(profile_, key);
                const QString now = profileText(fresh.profile, key);
                const QString shown = field->text().trimmed();
                // A field is touched when its stored text has changed and the merge yields
                // something other than what is shown. If the merge returns the shown text, the
                // field is left alone.
                if (was != now && changes.take(was, now, shown) != shown) {
                    field->setText(now);
                    shownTexts_.insert(key, now.trimmed());  // taken, not typed
                }
            }
            // Comes after the loop, because apply() replaces `profile_`, the source of `was`. Done
            // earlier, `was` would equal `now` and no field would be updated.
            apply(fresh);
            if (changes.changed()) {
                notice_ = announceElsewhere(this, changes.noticeKey());
            }
        },
        [](std::exception_ptr error) {
            qWarning().noquote() << "Company editor could not read its profile again:" << errorText(error);
        });
}

// Closes the editor for changes but leaves it open. From here on hasUnsavedInput() is false, so
// leaving the page no longer offers a save that could not succeed.
void CompanyEditScreen::markGone() {
    // The typed text stays on screen to be copied; nothing is saved any more.
    goneElsewhere_ = true;
    setControlsEnabled(false);
    refreshInnNote();
    // Kept because runAction() shows it again when an action is still requested, for example by a
    // picture chosen in a picker that was already open.
    notice_ = announceGoneElsewhere(this, QStringLiteral("editorEntryDeletedElsewhere"));
}

// Builds the form from the members set so far. `fields_` is empty until this has run, so nothing
// may look up a field earlier.
void CompanyEditScreen::showForm() {
    // Item 1 is the body below the app bar, here the loading view. The INN note is later inserted
    // at the same index, but it requires `loaded_`, which is set further down, so it cannot be
    // taken by mistake here.
    if (QLayoutItem* item = layout_->takeAt(1)) {
        delete item->widget();
        delete item;
    }
    const AppLocalizations& l10n = *l10n_;
    const AppTheme& theme = AppTheme::of(this);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("companyForm"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(16, 16, 16, 24);
    auto* form = new QWidget(content);
    form->setMaximumWidth(760);
    centre->addWidget(form, 1);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    if (asOrganisation_) {
        organisationIntro_ = new QLabel(l10n.text(QStringLiteral("company_as_organisation_intro")), form);
        organisationIntro_->setObjectName(QStringLiteral("organisationIntro"));
        organisationIntro_->setProperty("textStyle", QStringLiteral("bodyMedium"));
        organisationIntro_->setWordWrap(true);
        column->addWidget(organisationIntro_);
    }

    logoBox_ = new QWidget(form);
    auto* logoColumn = new QVBoxLayout(logoBox_);
    logoColumn->setContentsMargins(0, 0, 0, 4);
    logoColumn->setSpacing(8);
    logo_ = new CompanyLogoPreview(96, logoBox_);
    logoColumn->addWidget(logo_, 0, Qt::AlignHCenter);
    logoType_ = new QLabel(logoBox_);
    logoType_->setObjectName(QStringLiteral("logoType"));
    logoType_->setProperty("textStyle", QStringLiteral("labelLarge"));
    logoType_->setAlignment(Qt::AlignCenter);
    logoColumn->addWidget(logoType_);
    column->addWidget(logoBox_);

    const auto heading = [&](const QString& key) {
        auto* label = new QLabel(l10n.text(key), form);
        label->setProperty("textStyle", QStringLiteral("titleMedium"));
        label->setWordWrap(true);
        return label;
    };
    const auto smallText = [&](const QString& key, QWidget* parent) {
        auto* label = new QLabel(l10n.text(key), parent);
        label->setProperty("textStyle", QStringLiteral("bodySmall"));
        label->setProperty("variantText", true);
        label->setWordWrap(true);
        return label;
    };
    const auto divider = [&] {
        auto* line = new QFrame(form);
        line->setProperty("divider", true);
        return line;
    };

    for (const EditorField& entry : kCompanyFields) {
        const QString key = QString::fromLatin1(entry.key);
        auto* field = new FormTextField(l10n.text(QString::fromLatin1(entry.label)), entry.lines, form);
        field->setObjectName(key);
        TobrinTextInputConfig config = TobrinTextInputConfig::forProfile(
            tobrinProfileForField(key, entry.lines, QStringLiteral("companies")), entry.lines > 1,
            entry.lines > 1 ? TextInputAction::done : TextInputAction::next);
        // Company fields use the settings of their input profile without its formatters; the
        // employee fields below keep theirs.
        config.formatters.clear();
        field->applyConfig(config);
        fields_.insert(key, field);
        column->addWidget(field);
    }
    const std::optional<CompanyProfile>& p = profile_;
    // The stored texts are set untrimmed, while the check for unsaved input compares trimmed ones.
    // Spaces around a stored text therefore do not count as typing.
    fields_.value("name")->setText(p ? p->name : QString());
    fields_.value("inn")->setText(p ? p->inn.value_or(QString()) : QString());
    fields_.value("address")->setText(p ? p->address.value_or(QString()) : QString());
    fields_.value("phone")->setText(p ? p->phone.value_or(QString()) : QString());
    fields_.value("email")->setText(p ? p->email.value_or(QString()) : QString());
    fields_.value("website")->setText(p ? p->website.value_or(QString()) : QString());
    const QString primary = QString::fromLatin1(CompanyProfileRepository::kDefaultPrimaryColor);
    const QString accent = QString::fromLatin1(CompanyProfileRepository::kDefaultAccentColor);
    // A new company starts with the default colours. They are part of the baseline taken below, so
    // an untouched new form has no unsaved input.
    fields_.value("brand_primary_color")->setText(p ? p->brandPrimaryColor.value_or(primary) : primary);
    fields_.value("brand_accent_color")->setText(p ? p->brandAccentColor.value_or(accent) : accent);

    column->addWidget(divider());
    column->addWidget(heading(QStringLiteral("primary_employee_section")));
    column->addWidget(smallText(QStringLiteral("primary_employee_hint"), form));
    for (const EditorField& entry : kEmployeeFields) {
        const QString key = QString::fromLatin1(entry.key);
        auto* field = new FormTextField(l10n.text(QString::fromLatin1(entry.label)), 1, form);
        field->setObjectName(key);
        const bool phone = key == u"emp_phone";
        field->applyConfig(TobrinTextInputConfig::forProfile(
            phone ? TobrinTextInputProfile::phone : tobrinProfileForField(key, 1, kEmployees), false,
            TextInputAction::next));
        if (phone) {
            contacts_ = new QToolButton(field);
            contacts_->setObjectName(QStringLiteral("contactsButton"));
            contacts_->setIcon(
                appIconAsIcon(AppIcon::contacts, QColor::fromRgba(theme.scheme().onSurfaceVariant)));
            contacts_->setToolTip(l10n.text(QStringLiteral("pick_from_contacts")));
            connect(contacts_, &QToolButton::clicked, this, [this] { pickPhone(); });
            field->setTrailingWidget(contacts_);
        }
        fields_.insert(key, field);
        column->addWidget(field);
    }

    column->addWidget(divider());
    column->addWidget(heading(QStringLiteral("company_employees")));
    // This box and the one for the buttons start empty. refreshEmployees() and refreshButtons()
    // fill them and can later replace their contents without touching the fields around them.
    employeesBox_ = new QWidget(form);
    column->addWidget(employeesBox_);

    column->addWidget(divider());
    buttonsBox_ = new QWidget(form);
    column->addWidget(buttonsBox_);

    save_ = new SpinnerButton(l10n.text(QStringLiteral("save")), form);
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setIcon(appIconAsIcon(AppIcon::check, QColor::fromRgba(theme.scheme().onPrimary), 20));
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    column->addSpacing(4);
    column->addWidget(save_);
    column->addStretch(1);

    scroll->setWidget(content);
    layout_->addWidget(scroll, 1);
    // Set before the refresh calls, because refreshInnNote() shows nothing in a form that is not
    // loaded. The baseline on the next line needs the company texts to be in place already.
    loaded_ = true;
    shownTexts_ = trimmedTexts();
    refreshLogo();
    refreshEmployees();
    refreshButtons();
    refreshInnNote();
}

// Shows the note while it speaks of the INN the active profile has now. Once a different INN is
// saved, the stored note no longer matches and disappears. Repeated calls are harmless: an
// existing note merely gets its text again.
void CompanyEditScreen::refreshInnNote() {
    const QString inn = profile_ ? profile_->inn.value_or(QString()).trimmed() : QString();
    const bool shown = loaded_ && !goneElsewhere_ && profile_ && profile_->isActive && !inn.isEmpty() &&
                       innNotSent_ && innNotSent_->trimmed() == inn;
    if (!shown) {
        if (innNote_ != nullptr) {
            // The note's own button may have led here, so it must not be deleted on the spot. It
            // is hidden at once because the deletion waits for the event loop, and the pointers
            // are cleared so that the next call builds a new note.
            innNote_->hide();
            innNote_->deleteLater();
            innNote_ = nullptr;
            innNoteText_ = nullptr;
            innNoteDismiss_ = nullptr;
        }
        return;
    }
    const QString text = innNotSentText(*l10n_, inn);
    if (innNote_ != nullptr) {
        innNoteText_->setText(text);
        return;
    }
    innNote_ = new QFrame(this);
    innNote_->setObjectName(QStringLiteral("innNotSentNote"));
    // Called after the object name is set, since the style sheet selects the frame by that name.
    styleInnNote();
    auto* row = new QHBoxLayout(innNote_);
    row->setContentsMargins(16, 10, 8, 10);
    row->setSpacing(8);
    innNoteText_ = new QLabel(text, innNote_);
    innNoteText_->setObjectName(QStringLiteral("innNotSentText"));
    innNoteText_->setWordWrap(true);
    innNoteText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(innNoteText_, 1);
    innNoteDismiss_ = new QPushButton(l10n_->text(QStringLiteral("hide_note")), innNote_);
    innNoteDismiss_->setObjectName(QStringLiteral("innNotSentDismiss"));
    innNoteDismiss_->setProperty("variant", QStringLiteral("text"));
    connect(innNoteDismiss_, &QPushButton::clicked, this, [this] { dismissInnNote(); });
    row->addWidget(innNoteDismiss_, 0, Qt::AlignVCenter);
    // Under the app bar, outside the scrolling form: in view wherever the form is scrolled.
    layout_->insertWidget(layout_->indexOf(appBar_) + 1, innNote_);
}

void CompanyEditScreen::styleInnNote() {
    if (innNote_ == nullptr) {
        return;
    }
    const ColorScheme& scheme = AppTheme::of(this).scheme();
    const QString sheet = QStringLiteral("QFrame#innNotSentNote { background: %1; } "
                                         "QFrame#innNotSentNote QLabel { color: %2; }")
                              .arg(cssColor(scheme.tertiaryContainer), cssColor(scheme.onTertiaryContainer));
    // Setting a sheet makes Qt style the note again, so an unchanged one is skipped when palette
    // and style events follow each other.
    if (innNote_->styleSheet() != sheet) {
        innNote_->setStyleSheet(sheet);
    }
}

// Such events can arrive before the form or the note exists; styleInnNote() then returns at once.
void CompanyEditScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        styleInnNote();
    }
}

// Reads the note again after a readiness check, which may have left a new one. The serial is
// raised by dismissInnNote() as well, so a read begun before the dismissal is dropped.
void CompanyEditScreen::readInnNote() {
    const int serial = ++innNoteSerial_;
    const AppRepositories* repos = &repositories_;
    BackgroundTask::run<std::optional<QString>>(
        this, [repos] { return storedInnNote(*repos); },
        [this, serial](std::optional<QString> note) {
            if (serial == innNoteSerial_) {
                innNotSent_ = note;
                refreshInnNote();
            }
        },
        [](std::exception_ptr) {});
}

// Hides the note at once and clears the stored one in the background. If clearing fails, that is
// logged, and the note can appear again when the profile is next opened.
void CompanyEditScreen::dismissInnNote() {
    if (!innNotSent_) {
        return;
    }
    // Copied before the member is reset, because the job compares the stored note with it.
    const QString dismissed = *innNotSent_;
    ++innNoteSerial_;  // a read still running does not bring it back
    innNotSent_.reset();
    refreshInnNote();
    const AppRepositories* repos = &repositories_;
    BackgroundTask::run(
        this,
        [repos, dismissed] {
            // Only the note that was shown: one stored meanwhile for another number stays.
            if (repos->syncConfigStore().innNotSent() == dismissed) {
                repos->syncConfigStore().setInnNotSent(std::nullopt);
            }
        },
        [] {},
        [](std::exception_ptr error) {
            qWarning().noquote() << "The dismissal of the INN note was not stored:" << errorText(error);
        });
}

void CompanyEditScreen::refreshLogo() {
    logo_->setProfile(profile_);
    logoType_->setText(l10n_->text(logoTypeKey(profile_)));
    // The label with the recommended sizes is made anew on each call, so the old one goes first;
    // otherwise labels would pile up in the box.
    if (recommended_ != nullptr) {
        recommended_->deleteLater();
        recommended_ = nullptr;
    }
    if (!hasLogo(profile_)) {
        recommended_ = new QLabel(l10n_->text(QStringLiteral("recommended_logo_sizes")), logoBox_);
        recommended_->setObjectName(QStringLiteral("recommendedLogoSizes"));
        recommended_->setProperty("textStyle", QStringLiteral("bodySmall"));
        recommended_->setProperty("variantText", true);
        recommended_->setAlignment(Qt::AlignCenter);
        recommended_->setWordWrap(true);
        logoBox_->layout()->addWidget(recommended_);
    }
}

void CompanyEditScreen::refreshEmployees() {
    // A widget takes a new layout only when it has none, so the old one is deleted first. That
    // leaves the child widgets in place, and the loop removes them.
    delete employeesBox_->layout();
    for (QWidget* child : employeesBox_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Hidden now because deleteLater() waits for the event loop; until then the old cards
        // would show through the new ones.
        child->hide();
        child->deleteLater();
    }
    // These pointers lead to widgets about to be deleted, and setControlsEnabled() would otherwise
    // still reach them.
    employeeCards_.clear();
    saveFirst_ = nullptr;
    addEmployee_ = nullptr;
    auto* column = new QVBoxLayout(employeesBox_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const AppLocalizations& l10n = *l10n_;
    // An employee is stored under a company id, so a company without one offers a hint in place of
    // the list. The early return leaves `addEmployee_` null, which setControlsEnabled() allows
    // for.
    if (!companyId_) {
        saveFirst_ = new QLabel(l10n.text(QStringLiteral("save_company_first")), employeesBox_);
        saveFirst_->setObjectName(QStringLiteral("saveCompanyFirst"));
        saveFirst_->setProperty("textStyle", QStringLiteral("bodySmall"));
        saveFirst_->setProperty("variantText", true);
        saveFirst_->setWordWrap(true);
        column->addWidget(saveFirst_);
        return;
    }
    const AppTheme& theme = AppTheme::of(this);
    const AppColors colors = AppColors::of(this);
    QPointer<CompanyEditScreen> self(this);
    for (const DirectoryEntity& employee : employees_) {
        const QString position = employee.text(QStringLiteral("position")).value_or(QString()).trimmed();
        auto* edit = new AppIconView(AppIcon::edit, 20, employeesBox_);
        edit->setGlyphColor(theme.scheme().onSurfaceVariant);
        // The id is copied for the callback, since `employees_` is replaced by apply() while the
        // card may still exist.
        const QString id = employee.id;
        auto* card = new AppListCard(
            colors.slate, AppIcon::person, employee.title,
            position.isEmpty() ? std::nullopt : std::optional<QString>(position), edit,
            [self, id] {
                if (self && !self->busy_) {
                    self->openEmployee(id);
                }
            },
            {}, employeesBox_);
        card->setObjectName(QStringLiteral("employeeCard"));
        // A new card takes the current state itself, because setControlsEnabled() reached only the
        // cards that existed when it was called.
        card->setEnabled(!busy_);
        column->addWidget(card);
        employeeCards_.append(card);
    }
    addEmployee_ =
        new QPushButton(appIconAsIcon(AppIcon::personAdd, QColor::fromRgba(theme.scheme().onSurface), 20),
                        l10n.text(QStringLiteral("add_company_employee")), employeesBox_);
    addEmployee_->setObjectName(QStringLiteral("addEmployeeButton"));
    addEmployee_->setProperty("variant", QStringLiteral("outlined"));
    addEmployee_->setEnabled(!busy_);
    connect(addEmployee_, &QPushButton::clicked, this, [this] { openEmployee(std::nullopt); });
    column->addWidget(addEmployee_, 0, Qt::AlignLeft);
}

// Builds the row from scratch, since the presence of a logo decides both the caption of the first
// button and whether there is a delete button.
void CompanyEditScreen::refreshButtons() {
    delete buttonsBox_->layout();
    for (QWidget* child : buttonsBox_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
    auto* row = new FlowLayout(buttonsBox_, 8, 8);
    row->setContentsMargins(0, 0, 0, 0);
    const AppLocalizations& l10n = *l10n_;
    const QColor iconColor = QColor::fromRgba(AppTheme::of(this).scheme().onSurface);
    const bool logo = hasLogo(profile_);
    logoButton_ = new SpinnerButton(
        l10n.text(logo ? QStringLiteral("replace_logo") : QStringLiteral("upload_logo")), buttonsBox_);
    logoButton_->setObjectName(QStringLiteral("logoButton"));
    logoButton_->setIcon(appIconAsIcon(AppIcon::image, iconColor, 20));
    connect(logoButton_, &QPushButton::clicked, this, [this] { pickLogo(); });
    row->addWidget(logoButton_);
    // Stays null without a logo, so the pointer to a button removed above is not used again; the
    // loop below and setControlsEnabled() skip null.
    deleteLogo_ = nullptr;
    if (logo) {
        deleteLogo_ = new SpinnerButton(l10n.text(QStringLiteral("delete_logo")), buttonsBox_);
        deleteLogo_->setObjectName(QStringLiteral("deleteLogoButton"));
        deleteLogo_->setIcon(appIconAsIcon(AppIcon::deleteOutline, iconColor, 20));
        connect(deleteLogo_, &QPushButton::clicked, this, [this] { deleteLogo(); });
        row->addWidget(deleteLogo_);
    }
    makeActive_ = new SpinnerButton(l10n.text(QStringLiteral("make_active")), buttonsBox_);
    makeActive_->setObjectName(QStringLiteral("makeActiveButton"));
    makeActive_->setIcon(appIconAsIcon(AppIcon::checkCircle, iconColor, 20));
    connect(makeActive_, &QPushButton::clicked, this, [this] { makeActive(); });
    row->addWidget(makeActive_);
    for (SpinnerButton* button : {logoButton_, deleteLogo_, makeActive_}) {
        if (button != nullptr) {
            button->setProperty("variant", QStringLiteral("outlined"));
            button->setEnabled(!busy_);
        }
    }
}

// Switches the buttons and employee cards. The text fields are left out, so typed text can still
// be selected and copied after the profile is gone.
void CompanyEditScreen::setControlsEnabled(bool enabled) {
    for (QPushButton* button :
         {static_cast<QPushButton*>(logoButton_), static_cast<QPushButton*>(deleteLogo_),
          static_cast<QPushButton*>(makeActive_), static_cast<QPushButton*>(save_), addEmployee_}) {
        if (button != nullptr) {
            button->setEnabled(enabled);
        }
    }
    for (AppListCard* card : employeeCards_) {
        card->setEnabled(enabled);
    }
}

// Takes a copy of the field contents. Qt widgets may be used on the UI thread alone, so an action
// collects the texts here before its work starts in the background.
QHash<QString, QString> CompanyEditScreen::texts() const {
    QHash<QString, QString> values;
    for (auto it = fields_.begin(); it != fields_.end(); ++it) {
        values.insert(it.key(), it.value()->text());
    }
    return values;
}

// Makes the comparison with the baseline blind to spaces at either end: `Nord ` equals `Nord`.
QHash<QString, QString> CompanyEditScreen::trimmedTexts() const {
    QHash<QString, QString> values = texts();
    for (auto it = values.begin(); it != values.end(); ++it) {
        *it = it->trimmed();
    }
    return values;
}

// False before the form is built, during an action and after a deletion elsewhere, so leaving asks
// nothing then. Whole maps are compared, so a change in an employee field counts like one in a
// company field.
bool CompanyEditScreen::hasUnsavedInput() const {
    return loaded_ && !busy_ && !goneElsewhere_ && trimmedTexts() != shownTexts_;
}

QString CompanyEditScreen::innNotSentText(const AppLocalizations& l10n, const QString& inn) {
    return l10n.text(QStringLiteral("company_inn_not_sent")).replace(QStringLiteral("{inn}"), inn);
}

// Warns about a malformed INN without stopping the action; an empty one is accepted silently. The
// actions that store the form call it before their work starts, while the message can still be
// shown next to the field contents.
void CompanyEditScreen::warnAboutInn() {
    const QString inn = fields_.value(QStringLiteral("inn"))->text().trimmed();
    if (!inn.isEmpty() && !isValidInn(inn)) {
        // The save goes on.
        showSnack(this, QStringLiteral("company_inn_looks_mistyped"));
    }
}

// Builds the store-and-send step shared by Save, Make active and opening an employee. What the
// work needs is captured by value, since it runs off the UI thread and must not touch the widgets
// or members.
CompanyEditScreen::Work CompanyEditScreen::saveWork(bool makeActive) {
    const AppRepositories* repos = &repositories_;
    const QHash<QString, QString> values = texts();
    const std::optional<CompanyLogoType> loadedType =
        profile_ ? std::optional<CompanyLogoType>(profile_->logoType) : std::nullopt;
    return [repos, values, makeActive, loadedType](CompanyEditOutcome& outcome) {
        // Asked before the store, because storeForm() may change which profile is active. When
        // this save makes the profile active, the answer has to be no, and asking afterwards could
        // give yes.
        const bool publishes = publishesFor(*repos, outcome.companyId);
        storeForm(*repos, values, outcome, makeActive, nullptr, loadedType);
        // Reached only when storing succeeded, as storeForm() throws otherwise. The server
        // therefore does not get texts that this device failed to keep.
        outcome.profileNotSent = !publishProfile(*repos, values, publishes);
    };
}

// The gate that the stored changes of this page go through. It locks the controls, runs `work` on
// a copy of the current state and calls `after` when the work did not fail. `button` gets the
// spinner and may be null, as when an employee is opened.
void CompanyEditScreen::runAction(SpinnerButton* button, Work work, std::function<void()> after) {
    if (goneElsewhere_) {
        SnackBarHost::show(this, notice_);  // a profile deleted elsewhere is not brought back
        return;
    }
    if (busy_ || !loaded_) {
        return;
    }
    busy_ = true;
    setControlsEnabled(false);
    // Guarded, because the button may be null from the start or deleted before the work ends.
    QPointer<SpinnerButton> spinner(button);
    if (spinner) {
        spinner->setBusy(true);
    }
    // The work starts from what the screen holds, so whatever it does not touch comes back
    // unchanged through apply(). An empty outcome would wipe the profile when reading it back
    // fails.
    CompanyEditOutcome start;
    start.companyId = companyId_;
    start.primaryEmployeeId = primaryEmployeeId_;
    start.profile = profile_;
    start.employees = employees_;
    const AppRepositories* repos = &repositories_;
    const auto finish = [this, spinner, after = std::move(after)](CompanyEditOutcome outcome) {
        // Cleared before apply(), because the cards and buttons built there take their enabled
        // state from it.
        busy_ = false;
        ++finishedActions_;
        if (spinner) {
            spinner->setBusy(false);
        }
        // Applied after a failure too. If a new company was stored but its employee was not, the
        // id still arrives here, and the next attempt updates that company where it would
        // otherwise create a second one.
        apply(outcome);
        setControlsEnabled(true);
        if (outcome.companyGone) {
            markGone();  // deleted before the news of it arrived here
            return;
        }
        if (outcome.failure) {
            showSnack(this, failureKey(outcome.failure));
            return;
        }
        shownTexts_ = trimmedTexts();  // every action stores the form first
        // A new organisation skips this check, since tieOrganisation() runs its own sync step as
        // the `after` of the save.
        if (outcome.profile && outcome.profile->isActive && !asOrganisation_) {
            // A company the server takes without its INN (refused, or not sent for its form) is tied
            // without it and the profile keeps it; the note on this page then says why, until dismissed.
            const bool hasInn = !outcome.profile->inn.value_or(QString()).trimmed().isEmpty();
            QPointer<CompanyEditScreen> self(this);
            // Without an INN there can be no note about it, so the check gets an empty callback.
            // Otherwise the note is read once the check is done.
            startSyncReadinessCheck(repositories_, this, !hasInn ? std::function<void()>() : [self] {
                if (self) {
                    self->readInnNote();
                }
            });
        }
        // These messages concern work that is stored on this device, so the action still counts as
        // done and goes on to `after`.
        if (outcome.profileNotSent) {
            showSnack(this, QStringLiteral("company_saved_not_sent"));
        }
        if (outcome.logoTooSmall) {
            showSnack(this, QStringLiteral("logo_too_small_warning"));
        }
        if (outcome.logoNotSent) {
            showSnack(this, QStringLiteral("logo_saved_not_sent"));
        }
        if (after) {
            after();
        }
    };
    BackgroundTask::run<CompanyEditOutcome>(
        this,
        [repos, work = std::move(work), start]() {
            CompanyEditOutcome outcome = start;
            // The failure travels inside the outcome. If the job itself threw, the ids stored up
            // to that point would not reach apply().
            try {
                work(outcome);
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            // Runs after failed work as well, since part of it may be stored. A failure to read is
            // logged and does not replace the result of the work.
            try {
                readBack(*repos, outcome);
            } catch (const std::exception& error) {
                qWarning().noquote() << "Could not read the company back:" << error.what();
            }
            return outcome;
        },
        finish);
}

// Takes over the outcome and redraws what depends on it. The text fields are not written, so what
// the user typed during the action stays.
void CompanyEditScreen::apply(const CompanyEditOutcome& outcome) {
    // Both are noted before the members change, because the last step compares old with new. The
    // buttons are rebuilt when a logo came or went, or when the company had no id before.
    const bool hadId = companyId_.has_value();
    const bool hadLogo = hasLogo(profile_);
    companyId_ = outcome.companyId;
    primaryEmployeeId_ = outcome.primaryEmployeeId;
    profile_ = outcome.profile;
    employees_ = outcome.employees;
    refreshLogo();
    refreshEmployees();
    refreshInnNote();
    if (hadLogo != hasLogo(profile_) || !hadId) {
        refreshButtons();
    }
}

void CompanyEditScreen::save() {
    warnAboutInn();
    if (asOrganisation_) {
        // The company is made active by this save, because the step that follows announces a new
        // active company to the sync and ties that one to the server.
        runAction(save_, saveWork(true), [this] { tieOrganisation(); });
        return;
    }
    // Back on the list the user came from, which keeps its own way back.
    runAction(save_, saveWork(false), [this] { returnTo(this, kListRoute); });
}

// Runs after a successful save, when runAction() has already released the form, so it takes the
// lock again by hand. It does not release it, as both outcomes call leave().
void CompanyEditScreen::tieOrganisation() {
    const QString name = profile_ ? profile_->name : QString();
    busy_ = true;
    setControlsEnabled(false);
    save_->setBusy(true);
    SyncController& sync = repositories_.syncController();
    // Comes before ensureSyncReady(), so that the sync knows of the new active company when it
    // gets ready.
    sync.notifyActiveCompanyChanged();
    QPointer<CompanyEditScreen> self(this);
    // The dashboard takes this page's place; the message stays on the window.
    const auto leave = [self](const QString& told, const QString& route = QStringLiteral("/dashboard")) {
        if (!self) {
            return;
        }
        // Fetched before the route changes, since going elsewhere may destroy this screen and the
        // message needs a widget that stays.
        QWidget* window = self->window();
        if (Router* router = Router::of(self)) {
            router->go(route);
        }
        SnackBarHost::show(window, told);
    };
    const QString server = sync.defaultServerUrl();
    whenFinished(
        this, sync.ensureSyncReady(),
        [this, name, leave] {
            leave(l10n_->text(QStringLiteral("company_organisation_tied"))
                      .replace(QStringLiteral("{name}"), name));
        },
        [this, name, leave, server](std::exception_ptr failure) {
            // This failure alone has a different destination; any other one leads to the dashboard
            // with the reason in the text. The company remains stored on this device in both
            // cases.
            if (isCompanyInnTaken(failure)) {
                // The join screen holds the two ways into the company that exists.
                leave(companyInnTakenText(*l10n_, QStringLiteral("company_organisation_inn_taken"), name),
                      QStringLiteral("/auth/join"));
                return;
            }
            leave(l10n_->text(QStringLiteral("company_organisation_not_tied"))
                      .replace(QStringLiteral("{name}"), name)
                      .replace(QStringLiteral("{error}"), syncFailureMessage(failure, server)));
        });
}

void CompanyEditScreen::makeActive() {
    warnAboutInn();
    // Stores the whole form along with the flag, so typed texts are not lost when the profile is
    // made active.
    runAction(makeActive_, saveWork(true));
}

// `busy_` stays false while the picker is open, so the state may have changed by the time a
// picture is chosen. useLogo() goes through runAction(), which tests it again.
void CompanyEditScreen::pickLogo() {
    if (busy_ || !loaded_) {
        return;
    }
    QPointer<CompanyEditScreen> self(this);
    whenFinished<std::optional<QString>>(
        this, repositories_.photoPicker().chooseSingleFromGallery(),
        [self](std::optional<QString> file) {
            // No file or an empty path changes nothing and shows no message.
            if (self && file && !file->isEmpty()) {
                self->useLogo(*file);
            }
        },
        [self](std::exception_ptr error) {
            if (self) {
                showSnack(self, failureKey(error));
            }
        });
}

// Stores the form twice: first to make sure the company has an id, then from within saveLogo()
// with the paths of the new files. The texts are collected once, so both stores write the same.
void CompanyEditScreen::useLogo(const QString& path) {
    warnAboutInn();
    const AppRepositories* repos = &repositories_;
    const QHash<QString, QString> values = texts();
    const std::optional<CompanyLogoType> loadedType =
        profile_ ? std::optional<CompanyLogoType>(profile_->logoType) : std::nullopt;
    runAction(logoButton_, [repos, values, loadedType, path](CompanyEditOutcome& outcome) {
        const bool publishes = publishesFor(*repos, outcome.companyId);
        // The form first: a new company gets the id its logo folder is named by.
        storeForm(*repos, values, outcome, false, nullptr, loadedType);
        // The texts are sent before the picture is handled, so they reach the server even if the
        // picture is then refused.
        outcome.profileNotSent = !publishProfile(*repos, values, publishes);
        // The new files are recorded in the profile before the old ones go.
        const StoredLogo stored = repos->logoStorage().saveLogo(
            *outcome.companyId, path,
            [&](const StoredLogo& logo) { storeForm(*repos, values, outcome, false, &logo, loadedType); });
        // Read after the logo is stored: a small picture is accepted and merely leads to a
        // warning.
        outcome.logoTooSmall = stored.analysis.tooSmall;
        if (publishes) {
            try {
                // The server gets the full-size picture, not the copy fitted into 1600 x 1200.
                repos->companyLogoSync().upload(stored.originalPath);
            } catch (const std::exception& error) {
                qWarning().noquote() << "The logo was not sent:" << error.what();
                // The logo is already stored here, so a failed upload is reported by a message and
                // does not undo it.
                outcome.logoNotSent = true;
            }
        }
    });
}

void CompanyEditScreen::deleteLogo() {
    const AppRepositories* repos = &repositories_;
    runAction(deleteLogo_, [repos](CompanyEditOutcome& outcome) {
        // A company that was never stored has no logo to remove.
        if (!outcome.companyId) {
            return;
        }
        const bool publishes = publishesFor(*repos, outcome.companyId);
        // The profile lets go of the files before they are removed.
        repos->companies().clearLogo(*outcome.companyId);
        // Files that cannot be removed are logged and do not fail the action, because the profile
        // no longer refers to them.
        try {
            repos->logoStorage().deleteLogoFiles(*outcome.companyId);
        } catch (const std::exception& error) {
            qWarning().noquote() << "Logo files stay behind:" << error.what();
        }
        // Independent of the step above, so the server is told of the removal even when files stay
        // behind.
        if (publishes) {
            try {
                repos->companyLogoSync().clear();
            } catch (const std::exception& error) {
                qWarning().noquote() << "The removal of the logo was not sent:" << error.what();
                outcome.logoNotSent = true;
            }
        }
    });
}

// Stores the form before going to the employee page, because that page needs a stored company and
// this one is left. None as the id opens the page for a new employee.
void CompanyEditScreen::openEmployee(const std::optional<QString>& employeeId) {
    warnAboutInn();
    runAction(nullptr, saveWork(false), [this, employeeId] {
        if (!companyId_) {
            return;
        }
        const QString path =
            employeeId ? QStringLiteral("/directory/employees/") + *employeeId + QStringLiteral("/edit")
                       : QStringLiteral("/directory/employees/new");
        // The return route names this company by its id, so one that was new a moment ago opens as
        // an existing profile on the way back. For an id `42` the route is
        // /settings/companies/42/edit.
        goTo(this,
             routeWithQuery(path, {{QStringLiteral("returnRoute"), QStringLiteral("/settings/companies/") +
                                                                       *companyId_ + QStringLiteral("/edit")},
                                   {QStringLiteral("clientId"), *companyId_}}));
    });
}

// Only fills the field; the number is stored by the next action that stores the form. Until then
// it counts as unsaved input.
void CompanyEditScreen::pickPhone() {
    QPointer<CompanyEditScreen> self(this);
    whenFinished<ContactPickResult>(this, pickContactPhone(), [self](ContactPickResult result) {
        if (!self) {
            return;
        }
        if (result.status == ContactPickStatus::picked && result.phone) {
            self->fields_.value(QStringLiteral("emp_phone"))->setText(*result.phone);
            return;
        }
        // Some results have no message key, and then nothing is shown.
        if (const std::optional<QString> key = contactPickMessageKey(result.status)) {
            showSnack(self, *key);
        }
    });
}

}  // namespace tobrin
