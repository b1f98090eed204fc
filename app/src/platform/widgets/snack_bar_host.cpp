/*
 * Shows one message at a time in a bar laid over a host widget. showMessage fills the labels,
 * styles and places the bar and starts a single-shot timer; the timer or the action button ends it
 * through hideCurrent. An event filter on the host places the bar again on each resize while it
 * shows. The static show finds the nearest bar or makes one on the window.
 */
#include "platform/widgets/snack_bar_host.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "core/theme/app_theme.h"
#include "tobrin/engine/error_hooks.h"

namespace tobrin {

namespace {

constexpr int kMargin = 16;
constexpr int kMaxWidth = 560;

}  // namespace

SnackBarHost::SnackBarHost(QWidget* host)
    : QFrame(host), host_(host), label_(new QLabel(this)), actionButton_(new QPushButton(this)) {
    setObjectName(QStringLiteral("tobrinSnackBar"));
    label_->setWordWrap(true);
    actionButton_->setProperty("variant", QStringLiteral("text"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(8);
    row->addWidget(label_, 1);
    row->addWidget(actionButton_, 0);
    connect(actionButton_, &QPushButton::clicked, this, &SnackBarHost::triggerAction);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &SnackBarHost::hideCurrent);
    // The bar is in no layout of the host, so it has to watch the host's resizes itself; `host`
    // must not be null.
    host->installEventFilter(this);
    // An explicit hide keeps the bar from appearing together with its host when that is first
    // shown.
    hide();
}

QString SnackBarHost::currentText() const {
    return isShowing() ? label_->text() : QString();
}

QString SnackBarHost::currentActionLabel() const {
    return isShowing() && !actionButton_->isHidden() ? actionButton_->text() : QString();
}

void SnackBarHost::showMessage(const QString& text, const QString& actionLabel, std::function<void()> action,
                               int durationMs) {
    label_->setText(text);
    action_ = std::move(action);
    actionButton_->setText(actionLabel);
    // The button needs both a label and something to run; with either missing, only the text
    // shows.
    actionButton_->setVisible(!actionLabel.isEmpty() && action_ != nullptr);
    // Styling anew for each message picks up the theme in force now.
    restyle();
    // Qualified because the static show of this class hides the inherited one.
    QFrame::show();
    raise();
    // Placing comes after the texts and the button's visibility are set, as the height depends on
    // them.
    place();
    // Starting a running timer restarts it, so a replacing message gets its full duration.
    timer_.start(durationMs);
}

void SnackBarHost::hideCurrent() {
    timer_.stop();
    action_ = nullptr;
    hide();
}

void SnackBarHost::triggerAction() {
    // The action is taken out first because hideCurrent clears it. Running it after the hide lets
    // it show a message of its own that stays up, and a second trigger finds nothing to run.
    auto action = std::move(action_);
    hideCurrent();
    if (action) {
        engine::guardedCall(engine::ErrorSource::Zone, action);
    }
}

void SnackBarHost::restyle() {
    const AppTheme& theme = AppTheme::of(this);
    setStyleSheet(QStringLiteral("QFrame#tobrinSnackBar { background: %1; border-radius: 12px; }"
                                 "QLabel { color: %2; font-size: 14px; background: transparent; }"
                                 "QPushButton { color: %3; background: transparent; min-height: 36px; }")
                      .arg(cssColor(theme.messageBarBackground()), cssColor(theme.messageBarText()),
                           cssColor(theme.scheme().primary)));
}

void SnackBarHost::place() {
    if (host_ == nullptr) {
        return;
    }
    // A host 800 wide gives a bar of 560 at x = 120; one 400 wide gives 400 - 32 = 368 at x = 16.
    const int width = std::min(kMaxWidth, host_->width() - 2 * kMargin);
    const int height = std::max(
        48, layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width) : sizeHint().height());
    setGeometry((host_->width() - width) / 2, host_->height() - height - kMargin, width, height);
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Resize && isShowing()) {
        place();
    }
    return QFrame::eventFilter(watched, event);
}

SnackBarHost* SnackBarHost::of(const QWidget* place) {
    for (const QWidget* w = place; w != nullptr; w = w->parentWidget()) {
        // Direct children only: a bar deeper inside another branch of the window belongs to that
        // part and is passed over.
        if (auto* host = w->findChild<SnackBarHost*>(QString(), Qt::FindDirectChildrenOnly)) {
            return host;
        }
    }
    return nullptr;
}

SnackBarHost* SnackBarHost::show(QWidget* place, const QString& text, const QString& actionLabel,
                                 std::function<void()> action) {
    SnackBarHost* host = of(place);
    if (host == nullptr) {
        // The window owns the new bar, and later calls from within that window find it again.
        host = new SnackBarHost(place->window());
    }
    host->showMessage(text, actionLabel, std::move(action));
    return host;
}

}  // namespace tobrin
