/*
 * Loads one photo's record, original file path and stored marks on a worker, then swaps the
 * spinner for a canvas and a toolbar, or for a not-found view. The toolbar and the canvas work on
 * the same state_: an edit changes it first and then calls refresh(), which brings the widgets in
 * line. Edits and save() do nothing until state_.elements has a value, which happens only after a
 * successful load. Saving works on a copy of the list on a worker and goes back to the viewer
 * route on success.
 */
#include "features/documents/presentation/content/photo_annotation_screen.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/file_locator.h"
#include "features/documents/data/photo_annotation_service.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "features/documents/presentation/content/photo_group_section.h"
#include "platform/background_task.h"
#include "platform/dialogs/dialogs.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/flow_layout.h"

namespace tobrin {

namespace {

const QString kScreen = QStringLiteral("photo_annotation");

// A disc of the colour with the outline colour around it.
QIcon colorDot(const QString& color, QRgb outline) {
    // The pixmap has 36 by 36 real pixels shown as 18 by 18, so the dot stays sharp on
    // high-density screens. Painting below uses the 18-pixel coordinates.
    QPixmap pixmap(QSize(18, 18) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QString hex = color;
    // Without a '#' the length is 0 and nothing is removed, so both "#00AA00" and "00AA00" parse.
    hex.remove(hex.indexOf(QLatin1Char('#')), hex.contains(QLatin1Char('#')) ? 1 : 0);
    bool ok = false;
    const qulonglong value = hex.toULongLong(&ok, 16);
    // Only the low 24 bits are kept and full opacity is added: "#00AA00" becomes 0xFF00AA00. Text
    // that is not hexadecimal gives black.
    painter.setBrush(QColor::fromRgb(ok ? QRgb(0xFF000000u | (value & 0xFFFFFFu)) : 0xFF000000u));
    painter.setPen(QPen(QColor::fromRgba(outline), 1));
    // The half-pixel inset leaves room for the one-pixel outline: the ring runs from 0 to 18 and
    // is not cut off at the edge.
    painter.drawEllipse(QRectF(0.5, 0.5, 17, 17));
    return QIcon(pixmap);
}

// Applies the orientation stored in the file, so a photo taken sideways comes out upright, and
// detects the format from the content, so a wrong file suffix does not matter. A file that cannot
// be read gives a null image.
QImage decodeUpright(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

}  // namespace

// The match is exact, including case: "#ffff00" falls through to "red". Palette red has no test of
// its own because it is the fallback, so a colour added to kAnnotationPalette needs a branch here
// or its menu entry is labelled red.
QString annotationColorKey(const QString& color) {
    if (color == QLatin1String("#FFFF00")) {
        return QStringLiteral("yellow");
    }
    if (color == QLatin1String("#00AA00")) {
        return QStringLiteral("green");
    }
    if (color == QLatin1String("#0066FF")) {
        return QStringLiteral("blue");
    }
    if (color == QLatin1String("#000000")) {
        return QStringLiteral("black");
    }
    if (color == QLatin1String("#FFFFFF")) {
        return QStringLiteral("white");
    }
    return QStringLiteral("red");
}

// Empty defect and stage ids are turned into "none", so viewerRoute() sees a single form of
// absence. Texts and colours are looked up from the parent. The save button and the app bar exist
// from the start, while the canvas and the toolbar are created in show() and stay null until then.
PhotoAnnotationScreen::PhotoAnnotationScreen(AppRepositories& repositories, QString documentId,
                                             QString photoId, std::optional<QString> defectId,
                                             std::optional<QString> stageId, bool fromPreview,
                                             QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      photoId_(std::move(photoId)),
      defectId_(defectId && !defectId->isEmpty() ? defectId : std::nullopt),
      stageId_(stageId && !stageId->isEmpty() ? stageId : std::nullopt),
      fromPreview_(fromPreview),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("photoAnnotationScreen"));
    const AppLocalizations& l10n = *l10n_;
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    const ColorScheme& scheme = AppTheme::of(parent).scheme();
    save_ = new QPushButton(appIconAsIcon(AppIcon::save, QColor::fromRgba(scheme.primary), 18),
                            l10n.text(QStringLiteral("saveAnnotation")));
    save_->setObjectName(QStringLiteral("saveAnnotationButton"));
    save_->setProperty("variant", QStringLiteral("text"));
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    appBar_ = new TobrinAppBar(l10n.text(QStringLiteral("photoAnnotation")), viewerRoute(), {save_}, true,
                               true, this);
    // The screen never lets the platform close it: a back request runs the same leave procedure.
    appBar_->setBackHandler([this] { handleBack(); });
    layout_->addWidget(appBar_);
    // body_ is whatever currently fills the space under the app bar: this spinner first, then the
    // editor or the not-found view that show() puts in its place.
    body_ = new BusyIndicator(36, this);
    layout_->addWidget(body_, 1, Qt::AlignCenter);

    // The worker gets a pointer to the repositories and a copy of the id, so it does not read the
    // screen's members from another thread.
    const AppRepositories* repos = &repositories_;
    const QString id = photoId_;
    std::function<std::optional<Loaded>()> work = [repos, id]() -> std::optional<Loaded> {
        const std::optional<DocumentPhoto> photo = repos->photos().byId(id);
        const std::optional<QString> original =
            photo ? FileLocator(repos->paths())
                        .locate(photo->documentId, photo->originalPath, photo->contentHash,
                                FileLocator::Check::Known)
                  : std::nullopt;
        // A missing record and a missing original file end the same way: no value, which show()
        // turns into the not-found view.
        if (!original) {
            return std::nullopt;
        }
        Loaded loaded;
        loaded.originalPath = *original;
        // A width or height that is unset, zero or negative is replaced by 1, each on its own, so
        // the canvas is not given an empty size.
        loaded.imageSize = QSizeF(photo->width && *photo->width > 0 ? double(*photo->width) : 1.0,
                                  photo->height && *photo->height > 0 ? double(*photo->height) : 1.0);
        loaded.elements = repos->photoAnnotationService().list(id);
        return loaded;
    };
    BackgroundTask::run<std::optional<Loaded>>(
        this, work, [this](std::optional<Loaded> loaded) { show(loaded); },
        [this](std::exception_ptr error) {
            // A failed load is logged and then shown as a photo that was not found, so the spinner
            // does not stay up.
            logFailure(repositories_, error, QStringLiteral("load"), kScreen);
            show(std::nullopt);
        });
}

// Back, a finished save and the not-found view all use this route, so the user returns to the
// viewer with the same defect, stage and preview context.
QString PhotoAnnotationScreen::viewerRoute() const {
    return photoViewerRoute(documentId_, photoId_, fromPreview_, defectId_, stageId_);
}

// Ends the loading phase and is called once, by either the result or the error handler. Without a
// value it returns early: state_.elements stays empty and the canvas and toolbar pointers stay
// null, which is why refresh() tests them.
void PhotoAnnotationScreen::show(const std::optional<Loaded>& loaded) {
    layout_->removeWidget(body_);
    body_->deleteLater();
    const AppLocalizations& l10n = *l10n_;
    if (!loaded) {
        notFound_ = true;
        body_ = notFoundView(l10n, QStringLiteral("photoNotFound"), viewerRoute(), this);
        layout_->addWidget(body_, 1);
        return;
    }
    // From here on isLoaded() is true and the edit methods take effect. The canvas built below is
    // given this same state.
    state_.elements = loaded->elements;
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    canvas_ = new AnnotationCanvas(state_, loaded->imageSize, body_);
    canvas_->setMissingText(l10n.text(QStringLiteral("photoNotFound")));
    // Changes made on the canvas itself, such as a new selection, must also reach the toolbar, so
    // they take the same refresh() path as the buttons.
    connect(canvas_, &AnnotationCanvas::changed, this, [this] { refresh(); });
    column->addWidget(canvas_, 1);
    savingBar_ = new QProgressBar(body_);
    savingBar_->setObjectName(QStringLiteral("annotationSavingBar"));
    // An empty range makes Qt show a moving busy bar instead of a percentage; the save reports no
    // progress.
    savingBar_->setRange(0, 0);
    savingBar_->setTextVisible(false);
    savingBar_->setFixedHeight(4);
    savingBar_->hide();
    column->addWidget(savingBar_);

    const ColorScheme& scheme = AppTheme::of(this).scheme();
    // The buttons wrap onto a second row when the window is narrow: every label stays whole.
    toolbar_ = new QWidget(body_);
    toolbar_->setObjectName(QStringLiteral("annotationToolbar"));
    auto* row = new FlowLayout(toolbar_, 8, 8);
    row->setContentsMargins(12, 8, 12, 12);
    auto* arrow =
        new QPushButton(appIconAsIcon(AppIcon::northEast, QColor::fromRgba(scheme.onPrimary), 18),
                        l10n.text(QStringLiteral("arrow")), toolbar_);
    arrow->setObjectName(QStringLiteral("addArrowButton"));
    arrow->setProperty("variant", QStringLiteral("filled"));
    connect(arrow, &QPushButton::clicked, this, [this] { addArrow(); });
    auto* rectangle =
        new QPushButton(appIconAsIcon(AppIcon::cropSquare, QColor::fromRgba(scheme.onPrimary), 18),
                        l10n.text(QStringLiteral("rectangle")), toolbar_);
    rectangle->setObjectName(QStringLiteral("addRectangleButton"));
    rectangle->setProperty("variant", QStringLiteral("filled"));
    connect(rectangle, &QPushButton::clicked, this, [this] { addRectangle(); });
    colorButton_ = new QPushButton(l10n.text(QStringLiteral("color")), toolbar_);
    colorButton_->setObjectName(QStringLiteral("colorButton"));
    colorButton_->setProperty("variant", QStringLiteral("outlined"));
    auto* menu = new QMenu(colorButton_);
    for (const QString& color : kAnnotationPalette) {
        QAction* action =
            menu->addAction(colorDot(color, scheme.outline), l10n.text(annotationColorKey(color)));
        action->setData(color);
        // The colour is captured by value because the action fires long after the loop has ended.
        connect(action, &QAction::triggered, this, [this, color] { setColor(color); });
    }
    menu->setObjectName(QStringLiteral("colorMenu"));
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 16px 0 8px; }"));
    colorButton_->setMenu(menu);
    deleteSelected_ =
        new QPushButton(appIconAsIcon(AppIcon::deleteOutline, QColor::fromRgba(scheme.primary), 18),
                        l10n.text(QStringLiteral("deleteSelected")), toolbar_);
    deleteSelected_->setObjectName(QStringLiteral("deleteSelectedButton"));
    deleteSelected_->setProperty("variant", QStringLiteral("outlined"));
    connect(deleteSelected_, &QPushButton::clicked, this, [this] { deleteSelected(); });
    auto* resetButton =
        new QPushButton(appIconAsIcon(AppIcon::refresh, QColor::fromRgba(scheme.primary), 18),
                        l10n.text(QStringLiteral("resetAnnotation")), toolbar_);
    resetButton->setObjectName(QStringLiteral("resetButton"));
    resetButton->setProperty("variant", QStringLiteral("text"));
    connect(resetButton, &QPushButton::clicked, this, [this] { reset(); });
    for (QPushButton* button : {arrow, rectangle, colorButton_, deleteSelected_, resetButton}) {
        row->addWidget(button);
    }
    column->addWidget(toolbar_);
    layout_->addWidget(body_, 1);
    // Brings the new widgets to their first state: the delete button follows the selection, the
    // colour button gets its dot and the saving bar stays hidden.
    refresh();

