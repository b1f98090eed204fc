/*
 * Builds the photo group widget and the screen that hosts it, and carries photos and the general
 * comment between the repositories and the display. Reading goes through reload(), whose
 * background task hands its result to showList(). Adding runs from chooseSource() through
 * ensureOwnerId() and the picker to addFiles(), which ends in another reload(). The busy flag
 * keeps adding and comment saving apart, and the generation counter drops results that a later
 * reload has overtaken. The screen checks that the document and the group's owner exist before it
 * creates the section.
 */
#include "features/documents/presentation/content/photo_group_section.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/file_locator.h"
#include "features/documents/data/inspection_stage_repository.h"
#include "features/documents/data/photo_picker_service.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/domain/repair_object_type.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "features/documents/presentation/content/photo_grid.h"
#include "features/documents/presentation/content/photo_thumbnail_cache.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "features/sync/application/local_data_revision.h"
#include "platform/background_task.h"
#include "platform/dialogs/dialogs.h"
#include "core/database/pending_saves.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

namespace {

// The screen name passed along with the failures that the section and the screen report.
const QString kScreen = QStringLiteral("photos");

std::optional<QString> preview(bool fromPreview) {
    return fromPreview ? std::optional<QString>(QStringLiteral("preview")) : std::nullopt;
}

// What one add run did: how many files were stored, and the failure that stopped it.
struct AddOutcome {
    int added = 0;
    // Null when the run stored every file. It carries the exception out of the worker, so that
    // addFailed() can rethrow it and choose a message by its type.
    std::exception_ptr error;
    QString failedFile;
};

// What the section reads when it loads.
struct SectionData {
    QList<DocumentPhoto> photos;
    // None means this load did not ask for the comment. An empty string means it was read and
    // there is no text, which still counts as loaded.
    std::optional<QString> comment;
};

}  // namespace

// Document "D1" and photo "P1" give the path "/documents/D1/photos/P1"; where the user came from
// and the owner ids travel as query values.
QString photoViewerRoute(const QString& documentId, const QString& photoId, bool fromPreview,
                         const std::optional<QString>& defectId, const std::optional<QString>& stageId) {
    return routeWithQuery(QStringLiteral("/documents/") + documentId + QStringLiteral("/photos/") + photoId,
                          {{QStringLiteral("from"), preview(fromPreview)},
                           {QStringLiteral("defectId"), defectId},
                           {QStringLiteral("stageId"), stageId}});
}

