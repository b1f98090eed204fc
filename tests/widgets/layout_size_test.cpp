/*
 * Checks how a window width maps to a LayoutSize, and that LayoutSizeWatcher reports a change only
 * when the mapped size changes. The first test calls the plain functions on widths around the
 * limits; the second resizes a real window and counts signals.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QWidget>

#include <limits>

#include "core/layout/layout_size.h"

namespace tobrin {
namespace {

TEST(LayoutSize, ThresholdsBelongToTheLargerSize) {
    struct Case {
        double width;
        LayoutSize size;
        bool side;
    };
    // 699.9 is still compact and 700 already medium, and likewise at 1200. Not-a-number compares
    // false with every width, so its row pins down which size it ends in.
    const Case cases[] = {
        {0, LayoutSize::compact, false},
        {699.9, LayoutSize::compact, false},
        {700, LayoutSize::medium, true},
        {1199.9, LayoutSize::medium, true},
        {1200, LayoutSize::expanded, true},
        {3840, LayoutSize::expanded, true},
        {std::numeric_limits<double>::quiet_NaN(), LayoutSize::expanded, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layoutSizeForWidth(c.width), c.size) << c.width;
        EXPECT_EQ(useSideNavigation(layoutSizeForWidth(c.width)), c.side) << c.width;
    }
}

TEST(LayoutSize, FollowsTheWindowOfTheViewAndSignalsOnlyAcrossThresholds) {
    QWidget window;
    auto* view = new QWidget(&window);
    window.resize(500, 400);
    window.show();  // a hidden window gets its resize events only when shown
    LayoutSizeWatcher watcher(view);
    QSignalSpy spy(&watcher, &LayoutSizeWatcher::changed);
    EXPECT_EQ(layoutSizeOf(view), LayoutSize::compact);
    EXPECT_FALSE(useSideNavigation(view));

    window.resize(650, 400);  // still compact: nothing to rebuild
    EXPECT_EQ(spy.count(), 0);
    window.resize(700, 400);
    window.resize(1100, 400);
    window.resize(1200, 400);
    window.resize(699, 400);
    // 650 stays compact, 700 gives medium, 1100 stays medium, 1200 gives expanded and 699 drops
    // straight to compact: three signals from five resizes.
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).value<LayoutSize>(), LayoutSize::medium);
    EXPECT_EQ(spy.at(1).at(0).value<LayoutSize>(), LayoutSize::expanded);
    EXPECT_EQ(spy.at(2).at(0).value<LayoutSize>(), LayoutSize::compact);
    EXPECT_EQ(watcher.size(), LayoutSize::compact);
}

}  // namespace
}  // namespace tobrin
