#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QPushButton;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class SpinnerButton;
class TobrinAppBar;

using SignatureStroke = QList<QPointF>;

// True when at least one stroke has two points or more (taps alone are no signature).
bool hasUsableStroke(const QList<SignatureStroke>& strokes);
// The pad as a picture of ceil(3w) x ceil(3h) pixels at pixel ratio 3: the white rounded area, its
// 1-pixel border in `border`, the strokes in black and the signature line; corners stay transparent.
QImage renderSignaturePad(QSizeF size, const QList<SignatureStroke>& strokes, QRgb border);
// That picture as PNG bytes; throws StateError "Could not encode signature" when encoding yields nothing.
// Safe on any thread (no pixmaps).
QByteArray encodeSignaturePad(QSizeF size, const QList<SignatureStroke>& strokes, QRgb border);

// The drawing surface: strokes as lists of points in logical pixels, every drag step kept and painted.
class SignaturePad : public QWidget {
    Q_OBJECT
  public:
    explicit SignaturePad(QWidget* parent = nullptr);

    const QList<SignatureStroke>& strokes() const { return strokes_; }
    void clear();

    // Input in pad coordinates (the mouse and tablet handlers call these).
    void startStroke(QPointF point);
    void extendStroke(QPointF point);
    void endStroke();

  signals:
    void drawn();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QList<SignatureStroke> strokes_;
    std::optional<int> current_;
};

// Where a signer signs; the picture is stored as the signature's PNG and the screen returns to the
// signer's editor.
class SignaturePadScreen : public QWidget {
    Q_OBJECT
  public:
    SignaturePadScreen(AppRepositories& repositories, QString documentId, QString signatureId,
                       bool fromPreview, QWidget* parent = nullptr);

    SignaturePad* pad() const { return pad_; }
    bool isDirty() const { return dirty_; }
    bool isSaving() const { return saving_; }
    TobrinAppBar* appBar() const { return appBar_; }
    QPushButton* clearButton() const { return clear_; }
    SpinnerButton* saveSignatureButton() const { return saveSignature_; }
    QString editorRoute() const;

    void save();
    void clear();
    void leave();

  private:
    void setSaving(bool saving);

    AppRepositories& repositories_;
    QString documentId_;
    QString signatureId_;
    bool fromPreview_;
    std::shared_ptr<const AppLocalizations> l10n_;
    bool dirty_ = false;
    bool saving_ = false;
    TobrinAppBar* appBar_ = nullptr;
    QPushButton* saveAction_ = nullptr;
    SignaturePad* pad_ = nullptr;
    QPushButton* clear_ = nullptr;
    SpinnerButton* saveSignature_ = nullptr;
};

}  // namespace tobrin
