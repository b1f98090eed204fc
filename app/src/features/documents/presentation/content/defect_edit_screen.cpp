/*
 * Edits one defect of a document, new or stored: a background read fills a Loaded, show() builds
 * the form from it and saveDefect() writes the form back. stored_ holds the trimmed texts last
 * read or saved. hasUnsavedInput() compares the form with it, and takeChangesFromElsewhere() uses
 * it to tell fields the user edited from fields that may take a newer stored value. Category and
 * severity are kept in members that their choice lists update, while the other three texts are
 * read from their fields. Once the defect or its document is found deleted, goneElsewhere_ stops
 * further saving.
 */
#include "features/documents/presentation/content/defect_edit_screen.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/widgets/deleted_elsewhere_banner.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/leave_question.h"
#include "core/widgets/text_input_profile.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/presentation/content/content_cards.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "features/documents/presentation/content/photo_group_section.h"
#include "features/sync/application/local_data_revision.h"
#include "platform/background_task.h"
#include "platform/dialogs/dialogs.h"
#include "platform/widgets/choice_list.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

namespace {

const QString kScreen = QStringLiteral("defect_edit");
const QString kCategories = QStringLiteral("defect_categories");

// "  " and a missing text both give no value, while " A " gives "A".
std::optional<QString> blankToNull(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return text->trimmed();
}

// `key` is both the object name and what selects the input profile, so renaming it can change how
// the field takes input. The same number goes to the field and to the profile lookup, which keeps
// the two in step.
FormTextField* textField(const QString& label, const QString& key, QWidget* parent) {
    auto* field = new FormTextField(label, 3, parent);
    field->setObjectName(key);
    field->applyConfig(TobrinTextInputConfig::forProfile(tobrinProfileForField(key, 3), true));
    return field;
}

}  // namespace

DefectEditScreen::DefectEditScreen(AppRepositories& repositories, QString documentId,
                                   std::optional<QString> defectId, bool fromPreview, QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      defectId_(defectId && !defectId->isEmpty() ? defectId : std::nullopt),
      fromPreview_(fromPreview),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("defectEditScreen"));
    appBar_ =
        new TobrinAppBar(l10n_->text(defectId_ ? QStringLiteral("editDefect") : QStringLiteral("addDefect")),
                         listRoute(), {}, true, true, this);
    // Back asks before the typed input is dropped; Save stores it and goes to the list.
    askBeforeLeavingWithInput(appBar_, [this] { return hasUnsavedInput(); }, [this] { save(); });
    layout_ = startLoadingFrame(this, appBar_);
    // The task gets a pointer to the repositories and a copy of the id, so it does not touch the
    // screen from the background thread.
    const AppRepositories* repos = &repositories_;
    const std::optional<QString> id = defectId_;
    std::function<Loaded()> work = [repos, id] {
        Loaded loaded;
        if (id) {
            loaded.defect = repos->defects().byId(*id);
            // Can only become true when an id was given; a new defect has no row to miss.
            loaded.missing = !loaded.defect;
        }
        // Caught separately so that the form still opens, with an empty category list, when only
        // the directory fails. A failure to read the defect itself goes to the error handler
        // below.
        try {
            loaded.categories = repos->directories().list(kCategories);
        } catch (const std::exception& error) {
            qWarning().noquote() << "Defect categories could not be read:" << errorText(error);
        }
        return loaded;
    };
    BackgroundTask::run<Loaded>(
        this, work, [this](Loaded loaded) { show(loaded); },
        [this](std::exception_ptr error) {
            logFailure(repositories_, error, QStringLiteral("load"), kScreen);
            // With missing set, show() puts up the not-found view and builds no form, so a defect
            // that could not be read cannot be edited or saved over.
            show(Loaded{std::nullopt, true, {}});
        });
    // Rows written here from elsewhere (a pull, a peer exchange) reach the open defect.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this,
            [this] { followChangesFromElsewhere(); });
}

// Keys and trimming have to match formTexts(), because the two maps are compared key by key. A
// missing value becomes an empty text, so a null comment equals an empty comment field. Trimming
// keeps a stored "crack " from looking like an edit.
QHash<QString, QString> DefectEditScreen::storedTexts(const Defect& defect) {
    return {{QStringLiteral("category"), defect.category.value_or(QString()).trimmed()},
            {QStringLiteral("description"), defect.description.trimmed()},
            {QStringLiteral("severity"), defect.severity.value_or(QString()).trimmed()},
            {QStringLiteral("comment"), defect.comment.value_or(QString()).trimmed()},
            {QStringLiteral("recommendation"), defect.recommendation.value_or(QString()).trimmed()}};
}

