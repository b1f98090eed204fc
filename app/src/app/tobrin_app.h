#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <memory>

class QVariantAnimation;

namespace tobrin {

class AppRepositories;
class AppScreenFactory;
class AppTheme;
class LocaleController;
class ThemeController;
class Router;

// Clamps the text scale of the system's font setting to what the screens are laid out for.
double clampTextScale(double scale);

// The root view: the router over the route table, the theme and the interface language, and the page
// wrapper (bounded text scale; a press outside any field takes the keyboard focus away from the
// field that holds it). A change of language re-translates the pages in place (the page stack, the
// selected tab and what fields hold stay); a change of theme cross-fades from the old look to the new
// one over 200 ms, so every colour on screen passes through the interpolation of the two themes.
class ThemeTransition;
class TobrinApp : public QWidget {
    Q_OBJECT
public:
    explicit TobrinApp(AppRepositories& repositories, QWidget* parent = nullptr);
    ~TobrinApp() override;

    Router& router() const { return *router_; }
    ThemeController& themeController() const { return *theme_; }
    LocaleController& localeController() const { return *locale_; }
    // The running theme animation, or null when none runs (tests step it through its progress).
    QVariantAnimation* themeAnimation() const;

    static constexpr int kThemeAnimationMs = 200;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A resize ends a theme animation at once: the old look no longer fits the window.
    void resizeEvent(QResizeEvent* event) override;
    // The first show starts the automatic sync.
    void showEvent(QShowEvent* event) override;

private:
    void applyTheme();
    void applyLocale();

    AppRepositories& repositories_;
    ThemeController* theme_;
    LocaleController* locale_;
    std::unique_ptr<AppScreenFactory> factory_;
    std::unique_ptr<Router> router_;
    const AppTheme* appliedTheme_ = nullptr;
    QString appliedLanguage_;
    QPointer<ThemeTransition> transition_;
};

}  // namespace tobrin
