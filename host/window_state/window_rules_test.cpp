/*
 * Checks the window-state rules against a fake window, without GTK or a display. Most tests seed a
 * store with a record, run a restore, an update or reported events, then compare the fake's
 * request log or the store's table with exact values. The log makes the order of requests part of
 * what is tested. Parameterized suites cover monitor layouts, size clamping and the moves that
 * follow a maximized restore. Tests that reopen a window copy one store's table into a second
 * store, standing in for the next start.
 */
#include "window_state/window_rules.h"

#include <gtest/gtest.h>

namespace kestry::window_state {
namespace {

// A window that keeps its state in fields, logs every request, can fail to
// list its monitors, and can report its own changes to the store the way a
// real window's events would.
class FakeWindow final : public WindowPort {
public:
    // Requests in call order; queries leave no entry, so a test can expect exactly what was asked
    // of the window.
    std::vector<std::string> log;
    // "monitors" or "work_areas": that list cannot be read.
    std::string fail_on;
    std::vector<MonitorRect> screens { { 0, 0, 1920, 1080 } };
    // 30 pixels shorter than the screen, so clamping to the work area gives a different height
    // from clamping to the screen.
    std::vector<MonitorRect> work { { 0, 0, 1920, 1050 } };
    PixelSize size { 1200, 800 };
    // The starting place differs from the saved ones in the tests, so a move that did not happen
    // is visible.
    PixelPoint position { 360, 140 };
    bool maximized_ = false, minimized_ = false, fullscreen_ = false, decorated_ = true, visible_ = false;
    // When set, moves and resizes are reported back under the label "main" before the request
    // returns. When null, tests report events by hand.
    WindowStateStore* echo_to = nullptr;

    void set_decorated(bool on) override
    {
        log.push_back("decorated " + std::to_string(on));
        decorated_ = on;
    }
    void move_outer(PixelPoint p) override
    {
        log.push_back("move " + std::to_string(p.x) + "," + std::to_string(p.y));
        position = p;
        // The field is updated first, so the store is called while the window already holds its
        // new place.
        if (echo_to)
            echo_to->window_moved("main", p, false, maximized_);
    }
    void resize_inner(PixelSize s) override
    {
        log.push_back("resize " + std::to_string(s.width) + "x" + std::to_string(s.height));
        size = s;
        if (echo_to)
            echo_to->window_resized("main", s, false, false);
    }
    void maximize() override
    {
        log.push_back("maximize");
        maximized_ = true;
    }
    void set_fullscreen(bool on) override
    {
        log.push_back("fullscreen " + std::to_string(on));
        fullscreen_ = on;
    }
    void show_and_focus() override
    {
        log.push_back("show");
        visible_ = true;
    }