// Reads the text fields without a null check, so it may only be called once show() has created
// them.
QHash<QString, QString> DefectEditScreen::formTexts() const {
    return {{QStringLiteral("category"), category_.trimmed()},
            {QStringLiteral("description"), description_->text().trimmed()},
            {QStringLiteral("severity"), severity_.trimmed()},
            {QStringLiteral("comment"), comment_->text().trimmed()},
            {QStringLiteral("recommendation"), recommendation_->text().trimmed()}};
}

void DefectEditScreen::followChangesFromElsewhere() {
    if (!loaded_ || goneElsewhere_) {
        return;
    }
    // Several signals can arrive close together. If pass 2 starts while pass 1 is still reading,
    // the result of pass 1 is ignored, so older data does not replace newer data.
    const int serial = ++followSerial_;
    const AppRepositories* repos = &repositories_;
    const QString documentId = documentId_;
    const std::optional<QString> id = defectId_;
    using Fresh = std::pair<Loaded, bool>;
    BackgroundTask::run<Fresh>(
        this,
        [repos, documentId, id] {
            Fresh fresh;
            // The document is checked separately because a new defect has no row of its own whose
            // absence could show that the document is gone.
            fresh.second = repos->documents().byId(documentId).has_value();
            if (id) {
                fresh.first.defect = repos->defects().byId(*id);
                fresh.first.missing = !fresh.first.defect;
            }
            // Not caught separately as in the first load: if the directory cannot be read, the
            // whole pass is dropped with a log line and the form stays as it is.
            fresh.first.categories = repos->directories().list(kCategories);
            return fresh;
        },
        [this, serial, id](Fresh fresh) {
            // The id can change while the read runs, when a new defect is saved for the first
            // time. The result was then read without the defect and no longer fits the form.
            if (serial == followSerial_ && id == defectId_) {
                takeChangesFromElsewhere(fresh.first, fresh.second);
            }
        },
        [](std::exception_ptr error) {
            qWarning().noquote() << "Defect editor could not read its defect again:" << errorText(error);
        });
}

// Merges a fresh read into the open form field by field, with stored_ as the common starting
// point. The order matters: stored_ must keep its old values until all fields have been compared.
void DefectEditScreen::takeChangesFromElsewhere(const Loaded& fresh, bool documentLive) {
    if (!loaded_ || goneElsewhere_) {
        return;
    }
    if (!documentLive || fresh.missing) {
        // The typed text stays on screen to be copied; nothing is saved any more.
        goneElsewhere_ = true;
        // When the document is gone its text is shown, even if the defect is gone too. notice_ is
        // kept so that saveDefect() can show it again on each later attempt.
        notice_ = announceGoneElsewhere(this, documentLive ? QStringLiteral("editorEntryDeletedElsewhere")
                                                           : QStringLiteral("editorDocumentDeletedElsewhere"));
        return;
    }
    categories_ = fresh.categories;
    if (fresh.defect) {
        const QHash<QString, QString> after = storedTexts(*fresh.defect);
        const QHash<QString, QString> shown = formTexts();
        ElsewhereChanges changes;
        for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
            const QString& key = it.key();
            const QString was = stored_.value(key);
            const QString onScreen = shown.value(key);
            // Take stored "A", now "B". A field showing "A" receives "B" and is written below; one
            // showing "C" keeps it, so take() returns what is on screen and nothing is written.
            // The call is needed in both cases, as it also sets the flags for the notice.
            if (was == *it || changes.take(was, *it, onScreen) == onScreen) {
                continue;  // unchanged, or changed here and kept
            }
            if (key == u"category") {
                // Only the member is set here; refreshCategories() at the end brings the choice
                // list in line.
                category_ = *it;
            } else if (key == u"severity") {
                severity_ = *it;
                // The entries stay the same and are set again only to move the selection. A value
                // outside kSeverityValues shows as no selection, while severity_ still holds it.
                severityChoice_->setEntries(severityChoice_->entries(), kSeverityValues.contains(*it)
                                                                            ? std::optional<QString>(*it)
                                                                            : std::nullopt);
            } else if (FormTextField* edited = field(key)) {
                edited->setText(*it);
            }
        }
        // Not shown in the form, so there is no user input to protect. It has to be taken over
        // because saveDefect() writes it back, and an old value would undo the newer one.
        objectGroup_ = fresh.defect->objectGroup;
        // From here on a kept field differs from stored_ and counts as unsaved, while a field that
        // took the new value matches it.
        stored_ = after;
        if (changes.changed()) {
            notice_ = announceElsewhere(this, changes.noticeKey());
        }
    }
    // Runs even when no field changed, since the category directory may have changed on its own.
    refreshCategories();
}

