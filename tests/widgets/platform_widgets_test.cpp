#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "core/theme/app_theme.h"
#include "platform/widgets/chip.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/flow_layout.h"
#include "platform/widgets/segmented_button.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/widgets/spinner_button.h"
#include "support/test_wait.h"
#include "widget_pixels.h"

namespace tobrin {
namespace {

TEST(ElidedLabel, CutsToItsWidthAndKeepsTheWholeText) {
    const QString text = QStringLiteral("Гидрораспределитель секционный с электрогидравлическим управлением");
    ElidedLabel label(text);
    label.resize(label.sizeHint());
    EXPECT_FALSE(label.isElided());
    EXPECT_EQ(label.shownText(), text);
    label.resize(120, label.sizeHint().height());
    EXPECT_TRUE(label.isElided());
    EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026)));
    EXPECT_EQ(label.fullText(), text);
    EXPECT_LT(label.minimumSizeHint().width(), 40);  // never forces its row wider
}

TEST(FlowLayout, WrapsItemsIntoRows) {
    QWidget host;
    auto* flow = new FlowLayout(&host, 8, 6);
    QList<QWidget*> items;
    for (int i = 0; i < 5; ++i) {
        auto* item = new QWidget();
        item->setFixedSize(100, 20);
        flow->addWidget(item);
        items.append(item);
    }
    EXPECT_EQ(flow->heightForWidth(1000), 20);
    EXPECT_EQ(flow->heightForWidth(220), 20 + 6 + 20 + 6 + 20);  // two per row
    flow->setGeometry(QRect(0, 0, 220, 200));
    EXPECT_EQ(items[0]->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(items[1]->geometry().topLeft(), QPoint(108, 0));
    EXPECT_EQ(items[2]->geometry().topLeft(), QPoint(0, 26));
    EXPECT_EQ(items[4]->geometry().topLeft(), QPoint(0, 52));
    // An item wider than the row still gets a row of its own.
    EXPECT_EQ(flow->heightForWidth(50), 5 * 20 + 4 * 6);
}

TEST(SegmentedButton, SelectsByClickAndKeysAndShowsTheSelection) {
    QWidget root;
    AppTheme::applyTo(&root, AppTheme::light());
    auto* segments = new SegmentedButton({QStringLiteral("Светлая"), QStringLiteral("Тёмная")}, &root);
    segments->resize(240, 40);
    QSignalSpy spy(segments, &SegmentedButton::selectionChanged);
    EXPECT_EQ(segments->selectedIndex(), 0);
    QTest::mouseClick(segments, Qt::LeftButton, {}, segments->segmentRect(1).center());
    EXPECT_EQ(segments->selectedIndex(), 1);
    segments->setSelectedIndex(1);  // already selected: no signal
    QTest::keyClick(segments, Qt::Key_Left);
    EXPECT_EQ(segments->selectedIndex(), 0);
    QTest::keyClick(segments, Qt::Key_Left);  // nothing further left
    EXPECT_EQ(spy.count(), 2);
    const QPoint inside = segments->segmentRect(0).center() + QPoint(0, 14);
    EXPECT_EQ(test::pixelAt(*segments, inside), AppTheme::light().scheme().primaryContainer);
    EXPECT_EQ(test::pixelAt(*segments, segments->segmentRect(1).center() + QPoint(0, 14)),
              AppTheme::light().scheme().surface);
}

TEST(SpinnerButton, BusyDisablesAndShowsItsBusyLabelThenRestores) {
    SpinnerButton button(QStringLiteral("Сформировать PDF"));
    QSignalSpy clicks(&button, &QPushButton::clicked);
    button.setBusy(true, QStringLiteral("Сохранение…"));
    EXPECT_TRUE(button.isBusy());
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.text(), QStringLiteral("Сохранение…"));
    EXPECT_FALSE(button.icon().isNull());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 0);
    button.setBusy(false);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.text(), QStringLiteral("Сформировать PDF"));
    EXPECT_TRUE(button.icon().isNull());
}

TEST(SpinnerButton, ItsOwnIconAndSizeComeBackAfterBusy) {
    SpinnerButton button(QStringLiteral("Отправить"));
    QPixmap glyph(24, 24);
    glyph.fill(Qt::red);
    button.setIcon(QIcon(glyph));
    button.setIconSize(QSize(24, 24));
    button.setBusy(false);  // a refresh of an idle button keeps its icon
    ASSERT_FALSE(button.icon().isNull());
    button.setBusy(true);
    button.setBusy(true);  // a second busy call must not take the spinner for the icon
    EXPECT_EQ(button.iconSize(), QSize(18, 18));
    button.setBusy(false);
    EXPECT_EQ(button.iconSize(), QSize(24, 24));
    EXPECT_EQ(button.icon().pixmap(24, 24).toImage().pixel(12, 12), QColor(Qt::red).rgb());
}

TEST(Chip, CheckableChipTogglesOnClick) {
    Chip chip(QStringLiteral("Черновик"));
    chip.setCheckable(true);
    chip.resize(chip.sizeHint());
    QTest::mouseClick(&chip, Qt::LeftButton);
    EXPECT_TRUE(chip.isChecked());
    EXPECT_GT(chip.sizeHint().width(), 20);
}

TEST(SnackBarHost, ShowsReplacesRunsItsActionAndHidesItself) {
    QWidget page;
    page.resize(800, 600);
    page.show();
    auto* host = new SnackBarHost(&page);
    EXPECT_EQ(SnackBarHost::of(&page), host);
    auto* deep = new QWidget(new QWidget(&page));
    EXPECT_EQ(SnackBarHost::of(deep), host);

    host->showMessage(QStringLiteral("Первое"));
    host->showMessage(QStringLiteral("Контакты недоступны"));
    EXPECT_TRUE(host->isShowing());
    EXPECT_EQ(host->currentText(), QStringLiteral("Контакты недоступны"));
    EXPECT_TRUE(host->currentActionLabel().isEmpty());
    EXPECT_LE(host->width(), 560);
    EXPECT_EQ(host->geometry().bottom(), page.height() - 16 - 1);

    int runs = 0;
    host->showMessage(QStringLiteral("Запись удалена"), QStringLiteral("Отменить"), [&] { ++runs; });
    EXPECT_EQ(host->currentActionLabel(), QStringLiteral("Отменить"));
    host->triggerAction();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(host->isShowing());

    host->showMessage(QStringLiteral("Сохранено"), {}, {}, 50);
    EXPECT_TRUE(test::waitUntil([&] { return !host->isShowing(); }, 5000));
}

TEST(SnackBarHost, ShowMakesAHostOnTheWindowWhenThereIsNone) {
    QWidget window;
    window.resize(400, 300);
    auto* field = new QWidget(&window);
    SnackBarHost* host = SnackBarHost::show(field, QStringLiteral("Контакты недоступны"));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->parentWidget(), &window);
    EXPECT_EQ(SnackBarHost::show(field, QStringLiteral("Ещё")), host);
}

}  // namespace
}  // namespace tobrin