// Creates the widgets once, with the body hidden behind the spinner, and ends with the first
// reload(). The two ids are copied from params_ rather than from params, which has already been
// moved from at that point. From then on they may differ from params_, because ensureOwnerId()
// sets only the copies.
PhotoGroupSection::PhotoGroupSection(AppRepositories& repositories, PhotoGroupParams params, QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      params_(std::move(params)),
      l10n_(AppLocalizations::of(parent)),
      defectId_(params_.defectId),
      stageId_(params_.stageId) {
    setObjectName(QStringLiteral("photoGroupSection"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);
    spinner_ = new BusyIndicator(36, this);
    layout_->addWidget(spinner_, 0, Qt::AlignCenter);

    const AppLocalizations& l10n = *l10n_;
    body_ = new QWidget(this);
    // Stays hidden until showList() runs for the first time, so a failed first load leaves only
    // the spinner on screen.
    body_->hide();
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const ColorScheme& scheme = AppTheme::of(parent).scheme();

    if (params_.showHeader) {
        auto* header = new QHBoxLayout();
        header->setSpacing(8);
        auto* icon = new QLabel(body_);
        icon->setPixmap(appIconAsIcon(AppIcon::photoLibrary, QColor::fromRgba(scheme.primary), 22).pixmap(22));
        header->addWidget(icon);
        auto* title = new QLabel(titleText(), body_);
        title->setObjectName(QStringLiteral("photoGroupTitle"));
        title->setProperty("textStyle", QStringLiteral("titleMedium"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        header->addWidget(title, 1);
        headerCount_ = new QLabel(body_);
        headerCount_->setProperty("variantText", true);
        header->addWidget(headerCount_);
        column->addLayout(header);
        count_ = headerCount_;
    }

    // The button and its busy bar share one box, so that the pair can be placed either above the
    // count and comment or below them.
    auto* addBox = new QWidget(body_);
    auto* addColumn = new QVBoxLayout(addBox);
    addColumn->setContentsMargins(0, 0, 0, 0);
    addColumn->setSpacing(6);
    add_ = new QPushButton(appIconAsIcon(AppIcon::addPhoto, QColor::fromRgba(scheme.onPrimary), 20),
                           l10n.text("addPhoto"), addBox);
    add_->setObjectName(QStringLiteral("addPhotoButton"));
    add_->setMinimumHeight(40);
    connect(add_, &QPushButton::clicked, this, [this] { chooseSource(); });
    addColumn->addWidget(add_, 0, Qt::AlignHCenter);
    busyBar_ = new QProgressBar(addBox);
    busyBar_->setObjectName(QStringLiteral("photoBusyBar"));
    // An empty range makes Qt draw a moving bar without a percentage; the add run reports no
    // progress in between.
    busyBar_->setRange(0, 0);
    busyBar_->setTextVisible(false);
    busyBar_->setFixedHeight(4);
    busyBar_->hide();
    addColumn->addWidget(busyBar_);

    if (!params_.addButtonBelow) {
        column->addWidget(addBox);
    }
    // Either this label or the one in the header becomes count_, never both. showList() relies on
    // that and uses count_ without a null check.
    if (!params_.showHeader) {
        count_ = new QLabel(body_);
        count_->setObjectName(QStringLiteral("photoCountLabel"));
        count_->setProperty("variantText", true);
        column->addWidget(count_);
    }
    // Without a comment both comment_ and commentSave_ stay null, so code that uses them has to
    // test comment_ first.
    if (commentShown()) {
        comment_ = new FormTextField(l10n.text(params_.commentLabelKey), 3, body_);
        comment_->setObjectName(QStringLiteral("photoGroupComment"));
        column->addWidget(comment_);
        commentSave_ = new QPushButton(appIconAsIcon(AppIcon::save, QColor::fromRgba(scheme.primary), 18),
                                       l10n.text("save"), body_);
        commentSave_->setObjectName(QStringLiteral("saveCommentButton"));
        commentSave_->setProperty("variant", QStringLiteral("text"));
        connect(commentSave_, &QPushButton::clicked, this, [this] { saveComment(); });
        column->addWidget(commentSave_, 0, Qt::AlignRight);
        // A restore writes it before it replaces the database (and nothing after).
        repositories_.pendingSaves().add(this, [this] { writeCommentIfChanged(); });
    }
    if (params_.addButtonBelow) {
        // The layout's own spacing of 12 still applies between the neighbouring widgets, so 36 -
        // 12 = 24 is added here to reach a gap of 36.
        column->addSpacing(36 - column->spacing());
        column->addWidget(addBox);
    }
    empty_ = new QLabel(l10n.text("noPhotosAdded"), body_);
    empty_->setObjectName(QStringLiteral("noPhotosLabel"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setFixedHeight(180);
    empty_->setProperty("variantText", true);
    column->addWidget(empty_);
    grid_ = new PhotoGrid(PhotoThumbnailCache::shared(), body_);
    grid_->setMissingText(l10n.text("photoNotFound"));
    // The grid holds this handler, so the handler checks that the section still exists before it
    // reads its ids.
    QPointer<PhotoGroupSection> self(this);
    grid_->setOnOpen([self](const QString& photoId) {
        if (self) {
            // The viewer receives only the id that fits the owner type. It comes from defectId_ or
            // stageId_, not from params_, so a photo of an owner saved a moment ago through
            // ensureOwnerId() opens with the right id.
            const bool defect = self->params_.ownerType == PhotoOwnerType::defect;
            const bool stage = self->params_.ownerType == PhotoOwnerType::inspectionStage;
            pushTo(self, photoViewerRoute(self->params_.documentId, photoId, self->params_.fromPreview,
                                          defect ? self->defectId_ : std::nullopt,
                                          stage ? self->stageId_ : std::nullopt));
        }
    });
    column->addWidget(grid_);
    layout_->addWidget(body_);
    // Photos (and the comment) written here from elsewhere (a pull, a peer exchange) show at once.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this, [this] {
        // Must be set before reload(), which reads it to decide whether to fetch the comment
        // again. It stays set until a comment has been merged, so a load dropped as outdated does
        // not lose the request.
        following_ = true;
        reload();
    });
    reload();
}

// A title key from the host wins; otherwise the owner type decides, and the general case leaves
// the switch for the plain title below.
QString PhotoGroupSection::titleText() const {
    if (params_.titleKey) {
        return l10n_->text(*params_.titleKey);
    }
    switch (params_.ownerType) {
        case PhotoOwnerType::defect:
            return l10n_->text(QStringLiteral("defectPhotos"));
        case PhotoOwnerType::inspectionStage:
            return l10n_->text(QStringLiteral("stagePhotos"));
        case PhotoOwnerType::general:
            break;
    }
    return l10n_->text(QStringLiteral("photos"));
}

// Asked while the widgets are built and again at each reload. The ids in params_ can change in
// between through setOwnerIds(), so the answer may no longer match whether comment_ exists;
// reload() therefore tests the pointer as well.
bool PhotoGroupSection::commentShown() const {
    if (params_.showComment) {
        return *params_.showComment;
    }
    return params_.ownerType == PhotoOwnerType::general && !hasText(params_.defectId) &&
           !hasText(params_.stageId);
}

void PhotoGroupSection::setOwnerIds(const std::optional<QString>& defectId,
                                    const std::optional<QString>& stageId) {
    // The comparison is with the host's last ids, not with defectId_ and stageId_. An id gained
    // through ensureOwnerId() is not in params_, so the host's first call with it still passes and
    // reloads, while a host that repeats its old ids leaves the gained one in place.
    if (defectId == params_.defectId && stageId == params_.stageId) {
        return;
    }
    params_.defectId = defectId;
    params_.stageId = stageId;
    defectId_ = defectId;
    stageId_ = stageId;
    reload();
}

// Reads the photos, and the comment when needed, on a background task. The task works on copies of
// the ids and a pointer to the repositories, so it touches no widget and no member of the section;
// the repositories have to stay alive while it runs.
void PhotoGroupSection::reload() {
    const int generation = ++generation_;
    const PhotoOwnerType owner = params_.ownerType;
    const std::optional<QString> defect = defectId_;
    const std::optional<QString> stage = stageId_;
    const QString documentId = params_.documentId;
    // The comment is read when it is not on screen yet, and again after rows came from elsewhere.
    const bool withComment = commentShown() && (!commentLoaded_ || following_);
    const AppRepositories* repos = &repositories_;
    std::function<SectionData()> work = [=]() {
        SectionData data;
        // A new defect or stage has no id yet and gets an empty list. Without this check a missing
        // id would be passed as none, the same arguments that list a general group's photos.
        const bool noOwner = (owner == PhotoOwnerType::defect && !hasText(defect)) ||
                             (owner == PhotoOwnerType::inspectionStage && !hasText(stage));
        if (!noOwner) {
            const FileLocator locator(repos->paths());
            for (const DocumentPhoto& photo :
                 repos->photos().list(documentId, owner == PhotoOwnerType::defect ? defect : std::nullopt,
                                      owner == PhotoOwnerType::inspectionStage ? stage : std::nullopt)) {
                data.photos.append(locator.located(photo, FileLocator::Check::Known));
            }
        }
        if (withComment) {
            const std::optional<DocumentRecord> record = repos->documents().byId(documentId);
            data.comment = record ? record->generalPhotoComment.value_or(QString()) : QString();
        }
        return data;
    };
    BackgroundTask::run<SectionData>(
        this, work,
        [this, generation](SectionData data) {
            // Results may arrive out of order. If loads 5 and 6 are both under way, generation_ is
            // 6, and the result of load 5 is dropped whenever it comes.
            if (generation != generation_) {
                return;
            }
            // The first comment to arrive fills the field and becomes the baseline for later
            // comparisons. Only once commentLoaded_ is set may writeCommentIfChanged() write.
            if (data.comment && comment_ != nullptr && !commentLoaded_) {
                comment_->setText(*data.comment);
                storedComment_ = data.comment->trimmed();
                commentLoaded_ = true;
            } else if (data.comment && comment_ != nullptr) {
                following_ = false;
                // A comment changed elsewhere shows unless the user changed it here (then theirs stays,
                // and is written over it on leaving).
                ElsewhereChanges changes;
                const QString shown = comment_->text().trimmed();
                const QString now = data.comment->trimmed();
                // Three texts are compared: the last stored one, the one stored now and the one on
                // screen. With "A" stored before and "B" now, a field still showing "A" changes to
                // "B", while a field showing "C" keeps "C".
                if (changes.take(storedComment_, now, shown) != shown) {
                    comment_->setText(now);
                }
                // Moves to the new text even when the field keeps the user's own. With "B" here
                // and "C" in the field, writeCommentIfChanged() sees a difference and writes "C"
                // on leaving.
                storedComment_ = now;
                if (changes.changed()) {
                    notice_ = announceElsewhere(this, changes.noticeKey());
                }
            }
            showList(data.photos);
        },
        [this](std::exception_ptr error) {
            // The section keeps its spinner; the failure is in the log.
            logFailure(repositories_, error, QStringLiteral("load_photos"), kScreen);
        });
}

// Swaps the spinner for the body on the first call and refreshes the contents on later ones.
// photosChanged comes last, so a listener that reads photos() or the labels finds the new state;
// it is sent after each load shown, even when the list is the same as before.
void PhotoGroupSection::showList(const QList<DocumentPhoto>& photos) {
    photos_ = photos;
    loaded_ = true;
    spinner_->hide();
    body_->show();
    count_->setText(
        fillPlaceholder(l10n_->text(QStringLiteral("photoCount")), QStringLiteral("{count}"), photos.size()));
    empty_->setVisible(photos.isEmpty());
    grid_->setVisible(!photos.isEmpty());
    grid_->setPhotos(photos);
    emit photosChanged();
}

// A plain flag, not a counter: one call with false ends the busy state however many calls with
// true came before. commentSave_ is created together with comment_, so one null check covers both.
void PhotoGroupSection::setBusy(bool busy) {
    busy_ = busy;
    add_->setEnabled(!busy);
    busyBar_->setVisible(busy);
    if (comment_ != nullptr) {
        comment_->setEnabled(!busy);
        commentSave_->setEnabled(!busy);
    }
}

// Makes sure photos have an owner to be stored under, asking the host to save a new defect or
// stage if there is no id yet. False also covers the case that the section was destroyed during
// that call, so the caller must not touch any member after it.
bool PhotoGroupSection::ensureOwnerId() {
    if (params_.ownerType == PhotoOwnerType::general ||
        (params_.ownerType == PhotoOwnerType::defect && hasText(defectId_)) ||
        (params_.ownerType == PhotoOwnerType::inspectionStage && hasText(stageId_))) {
        return true;
    }
    if (!params_.onSaveOwner) {
        showSnack(this, QStringLiteral("saveError"));
        return false;
    }
    setBusy(true);
    QPointer<PhotoGroupSection> self(this);
    std::optional<QString> id;
    try {
        // Runs the host's code, which may delete this section. The pointer is therefore checked on
        // both the normal and the failing path before a member is used.
        id = params_.onSaveOwner();
    } catch (...) {
        if (self) {
            showSnack(this,
                      reportSaveFailure(repositories_, std::current_exception(), QStringLiteral("save_owner"),
                                        QStringLiteral("saveError"), kScreen));
            setBusy(false);
        }
        return false;
    }
    if (!self) {
        return false;
    }
    setBusy(false);
    // The host could not save its owner. No message is shown here, and adding simply ends.
    if (!id || id->trimmed().isEmpty()) {
        return false;
    }
    if (params_.ownerType == PhotoOwnerType::defect) {
        defectId_ = id;
    } else {
        stageId_ = id;
    }
    return true;
}

void PhotoGroupSection::chooseSource() {
    // The method is public and can be called without the button, so disabling the button alone
    // would not prevent a second run.
    if (busy_) {
        return;
    }
    const AppLocalizations& l10n = *l10n_;
    const std::optional<int> choice =
        Dialogs::choose(this, l10n.text(QStringLiteral("addPhoto")), QString(),
                        {l10n.text(QStringLiteral("chooseFiles")), l10n.text(QStringLiteral("cancel"))});
    // Index 0 is the file choice and 1 is cancel. An empty optional also compares unequal to 0, so
    // a dialog without an answer ends here too.
    if (choice != 0) {
        return;
    }
    // Comes after the dialog, so that cancelling there does not save the host's owner. It comes
    // before the picker, so an owner saved here remains even if no file is picked afterwards.
    if (!ensureOwnerId()) {
        return;
    }
    setBusy(true);
    // As a child of the section the watcher goes away with it, and the handler cannot run on a
    // deleted section. It is connected before setFuture(), so that a future that finishes early is
    // not missed.
    auto* watcher = new QFutureWatcher<QStringList>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        QStringList files;
        try {
            // Rethrows an exception stored in the future, which is why the read sits inside the
            // try block.
            files = watcher->future().result();
        } catch (...) {
            showSnack(this,
                      reportSaveFailure(repositories_, std::current_exception(), QStringLiteral("add_photo"),
                                        QStringLiteral("galleryPermissionDenied"), kScreen));
            setBusy(false);
            return;
        }
        if (files.isEmpty()) {
            setBusy(false);
            return;
        }
        // The busy state stays on across this call; addFiles() ends it when the files are done.
        addFiles(files);
    });
    watcher->setFuture(repositories_.photoPicker().chooseFromGallery());
}

// Stores the picked files on a background task and then reloads. Expects the busy state to be set
// already and clears it at the end, after success and failure alike.
void PhotoGroupSection::addFiles(const QStringList& files) {
    const AppRepositories* repos = &repositories_;
    const QString documentId = params_.documentId;
    const PhotoOwnerType owner = params_.ownerType;
    // Only the id that fits the owner type is passed on; a general group stores its photos with
    // neither, even if the host gave ids.
    const std::optional<QString> defect = owner == PhotoOwnerType::defect ? defectId_ : std::nullopt;
    const std::optional<QString> stage = owner == PhotoOwnerType::inspectionStage ? stageId_ : std::nullopt;
    const std::optional<QString> type = params_.photoType;
    std::function<AddOutcome()> work = [=]() {
        AddOutcome outcome;
        // One after the other, in the picked order; the first failure stops the run.
        for (const QString& file : files) {
            try {
                // With files A, B and C and a failure at B, added is 1, failedFile is B and C is
                // not tried. A stays stored.
                repos->photos().addFromPath(defect, documentId, stage, type, file);
                ++outcome.added;
            } catch (...) {
                outcome.error = std::current_exception();
                outcome.failedFile = file;
                break;
            }
        }
        return outcome;
    };
    BackgroundTask::run<AddOutcome>(this, work, [this](AddOutcome outcome) {
        if (outcome.error) {
            addFailed(outcome.error, outcome.failedFile);
        }
        setBusy(false);
        // Needed after a failure as well, because the files before the failing one are already
        // stored and should appear.
        reload();
    });
}

// Rethrows the stored exception to pick the message by type. A missing file gets its own message
// without a report; types not named here pass through the empty last handler to the general report
// at the end.
void PhotoGroupSection::addFailed(const std::exception_ptr& error, const QString& file) {
    const QString name = QFileInfo(file).fileName();
    try {
        std::rethrow_exception(error);
    } catch (const ArgumentError&) {
        // How the repository reports a missing source file.
        SnackBarHost::show(this, l10n_->text(QStringLiteral("photoFileMissing")));
        return;
    } catch (const FormatError&) {
        // Not a readable image: the file is named, so the user knows which one to leave out.
        const QString key = reportSaveFailure(repositories_, error, QStringLiteral("add_photo"),
                                              QStringLiteral("photoSaveError"), kScreen);
        SnackBarHost::show(this, l10n_->text(key) + QStringLiteral(": ") + name);
        return;
    } catch (...) {
    }
    showSnack(this, reportSaveFailure(repositories_, error, QStringLiteral("add_photo"),
                                      QStringLiteral("galleryPermissionDenied"), kScreen));
}

void PhotoGroupSection::saveComment() {
    if (comment_ == nullptr || busy_) {
        return;
    }
    setBusy(true);
    try {
        // Trimmed as in the comparisons elsewhere, so blanks around the text do not count as a
        // change.
        const QString text = comment_->text().trimmed();
        repositories_.documents().autosave(params_.documentId, {{QStringLiteral("general_photo_comment"), text}});
        // Set only after the write has returned. If it throws, the old baseline stays and
        // writeCommentIfChanged() tries the text again on leaving.
        storedComment_ = text;
        showSnack(this, QStringLiteral("saved"));
    } catch (...) {
        showSnack(this,
                  reportSaveFailure(repositories_, std::current_exception(), QStringLiteral("save_comment"),
                                    QStringLiteral("photoSaveError"), kScreen));
    }
    setBusy(false);
}

// Called by the leave hook, before a restore and from the destructor, possibly one after another.
// After a successful write the text equals storedComment_, so a repeated call returns without
// writing. It catches write errors itself, as one leaving a noexcept function would end the
// program.
void PhotoGroupSection::writeCommentIfChanged() noexcept {
    if (comment_ == nullptr || !commentLoaded_) {
        return;
    }
    const QString text = comment_->text().trimmed();
    if (text == storedComment_) {
        return;
    }
    try {
        repositories_.documents().autosave(params_.documentId, {{QStringLiteral("general_photo_comment"), text}});
        storedComment_ = text;
    } catch (...) {
        logFailure(repositories_, std::current_exception(), QStringLiteral("save_comment"), kScreen);
    }
}

// The body runs before QWidget deletes the children, so the comment field can still be read here.
// The repositories must therefore outlive the section.
PhotoGroupSection::~PhotoGroupSection() {
    writeCommentIfChanged();
}

// Shows a loading frame while the record is read, then calls build() from one of the two
// callbacks. Blank ids become none here, so the rest of the class can test the optionals directly.
// Where both ids are set the defect comes first, in the title, the not-found text and the choice
// of owner alike.
PhotoGroupScreen::PhotoGroupScreen(AppRepositories& repositories, QString documentId,
                                   std::optional<QString> defectId, std::optional<QString> stageId,
                                   bool fromPreview, QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      defectId_(hasText(defectId) ? defectId : std::nullopt),
      stageId_(hasText(stageId) ? stageId : std::nullopt),
      fromPreview_(fromPreview),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("photoGroupScreen"));
    const QString titleKey = defectId_  ? QStringLiteral("defectPhotos")
                             : stageId_ ? QStringLiteral("stagePhotos")
                                        : QStringLiteral("photos");
    appBar_ = new TobrinAppBar(l10n_->text(titleKey), documentFallbackRoute(documentId_, fromPreview_), {},
                               true, true, this);
    layout_ = startLoadingFrame(this, appBar_);
    const AppRepositories* repos = &repositories_;
    const QString id = documentId_;
    const std::optional<QString> defect = defectId_;
    const std::optional<QString> stage = stageId_;
    BackgroundTask::run<std::optional<DocumentRecord>>(
        this,
        [repos, id, defect, stage]() -> std::optional<DocumentRecord> {
            std::optional<DocumentRecord> record = repos->documents().byId(id);
            // A group whose defect or stage is gone counts as not found, like a missing document.
            if (record && ((defect && !repos->defects().byId(*defect)) ||
                           (stage && !repos->inspectionStages().byId(*stage)))) {
                return std::nullopt;
            }
            return record;
        },
        [this](std::optional<DocumentRecord> record) { build(record); },
        [this](std::exception_ptr error) {
            logFailure(repositories_, error, QStringLiteral("load_record"), kScreen);
            // A failed read ends in the same not-found view as a missing document, so the user
            // still has a way back instead of an endless loading frame.
            build(std::nullopt);
        });
}

void PhotoGroupScreen::build(const std::optional<DocumentRecord>& record) {
    // Item 1 is the loading placeholder under the app bar. takeAt() hands over the layout item
    // without deleting its widget, so both are deleted here.
    if (QLayoutItem* item = layout_->takeAt(1)) {
        delete item->widget();
        delete item;
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    if (!record) {
        // The document (or the group's defect or stage) is gone: nothing to show but the way back.
        const QString key = defectId_  ? QStringLiteral("defectNotFound")
                            : stageId_ ? QStringLiteral("stageNotFound")
                                       : QStringLiteral("document_not_found");
        column->addWidget(
            notFoundView(*l10n_, key, documentFallbackRoute(documentId_, fromPreview_), content));
        scroll->setWidget(content);
        layout_->addWidget(scroll, 1);
        return;
    }
    PhotoGroupParams params;
    params.documentId = documentId_;
    params.fromPreview = fromPreview_;
    if (defectId_) {
        params.ownerType = PhotoOwnerType::defect;
        params.defectId = defectId_;
    } else if (stageId_) {
        params.ownerType = PhotoOwnerType::inspectionStage;
        params.stageId = stageId_;
    } else if (record && record->documentType == DocumentType::defectReport) {
        params.titleKey = QStringLiteral("photosBeforeDefectInspection");
        // Handed to the repository with each photo added in this group.
        params.photoType = QStringLiteral("pre_defect_inspection");
        params.addButtonBelow = true;
        appBar_->setTitle(l10n_->text(QStringLiteral("photosBeforeDefectInspection")));
    } else if (record && (record->documentType == DocumentType::workOrder ||
                          record->documentType == DocumentType::workCompletionAct)) {
        // No inspection comes before a work order's photos: the comment is the document's general one.
        params.commentLabelKey = QStringLiteral("generalPhotoComment");
    }
    section_ = new PhotoGroupSection(repositories_, params, content);
    // Leaving writes a comment typed but not saved before the next page reads the document.
    const QPointer<PhotoGroupSection> section(section_);
    // The hook may be called after the section is gone, so it holds a guarded pointer instead of a
    // plain one.
    Router::setLeaveHook(this, [section] {
        if (section != nullptr) {
            section->writeCommentIfChanged();
        }
    });
    column->addWidget(section_);
    column->addStretch(1);
    scroll->setWidget(content);
    layout_->addWidget(scroll, 1);
    // Only the document's own photo group gets the bar for moving between document blocks; the
    // group of a single defect or stage does not.
    if (!defectId_ && !stageId_ && record) {
        layout_->addWidget(new DocumentBlockNavBarLoader(*l10n_, repositories_.documents(), documentId_,
                                                         DocumentBlock::photos, fromPreview_, this));
    }
}

}  // namespace tobrin
