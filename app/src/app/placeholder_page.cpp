/*
 * Builds a page with a title bar on top and a centred card below it that holds an icon, a message
 * and the links added later. The texts and the icon colour are set in one place, retranslate(),
 * which runs at the end of construction, after each added link and on a language, palette or style
 * change. It finds the icon and the links by object name, so those names must match the ones given
 * when they are made.
 */
#include "app/placeholder_page.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/tobrin_app_bar.h"
#include "platform/router/router.h"

namespace tobrin {

PlaceholderPage::PlaceholderPage(const ScreenRequest& request, QWidget* parent)
    : QWidget(parent), screen_(request.screen) {
    setObjectName(QStringLiteral("placeholderPage"));
    setRetranslatable(this);
    setProperty("screen", request.screen);
    QVariantMap arguments;
    for (const auto& [name, value] : request.arguments) {
        arguments.insert(name, value);
    }
    setProperty("arguments", arguments);
    const bool embedded = request.argument(QStringLiteral("embedded")).toBool();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(
        new TobrinAppBar(QString(), QStringLiteral("/dashboard"), {}, !embedded, !embedded, this));
    auto* body = new QVBoxLayout();
    body->setContentsMargins(24, 24, 24, 24);
    body->addStretch(1);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("placeholderCard"));
    card->setProperty("card", true);
    card->setMaximumWidth(420);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* inside = new QVBoxLayout(card);
    inside->setContentsMargins(24, 28, 24, 28);
    inside->setSpacing(12);
    auto* icon = new AppIconView(AppIcon::construction, 32, card);
    icon->setObjectName(QStringLiteral("placeholderIcon"));
    inside->addWidget(icon, 0, Qt::AlignHCenter);
    message_ = new QLabel(card);
    message_->setObjectName(QStringLiteral("placeholderMessage"));
    message_->setProperty("textStyle", QStringLiteral("titleMedium"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    inside->addWidget(message_);
    // Keeps the card's layout rather than its frame, so addLink() can append buttons under the
    // message.
    card_ = inside;
    auto* centring = new QHBoxLayout();
    // The card takes nearly all the width until it reaches its maximum of 420; the rest is split
    // evenly. With 952 pixels of room, about 266 stay free on each side.
    centring->addStretch(1);
    centring->addWidget(card, 100);
    centring->addStretch(1);
    body->addLayout(centring);
    // One part of the spare height goes above the card and two below, so it sits higher than the
    // middle.
    body->addStretch(2);
    layout->addLayout(body, 1);
    retranslate();
}

QPushButton* PlaceholderPage::addLink(const QString& label, const QString& location, bool translated) {
    auto* link = new QPushButton(label, this);
    link->setObjectName(QStringLiteral("placeholderLink"));
    // Only a translated link carries its key; retranslate() skips a link without one, which keeps
    // its fixed label.
    if (translated) {
        link->setProperty("textKey", label);
    }
    link->setProperty("variant", QStringLiteral("text"));
    connect(link, &QPushButton::clicked, this, [this, location] {
        // The router is looked up at the click, not when the link is made; without one the click
        // does nothing.
        if (Router* router = Router::of(this)) {
            router->push(location);
        }
    });
    card_->addWidget(link, 0, Qt::AlignHCenter);
    retranslate();
    return link;
}

QString PlaceholderPage::message() const {
    return message_->text();
}

void PlaceholderPage::retranslate() {
    if (const auto l10n = AppLocalizations::find(this)) {
        message_->setText(l10n->text(QStringLiteral("sectionInProgress")));
        for (QPushButton* link : findChildren<QPushButton*>(QStringLiteral("placeholderLink"))) {
            const QString key = link->property("textKey").toString();
            if (!key.isEmpty()) {
                link->setText(l10n->text(key));
            }
        }
    }
    // The colour does not depend on the localizations, so it is set even when none are found.
    if (auto* icon = findChild<AppIconView*>(QStringLiteral("placeholderIcon"))) {
        icon->setGlyphColor(AppTheme::of(this).variantText());
    }
}

void PlaceholderPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::StyleChange) {
        retranslate();
    }
}

}  // namespace tobrin
