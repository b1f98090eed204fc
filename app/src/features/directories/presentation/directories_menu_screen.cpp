#include "features/directories/presentation/directories_menu_screen.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_list_card.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/directories/presentation/directory_presentation.h"
#include "platform/router/router.h"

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

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* centring = new QHBoxLayout(content);
    centring->setContentsMargins(16, 8, 16, 16);
    auto* list = new QVBoxLayout();
    list->setSpacing(8);
    const AppAccent accent = primaryAccent(AppTheme::of(this));
    for (const QString& table : directoryMenuTables()) {
        const DirectoryPresentation look = directoryPresentation(table);
        auto* chevron = new AppIconView(AppIcon::chevronRight, 24);
        chevron->setGlyphColor(AppTheme::of(this).variantText());
        const QString route = QStringLiteral("/directory/") + table;
        auto* tile = new AppListCard(accent, look.icon, directoryTitle(*l10n, table), std::nullopt, chevron,
                                     [this, route] {
                                         if (Router* router = Router::of(this)) {
                                             router->push(route);
                                         }
                                     },
                                     {}, content);
        tile->setObjectName(QStringLiteral("directoryTile_") + table);
        tile->setAccessibleName(directoryTitle(*l10n, table));
        tiles_.append(tile);
        list->addWidget(tile);
    }
    list->addStretch(1);
    auto* holder = new QWidget(content);
    holder->setLayout(list);
    holder->setMaximumWidth(kMaxContentWidth);
    holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Centred, at most the maximum width: the stretches take what the content cannot.
    centring->addStretch(1);
    centring->addWidget(holder, 100);
    centring->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
}

}  // namespace tobrin
