/*
 * Shows one photo of a document full size, with wheel zoom and hand drag, and lets the user
 * annotate, replace or delete it. The constructor builds the frame with a busy indicator and
 * disabled buttons, then looks the photo up in the background; `show()` swaps the indicator for
 * either the picture area or a not-found view. The picture itself is decoded in a second
 * background task and handed to the zoom view when done. Replace and delete both end in
 * `changeThenReturn()`, which returns to the photo's group on success. `photo_` gates the three
 * actions, and `busy_` keeps replace and delete from overlapping.
 */
#include "features/documents/presentation/content/photo_viewer_screen.h"

#include <QFutureWatcher>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWheelEvent>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/file_locator.h"
#include "features/documents/data/photo_picker_service.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "features/documents/presentation/content/photo_grid.h"
#include "platform/background_task.h"
#include "platform/dialogs/dialogs.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/chip.h"
#include "platform/widgets/flow_layout.h"

namespace tobrin {

namespace {

const QString kScreen = QStringLiteral("photos");

// Gives the `from` entry of a route's query: "preview" when the screen was opened from the
// preview, otherwise no value.
std::optional<QString> preview(bool fromPreview) {
    return fromPreview ? std::optional<QString>(QStringLiteral("preview")) : std::nullopt;
}

// Runs on a background thread, so it stays with QImage and leaves the pixmap to the view.
// Auto-transform applies the orientation stored in the file, and the format is taken from the
// content, so a wrong file extension does not matter. A file that cannot be read gives a null
// image, which `show()` turns into the missing text.
QImage decodeUpright(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

}  // namespace

PhotoZoomView::PhotoZoomView(QWidget* parent) : QGraphicsView(parent) {
    setObjectName(QStringLiteral("photoZoomView"));
    setScene(new QGraphicsScene(this));
    setDragMode(QGraphicsView::ScrollHandDrag);
    // Scaling keeps the point under the cursor in place, so the wheel zooms towards what the user
    // points at.
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setFrameShape(QFrame::NoFrame);
    setBackgroundBrush(Qt::NoBrush);
    setAlignment(Qt::AlignCenter);
}

// Must run on the UI thread because it creates a pixmap. Clearing the scene deletes the previous
// item, so `item_` dangles until the next line sets it anew. The new picture always starts fitted,
// whatever zoom the last one had.
void PhotoZoomView::setImage(const QImage& image) {
    scene()->clear();
    item_ = scene()->addPixmap(QPixmap::fromImage(image));
    item_->setTransformationMode(Qt::SmoothTransformation);
    imageSize_ = image.size();
    scene()->setSceneRect(item_->boundingRect());
    fit();
}

void PhotoZoomView::showMissing(const QString& text) {
    scene()->clear();
    // The clear has just deleted the pixmap item. With a null pointer `fit()` and `zoomBy()` do
    // nothing, so resizing or turning the wheel leaves the text alone.
    item_ = nullptr;
    auto* label = scene()->addText(text, AppTheme::of(this).font(TextStyle::bodyMedium));
    label->setDefaultTextColor(QColor::fromRgba(AppTheme::of(this).scheme().onSurfaceVariant));
    scene()->setSceneRect(label->boundingRect());
}

// Makes the whole picture visible and declares that scale to be zoom 1.0. Zoom is therefore
// relative to the fitted size, not to image pixels: a 4000 x 3000 picture in an 800 x 800 view is
// drawn at about 0.2 of its pixel size and still counts as 1.0.
void PhotoZoomView::fit() {
    if (item_ == nullptr) {
        return;
    }
    resetTransform();
    fitInView(item_, Qt::KeepAspectRatio);
    zoom_ = 1.0;
}

// Zoom stays between the fitted size and eight times that. At 1.0 a factor of 0.8 is clamped back
// to 1.0, equals the current zoom and changes nothing.
void PhotoZoomView::zoomBy(double factor) {
    const double next = std::clamp(zoom_ * factor, 1.0, 8.0);
    if (item_ == nullptr || next == zoom_) {
        return;
    }
    // `scale()` multiplies the present transform, so it gets the ratio of new to old zoom rather
    // than the target. From 7.0 with factor 1.25 the target 8.75 is clamped to 8.0, and the view
    // is scaled by 8/7.
    scale(next / zoom_, next / zoom_);
    zoom_ = next;
}

void PhotoZoomView::wheelEvent(QWheelEvent* event) {
    // The two factors are reciprocal, so one step up and one step down from the fitted size lead
    // from 1.0 to 1.25 and back to 1.0.
    zoomBy(event->angleDelta().y() > 0 ? 1.25 : 0.8);
    // The base handler is not called, so the wheel does not scroll the view as well, and accepting
    // the event keeps it from a parent widget.
    event->accept();
}

void PhotoZoomView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    // The exact comparison works because `fit()` stores 1.0 and the clamp in `zoomBy()` returns
    // its lower bound unchanged. A fitted picture follows the new size; one the user has zoomed
    // keeps its scale.
    if (zoom_ == 1.0) {
        fit();
    }
}

// Empty defect and stage ids are turned into no value here, so the list query, the routes and the
// comment rule in `show()` have only one form of "none" to handle.
PhotoViewerScreen::PhotoViewerScreen(AppRepositories& repositories, QString documentId, QString photoId,
                                     std::optional<QString> defectId, std::optional<QString> stageId,
                                     bool fromPreview, QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      photoId_(std::move(photoId)),
      defectId_(defectId && !defectId->isEmpty() ? defectId : std::nullopt),
      stageId_(stageId && !stageId->isEmpty() ? stageId : std::nullopt),
      fromPreview_(fromPreview),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("photoViewerScreen"));
    const AppLocalizations& l10n = *l10n_;
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    appBar_ = new TobrinAppBar(l10n.text(QStringLiteral("openPhoto")), groupRoute(), {}, true, true, this);
    layout_->addWidget(appBar_);
    // A placeholder at layout index 1, between the app bar and the action bar; `show()` replaces
    // it there.
    body_ = new BusyIndicator(36, this);
    layout_->addWidget(body_, 1, Qt::AlignCenter);

