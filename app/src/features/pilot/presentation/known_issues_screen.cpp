/*
 * Builds its list once, in the constructor: each entry of the service becomes a card titled with
 * the text of the issue's key.
 */
#include "features/pilot/presentation/known_issues_screen.h"

#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "features/pilot/known_issues_service.h"

namespace tobrin {

KnownIssuesScreen::KnownIssuesScreen(const KnownIssuesService& issues, QWidget* parent)
    : PilotPage(AppLocalizations::of(parent)->text(QStringLiteral("known_issues")), true, parent) {
    setObjectName(QStringLiteral("knownIssuesScreen"));
    const auto l10n = AppLocalizations::of(parent);
    const QRgb color = AppTheme::of(parent).scheme().primary;
    for (const KnownIssue& issue : issues.issues()) {
        auto* card = new PilotInfoCard(AppIcon::info, color, l10n->text(issue.key()), {}, {}, holder());
        cards_.append(card);
        list()->addWidget(card);
    }
    // The stretch takes the height that is left over, so a few cards stay together at the top.
    list()->addStretch(1);
}

}  // namespace tobrin
