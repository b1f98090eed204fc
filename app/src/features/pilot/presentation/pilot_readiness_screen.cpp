/*
 * Runs the checks in the background and rebuilds the page from their results. The constructor
 * shows the spinner and starts the first run through retry(), which the button calls too; the
 * results reach show(), which replaces the cards and the button together.
 */
#include "features/pilot/presentation/pilot_readiness_screen.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "features/documents/data/app_repositories.h"
#include "platform/background_task.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {

PilotReadinessScreen::PilotReadinessScreen(AppRepositories& repositories, QWidget* parent)
    : PilotPage(AppLocalizations::of(parent)->text(QStringLiteral("pilot_readiness")), true, parent),
      repositories_(repositories) {
    setObjectName(QStringLiteral("pilotReadinessScreen"));
    showLoading();
    retry();
}

void PilotReadinessScreen::retry() {
    if (retry_ != nullptr) {
        retry_->setBusy(true);  // the old results stay, under a button that shows the new run
    }
    const PilotReadinessService* service = &repositories_.pilotReadiness();
    // Numbers this run. With runs 1 and 2 both pending, started_ is 2, so the result of run 1
    // fails the comparison below and only run 2 is shown.
    const int run = ++started_;
    // The checks never fail; anything else that escapes is an uncaught error of the application.
    BackgroundTask::run<QList<PilotReadinessCheck>>(
        this, [service] { return service->runChecks(); },
        [this, run](const QList<PilotReadinessCheck>& checks) {
            if (run == started_) {
                show(checks);
            }
        });
}

void PilotReadinessScreen::show(const QList<PilotReadinessCheck>& checks) {
    const auto l10n = AppLocalizations::of(this);
    const AppTheme& theme = AppTheme::of(this);
    ++runs_;
    checks_ = checks;
    // The retry button is an entry of the same list and goes with the cards, so retry_ must be set
    // to the new button before this method returns.
    clearList();
    cards_.clear();
    for (const PilotReadinessCheck& check : checks) {
        // A passed check gets an empty hint, and the card then makes no second line.
        const QString hint = !check.passed && check.hintKey ? l10n->text(*check.hintKey) : QString();
        auto* card = new PilotInfoCard(check.passed ? AppIcon::checkCircle : AppIcon::error,
                                       check.passed ? theme.palette().success.main : theme.scheme().error,
                                       l10n->text(check.key), hint, {}, holder());
        cards_.append(card);
        list()->addWidget(card);
    }
    retry_ = new SpinnerButton(l10n->text(QStringLiteral("retry")), holder());
    retry_->setIcon(appIconAsIcon(AppIcon::refresh, QColor::fromRgba(theme.scheme().onPrimary), 20));
    retry_->setIconSize(QSize(20, 20));
    retry_->setObjectName(QStringLiteral("retryReadiness"));
    connect(retry_, &QPushButton::clicked, this, [this] { retry(); });
    list()->addWidget(retry_);
    list()->addStretch(1);
    showList();
}

}  // namespace tobrin
