/*
 * Shows or hides a panel according to the update status and hands the download page to the host
 * when the panel is activated. The constructor builds the row hidden, subscribes to the provider,
 * shows what it already holds and then asks it to read, so a later answer comes in through the
 * same showStatus(). page_ joins the two halves: showStatus() sets or clears it, and open() does
 * nothing while it is empty.
 */
#include "features/dashboard/presentation/update_banner.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVariantMap>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "features/pilot/update_status_provider.h"
#include "platform/widgets/wrapping_label.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

UpdateBanner::UpdateBanner(UpdateStatusProvider& status, engine::Messenger& messenger, QWidget* parent)
    : QFrame(parent), status_(status), messenger_(messenger) {
    setObjectName(QStringLiteral("dashboardUpdateBanner"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    icon_ = new AppIconView(AppIcon::systemUpdate, 20, this);
    row->addWidget(icon_);
    text_ = new WrappingLabel(this);
    text_->setObjectName(QStringLiteral("dashboardUpdateText"));
    QFont font = AppTheme::of(this).font(TextStyle::bodySmall);
    font.setWeight(QFont::DemiBold);
    text_->setFont(font);
    row->addWidget(text_, 1);
    openIcon_ = new AppIconView(AppIcon::openInNew, 18, this);
    row->addWidget(openIcon_);
    restyle();
    hide();
    // Connected before read() is called, so a change signalled during that call is not missed.
    connect(&status_, &UpdateStatusProvider::changed, this, [this] { showStatus(); });
    showStatus();
    status_.read();
}

void UpdateBanner::showStatus() {
    const std::optional<UpdateStatus>& status = status_.status();
    if (!status || !status->updateAvailable()) {
        // Cleared together with hiding, so a call of open() from code cannot launch the page of an
        // earlier status.
        page_.clear();
        hide();
        return;
    }
    page_ = status->page;
    // find() may come back null, and the text must still be filled in then, so the current or
    // default language stands in.
    std::shared_ptr<const AppLocalizations> l10n = AppLocalizations::find(this);
    if (!l10n) {
        l10n = AppLocalizations::currentOrDefault();
    }
    text_->setText(l10n->text(QStringLiteral("updateBannerText"))
                       .replace(QStringLiteral("{version}"), *status->latestVersion));
    show();
}

void UpdateBanner::open() {
    if (page_.isEmpty()) {
        return;
    }
    messenger_.invokeMethod(
        host_channels::kUrlLauncher, host_channels::kUrlLauncherLaunch,
        QVariantMap{{QStringLiteral("url"), page_}}, this, [](const engine::ChannelReply& reply) {
            // Success needs both an ok reply and a true value. A reply without a value converts to
            // false and is logged as a failure.
            if (!(reply.ok() && reply.value.toBool())) {
                qWarning().noquote() << "The download page could not be opened:" << reply.errorMessage;
            }
        });
}

void UpdateBanner::mouseReleaseEvent(QMouseEvent* event) {
    // The release counts only inside the panel, so a press that is dragged off it opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        open();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void UpdateBanner::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        open();
        return;
    }
    QFrame::keyPressEvent(event);
}

void UpdateBanner::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        restyle();
    } else if (event->type() == QEvent::LanguageChange) {
        // The text was formatted in the old language, so it is built again from the status the
        // provider holds.
        showStatus();
    }
}

void UpdateBanner::restyle() {
    const ColorScheme& scheme = AppTheme::of(this).scheme();
    const QString style =
        QStringLiteral(
            "QFrame#dashboardUpdateBanner { background: %1; border: none; border-radius: 12px; } "
            "QLabel { color: %2; }")
            .arg(cssColor(scheme.primaryContainer), cssColor(scheme.onPrimaryContainer));
    if (styleSheet() != style) {
        setStyleSheet(style);  // a change of the sheet sends StyleChange once; the same sheet stops there
    }
    // The icons take their colour from these calls and not from the sheet, so they are set even
    // when the sheet stays the same.
    icon_->setGlyphColor(scheme.onPrimaryContainer);
    openIcon_->setGlyphColor(scheme.onPrimaryContainer);
}

}  // namespace tobrin