QString DefectEditScreen::listRoute() const {
    return QStringLiteral("/documents/") + documentId_ + QStringLiteral("/defects") +
           previewSuffix(fromPreview_);
}

// Covers only the free-text fields; category and severity give null, because they are choice lists
// and are handled by their members.
FormTextField* DefectEditScreen::field(const QString& key) const {
    if (key == QLatin1String("description")) {
        return description_;
    }
    if (key == QLatin1String("comment")) {
        return comment_;
    }
    if (key == QLatin1String("recommendation")) {
        return recommendation_;
    }
    return nullptr;
}

void DefectEditScreen::show(const Loaded& loaded) {
    // Index 0 is the app bar and index 1 the busy indicator. takeAt() only removes the item from
    // the layout, so both the widget and the item must be deleted here.
    if (QLayoutItem* item = layout_->takeAt(1)) {
        delete item->widget();
        delete item;
    }
    // loaded_ stays false on this path, so saving, the unsaved check and following changes all do
    // nothing without a form.
    if (loaded.missing) {
        notFound_ = true;
        layout_->addWidget(notFoundView(*l10n_, QStringLiteral("defectNotFound"), listRoute(), this), 1);
        return;
    }
    const AppLocalizations& l10n = *l10n_;
    categories_ = loaded.categories;
    if (loaded.defect) {
        category_ = loaded.defect->category.value_or(QString());
        severity_ = loaded.defect->severity.value_or(QString());
        objectGroup_ = loaded.defect->objectGroup;
        // Taken from the row and not from the form, whose fields do not exist yet at this point.
        stored_ = storedTexts(*loaded.defect);
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);
    const QColor iconColor = QColor::fromRgba(AppTheme::of(this).scheme().onSurfaceVariant);

    auto* categoryRow = new QHBoxLayout();
    categoryRow->setSpacing(4);
    categoryChoice_ = new ChoiceList(l10n.text(QStringLiteral("category")), QString(), content);
    categoryChoice_->setObjectName(QStringLiteral("categoryChoice"));
    // category_ is set first because refreshCategories() works from it: it selects the entry and
    // decides whether the remove button is enabled.
    connect(categoryChoice_, &ChoiceList::chosen, this, [this](const QString& value) {
        category_ = value;
        refreshCategories();
    });
    categoryRow->addWidget(categoryChoice_, 1);
    addCategory_ = new QToolButton(content);
    addCategory_->setObjectName(QStringLiteral("addCategoryButton"));
    addCategory_->setIcon(appIconAsIcon(AppIcon::add, iconColor));
    addCategory_->setToolTip(l10n.text(QStringLiteral("add_category")));
    connect(addCategory_, &QToolButton::clicked, this, [this] { addCategory(); });
    categoryRow->addWidget(addCategory_, 0, Qt::AlignBottom);
    removeCategory_ = new QToolButton(content);
    removeCategory_->setObjectName(QStringLiteral("removeCategoryButton"));
    removeCategory_->setIcon(appIconAsIcon(AppIcon::remove, iconColor));
    removeCategory_->setToolTip(l10n.text(QStringLiteral("delete")));
    connect(removeCategory_, &QToolButton::clicked, this, [this] { deleteCategory(); });
    categoryRow->addWidget(removeCategory_, 0, Qt::AlignBottom);
    column->addLayout(categoryRow);

    description_ =
        textField(l10n.text(QStringLiteral("defectDescription")), QStringLiteral("description"), content);
    column->addWidget(description_);

    severityChoice_ = new ChoiceList(l10n.text(QStringLiteral("severity")), QString(), content);
    severityChoice_->setObjectName(QStringLiteral("severityChoice"));
    QList<ChoiceList::Entry> severities;
    for (const QString& value : kSeverityValues) {
        severities.append({severityLabel(l10n, value), value});
    }
    const QString storedSeverity = severity_.trimmed();
    // A stored severity that is not in kSeverityValues leaves the list without a selection.
    // severity_ keeps the value, so saving without touching the list does not lose it.
    severityChoice_->setEntries(severities, kSeverityValues.contains(storedSeverity)
                                                ? std::optional<QString>(storedSeverity)
                                                : std::nullopt);
    connect(severityChoice_, &ChoiceList::chosen, this, [this](const QString& value) { severity_ = value; });
    column->addWidget(severityChoice_);

    comment_ = textField(l10n.text(QStringLiteral("comment")), QStringLiteral("comment"), content);
    column->addWidget(comment_);
    recommendation_ =
        textField(l10n.text(QStringLiteral("recommendation")), QStringLiteral("recommendation"), content);
    column->addWidget(recommendation_);
    if (loaded.defect) {
        // The texts go in untrimmed; formTexts() trims them when comparing, so spaces at the ends
        // do not make a freshly opened defect look edited.
        description_->setText(loaded.defect->description);
        comment_->setText(loaded.defect->comment.value_or(QString()));
        recommendation_->setText(loaded.defect->recommendation.value_or(QString()));
    }

    PhotoGroupParams params;
    params.documentId = documentId_;
    params.ownerType = PhotoOwnerType::defect;
    params.defectId = defectId_;
    QPointer<DefectEditScreen> self(this);
    // Lets the photo section store the defect and receive its id, since a new defect has none yet.
    // It gets no id when the screen is gone or the save is refused or fails. The QPointer guards
    // against a call after the screen is destroyed.
    params.onSaveOwner = [self]() -> std::optional<QString> {
        return self ? self->saveDefect() : std::nullopt;
    };
    params.fromPreview = fromPreview_;
    params.showHeader = true;
    params.titleKey = QStringLiteral("defectPhotos");
    params.showComment = false;
    photos_ = new PhotoGroupSection(repositories_, params, content);
    column->addWidget(photos_);
    column->addStretch(1);
    scroll->setWidget(content);
    layout_->addWidget(scroll, 1);

    save_ = addSaveBar(this, layout_, l10n, [this] { save(); });
    // Has to come after the category list and the remove button are created, as it fills the one
    // and enables or disables the other.
    refreshCategories();
    if (!loaded.defect) {
        stored_ = formTexts();  // a new defect: what the empty form shows is nothing typed
    }
    // Set last, because the methods that check it go on to use the widgets created above.
    loaded_ = true;
}

