/*
 * Checks the small platform widgets one by one: labels, navigation rail, flow layout, segmented
 * and busy buttons, chip and snack bar. Most tests build a widget, change its size, text or state
 * directly or with simulated input, and read back geometry, signals or pixels. Expected sizes are
 * worked out from fixed item sizes and margins or taken from a plain Qt widget set up alike, so
 * they do not depend on the fonts installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "core/theme/app_theme.h"
#include "platform/widgets/chip.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/flow_layout.h"
#include "platform/widgets/navigation_bars.h"
#include "platform/widgets/segmented_button.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/widgets/spinner_button.h"
#include "platform/widgets/wrapping_label.h"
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
    // 120 pixels are too few for this text, so the shown text is cut and ends in the ellipsis
    // character U+2026, while fullText() must still return the original.
    label.resize(120, label.sizeHint().height());
    EXPECT_TRUE(label.isElided());
    EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026)));
    EXPECT_EQ(label.fullText(), text);
    EXPECT_LT(label.minimumSizeHint().width(), 40);  // never forces its row wider
}

TEST(WrappingLabel, AnswersAsQLabelAndLaysEachWidthOutOnceUntilWhatItsTextNeedsChanges) {
    const QString text = QStringLiteral(
        "Ожидают синхронизации: 5. Изменения, сделанные на этом устройстве, ещё не отправлены на сервер");
    WrappingLabel label(text);
    QLabel reference(text);  // a plain label set up alike gives the heights to expect
    reference.setWordWrap(true);
    // Polished as a layout polishes them, so that a style sheet set later takes effect at once.
    label.ensurePolished();
    reference.ensurePolished();
    const int widths[] = {40, 121, 226, 904, 2000};
    // Comparing also asks the label for every width in the list, so after each call it has laid
    // out, and can remember, exactly these widths.
    const auto expectSameHeights = [&](const char* step) {
        for (const int width : widths) {
            EXPECT_EQ(label.heightForWidth(width), reference.heightForWidth(width))
                << step << " at " << width;
        }
    };
    expectSameHeights("as made");
    // One layout for each of the five widths. The count must stay at 5 through the line below and
    // the repeated rounds, since they only ask for widths from the list.
    EXPECT_EQ(label.heightLayouts(), 5);
    EXPECT_GT(label.heightForWidth(40), label.heightForWidth(904));  // it wraps
    // Asked again, as layouts do, for the widths it has answered: nothing is laid out again.
    for (int round = 0; round < 3; ++round) {
        for (const int width : {121, 226, 904}) {
            label.heightForWidth(width);
        }
    }
    EXPECT_EQ(label.heightLayouts(), 5);

    // Whatever changes the text's layout is asked of QLabel again, for a label and its reference alike.
    struct Change {
        const char* name;
        std::function<void(QLabel&)> apply;
    };
    // Copied from the label's font so that only the size differs from what was measured before.
    QFont bigger = label.font();
    bigger.setPixelSize(19);
    // The changes add up, each applied on top of those before it, so their order matters. Setting
    // a style sheet replaces the previous one, which is why the padding step repeats the font
    // size: only the padding is new there.
    const Change changes[] = {
        {"text", [](QLabel& l) { l.setText(l.text() + QStringLiteral(" и ещё одна строка текста")); }},
        {"font", [&](QLabel& l) { l.setFont(bigger); }},
        {"style sheet font", [](QLabel& l) { l.setStyleSheet(QStringLiteral("font-size: 23px;")); }},
        {"style sheet padding",
         [](QLabel& l) { l.setStyleSheet(QStringLiteral("font-size: 23px; padding: 9px 40px;")); }},
        {"contents margins", [](QLabel& l) { l.setContentsMargins(30, 4, 50, 6); }},
        {"indent", [](QLabel& l) { l.setIndent(36); }},
        {"margin", [](QLabel& l) { l.setMargin(11); }},
        {"minimum size", [](QLabel& l) { l.setMinimumSize(0, 400); }},
        {"rich text", [](QLabel& l) { l.setText(QStringLiteral("<b>Жирный</b> и <i>наклонный</i> текст")); }},
        {"selectable", [](QLabel& l) { l.setTextInteractionFlags(Qt::TextSelectableByMouse); }},
        {"no wrapping", [](QLabel& l) { l.setWordWrap(false); }},
    };
    for (const Change& change : changes) {
        const int before = label.heightLayouts();
        change.apply(label);
        change.apply(reference);
        // Has to come before the count is checked, because a changed label is laid out again only
        // when it is asked for a height. The count is required to grow, not to grow by a fixed
        // number.
        expectSameHeights(change.name);
        EXPECT_GT(label.heightLayouts(), before) << change.name;
    }
}

TEST(WrappingLabel, GrowsAndShrinksWithItsWindowAndFollowsANewText) {
    // As on the dashboard: a banner with the label beside an icon, at the top of a column.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* banner = new QFrame(&window);
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(12, 10, 12, 10);
    auto* icon = new QWidget(banner);
    icon->setFixedSize(20, 20);
    row->addWidget(icon);
    auto* label = new WrappingLabel(QStringLiteral("Waiting to sync: 5. Changes made on this device have not "
                                                   "reached the server yet; they are sent at the next sync."),
                                    banner);
    // The stretch factor gives the label all the width the icon leaves, so its width follows the
    // window's.
    row->addWidget(label, 1);
    column->addWidget(banner);
    column->addStretch(1);
    window.resize(900, 600);
    window.show();
    // The events are processed before the height is read, so that the layouts have settled at the
    // new width.
    const auto heightAt = [&](int width) {
        window.resize(width, 600);
        QApplication::processEvents();
        return label->height();
    };
    // The row is at least as high as the icon; the label fills it.
    const auto expectedHeight = [&] { return std::max(20, label->heightForWidth(label->width())); };
    const int wide = heightAt(900);
    EXPECT_EQ(wide, expectedHeight());
    // Of 220 pixels the row's margins take 24 and the icon 20, so the label has less than 176 left
    // and must wrap into many more lines.
    const int narrow = heightAt(220);
    EXPECT_GT(narrow, 2 * wide);  // more lines, all of them shown
    EXPECT_EQ(narrow, label->heightForWidth(label->width()));
    // The banner adds its top and bottom margins of 10 each to the label's height.
    EXPECT_EQ(banner->height(), narrow + 20);
    // Back at the first width the height must be the first one again, so nothing may stay from the
    // narrow layout.
    EXPECT_EQ(heightAt(900), wide);
    label->setText(QStringLiteral("Synced"));
    // Same narrow width, shorter text: a height remembered for the old text would fail here.
    EXPECT_LT(heightAt(220), narrow);
    EXPECT_EQ(label->height(), expectedHeight());
}

TEST(NavigationBar, TheExtendedRailIsAsWideAsItsLongestLabelAfterNewLabelsAndANewFont) {
    const auto destinations = [](const QString& longest) {
        return QList<NavDestination>{{AppIcon::home, AppIcon::home, QStringLiteral("Home")},
                                     {AppIcon::settings, AppIcon::settings, longest}};
    };
    // Only the second label varies between the calls, so a change in the width comes from that
    // label alone.
    NavigationBar rail(NavigationBar::Form::extendedRail, destinations(QStringLiteral("Settings")), 0);
    const int base = rail.sizeHint().width();
    const QString longest = QStringLiteral("Settings of the company and of this device");
    rail.setDestinations(destinations(longest));
    const int longer = rail.sizeHint().width();
    EXPECT_GT(longer, base);
    // The text's own width in the rail's font, plus at least 100 pixels for what lies around it.
    EXPECT_GE(longer, QFontMetrics(rail.labelFont()).horizontalAdvance(longest) + 100);

    // The labels keep their own size; what else the application's font says (here its spacing) they follow.
    const QFont before = QApplication::font();
    QFont spaced = before;
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    QApplication::setFont(spaced);
    // The event is sent to the rail directly, so it has been handled by the time the width is
    // read.
    QEvent fontChange(QEvent::FontChange);
    QApplication::sendEvent(&rail, &fontChange);
    const int spacedWidth = rail.sizeHint().width();
    // The application's font is shared by all tests in the process, so it is put back before the
    // expectation, whether that holds or not.
    QApplication::setFont(before);
    // The label has 42 characters at 3 extra pixels each; leaving out the gap after the last one,
    // the rail must grow by at least 123.
    EXPECT_GE(spacedWidth, longer + 3 * static_cast<int>(longest.size()) - 3);
}

TEST(FlowLayout, WrapsItemsIntoRows) {
    QWidget host;
    // 8 is the gap between items in a row and 6 the gap between rows, as the sums below show.
    auto* flow = new FlowLayout(&host, 8, 6);
    QList<QWidget*> items;
    for (int i = 0; i < 5; ++i) {
        auto* item = new QWidget();
        item->setFixedSize(100, 20);
        flow->addWidget(item);
        items.append(item);
    }
    EXPECT_EQ(flow->heightForWidth(1000), 20);
    // Two items take 100 + 8 + 100 = 208 of the 220 pixels and a third would need 316, so five
    // items make three rows, 72 high.
    EXPECT_EQ(flow->heightForWidth(220), 20 + 6 + 20 + 6 + 20);  // two per row
    // Called by hand because the host is never shown and no layout pass runs. The second item then
    // starts at 100 + 8 = 108, and rows follow each other every 20 + 6 = 26 pixels.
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
    // The click and the first Left key each changed the selection. Selecting the current segment
    // and pressing Left on the first one must not signal.
    EXPECT_EQ(spy.count(), 2);
    // Sampled 14 pixels below the middle, so that the point falls on the segment's fill and not on
    // its label.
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
    // A click on a disabled button must not come through as clicked, so a busy button cannot start
    // its work twice.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 0);
    // No label is passed: the button has to remember the text it had before it became busy. It had
    // no icon then, so the spinner must go too.
    button.setBusy(false);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.text(), QStringLiteral("Сформировать PDF"));
    EXPECT_TRUE(button.icon().isNull());
}

TEST(SpinnerButton, ItsOwnIconAndSizeComeBackAfterBusy) {
    SpinnerButton button(QStringLiteral("Отправить"));
    // A plain red square is easy to recognise: its middle pixel tells at the end whether the
    // button's own icon is back.
    QPixmap glyph(24, 24);
    glyph.fill(Qt::red);
    button.setIcon(QIcon(glyph));
    button.setIconSize(QSize(24, 24));
    button.setBusy(false);  // a refresh of an idle button keeps its icon
    ASSERT_FALSE(button.icon().isNull());
    button.setBusy(true);
    button.setBusy(true);  // a second busy call must not take the spinner for the icon
    // The spinner is 18 pixels and the button's icon 24, so if the second busy call had saved the
    // current state, 18 would come back below.
    EXPECT_EQ(button.iconSize(), QSize(18, 18));
    button.setBusy(false);
    EXPECT_EQ(button.iconSize(), QSize(24, 24));
    EXPECT_EQ(button.icon().pixmap(24, 24).toImage().pixel(12, 12), QColor(Qt::red).rgb());
}

TEST(Chip, CheckableChipTogglesOnClick) {
    Chip chip(QStringLiteral("Черновик"));
    chip.setCheckable(true);
    // A widget that was never laid out has no size of its own choosing, and the simulated click
    // goes to its middle.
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
    // Two levels below the page and not related to the host directly, so the lookup has to climb
    // through the parents.
    auto* deep = new QWidget(new QWidget(&page));
    EXPECT_EQ(SnackBarHost::of(deep), host);

    host->showMessage(QStringLiteral("Первое"));
    host->showMessage(QStringLiteral("Контакты недоступны"));
    // The second message takes the place of the first at once; messages are not queued behind one
    // another.
    EXPECT_TRUE(host->isShowing());
    EXPECT_EQ(host->currentText(), QStringLiteral("Контакты недоступны"));
    EXPECT_TRUE(host->currentActionLabel().isEmpty());
    EXPECT_LE(host->width(), 560);
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height. A gap
    // of 16 under the bar on a page 600 high therefore gives 583.
    EXPECT_EQ(host->geometry().bottom(), page.height() - 16 - 1);

    int runs = 0;
    host->showMessage(QStringLiteral("Запись удалена"), QStringLiteral("Отменить"), [&] { ++runs; });
    EXPECT_EQ(host->currentActionLabel(), QStringLiteral("Отменить"));
    // Triggering the action runs the callback once and closes the bar, so the same action cannot
    // be triggered again from it.
    host->triggerAction();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(host->isShowing());

    host->showMessage(QStringLiteral("Сохранено"), {}, {}, 50);
    // The message lasts 50 ms; the 5000 is only the upper limit of the wait, which keeps a slow
    // machine from failing the test.
    EXPECT_TRUE(test::waitUntil([&] { return !host->isShowing(); }, 5000));
}

TEST(SnackBarHost, ShowMakesAHostOnTheWindowWhenThereIsNone) {
    QWidget window;
    window.resize(400, 300);
    auto* field = new QWidget(&window);
    // No host exists yet, so one is made. Its parent must be the window and not the field the call
    // was made with, otherwise the bar would be confined to the field.
    SnackBarHost* host = SnackBarHost::show(field, QStringLiteral("Контакты недоступны"));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->parentWidget(), &window);
    // The second call finds the host made by the first and reuses it, so hosts do not pile up on
    // the window.
    EXPECT_EQ(SnackBarHost::show(field, QStringLiteral("Ещё")), host);
}

}  // namespace
}  // namespace tobrin