    PixelSize inner_size() override
    {
        return size;
    }
    PixelPoint outer_position() override
    {
        return position;
    }
    bool is_maximized() override
    {
        return maximized_;
    }
    bool is_minimized() override
    {
        return minimized_;
    }
    bool is_fullscreen() override
    {
        return fullscreen_;
    }
    bool is_decorated() override
    {
        return decorated_;
    }
    bool is_visible() override
    {
        return visible_;
    }
    Result<std::vector<MonitorRect>> monitors() override
    {
        return list("monitors", screens);
    }
    Result<std::vector<MonitorRect>> work_areas() override
    {
        return list("work_areas", work);
    }

private:
    // The error text names the list, which lets a test tell which of the two reads stopped the
    // restore.
    Result<std::vector<MonitorRect>> list(const std::string& what, const std::vector<MonitorRect>& rects)
    {
        if (what == fail_on)
            return Error { "failed: " + what };
        return rects;
    }
};

// Everything not given keeps its default: prev_x and prev_y are 0, and the window counts as
// visible, decorated and neither maximized nor fullscreen.
WindowStateRecord saved(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y)
{
    WindowStateRecord record;
    record.width = w;
    record.height = h;
    record.x = x;
    record.y = y;
    return record;
}

TEST(Restore, FirstRunRecordsTheWindowAsItIsThenShowsIt)
{
    WindowStateStore store;
    FakeWindow window;
    ASSERT_TRUE(store.restore("main", window, StateFlags::All));
    // Only the show is logged, since without a record the restore queries the window and requests
    // nothing else.
    EXPECT_EQ(window.log, std::vector<std::string> { "show" });
    const auto record = store.table().at("main");
    // The eighth value, visible, is false because the record was taken before the window was
    // shown.
    EXPECT_EQ(record, (WindowStateRecord { 1200, 800, 360, 140, 0, 0, false, false, true, false }));
}

TEST(Restore, DefaultsOnlyRecordCountsAsNone)
{
    WindowStateStore store({ { "main", WindowStateRecord {} } });
    FakeWindow window;
    ASSERT_TRUE(store.restore("main", window, StateFlags::All));
    EXPECT_EQ(window.log, std::vector<std::string> { "show" });
    // 1200 is the fake's own width: the default record was replaced by what the window reported.
    EXPECT_EQ(store.table().at("main").width, 1200u);
}

TEST(Restore, AppliesAspectsInOrder)
{
    auto record = saved(1000, 700, 100, 50);
    WindowStateStore store({ { "main", record } });
    FakeWindow window;
    ASSERT_TRUE(store.restore("main", window, StateFlags::All));
    // Decorations come first and the show last, so the window appears with its geometry already
    // requested. Maximize is missing because the record is not maximized, while fullscreen is
    // requested even when it is off.
    EXPECT_EQ(window.log,
        (std::vector<std::string> { "decorated 1", "move 100,50", "resize 1000x700", "fullscreen 0", "show" }));
    EXPECT_EQ(store.table().at("main"), record);
}

// The saved x and y, (0, 0), are the maximized place; the move must use (100, 50) from prev_x and
// prev_y, and must come before the maximize.
TEST(Restore, MaximizedWindowGoesBackToItsNormalPositionFirst)
{
    auto record = saved(1000, 700, 0, 0);
    record.prev_x = 100;
    record.prev_y = 50;
    record.maximized = true;
    WindowStateStore store({ { "main", record } });
    FakeWindow window;
    ASSERT_TRUE(store.restore("main", window, StateFlags::All));
    EXPECT_EQ(window.log,
        (std::vector<std::string> {
            "decorated 1", "move 100,50", "resize 1000x700", "maximize", "fullscreen 0", "show" }));
}

TEST(Restore, OnlyTheGivenAspects)
{
    auto record = saved(1000, 700, 100, 50);
    record.maximized = true;
    WindowStateStore store({ { "main", record } });
    FakeWindow window;
    // The record is maximized, visible and has a position, but none of those aspects is in the
    // flags, so no maximize, show or move may appear in the log.
    ASSERT_TRUE(store.restore("main", window, StateFlags::Size | StateFlags::Fullscreen));
    EXPECT_EQ(window.log, (std::vector<std::string> { "resize 1000x700", "fullscreen 0" }));
}

// The visible aspect is requested here, so it is the record alone that keeps the window hidden.
TEST(Restore, HiddenRecordLeavesTheWindowHidden)
{
    auto record = saved(1000, 700, 100, 50);
    record.visible = false;
    WindowStateStore store({ { "main", record } });
    FakeWindow window;
    ASSERT_TRUE(store.restore("main", window, StateFlags::All));
    EXPECT_FALSE(window.visible_);
}

// One monitor layout and whether the saved position should be applied on it.
struct MonitorCase {
    std::string name;
    std::vector<MonitorRect> monitors;
    bool moved;
};

class RestorePosition : public testing::TestWithParam<MonitorCase> { };

TEST_P(RestorePosition, MovesOnlyOntoAMonitorHoldingACorner)
{
    // Saved at (-1000, -700), 1000 x 700: its bottom-right corner is (0, 0).
    WindowStateStore store({ { "main", saved(1000, 700, -1000, -700) } });
    FakeWindow window;
    window.screens = GetParam().monitors;
    ASSERT_TRUE(store.restore("main", window, StateFlags::All));
    // The fake starts at (360, 140), so it can only equal the saved position if the move was
    // requested.
    EXPECT_EQ(window.position == (PixelPoint { -1000, -700 }), GetParam().moved);
    EXPECT_EQ(window.size, (PixelSize { 1000, 700 })) << "size is restored whatever the monitors";
}

// The saved corners are tried against each layout. A monitor starting at (0, 0) holds the
// bottom-right corner, one starting at (1, 1) misses it by a pixel. The second monitor at (-1920,
// -1080) holds the top-left corner. In the last case the monitor covers x from -3000 to -1001, so
// the left edge at -1000 is just outside.
INSTANTIATE_TEST_SUITE_P(All, RestorePosition,
    testing::ValuesIn(std::vector<MonitorCase> {
        { "BottomRightCornerOnly", { { 0, 0, 1920, 1080 } }, true },
        { "CornerOnSecondMonitor", { { 5000, 0, 1920, 1080 }, { -1920, -1080, 1920, 1080 } }, true },
        { "MonitorRemoved", { { 1, 1, 1920, 1080 } }, false },
        { "NoMonitors", {}, false },
        { "EdgeIsOutside", { { -3000, -700, 2000, 700 } }, false },
    }),
    [](const auto& info) { return info.param.name; });

TEST(RectangleCorner, HalfOpenEdges)
{
    const MonitorRect monitor { 0, 0, 100, 100 };
    EXPECT_TRUE(rectangle_touches_monitor(saved(10, 10, 99, 99), monitor));
    // Its left edge is at 100, one past the last column, 99.
    EXPECT_FALSE(rectangle_touches_monitor(saved(10, 10, 100, 0), monitor));
    // The bottom-right corner is -10 + 10 = 0 on both axes, the first pixel of the monitor. One
    // pixel less in size, as on the next line, puts it at (-1, -1), outside.
    EXPECT_TRUE(rectangle_touches_monitor(saved(10, 10, -10, -10), monitor));
    EXPECT_FALSE(rectangle_touches_monitor(saved(9, 9, -10, -10), monitor));
    // The right edge is 2147483647 + 4294967295 = 6442450942, which needs the 64-bit sum.
    EXPECT_FALSE(rectangle_touches_monitor(saved(4294967295u, 10, 2147483647, 0), monitor));
}

TEST(Restore, UnreadableMonitorListStopsTheRestoreUnshown)
{
    auto record = saved(1000, 700, 0, 0);
    record.prev_x = 100;
    record.prev_y = 50;
    record.maximized = true;
    WindowStateStore store({ { "main", record } });
    FakeWindow window;
    window.fail_on = "work_areas";
    const auto status = store.restore("main", window, StateFlags::All);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "failed: work_areas");
    // The work areas are read after the move and before the resize, so the first two requests have
    // been made and the resize, maximize and show have not.
    EXPECT_EQ(window.log, (std::vector<std::string> { "decorated 1", "move 100,50" }));
    EXPECT_FALSE(window.visible_);

