#pragma once

#include <QWidget>

#include "core/routing/app_router.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tobrin {

class TobrinAppBar;

// The screen factory's fallback for a screen name it does not build (every route of the application has
// its screen; a location no route matches shows the router's "Page Not Found" instead): a calm card
// saying the section is being built, under a title bar whose back control goes back or to the dashboard
// (none inside the home shell). The screen's name and arguments are kept as properties ("screen",
// "arguments") for tests, never shown.
class PlaceholderPage : public QWidget {
    Q_OBJECT
  public:
    explicit PlaceholderPage(const ScreenRequest& request, QWidget* parent = nullptr);

    const QString& screenName() const { return screen_; }
    QString message() const;
    // A text button under the message that opens `location` on top of this page. With `translated`,
    // `label` is a text key and the button follows the language.
    QPushButton* addLink(const QString& label, const QString& location, bool translated = false);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void retranslate();

    QString screen_;
    QLabel* message_;
    QVBoxLayout* card_;
};

}  // namespace tobrin
