#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QToolButton;

namespace tobrin {

class ElidedLabel;

// Pops the page when one was pushed above the current one; otherwise goes to `fallback`. Returns false
// when `place` is not under a router (nothing happens then).
bool goBackOrFallback(const QWidget* place, const QString& fallback);

// The title bar of every screen (56 high): a back button (when show-back is set) that goes back or to
// the bar's fallback location, the title in titleLarge, and the actions at the trailing end. With both
// flags set and a router around it, the bar also takes over the system back request of its page
// (Alt+Left, the mouse back button): it goes back the same way and reports the request handled. A
// screen that must do something before it is left (write, ask) hands the bar a back handler, which
// then runs instead of going back, for the button and for system back alike.
class TobrinAppBar : public QWidget {
    Q_OBJECT
  public:
    TobrinAppBar(const QString& title, const QString& fallbackLocation, const QList<QWidget*>& actions = {},
                 bool showBack = true, bool systemBack = true, QWidget* parent = nullptr);

    static constexpr int kPreferredHeight = 56;

    QString title() const;
    void setTitle(const QString& title);
    QString fallbackLocation() const { return fallback_; }
    bool showsBack() const { return showBack_; }
    bool takesSystemBack() const { return showBack_ && systemBack_; }
    QToolButton* backButton() const { return backButton_; }
    // What Back does from now on; an empty handler restores going back (or to the fallback).
    void setBackHandler(std::function<void()> handler) { backHandler_ = std::move(handler); }

    // Handles a system back request for this bar's screen: true when it was taken (a router is around
    // and both flags are set), false to leave it to the platform and the router.
    bool handleSystemBack();

    QSize sizeHint() const override;

  protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();
    void claimSystemBack();
    bool goBack();

    QString fallback_;
    bool showBack_;
    bool systemBack_;
    QToolButton* backButton_ = nullptr;
    ElidedLabel* titleLabel_;
    QPointer<QWidget> claimedPage_;
    std::function<void()> backHandler_;
};

}  // namespace tobrin