    const ColorScheme& scheme = AppTheme::of(parent).scheme();
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("viewerActions"));
    auto* flow = new FlowLayout(bar, 8, 8);
    flow->setContentsMargins(16, 8, 16, 16);
    annotate_ = new QPushButton(appIconAsIcon(AppIcon::edit, QColor::fromRgba(scheme.primary), 18),
                                l10n.text(QStringLiteral("annotatePhoto")), bar);
    annotate_->setObjectName(QStringLiteral("annotateButton"));
    annotate_->setProperty("variant", QStringLiteral("outlined"));
    replace_ = new QPushButton(appIconAsIcon(AppIcon::swapHoriz, QColor::fromRgba(scheme.primary), 18),
                               l10n.text(QStringLiteral("replacePhoto")), bar);
    replace_->setObjectName(QStringLiteral("replaceButton"));
    replace_->setProperty("variant", QStringLiteral("outlined"));
    delete_ = new QPushButton(appIconAsIcon(AppIcon::deleteOutline, QColor::fromRgba(scheme.primary), 18),
                              l10n.text(QStringLiteral("deletePhoto")), bar);
    delete_->setObjectName(QStringLiteral("deleteButton"));
    delete_->setProperty("variant", QStringLiteral("text"));
    for (QPushButton* button : {annotate_, replace_, delete_}) {
        // The actions need a loaded photo. `show()` enables them once it has one, and they stay
        // disabled when none is found.
        button->setEnabled(false);
        flow->addWidget(button);
    }
    connect(annotate_, &QPushButton::clicked, this, [this] { annotate(); });
    connect(replace_, &QPushButton::clicked, this, [this] { replacePhoto(); });
    connect(delete_, &QPushButton::clicked, this, [this] { deletePhoto(); });
    layout_->addWidget(bar);

    // The work runs off the UI thread, so it captures copies of the ids and a pointer to the
    // repositories instead of reaching through the widget. The repositories must outlive the task.
    const AppRepositories* repos = &repositories_;
    const QString document = documentId_;
    const QString id = photoId_;
    const std::optional<QString> defect = defectId_;
    const std::optional<QString> stage = stageId_;
    std::function<std::optional<DocumentPhoto>()> work = [=]() -> std::optional<DocumentPhoto> {
        // Found only within its own group: a defect photo needs its defect id in the route.
        for (const DocumentPhoto& photo : repos->photos().list(document, defect, stage)) {
            if (photo.id == id) {
                return FileLocator(repos->paths()).located(photo, FileLocator::Check::Known);
            }
        }
        return std::nullopt;
    };
    BackgroundTask::run<std::optional<DocumentPhoto>>(
        this, work, [this](std::optional<DocumentPhoto> photo) { show(photo); },
        [this](std::exception_ptr error) {
            // A failed load is logged and then shown like a photo that does not exist, so the busy
            // indicator never stays up after an error.
            logFailure(repositories_, error, QStringLiteral("load_photo"), kScreen);
            show(std::nullopt);
        });
}

