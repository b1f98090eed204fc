/*
 * Lays out a heading with a button at its right and derives the heading's font and colour from the
 * theme, again whenever palette, parent or style changes. The upper-casing happens once, at
 * construction.
 */
#include "core/widgets/section_header.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "core/theme/app_theme.h"
#include "tobrin/engine/error_hooks.h"

namespace tobrin {

SectionHeader::SectionHeader(const QString& title, const QString& actionLabel, std::function<void()> action,
                             QWidget* parent)
    : QWidget(parent),
      title_(new QLabel(title.toUpper(), this)),
      button_(new QPushButton(actionLabel, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 8, 0, 4);
    row->addWidget(title_, 1);
    button_->setProperty("variant", QStringLiteral("compactText"));
    // Must come before the connect below, which moves `action` away and leaves nothing reliable to
    // test.
    button_->setEnabled(static_cast<bool>(action));
    if (action) {
        connect(button_, &QPushButton::clicked, this,
                [action = std::move(action)] { engine::guardedCall(engine::ErrorSource::Zone, action); });
    }
    row->addWidget(button_);
    refresh();
}

void SectionHeader::refresh() {
    const AppTheme& theme = AppTheme::of(this);
    // Each refresh starts from a fresh copy of the theme's font, so the bold weight and the 1.2 px
    // spacing are set on the new font instead of being lost with the old one.
    QFont f = theme.font(TextStyle::labelMedium);
    f.setWeight(QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    title_->setFont(f);
    QPalette p = title_->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgba(theme.variantText()));
    title_->setPalette(p);
}

void SectionHeader::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange ||
        event->type() == QEvent::StyleChange) {
        refresh();
    }
    QWidget::changeEvent(event);
}

}  // namespace tobrin
