#include "app/tobrin_app.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/screen_factory.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/qt_translations.h"
#include "core/routing/app_router.h"
#include "core/settings/locale_controller.h"
#include "core/settings/theme_controller.h"
#include "core/theme/app_theme.h"
#include "features/documents/data/app_repositories.h"
#include "features/sync/data/sync_session_gate.h"

namespace tobrin {

double clampTextScale(double scale) {
    if (!(scale == scale)) {  // not a number
        return 1.0;
    }
    return std::clamp(scale, 0.9, 1.3);
}

TobrinApp::TobrinApp(AppRepositories& repositories, QWidget* parent)
    : QWidget(parent), repositories_(repositories), factory_(std::make_unique<AppScreenFactory>(repositories)) {
    setObjectName(QStringLiteral("tobrinApp"));
    setWindowTitle(QStringLiteral("Tobrin"));

    // Russian and the light theme until the stored choices are read; the controllers then apply them,
    // and the settings screen changes them through the same controllers.
    theme_ = new ThemeController(&repositories_.preferences(), this);
    locale_ = new LocaleController(&repositories_.preferences(), this);
    applyLocale();
    applyTheme();
    connect(theme_, &ThemeController::modeChanged, this, [this] { applyTheme(); });
    connect(locale_, &LocaleController::localeChanged, this, [this] { applyLocale(); });
    // The system's text size counts, within the bounds the screens are laid out for.
    constexpr double kBasePoints = 10.0;
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(kBasePoints * clampTextScale(font.pointSizeF() / kBasePoints));
        QApplication::setFont(font);
    }

    AppScreenFactory* factory = factory_.get();
    router_ = createAppRouter(repositories_.syncSessionGate(),
                              [factory](const ScreenRequest& request) { return factory->build(request); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router_->view());
    qApp->installEventFilter(this);
    router_->go(QStringLiteral("/"));
}

void TobrinApp::applyTheme() { AppTheme::applyToApplication(AppTheme::forMode(theme_->mode())); }

void TobrinApp::applyLocale() {
    const QLocale locale = locale_->locale();
    AppLocalizations::setCurrent(std::make_shared<const AppLocalizations>(locale));
    QtTranslations::install(locale);
    // Screens read their texts when they are built: rebuild the page that is shown.
    if (router_ != nullptr && !router_->currentLocation().isEmpty()) {
        router_->reload();
    }
}

TobrinApp::~TobrinApp() {
    if (qApp != nullptr) {
        qApp->removeEventFilter(this);
    }
}

bool TobrinApp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* target = qobject_cast<QWidget*>(watched);
        QWidget* focused = QApplication::focusWidget();
        // A press on something that does not take focus itself (empty space, a label) ends the editing
        // of the field that holds the focus; a press on another control moves the focus as usual.
        if (target != nullptr && focused != nullptr && isAncestorOf(target) && !(target->focusPolicy() & Qt::ClickFocus)) {
            focused->clearFocus();
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tobrin
