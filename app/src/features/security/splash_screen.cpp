/*
 * Shows a centred waiting page and, once it is first shown, runs the start-up check on a
 * background task and goes to the page the result asks for. The constructor only builds the
 * widgets; showEvent() starts the check, whose result or failure comes back to route(). route()
 * may call the dashboard callback, then hands the router the address from locationFor(). The two
 * labels are found again by object name when the language changes.
 */
#include "features/security/splash_screen.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/theme/app_theme.h"
#include "core/widgets/brand_badge.h"
#include "platform/background_task.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"

namespace tobrin {

SplashScreen::SplashScreen(std::function<StartupResult()> check, std::function<void()> onDashboard, QWidget* parent)
    : QWidget(parent), check_(std::move(check)), onDashboard_(std::move(onDashboard)) {
    setObjectName(QStringLiteral("splashScreen"));
    setRetranslatable(this);
    const auto l10n = AppLocalizations::of(this);
    const AppTheme& theme = AppTheme::of(this);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* badge = new BrandBadge(AppIcon::checklist, 88, this);
    layout->addWidget(badge, 0, Qt::AlignHCenter);
    layout->addSpacing(24);
    auto* title = new QLabel(l10n->text(QStringLiteral("dashboardTitle")), this);
    title->setObjectName(QStringLiteral("splashTitle"));
    QFont headline = theme.font(TextStyle::titleLarge);
    // A font sized in pixels reports a point size of -1, so the size grows by 1.6 in whichever
    // unit is set: 20 px becomes 20 * 8 / 5 = 32 px, and a fraction is cut off.
    if (headline.pointSizeF() > 0) {
        headline.setPointSizeF(headline.pointSizeF() * 1.6);
    } else {
        headline.setPixelSize(headline.pixelSize() * 8 / 5);
    }
    headline.setWeight(QFont::Black);
    title->setFont(headline);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(8);
    auto* checking = new QLabel(l10n->text(QStringLiteral("startupCheck")), this);
    checking->setObjectName(QStringLiteral("splashCheck"));
    checking->setAlignment(Qt::AlignCenter);
    checking->setProperty("variantText", true);  // the theme's secondary text colour, in either theme
    layout->addWidget(checking);
    layout->addSpacing(24);
    layout->addWidget(new BusyIndicator(36, this), 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

void SplashScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        const auto l10n = AppLocalizations::of(this);
        // The names must match those set in the constructor; otherwise the label keeps its old
        // language.
        if (auto* title = findChild<QLabel*>(QStringLiteral("splashTitle"))) {
            title->setText(l10n->text(QStringLiteral("dashboardTitle")));
        }
        if (auto* checking = findChild<QLabel*>(QStringLiteral("splashCheck"))) {
            checking->setText(l10n->text(QStringLiteral("startupCheck")));
        }
    }
}

QString SplashScreen::locationFor(const StartupResult& result) {
    switch (result.outcome) {
        case StartupOutcome::dashboard:
            return QStringLiteral("/dashboard");
        case StartupOutcome::authWelcome:
            return QStringLiteral("/auth/welcome");
        case StartupOutcome::changePassword:
            return QStringLiteral("/auth/change-password");
        case StartupOutcome::error:
            break;
    }
    // A missing or empty code becomes kFailed. Percent-encoding keeps the code a single query
    // value: "a&b" is sent as "a%26b".
    const QString code = result.code.value_or(QString()).isEmpty() ? startup_codes::kFailed : *result.code;
    return QStringLiteral("/startup-error?code=") + QString::fromLatin1(QUrl::toPercentEncoding(code));
}

void SplashScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page hidden and shown again does not repeat the check.
    if (started_) {
        return;
    }
    started_ = true;
    // The check starts right after the current frame's work.
    QTimer::singleShot(0, this, [this] {
        // Copied so that the worker thread does not read a member of this widget.
        auto check = check_;
        BackgroundTask::run<StartupResult>(
            this,
            [check] {
                if (!check) {
                    return StartupResult{StartupOutcome::error, startup_codes::kFailed};
                }
                return check();
            },
            [this](StartupResult result) { route(result); },
            [this](std::exception_ptr) { route(StartupResult{StartupOutcome::error, startup_codes::kFailed}); });
    });
}

void SplashScreen::route(const StartupResult& result) {
    // A page no longer visible must not move the user, so its result is dropped, and the dashboard
    // callback with it.
    if (!isVisible()) {
        return;
    }
    // Called before go(), because the router replaces this page.
    if (result.outcome == StartupOutcome::dashboard && onDashboard_) {
        onDashboard_();
    }
    if (Router* router = Router::of(this)) {
        router->go(locationFor(result));
    }
}

}  // namespace tobrin
