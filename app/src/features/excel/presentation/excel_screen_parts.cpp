/*
 * Builds the pieces the excel screens share, so that they look alike. excelPage comes first: it
 * puts the bar and the scrolling column on a screen and returns the column's layout, whose parent
 * widget is the holder in which the other pieces are created. Colours are read from the parent's
 * theme at the time of the call.
 */
#include "features/excel/presentation/excel_screen_parts.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/theme/app_theme.h"
#include "core/widgets/app_list_card.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/directories/presentation/directory_presentation.h"
#include "features/excel/data/excel_file_service.h"
#include "platform/future_watch.h"
#include "platform/widgets/centred_scroll_column.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {

namespace {
constexpr int kMaxContentWidth = 960;
}  // namespace

QVBoxLayout* excelPage(QWidget* screen, const QString& title, const QString& fallback) {
    // Becomes the screen's own layout, so the screen must not have one yet.
    auto* column = new QVBoxLayout(screen);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The bar has to stay the first item: ImportLogScreen takes item 0 out of this layout to place
    // it elsewhere.
    column->addWidget(new TobrinAppBar(title, fallback, {}, true, true, screen));
    const auto [scroll, holder] = centredScrollColumn(
        screen, {.maxWidth = kMaxContentWidth, .margins = {16, 8, 16, 16}, .scrollTakesFocus = true});
    auto* list = new QVBoxLayout(holder);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(10);
    // The stretch gives the scroll area all the height the bar leaves.
    column->addWidget(scroll, 1);
    return list;
}

QLabel* excelSection(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    label->setProperty("textStyle", QStringLiteral("titleMedium"));
    label->setWordWrap(true);
    return label;
}

AppListCard* excelActionCard(QWidget* parent, AppIcon icon, const QString& title, const QString& subtitle,
                             std::function<void()> onTap) {
    const AppTheme& theme = AppTheme::of(parent);
    auto* chevron = new AppIconView(AppIcon::chevronRight, 24);
    chevron->setGlyphColor(theme.variantText());
    auto* card =
        new AppListCard(primaryAccent(theme), icon, title, subtitle, chevron, std::move(onTap), {}, parent);
    card->setAccessibleName(title);
    return card;
}

QProgressBar* excelProgressBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // An empty range is how Qt is told to show progress of unknown length.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->hide();
    return bar;
}

SpinnerButton* excelButton(QWidget* parent, AppIcon icon, const QString& text, bool outlined) {
    auto* button = new SpinnerButton(text, parent);
    const AppTheme& theme = AppTheme::of(parent);
    // The glyph is drawn once in a fixed colour, the one that stands out against an outlined or a
    // filled button.
    button->setIcon(appIconAsIcon(
        icon, QColor::fromRgba(outlined ? theme.scheme().primary : theme.scheme().onPrimary), 20));
    button->setIconSize(QSize(20, 20));
    if (outlined) {
        button->setProperty("variant", QStringLiteral("outlined"));
    }
    return button;
}

void shareExcelFile(QWidget* screen, const ExcelFileShareService& share, const QString& path) {
    whenFinished(screen, share.share(path), std::function<void()>{});
}

}  // namespace tobrin
