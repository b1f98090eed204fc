#pragma once

#include <QFrame>
#include <QFuture>
#include <QPointer>
#include <QRgb>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "features/sync/application/set_aside_work.h"
#include "platform/future_watch.h"

class QLabel;
class QVBoxLayout;

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

class AppLocalizations;
class DeviceHasUnsentWork;
class SpinnerButton;
class SyncController;

// What the account screens share: the tinted and titled cards, the buttons with an inline spinner,
// the messages in a snack bar, the dialog about another account's unsent work and the web site link.

// A card filled with a container colour of the theme and written in its matching text colour; it
// follows the theme when it changes.
class TintedCard : public QFrame {
    Q_OBJECT
  public:
    enum class Tint { primary, secondary, error };

    explicit TintedCard(Tint tint, QWidget* parent = nullptr);

    QVBoxLayout* body() const { return body_; }
    Tint tint() const { return tint_; }
    // The container colour it is filled with now.
    QRgb fillColor() const;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void restyle();

    Tint tint_;
    QVBoxLayout* body_;
};

// A card of the theme with a bold title and a muted line under it; the caller adds the rest to body().
class SectionCard : public QFrame {
    Q_OBJECT
  public:
    SectionCard(const QString& title, const QString& line, QWidget* parent = nullptr);

    QVBoxLayout* body() const { return body_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* lineLabel() const { return line_; }

  private:
    QLabel* title_;
    QLabel* line_;
    QVBoxLayout* body_;
};

// The look of a button: filled (primary), tonal (secondary container), outlined, text.
enum class AccountButtonStyle { filled, tonal, outlined, text };

// A full-width button that shows a small spinner while its server call runs. `spinnerOnly`: the spinner
// replaces the label (20 by 20, line 2); otherwise it takes the place of the icon (18 by 18).
SpinnerButton* accountButton(const QString& label, AccountButtonStyle style, QWidget* parent,
                             bool spinnerOnly = true);
// Colours a tonal button after the theme (again after a change of theme).
void applyTonalStyle(SpinnerButton* button);

// A label that wraps: muted (the theme's secondary text) and/or small (bodySmall).
QLabel* accountText(const QString& text, QWidget* parent, bool muted, bool small = false);

// Whether the user still has `screen` before them: it lives and was not put away (a page the router
// removed is hidden before it goes).
bool isScreenShown(const QWidget* screen);

// whenFinished for the account screens: the end of a server call is heard only while the screen is shown.
template <typename T>
void whileShown(QWidget* screen, QFuture<T> future, std::function<void(T)> onValue,
                std::function<void(std::exception_ptr)> onError) {
    const QPointer<QWidget> place(screen);
    whenFinished<T>(
        screen, std::move(future),
        [place, onValue = std::move(onValue)](T value) {
            if (isScreenShown(place)) {
                onValue(std::move(value));
            }
        },
        [place, onError = std::move(onError)](std::exception_ptr error) {
            if (isScreenShown(place)) {
                onError(error);
            }
        });
}

inline void whileShown(QWidget* screen, QFuture<void> future, std::function<void()> onDone,
                       std::function<void(std::exception_ptr)> onError) {
    const QPointer<QWidget> place(screen);
    whenFinished(
        screen, std::move(future),
        [place, onDone = std::move(onDone)] {
            if (isScreenShown(place)) {
                onDone();
            }
        },
        [place, onError = std::move(onError)](std::exception_ptr error) {
            if (isScreenShown(place)) {
                onError(error);
            }
        });
}

// Gives `screen` a snack bar of its own, so that its messages go when it goes.
void addMessageBar(QWidget* screen);

// Takes the keyboard focus from a button of `screen` that is about to be disabled, so that it does not
// jump on to the next control.
void releaseButtonFocus(QWidget* screen);

// A message of a screen in its snack bar.
void showAccountMessage(QWidget* screen, const QString& text);

// The dialog about another account's unsent work ("Здесь осталась работа пользователя …") with the ways out
// named, and a second action that sets the other person's unsent work aside in a file (the sign-in then
// goes through).
enum class UnsentWorkWayOut { wait, setAside };
UnsentWorkWayOut chooseUnsentWorkWayOut(QWidget* screen, const DeviceHasUnsentWork& error);
// What the user reads once the work is set aside: where the file is.
QString unsentWorkSetAsideText(const QString& file);
// What a sign-out tells: that it is done and, when `waiting` changes wait to be sent on the device, how
// many and what becomes of them.
QString signedOutText(const AppLocalizations& l10n, int waiting);
// What every screen that signs in or registers does when another account's unsent work refuses it: the
// dialog with the ways out; when the user sets the work aside, the file is named in a message. `after`
// runs once (while the screen is shown) with true when the work went aside and the refused action may
// run again, false when the user waits or the set-aside failed (that is said too).
void offerUnsentWorkWaysOut(QWidget* screen, SyncController& controller, const DeviceHasUnsentWork& error,
                            const QString& serverUrl, std::function<void(bool retry)> after);

// The question whether to bring back the account's work set aside on this device (`sets`, none empty):
// how much and when, and why a file cannot be read back. On "Bring back" the sets come back one after
// the other, the outcome is said in a message and a sync starts. `after` runs once while the screen is
// shown, with true when something came back.
void askToBringBackSetAsideWork(QWidget* screen, SyncController& controller, std::vector<SetAsideSet> sets,
                                std::function<void(bool broughtBack)> after);
// After a sign-in: reads whether work of the account was set aside on this device and, when it was,
// asks (askToBringBackSetAsideWork); `after` runs once while the screen is shown, also when nothing was
// set aside or the sets could not be read.
void offerSetAsideWorkBack(QWidget* screen, SyncController& controller, std::function<void()> after);

// Opens `url` in the browser through the host's URL opener; when the host refuses or fails, and the
// screen is still there, shows "Не удалось открыть сайт".
void openProductWebsite(QWidget* screen, engine::Messenger& messenger, const QString& url);

// The text of a failure as the user reads it after the screen's own words: the short Russian message of
// the sync (its refusals by their fixed texts, a server's answer by its detail, an unreachable server
// named by the host of `serverUrl`), anything else by its own text.
QString failureText(const std::exception_ptr& error, const QString& serverUrl);

// The HTTP status of a failed server call, or none for any other failure.
std::optional<int> apiStatusOf(const std::exception_ptr& error);

}  // namespace tobrin