// The list this photo belongs to, used for the app bar, the not-found view and the return after a
// change. For document 7 and defect 3 the path is /documents/7/photos, with 3 passed as `defectId`
// and no value for `stageId`.
QString PhotoViewerScreen::groupRoute() const {
    return routeWithQuery(QStringLiteral("/documents/") + documentId_ + QStringLiteral("/photos"),
                          {{QStringLiteral("from"), preview(fromPreview_)},
                           {QStringLiteral("defectId"), defectId_},
                           {QStringLiteral("stageId"), stageId_}});
}

// Carries the same query entries as `groupRoute()`, so the photo's group and the preview origin
// are not lost on the way to the annotation screen.
QString PhotoViewerScreen::annotationRoute() const {
    return routeWithQuery(QStringLiteral("/documents/") + documentId_ + QStringLiteral("/photos/") +
                              photoId_ + QStringLiteral("/annotate"),
                          {{QStringLiteral("from"), preview(fromPreview_)},
                           {QStringLiteral("defectId"), defectId_},
                           {QStringLiteral("stageId"), stageId_}});
}

// Takes the result of the load, once per screen. The old body leaves the layout before the new one
// goes in at index 1, and is deleted later from the event loop.
void PhotoViewerScreen::show(const std::optional<DocumentPhoto>& photo) {
    layout_->removeWidget(body_);
    body_->deleteLater();
    const AppLocalizations& l10n = *l10n_;
    if (!photo) {
        // `photo_` stays empty on this path, so `annotate()`, `replacePhoto()` and `deletePhoto()`
        // return at once even when called directly.
        notFound_ = true;
        body_ = notFoundView(l10n, QStringLiteral("photoNotFound"), groupRoute(), this);
        layout_->insertWidget(1, body_, 1);
        return;
    }
    photo_ = photo;
    annotated_ = isAnnotatedPhoto(*photo);
    // An empty string stands for a photo without a file to show; the decode below then yields a
    // null image without touching the disk.
    shownFile_ = shownPhotoPath(*photo).value_or(QString());
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(16, 8, 16, 0);
    column->setSpacing(8);
    if (annotated_) {
        const ColorScheme& scheme = AppTheme::of(this).scheme();
        chip_ = new Chip(l10n.text(QStringLiteral("annotated")), body_);
        chip_->setObjectName(QStringLiteral("annotatedChip"));
        chip_->setIcon(appIconAsIcon(AppIcon::edit, QColor::fromRgba(scheme.onSurfaceVariant), 16));
        // It tells the photo's state; it is no control.
        chip_->setFocusPolicy(Qt::NoFocus);
        chip_->setCursor(Qt::ArrowCursor);
        column->addWidget(chip_, 0, Qt::AlignLeft);
    }
    view_ = new PhotoZoomView(body_);
    column->addWidget(view_, 1);
    // The comment appears only for a photo that belongs to neither a defect nor a stage.
    if (!defectId_ && !stageId_ && photo->comment && !photo->comment->isEmpty()) {
        comment_ = new QLabel(*photo->comment, body_);
        comment_->setObjectName(QStringLiteral("photoComment"));
        comment_->setWordWrap(true);
        column->addWidget(comment_);
    }
    layout_->insertWidget(1, body_, 1);
    annotate_->setText(
        l10n.text(annotated_ ? QStringLiteral("editAnnotation") : QStringLiteral("annotatePhoto")));
    for (QPushButton* button : {annotate_, replace_, delete_}) {
        button->setEnabled(true);
    }
    // The picture is decoded off the UI thread; the view shows it when it arrives.
    const QString file = shownFile_;
    // The view may be gone before the decode ends. The guarded pointer then reads null and the
    // picture is dropped; the text is fetched beforehand so the callback needs nothing from the
    // screen.
    QPointer<PhotoZoomView> view(view_);
    const QString missing = l10n.text(QStringLiteral("photoNotFound"));
    BackgroundTask::run<QImage>(
        this, [file] { return file.isEmpty() ? QImage() : decodeUpright(file); },
        [view, missing](QImage image) {
            if (!view) {
                return;
            }
            if (image.isNull()) {
                view->showMissing(missing);
            } else {
                view->setImage(image);
            }
        });
}

