#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

#include "core/widgets/app_icon.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

class TobrinAppBar;

// The frame of the settings and pilot-testing screens: the title bar (fallback "/dashboard"), then one
// of three bodies: a centred spinner, a centred message, or a centred scrolling column.
class PilotPage : public QWidget {
    Q_OBJECT
  public:
    enum class Body { loading, message, list };

    explicit PilotPage(const QString& title, bool showBack = true, QWidget* parent = nullptr);

    TobrinAppBar* appBar() const { return appBar_; }
    Body body() const { return body_; }
    QLabel* messageLabel() const { return message_; }

  protected:
    // The column of the list body and the widget its entries are made in.
    QVBoxLayout* list() const { return list_; }
    QWidget* holder() const;
    void showLoading();
    void showMessage(const QString& text);
    void showList();
    // Removes every entry of the list.
    void clearList();

  private:
    TobrinAppBar* appBar_;
    QStackedWidget* pages_;
    QLabel* message_;
    QVBoxLayout* list_;
    Body body_ = Body::list;
};

// A card with a leading glyph in `color`, a title and, when given, a second line; both wrap. With an
// action, the whole card is a button.
class PilotInfoCard : public QFrame {
    Q_OBJECT
  public:
    PilotInfoCard(AppIcon icon, QRgb color, const QString& title, const QString& subtitle = {},
                  std::function<void()> onTap = {}, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    // Null without a second line.
    QLabel* subtitleLabel() const { return subtitle_; }
    AppIconView* iconView() const { return icon_; }

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    AppIconView* icon_;
    QLabel* title_;
    QLabel* subtitle_ = nullptr;
    std::function<void()> onTap_;
};

// A card with a label at the start and its value at the end.
QFrame* pilotValueCard(const QString& label, const QString& value, QWidget* parent);
// A full-width button with a glyph before its text: filled, or outlined.
QPushButton* pilotButton(AppIcon icon, const QString& text, bool outlined, QWidget* parent);
// The same without a glyph.
QPushButton* pilotButton(const QString& text, bool outlined, QWidget* parent);
// Writes a file off the UI thread, then, on the UI thread, tells `onWritten` its path and offers it in the
// share sheet typed `mimeType` with `text`; ends with `onDone`, or `onError` when the writing or the share
// failed. The work outlives the screen that started it (the share is still offered): every callback is
// called, and each checks for itself whether its screen is still there.
// When nothing on this machine could show the file, `onNotShown` hears its path before `onDone`.
void writeThenShare(engine::Messenger& messenger, std::function<QString()> write, const QString& mimeType,
                    const QString& text, std::function<void(const QString& path)> onWritten,
                    std::function<void()> onDone, std::function<void(std::exception_ptr)> onError,
                    std::function<void(const QString& path)> onNotShown = {});
// Says on `place` that `message` holds for the file at `path` and where that file is, with an action that
// opens its folder (for a file nothing could show).
void tellWhereWritten(QWidget* place, engine::Messenger& messenger, const QString& message,
                      const QString& path);
// writeThenShare of a JSON report whose failure nobody catches (it is an uncaught error of the
// application): `message` shows on `screen` once the file is written (while the screen is there), and
// `onEnd` runs when the share has ended or anything failed.
void exportJsonReport(QWidget* screen, engine::Messenger& messenger, std::function<QString()> write,
                      const QString& message, std::function<void()> onEnd = {},
                      std::function<void()> onWritten = {});
// Pushes `location` over the page of `from`.
void pushPilotRoute(const QWidget* from, const QString& location);

}  // namespace tobrin