// After a deletion elsewhere this is false even with typed text, because that text can no longer
// be saved and a question about saving it would lead nowhere. Both sides are trimmed, so added
// spaces at the ends alone do not count as input.
bool DefectEditScreen::hasUnsavedInput() const {
    if (!loaded_ || goneElsewhere_ || description_ == nullptr) {
        return false;
    }
    const QHash<QString, QString> shown = formTexts();
    for (auto it = shown.constBegin(); it != shown.constEnd(); ++it) {
        if (*it != stored_.value(it.key())) {
            return true;
        }
    }
    return false;
}

// Matches by title, since the defect stores the category's name and not its row id. No result
// means the name has no row in the directory list at hand; with equal titles the first row wins.
std::optional<DirectoryEntity> DefectEditScreen::selectedCategory() const {
    const QString name = category_.trimmed();
    for (const DirectoryEntity& row : categories_) {
        if (row.title == name) {
            return row;
        }
    }
    return std::nullopt;
}

// With directory entries A and B and the defect's category C, the list shows C, A, B with C
// selected. The remove button is then disabled, because C has no directory row to delete.
void DefectEditScreen::refreshCategories() {
    if (categoryChoice_ == nullptr) {
        return;
    }
    const QString current = category_.trimmed();
    QList<ChoiceList::Entry> entries;
    bool present = false;
    for (const DirectoryEntity& row : categories_) {
        entries.append({row.title, row.title});
        present = present || row.title == current;
    }
    // A category stored with the defect always appears, first.
    if (!current.isEmpty() && !present) {
        entries.prepend({current, current});
    }
    categoryChoice_->setEntries(entries, current.isEmpty() ? std::nullopt : std::optional<QString>(current));
    removeCategory_->setEnabled(selectedCategory().has_value());
}

// Reads directly on the calling thread and lets exceptions through, so callers wrap it in a try
// block.
void DefectEditScreen::reloadCategories() {
    categories_ = repositories_.directories().list(kCategories);
    refreshCategories();
}