    FakeWindow no_monitors;
    no_monitors.fail_on = "monitors";
    const auto first = store.restore("main", no_monitors, StateFlags::All);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "failed: monitors");
    // The monitors are read before the move, so this failure stops the restore one request
    // earlier.
    EXPECT_EQ(no_monitors.log, std::vector<std::string> { "decorated 1" });
    EXPECT_FALSE(no_monitors.visible_);
    EXPECT_EQ(store.table().at("main"), record) << "a stopped restore changes no record";
}

TEST(Restore, OwnMovesAndResizesAreNotRecorded)
{
    auto record = saved(1000, 700, 100, 50);
    WindowStateStore store({ { "main", record } });
    FakeWindow window;
    // Each move and resize the restore requests now reaches the store while the restore is still
    // running.
    window.echo_to = &store;
    ASSERT_TRUE(store.restore("main", window, StateFlags::All));
    // Had the echoed move counted, prev_x and prev_y would have become 100 and 50 instead of
    // staying 0.
    EXPECT_EQ(store.table().at("main"), record);

    // Once restored, the same events are the user's and count.
    window.move_outer({ 300, 200 });
    EXPECT_EQ(store.table().at("main").x, 300);
    // The place before the user's move, (100, 50), has been shifted into the previous position.
    EXPECT_EQ(store.table().at("main").prev_x, 100);
}

// A restore that fails halfway must still stop muting events, or the store would ignore the window
// from then on.
TEST(Restore, MovesCountAgainAfterAStoppedRestore)
{
    WindowStateStore store({ { "main", saved(1000, 700, 100, 50) } });
    FakeWindow window;
    window.echo_to = &store;
    window.fail_on = "work_areas";
    ASSERT_FALSE(store.restore("main", window, StateFlags::All));
    // Shows that the failure came after a move had been requested and echoed, not before the
    // restore had done anything.
    EXPECT_EQ(window.log.at(1), "move 100,50");
    store.window_moved("main", { 300, 200 }, false, false);
    store.window_resized("main", { 1100, 750 }, false, false);
    const auto record = store.table().at("main");
    EXPECT_EQ((PixelPoint { record.x, record.y }), (PixelPoint { 300, 200 }));
    EXPECT_EQ((PixelSize { record.width, record.height }), (PixelSize { 1100, 750 }));
}

