/*
 * Lets a signer draw a signature with the mouse and stores it as a PNG. The pad collects strokes
 * as point lists and repaints from them; the same paint routine draws the widget and the stored
 * image, so both have the same layout. The screen marks itself dirty on every pad input, and
 * `save()` copies the strokes, renders and encodes them in the background, and returns to the
 * signature's editor. `saving_` blocks a second save and leaving while one runs, and `dirty_`
 * decides whether leaving asks first.
 */
#include "features/documents/presentation/content/signature_pad_screen.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "platform/dialogs/dialogs.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {

namespace {

const QString kScreen = QStringLiteral("signature_pad");
// Image pixels per logical pixel: a pad of 300 x 150 is stored as 900 x 450.
constexpr double kPixelRatio = 3.0;
constexpr double kCornerRadius = 8;

// Everything the pad shows, in logical pixels: fill, border, strokes, then the line over them.
void paintPad(QPainter& painter, QSizeF size, const QList<SignatureStroke>& strokes, QRgb border) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(0, 0, size.width(), size.height());
    QPainterPath shape;
    // A 1-pixel pen is centred on its path, so the shape is moved in by half a pixel. On a pad 200
    // wide the path runs from 0.5 to 199.5 and the border covers exactly the outermost pixels
    // instead of being cut off.
    shape.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, Qt::white);
    painter.setPen(QPen(QColor::fromRgba(border), 1));
    painter.drawPath(shape);
    painter.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const SignatureStroke& stroke : strokes) {
        // Starts at the second point, so a stroke of one point draws nothing. `hasUsableStroke()`
        // applies the same limit.
        for (qsizetype i = 1; i < stroke.size(); ++i) {
            painter.drawLine(stroke[i - 1], stroke[i]);
        }
    }
    // The signature line lies 24 above the bottom edge and 32 in from each side: a pad 200 wide
    // gets a line of 136. At a width of 64 or less its length is held at 0 rather than going
    // negative.
    const double y = size.height() - 24;
    painter.fillRect(QRectF(32, y, std::max(0.0, size.width() - 64), 1), QColor(0, 0, 0, 66));
}

}  // namespace

// Matches what `paintPad()` can draw: two taps are two strokes of one point each and give false,
// while a single drag step already gives true. An empty list gives false.
bool hasUsableStroke(const QList<SignatureStroke>& strokes) {
    return std::any_of(strokes.begin(), strokes.end(),
                       [](const SignatureStroke& stroke) { return stroke.size() >= 2; });
}

QImage renderSignaturePad(QSizeF size, const QList<SignatureStroke>& strokes, QRgb border) {
    QImage image(int(std::ceil(size.width() * kPixelRatio)), int(std::ceil(size.height() * kPixelRatio)),
                 QImage::Format_ARGB32_Premultiplied);
    // An image is null when a side is zero or its memory cannot be allocated. Painting on it would
    // fail, so the error is raised before a painter is opened.
    if (image.isNull()) {
        throw StateError(QStringLiteral("Could not encode signature"));
    }
    // A new QImage holds undefined pixels; without the fill the area outside the rounded corners
    // would show them.
    image.fill(Qt::transparent);
    // Set before the painter opens, so `paintPad()` can work in the same logical coordinates as on
    // screen while Qt scales them by 3.
    image.setDevicePixelRatio(kPixelRatio);
    QPainter painter(&image);
    paintPad(painter, size, strokes, border);
    // Ends painting before the image is handed back, so no painter is still active on it.
    painter.end();
    return image;
}

QByteArray encodeSignaturePad(QSizeF size, const QList<SignatureStroke>& strokes, QRgb border) {
    const QImage image = renderSignaturePad(size, strokes, border);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Both a failed write and an empty result count as failure, so no empty picture reaches the
    // repository.
    if (!image.save(&buffer, "PNG") || png.isEmpty()) {
        throw StateError(QStringLiteral("Could not encode signature"));
    }
    return png;
}

SignaturePad::SignaturePad(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("signaturePad"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(200, 120);
    setCursor(Qt::CrossCursor);
}

void SignaturePad::clear() {
    strokes_.clear();
    current_.reset();
    update();
}

// Emits `drawn` for the first point already, so a mere tap makes the screen dirty although it
// cannot be saved as a signature.
void SignaturePad::startStroke(QPointF point) {
    strokes_.append({point});
    // The open stroke is kept as an index, since a pointer into the list could dangle once it
    // grows.
    current_ = static_cast<int>(strokes_.size()) - 1;
    update();
    emit drawn();
}

void SignaturePad::extendStroke(QPointF point) {
    // Without an open stroke the point is dropped, for instance when the pad was cleared in the
    // middle of a drag.
    if (!current_) {
        return;
    }
    strokes_[*current_].append(point);
    update();
    emit drawn();
}

void SignaturePad::endStroke() {
    current_.reset();
}

void SignaturePad::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // On screen the border follows the current theme; `save()` passes the light theme's colour
    // instead.
    paintPad(painter, QSizeF(size()), strokes_, AppTheme::of(this).scheme().outline);
}

void SignaturePad::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        startStroke(event->position());
    }
}

void SignaturePad::mouseMoveEvent(QMouseEvent* event) {
    // A move event has no button of its own, so the held buttons are checked here, unlike in the
    // press and release handlers.
    if (event->buttons() & Qt::LeftButton) {
        extendStroke(event->position());
    }
}

void SignaturePad::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        endStroke();
    }
}

