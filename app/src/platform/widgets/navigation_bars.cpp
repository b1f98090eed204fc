#include "platform/widgets/navigation_bars.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QToolButton>

#include "core/theme/app_theme.h"

namespace tobrin {
namespace {

QString rgba(QRgb color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(qRed(color)).arg(qGreen(color)).arg(qBlue(color)).arg(qAlpha(color));
}

}  // namespace

NavigationBar::NavigationBar(Form form, const QList<NavDestination>& destinations, int selectedIndex, QWidget* parent)
    : QWidget(parent), form_(form), destinations_(destinations), selected_(selectedIndex) {
    setObjectName(QStringLiteral("navigationBar"));
    QBoxLayout* layout = form_ == Form::bottomBar ? static_cast<QBoxLayout*>(new QHBoxLayout(this))
                                                  : static_cast<QBoxLayout*>(new QVBoxLayout(this));
    if (form_ == Form::bottomBar) {
        layout->setContentsMargins(8, 6, 8, 6);
        setFixedHeight(80);
    } else {
        layout->setContentsMargins(12, 16, 12, 16);
        setFixedWidth(form_ == Form::extendedRail ? 240 : 88);
    }
    layout->setSpacing(form_ == Form::bottomBar ? 4 : 8);
    for (int i = 0; i < destinations_.size(); ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("navDestination%1").arg(i));
        button->setText(destinations_[i].label);
        button->setToolTip(destinations_[i].label);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setIconSize(QSize(24, 24));
        button->setToolButtonStyle(form_ == Form::extendedRail ? Qt::ToolButtonTextBesideIcon
                                                                : Qt::ToolButtonTextUnderIcon);
        button->setSizePolicy(form_ == Form::bottomBar ? QSizePolicy::Expanding : QSizePolicy::Expanding,
                              QSizePolicy::Fixed);
        button->setMinimumHeight(form_ == Form::extendedRail ? 48 : 60);
        connect(button, &QToolButton::clicked, this, [this, i] {
            setSelectedIndex(i);
            emit selected(i);
        });
        layout->addWidget(button);
        buttons_.append(button);
    }
    if (form_ != Form::bottomBar) {
        layout->addStretch(1);
    }
    refresh();
}

void NavigationBar::setSelectedIndex(int index) {
    if (index < 0 || index >= buttons_.size()) {
        return;
    }
    selected_ = index;
    refresh();
}

void NavigationBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        refresh();
    }
}

void NavigationBar::refresh() {
    const AppTheme& theme = AppTheme::of(this);
    const ColorScheme& scheme = theme.scheme();
    for (int i = 0; i < buttons_.size(); ++i) {
        const bool on = i == selected_;
        QAbstractButton* button = buttons_[i];
        button->setChecked(on);
        const QRgb glyph = on ? scheme.onSecondaryContainer : scheme.onSurfaceVariant;
        button->setIcon(appIconAsIcon(on ? destinations_[i].selectedIcon : destinations_[i].icon, QColor::fromRgba(glyph)));
        QFont font = theme.font(TextStyle::labelMedium);
        font.setBold(on);
        button->setFont(font);
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 16px; padding: 4px 8px; "
                                             "color: %1; background: %2; text-align: left; }"
                                             "QToolButton:hover { background: %3; }")
                                  .arg(rgba(on ? scheme.onSurface : scheme.onSurfaceVariant),
                                       rgba(on ? scheme.secondaryContainer : 0x00000000),
                                       rgba(on ? scheme.secondaryContainer : scheme.surfaceContainerHighest)));
    }
    update();
}

void NavigationBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const ColorScheme& scheme = AppTheme::of(this).scheme();
    painter.fillRect(rect(), QColor::fromRgba(form_ == Form::bottomBar ? scheme.surfaceContainer : scheme.surface));
}

}  // namespace tobrin