// The first move leaves (100, 50) as the previous place, the second replaces it with (200, 60).
// The minimized move changes neither pair.
TEST(Watchers, MovesKeepThePreviousPosition)
{
    WindowStateStore store({ { "main", saved(1000, 700, 100, 50) } });
    store.window_moved("main", { 200, 60 }, false, false);
    store.window_moved("main", { 300, 70 }, false, false);
    store.window_moved("main", { 1, 1 }, true, false); // minimized: ignored
    const auto record = store.table().at("main");
    EXPECT_EQ((PixelPoint { record.x, record.y }), (PixelPoint { 300, 70 }));
    EXPECT_EQ((PixelPoint { record.prev_x, record.prev_y }), (PixelPoint { 200, 60 }));
}

// A maximized size and a minimized 0x0 must both leave 1000x700 alone; only the last, ordinary
// resize is stored.
TEST(Watchers, ResizesOfMaximizedOrMinimizedWindowsIgnored)
{
    WindowStateStore store({ { "main", saved(1000, 700, 100, 50) } });
    store.window_resized("main", { 1920, 1050 }, false, true);
    store.window_resized("main", { 0, 0 }, true, false);
    EXPECT_EQ(store.table().at("main").width, 1000u);
    store.window_resized("main", { 1100, 750 }, false, false);
    EXPECT_EQ(store.table().at("main").height, 750u);
}

// Follows the normal place through a whole session. The first restore records (360, 140), the
// user's move makes that the previous place and (100, 50) the current one, and the maximizing move
// shifts (100, 50) into prev_x and prev_y. The maximized 1920x1050 is never stored as the size.
TEST(Close, WhileMaximizedKeepsTheNormalSizeAndPosition)
{
    WindowStateStore store;
    FakeWindow window;
    ASSERT_TRUE(store.restore("main", window, StateFlags::All));
    // The user resizes and moves the window, then maximizes it: the window
    // manager moves it to the corner and grows it.
    store.window_resized("main", { 1000, 700 }, false, false);
    store.window_moved("main", { 100, 50 }, false, false);
    store.window_moved("main", { 0, 0 }, false, true);
    store.window_resized("main", { 1920, 1050 }, false, true);
    window.maximized_ = true;
    window.position = { 0, 0 };
    window.size = { 1920, 1050 };

    // The window now reports (0, 0) and 1920x1050, but being maximized it has neither read into
    // the record.
    store.update("main", window, StateFlags::All);
    EXPECT_EQ(store.table().at("main"), (WindowStateRecord { 1000, 700, 0, 0, 100, 50, true, true, true, false }));

    // The next start puts it at its normal position and size, then maximizes.
    WindowStateStore next(store.table());
    FakeWindow reopened;
    ASSERT_TRUE(next.restore("main", reopened, StateFlags::All));
    EXPECT_EQ(reopened.log,
        (std::vector<std::string> {
            "decorated 1", "move 100,50", "resize 1000x700", "maximize", "fullscreen 0", "show" }));
}

// A saved size, the work areas offered and the size that should be applied.
struct ClampCase {
    const char* name;
    PixelSize saved;
    std::vector<MonitorRect> work_areas;
    PixelSize applied;
};

class ClampSize : public testing::TestWithParam<ClampCase> { };

TEST_P(ClampSize, NoLargerThanTheLargestWorkArea)
{
    EXPECT_EQ(clamp_to_largest_work_area(GetParam().saved, GetParam().work_areas), GetParam().applied);
}

