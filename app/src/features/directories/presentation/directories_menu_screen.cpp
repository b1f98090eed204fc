/*
 * Stacks an app bar over a scrolling column of navigation cards. buildTiles() fills the column
 * from directoryMenuTables() and runs again when the theme turns from light to dark or back,
 * because the cards get their colours when they are made. A tapped card looks up the router at
 * that moment and pushes the route of its table.
 */
#include "features/directories/presentation/directories_menu_screen.h"

#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_list_card.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/directories/presentation/directory_presentation.h"
#include "platform/router/router.h"
#include "platform/widgets/centred_scroll_column.h"

namespace tobrin {

namespace {

constexpr int kMaxContentWidth = 720;

}  // namespace

DirectoriesMenuScreen::DirectoriesMenuScreen(bool embedded, QWidget* parent)
    : QWidget(parent), embedded_(embedded) {
    setObjectName(QStringLiteral("directoriesMenuScreen"));
    const auto l10n = AppLocalizations::of(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    appBar_ = new TobrinAppBar(l10n->text(QStringLiteral("directories")), QStringLiteral("/dashboard"), {},
                               !embedded, !embedded, this);
    column->addWidget(appBar_);

    const auto [scroll, holder] = centredScrollColumn(
        this, {.maxWidth = kMaxContentWidth, .margins = {16, 8, 16, 16}, .scrollTakesFocus = true});
    list_ = new QVBoxLayout(holder);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(8);
    column->addWidget(scroll, 1);
    buildTiles();
}

void DirectoriesMenuScreen::buildTiles() {
    const auto l10n = AppLocalizations::of(this);
    const AppTheme& theme = AppTheme::of(this);
    // Recorded before the cards are made, so a style event that arrives during the build finds no
    // difference and starts no second build.
    dark_ = theme.isDark();
    while (QLayoutItem* item = list_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion is put off to the event loop, so the old card is hidden first and does not
            // show among the new ones. Deleting the layout item does not delete its widget.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Cleared with the cards, because the pointers would dangle once the deferred deletion runs.
    tiles_.clear();
    QWidget* holder = list_->parentWidget();
    const AppAccent accent = primaryAccent(theme);
    for (const QString& table : directoryMenuTables()) {
        const DirectoryPresentation look = directoryPresentation(table);
        auto* chevron = new AppIconView(AppIcon::chevronRight, 24);
        chevron->setGlyphColor(theme.variantText());
        const QString route = QStringLiteral("/directory/") + table;
        const QString title = directoryTitle(*l10n, table);
        auto* tile = new AppListCard(
            accent, look.icon, title, std::nullopt, chevron,
            [this, route] {
                if (Router* router = Router::of(this)) {
                    router->push(route);
                }
            },
            {}, holder);
        tile->setObjectName(QStringLiteral("directoryTile_") + table);
        tile->setAccessibleName(title);
        tiles_.append(tile);
        list_->addWidget(tile);
    }
    // Pushes the cards to the top. The loop above takes this stretch out as well, so rebuilding
    // does not pile stretches up.
    list_->addStretch(1);
}

void DirectoriesMenuScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Events can arrive while the constructor is still running and list_ is null. Comparing with
    // dark_ keeps palette or style changes within the same brightness from rebuilding the cards.
    if (list_ != nullptr &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) &&
        AppTheme::of(this).isDark() != dark_) {
        buildTiles();
    }
}

}  // namespace tobrin