void PhotoViewerScreen::annotate() {
    if (photo_) {
        goTo(this, annotationRoute());
    }
}

// Asks for a source, waits for the picker and passes the chosen file to `replaceWith()`. `busy_`
// is set once a source is chosen and stays set through the pick and the change, so a second
// replace or a delete cannot start in between.
void PhotoViewerScreen::replacePhoto() {
    if (!photo_ || busy_) {
        return;
    }
    const AppLocalizations& l10n = *l10n_;
    const std::optional<int> choice = Dialogs::choose(
        this, l10n.text(QStringLiteral("replacePhoto")), QString(),
        {l10n.text(QStringLiteral("takePhoto")), l10n.text(QStringLiteral("chooseFromGallery"))});
    // The indexes follow the order of the options above: 0 takes a photo, 1 opens the gallery. A
    // dismissed dialog has no value and ends here.
    if (!choice || (*choice != 0 && *choice != 1)) {
        return;
    }
    busy_ = true;
    auto* watcher = new QFutureWatcher<std::optional<QString>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        std::optional<QString> file;
        try {
            // `result()` rethrows what the picker's future failed with, so a failed pick is
            // reported here and the screen becomes usable again.
            file = watcher->future().result();
        } catch (...) {
            busy_ = false;
            showSnack(this, reportSaveFailure(repositories_, std::current_exception(),
                                              QStringLiteral("replace_photo"),
                                              QStringLiteral("photoReplaceError"), kScreen));
            return;
        }
        // No file means nothing was picked. The buttons have not been disabled yet, so only the
        // flag needs undoing.
        if (!file) {
            busy_ = false;
            return;
        }
        replaceWith(*file);
    });
    const PhotoPickerService& picker = repositories_.photoPicker();
    // The future is set after the signal is connected, so even one that has already finished is
    // not missed.
    watcher->setFuture(*choice == 0 ? picker.takePhoto() : picker.chooseSingleFromGallery());
}

// Does not check `busy_`, which is already true from the pick; `changeThenReturn()` takes over
// clearing it if the change fails.
void PhotoViewerScreen::replaceWith(const QString& path) {
    const AppRepositories* repos = &repositories_;
    const QString document = documentId_;
    const QString id = photoId_;
    changeThenReturn([repos, document, id, path] { repos->photos().replace(document, id, path); },
                     QStringLiteral("replace_photo"), QStringLiteral("photoReplaceError"));
}

void PhotoViewerScreen::changeThenReturn(std::function<void()> change, const QString& action,
                                         const QString& fallbackKey) {
    busy_ = true;
    for (QPushButton* button : {annotate_, replace_, delete_}) {
        button->setEnabled(false);
    }
    // On success the screen is left, so the flag and the buttons are deliberately not restored.
    // Only the failure callback brings them back, for another try.
    runChange(
        this, repositories_, std::move(change), {action, fallbackKey, kScreen},
        [this] { goTo(this, groupRoute()); },
        [this] {
            busy_ = false;
            for (QPushButton* button : {annotate_, replace_, delete_}) {
                button->setEnabled(true);
            }
        });
}

// `busy_` is set only after the user confirms, inside `changeThenReturn()`, so declining leaves
// nothing to undo.
void PhotoViewerScreen::deletePhoto() {
    if (!photo_ || busy_) {
        return;
    }
    const AppLocalizations& l10n = *l10n_;
    if (!Dialogs::confirm(this, l10n.text(QStringLiteral("deletePhoto")),
                          l10n.text(QStringLiteral("deletePhotoConfirm")),
                          l10n.text(QStringLiteral("delete")), l10n.text(QStringLiteral("cancel")), true)) {
        return;
    }
    const AppRepositories* repos = &repositories_;
    const QString document = documentId_;
    const QString id = photoId_;
    changeThenReturn([repos, document, id] { repos->photos().remove(document, id); },
                     QStringLiteral("delete_photo"), QStringLiteral("photoDeleteError"));
}

}  // namespace tobrin