// Width and height are limited separately, so only the side that is too long changes. In the case
// by area, 2560x400 is 1,024,000 pixels and 1440x2530 is 3,643,200, so the narrower area wins.
// Offsets play no part, areas with a zero or negative side are passed over, and an empty list
// leaves the size as it was.
INSTANTIATE_TEST_SUITE_P(All, ClampSize,
    testing::ValuesIn(std::vector<ClampCase> {
        { "Fits", { 1000, 700 }, { { 0, 0, 1920, 1050 } }, { 1000, 700 } },
        { "TooWide", { 4000, 700 }, { { 0, 0, 1920, 1050 } }, { 1920, 700 } },
        { "TooTall", { 1000, 3000 }, { { 0, 0, 1920, 1050 } }, { 1000, 1050 } },
        { "HugeFromAHandEditedFile", { 4294967295u, 4294967295u }, { { 0, 0, 1920, 1050 } }, { 1920, 1050 } },
        { "LargestByAreaNotByWidth", { 3000, 3000 }, { { 0, 0, 2560, 400 }, { 2560, 0, 1440, 2530 } }, { 1440, 2530 } },
        { "WorkAreaOffsetIgnored", { 3000, 3000 }, { { -1920, 30, 1920, 1050 } }, { 1920, 1050 } },
        { "EmptyAreasSkipped", { 3000, 3000 }, { { 0, 0, 0, 0 }, { 0, 0, -5, 900 }, { 0, 0, 1280, 1024 } },
            { 1280, 1024 } },
        { "NoWorkAreaKnown", { 3000, 3000 }, {}, { 3000, 3000 } },
    }),
    [](const auto& info) { return info.param.name; });

TEST(Restore, SizeClampedBeforeItIsApplied)
{
    auto record = saved(3840, 2160, 10, 20);
    WindowStateStore store({ { "main", record } });
    FakeWindow window;
    window.screens = { { 0, 0, 1920, 1080 }, { 1920, 0, 1280, 1024 } };
    // The first work area is the larger, 1920 x 1052 against 1280 x 1024, so 3840x2160 is applied
    // as 1920x1052.
    window.work = { { 0, 28, 1920, 1052 }, { 1920, 0, 1280, 1024 } };
    ASSERT_TRUE(store.restore("main", window, StateFlags::All));
    EXPECT_EQ(window.log,
        (std::vector<std::string> { "decorated 1", "move 10,20", "resize 1920x1052", "fullscreen 0", "show" }));
    // The table keeps 3840x2160, so the full size can be applied again once a larger work area is
    // present.
    EXPECT_EQ(store.table().at("main"), record) << "the record changes only when the user resizes";

    window.fail_on = "work_areas";
    // The size aspect alone is enough to need the work areas, and their failure is passed on.
    EXPECT_FALSE(store.restore("main", window, StateFlags::Size));
}

// Reopened maximized, the window manager reports its moves only after the
// restore has ended; closed again while maximized, the file must still hold
// the normal place, or the next un-maximize lands in the top left corner.
struct MaximizedMovesCase {
    const char* name;
    // Moves reported after the restore, with the maximized state at the time.
    std::vector<std::pair<PixelPoint, bool>> moves;
};

class ReopenedMaximized : public testing::TestWithParam<MaximizedMovesCase> { };

// The fake does not echo, so the moves below arrive after the restore, when the store counts them.
// The closing update sees a maximized window and must leave the places gathered so far untouched.
TEST_P(ReopenedMaximized, ClosedStillMaximizedKeepsTheNormalPlace)
{
    auto record = saved(1000, 700, 0, 0);
    record.prev_x = 150;
    record.prev_y = 90;
    record.maximized = true;
    WindowStateStore store({ { "main", record } });
    FakeWindow window;
    ASSERT_TRUE(store.restore("main", window, StateFlags::All));

    for (const auto& [position, maximized] : GetParam().moves)
        store.window_moved("main", position, false, maximized);
    window.maximized_ = true;
    window.position = { 0, 0 };
    window.size = { 1920, 1050 };
    store.update("main", window, StateFlags::All);
    // (150, 90) must remain in prev_x and prev_y whichever moves were reported.
    EXPECT_EQ(store.table().at("main"), (WindowStateRecord { 1000, 700, 0, 0, 150, 90, true, true, true, false }));

    WindowStateStore next(store.table());
    FakeWindow reopened;
    ASSERT_TRUE(next.restore("main", reopened, StateFlags::All));
    // Entry 0 is the decorations request, so entry 1 is the move, and it goes to the normal place.
    EXPECT_EQ(reopened.log.at(1), "move 150,90");
}