void DefectEditScreen::addCategory() {
    const AppLocalizations& l10n = *l10n_;
    const std::optional<QString> answer = Dialogs::textInput(
        this, l10n.text(QStringLiteral("add_category")), l10n.text(QStringLiteral("category")), QString(),
        l10n.text(QStringLiteral("save")), l10n.text(QStringLiteral("cancel")));
    const QString name = answer ? answer->trimmed() : QString();
    // Cancelling and entering only spaces end the same way, with nothing stored.
    if (name.isEmpty()) {
        return;
    }
    try {
        repositories_.directories().save(kCategories, {{QStringLiteral("name"), name}});
        // Set after the save, so a failed save leaves the earlier choice, and before the reload,
        // so the new category comes up selected.
        category_ = name;
        reloadCategories();
    } catch (...) {
        showSnack(this,
                  reportSaveFailure(repositories_, std::current_exception(), QStringLiteral("add_category"),
                                    QStringLiteral("saveError"), kScreen));
        // The list is read again after a failure too, so it shows what is really stored. A second
        // failure is only logged, as the user has already been told about the first.
        try {
            reloadCategories();
        } catch (const std::exception& error) {
            qWarning().noquote() << "Defect categories could not be read:" << errorText(error);
        }
    }
}

void DefectEditScreen::deleteCategory() {
    // A copy of the row, so its title and id stay valid while the question is open, even if
    // categories_ is replaced meanwhile by changes from elsewhere.
    const std::optional<DirectoryEntity> row = selectedCategory();
    if (!row) {
        return;
    }
    const AppLocalizations& l10n = *l10n_;
    const QString question =
        l10n.text(QStringLiteral("delete_category_question")).replace(QStringLiteral("{name}"), row->title);
    if (!Dialogs::confirm(this, l10n.text(QStringLiteral("delete")), question,
                          l10n.text(QStringLiteral("delete")), l10n.text(QStringLiteral("cancel")))) {
        return;
    }
    try {
        repositories_.directories().remove(kCategories, row->id);
        // Cleared only once the row is removed. Otherwise refreshCategories() would put the
        // deleted name back at the top as the defect's own category. The defect's row is not
        // touched until the next save.
        category_.clear();
        reloadCategories();
    } catch (...) {
        showSnack(this,
                  reportSaveFailure(repositories_, std::current_exception(),
                                    QStringLiteral("delete_category"), QStringLiteral("saveError"), kScreen));
        try {
            reloadCategories();
        } catch (const std::exception& error) {
            qWarning().noquote() << "Defect categories could not be read:" << errorText(error);
        }
    }
}

// Stores the form and returns the defect's id, or nothing if it was refused or failed; in both
// cases the user's input stays in the form. Used by the save button and by the photo section, so
// it does not navigate.
std::optional<QString> DefectEditScreen::saveDefect() {
    if (!loaded_ || description_ == nullptr) {
        return std::nullopt;
    }
    if (goneElsewhere_) {
        SnackBarHost::show(this, notice_);  // stays, so the typed text can be copied
        return std::nullopt;
    }
    // The description is the only required field; one with nothing but spaces counts as empty.
    if (description_->text().trimmed().isEmpty()) {
        description_->setErrorText(l10n_->text(QStringLiteral("requiredField")));
        return std::nullopt;
    }
    // Removes the mark left by an earlier refused attempt.
    description_->setErrorText(QString());
    try {
        const QString id = repositories_.defects().save(
            documentId_, description_->text().trimmed(), category_.trimmed(), comment_->text().trimmed(),
            blankToNull(objectGroup_), recommendation_->text().trimmed(), severity_.trimmed(), defectId_);
        // From now on the screen edits this row: the next save passes the id and does not ask for
        // another new defect.
        defectId_ = id;
        // Makes the saved texts the new starting point, so leaving right after a save asks no
        // question.
        stored_ = formTexts();
        appBar_->setTitle(l10n_->text(QStringLiteral("editDefect")));
        return id;
    } catch (...) {
        showSnack(this, reportSaveFailure(repositories_, std::current_exception(), QStringLiteral("save"),
                                          QStringLiteral("saveError"), kScreen));
        return std::nullopt;
    }
}

// Leaves only after a successful save. On a refusal or failure the form stays open with its input
// and the message already shown.
void DefectEditScreen::save() {
    if (saveDefect()) {
        goTo(this, listRoute());
    }
}

}  // namespace tobrin