SignaturePadScreen::SignaturePadScreen(AppRepositories& repositories, QString documentId, QString signatureId,
                                       bool fromPreview, QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      signatureId_(std::move(signatureId)),
      fromPreview_(fromPreview),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("signaturePadScreen"));
    const AppLocalizations& l10n = *l10n_;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    saveAction_ = new QPushButton(l10n.text(QStringLiteral("save")));
    saveAction_->setObjectName(QStringLiteral("saveAction"));
    saveAction_->setProperty("variant", QStringLiteral("text"));
    connect(saveAction_, &QPushButton::clicked, this, [this] { save(); });
    appBar_ = new TobrinAppBar(l10n.text(QStringLiteral("signature")), editorRoute(), {saveAction_}, true,
                               true, this);
    // The back button goes through `leave()`, so unsaved strokes are asked about and a running
    // save is not abandoned.
    appBar_->setBackHandler([this] { leave(); });
    layout->addWidget(appBar_);
    auto* hint = new QLabel(l10n.text(QStringLiteral("signatureHint")), this);
    hint->setObjectName(QStringLiteral("signatureHint"));
    hint->setProperty("textStyle", QStringLiteral("titleMedium"));
    hint->setContentsMargins(16, 8, 16, 8);
    layout->addWidget(hint);
    auto* padBox = new QWidget(this);
    auto* padLayout = new QVBoxLayout(padBox);
    padLayout->setContentsMargins(16, 0, 16, 0);
    pad_ = new SignaturePad(padBox);
    connect(pad_, &SignaturePad::drawn, this, [this] { dirty_ = true; });
    padLayout->addWidget(pad_);
    layout->addWidget(padBox, 1);

    const ColorScheme& scheme = AppTheme::of(parent).scheme();
    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(16, 12, 16, 16);
    row->setSpacing(12);
    clear_ = new QPushButton(appIconAsIcon(AppIcon::refresh, QColor::fromRgba(scheme.primary), 18),
                             l10n.text(QStringLiteral("clearSignature")), buttons);
    clear_->setObjectName(QStringLiteral("clearButton"));
    clear_->setProperty("variant", QStringLiteral("outlined"));
    connect(clear_, &QPushButton::clicked, this, [this] { clear(); });
    saveSignature_ = new SpinnerButton(l10n.text(QStringLiteral("saveSignature")), buttons);
    saveSignature_->setObjectName(QStringLiteral("saveSignatureButton"));
    saveSignature_->setIcon(appIconAsIcon(AppIcon::save, QColor::fromRgba(scheme.onPrimary), 18));
    saveSignature_->setProperty("variant", QStringLiteral("filled"));
    connect(saveSignature_, &QPushButton::clicked, this, [this] { save(); });
    row->addWidget(clear_, 1);
    row->addWidget(saveSignature_, 1);
    layout->addWidget(buttons);
}

QString SignaturePadScreen::editorRoute() const {
    return QStringLiteral("/documents/") + documentId_ + QStringLiteral("/signatures/") + signatureId_ +
           QStringLiteral("/edit") + previewSuffix(fromPreview_);
}

// Switches both save buttons and the clear button together. Clear has to be off as well, because
// it removes the stored picture that the running save is about to write.
void SignaturePadScreen::setSaving(bool saving) {
    saving_ = saving;
    saveAction_->setEnabled(!saving);
    clear_->setEnabled(!saving);
    saveSignature_->setBusy(saving, l10n_->text(QStringLiteral("saving")));
    saveSignature_->setEnabled(!saving);
}

// Reached from the app bar action and from the button below the pad, so the guard holds for both.
// A pad without a drawable stroke only gets a message, and nothing is stored.
void SignaturePadScreen::save() {
    if (saving_) {
        return;
    }
    if (!hasUsableStroke(pad_->strokes())) {
        showSnack(this, QStringLiteral("signatureEmpty"));
        return;
    }
    setSaving(true);
    // Rendering and encoding take long for a large pad: they run off the UI thread while "Saving..." shows.
    // The stored picture is the same in both themes: the light theme's border.
    const QSizeF size(pad_->size());
    // The worker gets its own copy of the strokes, so the pad is not read from another thread.
    const QList<SignatureStroke> strokes = pad_->strokes();
    const QRgb border = AppTheme::light().scheme().outline;
    const AppRepositories* repos = &repositories_;
    const QString id = signatureId_;
    runChange(
        this, repositories_,
        [repos, id, size, strokes, border] {
            repos->signatures().saveImage(id, encodeSignaturePad(size, strokes, border));
        },
        {QStringLiteral("save"), QStringLiteral("signatureSaveError"), kScreen},
        [this] {
            // The flags are reset before navigating. After a failure only saving is switched off:
            // the strokes and `dirty_` remain, so the user can try again and is still asked on
            // leaving.
            dirty_ = false;
            setSaving(false);
            showSnack(this, QStringLiteral("signatureSaved"));
            goTo(this, editorRoute());
        },
        [this] { setSaving(false); });
}

// Empties the pad and removes the stored picture at once, without waiting for `save()`. If the
// removal throws, the pad stays empty and the error is only logged.
void SignaturePadScreen::clear() {
    pad_->clear();
    dirty_ = true;
    try {
        repositories_.signatures().clearImage(signatureId_);
    } catch (const std::exception& error) {
        qWarning().noquote() << "The stored signature could not be removed:" << errorText(error);
    }
}

void SignaturePadScreen::leave() {
    if (saving_) {
        return;  // the save leaves for the editor itself once stored
    }
    // Only a dirty pad asks for confirmation; declining keeps the screen open with its strokes.
    if (dirty_) {
        const AppLocalizations& l10n = *l10n_;
        if (!Dialogs::confirm(this, l10n.text(QStringLiteral("discardSignatureQuestion")), QString(),
                              l10n.text(QStringLiteral("discardChanges")),
                              l10n.text(QStringLiteral("cancel")))) {
            return;
        }
    }
    goTo(this, editorRoute());
}

}  // namespace tobrin