    // The original is decoded off the UI thread; the canvas paints from its own scaled copy.
    const QString path = loaded->originalPath;
    // The canvas may be destroyed while the picture is being decoded. The guarded pointer is then
    // null and the image is dropped.
    QPointer<AnnotationCanvas> canvas(canvas_);
    BackgroundTask::run<QImage>(
        this, [path] { return decodeUpright(path); },
        [canvas](QImage image) {
            if (canvas) {
                canvas->setPicture(image);
            }
        });
}

// Copies state_ onto the widgets and does not change it. Every method that edits state_ has to
// call this afterwards, or the buttons and the canvas keep showing the old state.
void PhotoAnnotationScreen::refresh() {
    if (deleteSelected_ != nullptr) {
        deleteSelected_->setEnabled(state_.selected.has_value());
    }
    if (colorButton_ != nullptr) {
        colorButton_->setIcon(colorDot(state_.color, AppTheme::of(this).scheme().outline));
    }
    save_->setEnabled(!state_.saving);
    if (savingBar_ != nullptr) {
        savingBar_->setVisible(state_.saving);
    }
    if (canvas_ != nullptr) {
        canvas_->update();
    }
}

// Each new arrow starts at the same fixed place in the current colour, to be adjusted from there.
void PhotoAnnotationScreen::addArrow() {
    if (!state_.elements) {
        return;
    }
    state_.elements->append(PhotoAnnotationElement::arrow(state_.color, AnnotationPoint(0.25, 0.35),
                                                          AnnotationPoint(0.65, 0.55)));
    // The new element is last in the list, so selecting the last index selects it: with three
    // elements before, the size is now 4 and the selection 3. The next colour choice or deletion
    // then applies to it.
    state_.selected = static_cast<int>(state_.elements->size()) - 1;
    state_.unsaved = true;
    refresh();
}

void PhotoAnnotationScreen::addRectangle() {
    if (!state_.elements) {
        return;
    }
    state_.elements->append(PhotoAnnotationElement::rectangle(state_.color, 0.25, 0.30, 0.45, 0.25));
    state_.selected = static_cast<int>(state_.elements->size()) - 1;
    state_.unsaved = true;
    refresh();
}

// The colour is kept for elements added later and also applied to the selected one. With no
// selection only the current colour changes, which does not count as an unsaved change.
void PhotoAnnotationScreen::setColor(const QString& color) {
    if (!state_.elements) {
        return;
    }
    state_.color = color;
    if (state_.selected && *state_.selected < state_.elements->size()) {
        (*state_.elements)[*state_.selected] = (*state_.elements)[*state_.selected].copyWith(color);
        state_.unsaved = true;
    }
    refresh();
}

// Removes the selected element and keeps a valid selection when some are left. Of three elements,
// deleting index 0 keeps 0, now the element that followed, while deleting index 2 gives min(2, 1)
// = 1, the new last one.
void PhotoAnnotationScreen::deleteSelected() {
    if (!state_.elements || !state_.selected || *state_.selected >= state_.elements->size()) {
        return;
    }
    const int index = *state_.selected;
    state_.elements->removeAt(index);
    if (state_.elements->isEmpty()) {
        // An index into an empty list would be invalid, so the selection is cleared along with the
        // last element.
        state_.selected.reset();
    } else {
        state_.selected = std::min(index, static_cast<int>(state_.elements->size()) - 1);
    }
    state_.unsaved = true;
    refresh();
}

void PhotoAnnotationScreen::reset() {
    if (!state_.elements) {
        return;
    }
    const AppLocalizations& l10n = *l10n_;
    // The screen may be gone by the time the question is answered, so self is tested before any
    // member is used again.
    QPointer<PhotoAnnotationScreen> self(this);
    const bool yes = Dialogs::confirm(this, l10n.text(QStringLiteral("resetAnnotation")),
                                      l10n.text(QStringLiteral("resetAnnotationConfirm")),
                                      l10n.text(QStringLiteral("resetAnnotation")),
                                      l10n.text(QStringLiteral("cancel")), true);
    if (!yes || !self) {
        return;
    }
    // An empty list, not an empty optional: the photo still counts as loaded and new marks can be
    // added. The stored marks stay as they are until save() runs.
    state_.elements = QList<PhotoAnnotationElement>();
    state_.selected.reset();
    state_.unsaved = true;
    refresh();
}

// The saving flag blocks a second save while one is running, including one started from
// handleBack() rather than the disabled button.
void PhotoAnnotationScreen::save() {
    if (!state_.elements || state_.saving) {
        return;
    }
    state_.saving = true;
    refresh();
    // The stored list is the one of this moment: edits made while it renders do not change it.
    const QList<PhotoAnnotationElement> elements = *state_.elements;
    const AppRepositories* repos = &repositories_;
    const QString document = documentId_;
    const QString photo = photoId_;
    BackgroundTask::run(
        this,
        [repos, document, photo, elements] {
            repos->photoAnnotationService().save(document, elements, photo);
        },
        [this] {
            // The flag is cleared on success and on failure alike; left set, it would keep the
            // save button disabled and make every later save() return at once.
            state_.saving = false;
            refresh();
            showSnack(this, QStringLiteral("annotationSaved"));
            goTo(this, viewerRoute());
        },
        [this](std::exception_ptr error) {
            // After a failure the screen stays open with its marks and the unsaved flag untouched,
            // so the user can try again and Back still asks.
            state_.saving = false;
            refresh();
            showSnack(this, reportSaveFailure(repositories_, error, QStringLiteral("save"),
                                              QStringLiteral("annotationSaveError"), kScreen));
        });
}

// Leaves at once when nothing has changed. Otherwise the answer is the position in the list of
// buttons: 0 cancels, 1 discards and 2 saves. Cancelling, or closing the question without an
// answer, stays on the screen.
void PhotoAnnotationScreen::handleBack() {
    if (!state_.unsaved) {
        goTo(this, viewerRoute());
        return;
    }
    const AppLocalizations& l10n = *l10n_;
    const std::optional<int> choice =
        Dialogs::choose(this, l10n.text(QStringLiteral("saveChangesQuestion")), QString(),
                        {l10n.text(QStringLiteral("cancel")), l10n.text(QStringLiteral("discardChanges")),
                         l10n.text(QStringLiteral("saveAnnotation"))},
                        2);
    if (choice == 1) {
        goTo(this, viewerRoute());
    } else if (choice == 2) {
        // The screen is not left here: save() goes to the viewer itself once the work has
        // succeeded, so a failed save does not lose the marks.
        save();
    }
}

}  // namespace tobrin