// With maximized moves only, the record is already maximized and nothing is shifted, however often
// (0, 0) is repeated. In the third case the normal move clears the maximized state and puts (150,
// 90) in x and y, so the maximized move after it does shift them into prev_x and prev_y. Without
// moves the loaded record stands.
INSTANTIATE_TEST_SUITE_P(All, ReopenedMaximized,
    testing::ValuesIn(std::vector<MaximizedMovesCase> {
        { "OnlyTheMaximizedPlace", { { { 0, 0 }, true } } },
        { "MaximizedPlaceTwice", { { { 0, 0 }, true }, { { 0, 0 }, true } } },
        { "NormalPlaceThenMaximized", { { { 150, 90 }, false }, { { 0, 0 }, true } } },
        { "NoMoveReported", {} },
    }),
    [](const auto& info) { return info.param.name; });

// The first move clears the record's maximized state, which lets later moves shift again. After
// the drag x and y are (400, 300) with (150, 90) behind them; maximizing then shifts (400, 300)
// into the previous place.
TEST(Watchers, UnmaximizeThenMaximizeAgainTracksTheNewNormalPlace)
{
    auto record = saved(1000, 700, 0, 0);
    record.prev_x = 150;
    record.prev_y = 90;
    record.maximized = true;
    WindowStateStore store({ { "main", record } });
    store.window_moved("main", { 150, 90 }, false, false); // un-maximized
    store.window_moved("main", { 400, 300 }, false, false); // dragged
    store.window_moved("main", { 0, 0 }, false, true); // maximized again
    const auto now = store.table().at("main");
    EXPECT_EQ((PixelPoint { now.x, now.y }), (PixelPoint { 0, 0 }));
    EXPECT_EQ((PixelPoint { now.prev_x, now.prev_y }), (PixelPoint { 400, 300 }));
}

TEST(Close, WhileMinimizedKeepsTheStateBeforeMinimizing)
{
    WindowStateStore store({ { "main", saved(1000, 700, 100, 50) } });
    FakeWindow window;
    window.minimized_ = true;
    window.visible_ = true;
    // A place and size no normal window would have, so the test fails if either is read while
    // minimized.
    window.position = { -32000, -32000 };
    window.size = { 160, 28 };
    store.update("main", window, StateFlags::All);
    const auto record = store.table().at("main");
    EXPECT_EQ(record.width, 1000u);
    EXPECT_EQ(record.x, 100);
    // Visibility is still read from a minimized window; only its size and position are skipped.
    EXPECT_TRUE(record.visible);
}

TEST(Update, ZeroSizeNotStoredAndOnlyTheGivenAspectsRead)
{
    WindowStateStore store({ { "main", saved(1000, 700, 100, 50) } });
    FakeWindow window;
    window.size = { 0, 500 };
    window.position = { 7, 8 };
    window.visible_ = true;
    store.update("main", window, StateFlags::All);
    // The zero width rejects the height of 500 with it, while the position, checked separately, is
    // still taken.
    EXPECT_EQ(store.table().at("main").width, 1000u);
    EXPECT_EQ(store.table().at("main").x, 7);

    window.size = { 1100, 750 };
    window.position = { 9, 10 };
    window.visible_ = false;
    window.decorated_ = false;
    window.fullscreen_ = true;
    window.maximized_ = false;
    store.update("main", window, StateFlags::Size | StateFlags::Position);
    const auto record = store.table().at("main");
    // Visible stays true from the first update, although the window now says false. The previous
    // position stays (0, 0), because an update overwrites x and y without shifting them.
    EXPECT_EQ(record, (WindowStateRecord { 1100, 750, 9, 10, 0, 0, false, true, true, false }))
        << "visibility, decorations and fullscreen are read only for their aspects";
}

TEST(Save, UpdatesOpenWindowsAndKeepsOtherRecords)
{
    auto other = saved(640, 480, 10, 20);
    WindowStateStore store({ { "main", saved(1000, 700, 100, 50) }, { "about", other } });
    FakeWindow window;
    window.visible_ = true;
    window.position = { 5, 6 };
    // The lookup has no window for "about", so that record goes to the text as loaded, while
    // "main" is first updated from the fake.
    const auto text = store.save(
        StateFlags::All, [&](const std::string& label) -> WindowPort* { return label == "main" ? &window : nullptr; });
    const auto table = parse_state_file(text);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->at("about"), other);
    EXPECT_EQ(table->at("main").x, 5);
    // The fake's own width replaces the saved 1000, which shows that the window was read before
    // the table was written out.
    EXPECT_EQ(table->at("main").width, 1200u);
}

}
}
