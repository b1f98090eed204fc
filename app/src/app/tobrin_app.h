#pragma once

#include <QWidget>

#include <memory>

namespace tobrin {

class AppRepositories;
class AppScreenFactory;
class LocaleController;
class ThemeController;
class Router;

// Clamps the text scale of the system's font setting to what the screens are laid out for.
double clampTextScale(double scale);

// The root view: the router over the route table, the theme and the interface language, and the page
// wrapper (bounded text scale; a press outside any field takes the keyboard focus away from the
// field that holds it).
class TobrinApp : public QWidget {
    Q_OBJECT
public:
    explicit TobrinApp(AppRepositories& repositories, QWidget* parent = nullptr);
    ~TobrinApp() override;

    Router& router() const { return *router_; }
    ThemeController& themeController() const { return *theme_; }
    LocaleController& localeController() const { return *locale_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyTheme();
    void applyLocale();

    AppRepositories& repositories_;
    ThemeController* theme_;
    LocaleController* locale_;
    std::unique_ptr<AppScreenFactory> factory_;
    std::unique_ptr<Router> router_;
};

}  // namespace tobrin
