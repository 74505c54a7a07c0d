#include "window_state/window_rules.h"

#include <gtest/gtest.h>

namespace kestry::window_state {
namespace {

// A window that keeps its state in fields, logs every request, can fail a
// named request, and can report its own changes to the store the way a real
// window's events would.
class FakeWindow final : public WindowPort {
public:
    std::vector<std::string> log;
    std::string fail_on;
    std::vector<MonitorRect> screens { { 0, 0, 1920, 1080 } };
    std::vector<MonitorRect> work { { 0, 0, 1920, 1050 } };
    PixelSize size { 1200, 800 };
    PixelPoint position { 360, 140 };
    bool maximized_ = false, minimized_ = false, fullscreen_ = false, decorated_ = true, visible_ = false;
    WindowStateStore* echo_to = nullptr;

    Status set_decorated(bool on) override
    {
        return request("decorated " + std::to_string(on), [&] { decorated_ = on; });
    }
    Status move_outer(PixelPoint p) override
    {
        return request("move " + std::to_string(p.x) + "," + std::to_string(p.y), [&] {
            position = p;
            if (echo_to)
                echo_to->window_moved("main", p, false, maximized_);
        });
    }
    Status resize_inner(PixelSize s) override
    {
        return request("resize " + std::to_string(s.width) + "x" + std::to_string(s.height), [&] {
            size = s;
            if (echo_to)
                echo_to->window_resized("main", s, false, false);
        });
    }
    Status maximize() override
    {
        return request("maximize", [&] { maximized_ = true; });
    }
    Status set_fullscreen(bool on) override
    {
        return request("fullscreen " + std::to_string(on), [&] { fullscreen_ = on; });
    }
    Status show_and_focus() override
    {
        return request("show", [&] { visible_ = true; });
    }

    Result<PixelSize> inner_size() override
    {
        return query("inner_size", size);
    }
    Result<PixelPoint> outer_position() override
    {
        return query("outer_position", position);
    }
    Result<bool> is_maximized() override
    {
        return query("is_maximized", maximized_);
    }
    Result<bool> is_minimized() override
    {
        return query("is_minimized", minimized_);
    }
    Result<bool> is_fullscreen() override
    {
        return query("is_fullscreen", fullscreen_);
    }
    Result<bool> is_decorated() override
    {
        return query("is_decorated", decorated_);
    }
    Result<bool> is_visible() override
    {
        return query("is_visible", visible_);
    }
    Result<std::vector<MonitorRect>> monitors() override
    {
        return query("monitors", screens);
    }
    Result<std::vector<MonitorRect>> work_areas() override
    {
        return query("work_areas", work);
    }

private:
    template <class F> Status request(std::string what, F apply)
    {
        if (what.starts_with(fail_on) && !fail_on.empty())
            return Error { "failed: " + what };
        log.push_back(std::move(what));
        apply();
        return success();
    }
    template <class T> Result<T> query(const std::string& what, T value)
    {
        if (what == fail_on)
            return Error { "failed: " + what };
        return value;
    }
};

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
    ASSERT_TRUE(store.restore("main", window, AllAspects));
    EXPECT_EQ(window.log, std::vector<std::string> { "show" });
    const auto record = store.snapshot().at("main");
    EXPECT_EQ(record, (WindowStateRecord { 1200, 800, 360, 140, 0, 0, false, false, true, false }));
}

TEST(Restore, DefaultsOnlyRecordCountsAsNone)
{
    WindowStateStore store({ { "main", WindowStateRecord {} } });
    FakeWindow window;
    ASSERT_TRUE(store.restore("main", window, AllAspects));
    EXPECT_EQ(window.log, std::vector<std::string> { "show" });
    EXPECT_EQ(store.snapshot().at("main").width, 1200u);
}

TEST(Restore, AppliesAspectsInOrder)
{
    auto record = saved(1000, 700, 100, 50);
    WindowStateStore store({ { "main", record } });
    FakeWindow window;
    ASSERT_TRUE(store.restore("main", window, AllAspects));
    EXPECT_EQ(window.log,
        (std::vector<std::string> { "decorated 1", "move 100,50", "resize 1000x700", "fullscreen 0", "show" }));
    EXPECT_EQ(store.snapshot().at("main"), record);
}

TEST(Restore, MaximizedWindowGoesBackToItsNormalPositionFirst)
{
    auto record = saved(1000, 700, 0, 0);
    record.prev_x = 100;
    record.prev_y = 50;
    record.maximized = true;
    WindowStateStore store({ { "main", record } });
    FakeWindow window;
    ASSERT_TRUE(store.restore("main", window, AllAspects));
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
    ASSERT_TRUE(store.restore("main", window, Size | Fullscreen));
    EXPECT_EQ(window.log, (std::vector<std::string> { "resize 1000x700", "fullscreen 0" }));
}

TEST(Restore, HiddenRecordLeavesTheWindowHidden)
{
    auto record = saved(1000, 700, 100, 50);
    record.visible = false;
    WindowStateStore store({ { "main", record } });
    FakeWindow window;
    ASSERT_TRUE(store.restore("main", window, AllAspects));
    EXPECT_FALSE(window.visible_);
}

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
    ASSERT_TRUE(store.restore("main", window, AllAspects));
    EXPECT_EQ(window.position == (PixelPoint { -1000, -700 }), GetParam().moved);
    EXPECT_EQ(window.size, (PixelSize { 1000, 700 })) << "size is restored whatever the monitors";
}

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
    EXPECT_FALSE(rectangle_touches_monitor(saved(10, 10, 100, 0), monitor));
    EXPECT_TRUE(rectangle_touches_monitor(saved(10, 10, -10, -10), monitor));
    EXPECT_FALSE(rectangle_touches_monitor(saved(9, 9, -10, -10), monitor));
    EXPECT_FALSE(rectangle_touches_monitor(saved(4294967295u, 10, 2147483647, 0), monitor));
}

TEST(Restore, FailingRequestStopsTheRestore)
{
    auto record = saved(1000, 700, 0, 0);
    record.prev_x = 100;
    record.prev_y = 50;
    record.maximized = true;
    WindowStateStore store({ { "main", record } });
    FakeWindow window;
    window.fail_on = "resize";
    const auto status = store.restore("main", window, AllAspects);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "failed: resize 1000x700");
    EXPECT_EQ(window.log, (std::vector<std::string> { "decorated 1", "move 100,50" }));
    EXPECT_FALSE(window.visible_);

    FakeWindow unreadable;
    unreadable.fail_on = "inner_size";
    WindowStateStore fresh;
    EXPECT_FALSE(fresh.restore("main", unreadable, AllAspects));
    EXPECT_FALSE(unreadable.visible_);
}

TEST(Restore, OwnMovesAndResizesAreNotRecorded)
{
    auto record = saved(1000, 700, 100, 50);
    WindowStateStore store({ { "main", record } });
    FakeWindow window;
    window.echo_to = &store;
    ASSERT_TRUE(store.restore("main", window, AllAspects));
    EXPECT_EQ(store.snapshot().at("main"), record);

    // Once restored, the same events are the user's and count.
    ASSERT_TRUE(window.move_outer({ 300, 200 }));
    EXPECT_EQ(store.snapshot().at("main").x, 300);
    EXPECT_EQ(store.snapshot().at("main").prev_x, 100);
}

TEST(Watchers, MovesKeepThePreviousPosition)
{
    WindowStateStore store({ { "main", saved(1000, 700, 100, 50) } });
    store.window_moved("main", { 200, 60 }, false, false);
    store.window_moved("main", { 300, 70 }, false, false);
    store.window_moved("main", { 1, 1 }, true, false); // minimized: ignored
    const auto record = store.snapshot().at("main");
    EXPECT_EQ((PixelPoint { record.x, record.y }), (PixelPoint { 300, 70 }));
    EXPECT_EQ((PixelPoint { record.prev_x, record.prev_y }), (PixelPoint { 200, 60 }));
}

TEST(Watchers, ResizesOfMaximizedOrMinimizedWindowsIgnored)
{
    WindowStateStore store({ { "main", saved(1000, 700, 100, 50) } });
    store.window_resized("main", { 1920, 1050 }, false, true);
    store.window_resized("main", { 0, 0 }, true, false);
    EXPECT_EQ(store.snapshot().at("main").width, 1000u);
    store.window_resized("main", { 1100, 750 }, false, false);
    EXPECT_EQ(store.snapshot().at("main").height, 750u);
}

TEST(Close, WhileMaximizedKeepsTheNormalSizeAndPosition)
{
    WindowStateStore store;
    FakeWindow window;
    ASSERT_TRUE(store.restore("main", window, AllAspects));
    // The user resizes and moves the window, then maximizes it: the window
    // manager moves it to the corner and grows it.
    store.window_resized("main", { 1000, 700 }, false, false);
    store.window_moved("main", { 100, 50 }, false, false);
    store.window_moved("main", { 0, 0 }, false, true);
    store.window_resized("main", { 1920, 1050 }, false, true);
    window.maximized_ = true;
    window.position = { 0, 0 };
    window.size = { 1920, 1050 };

    ASSERT_TRUE(store.update("main", window, AllAspects));
    EXPECT_EQ(store.snapshot().at("main"), (WindowStateRecord { 1000, 700, 0, 0, 100, 50, true, true, true, false }));

    // The next start puts it at its normal position and size, then maximizes.
    WindowStateStore next(store.snapshot());
    FakeWindow reopened;
    ASSERT_TRUE(next.restore("main", reopened, AllAspects));
    EXPECT_EQ(reopened.log,
        (std::vector<std::string> {
            "decorated 1", "move 100,50", "resize 1000x700", "maximize", "fullscreen 0", "show" }));
}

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
    window.work = { { 0, 28, 1920, 1052 }, { 1920, 0, 1280, 1024 } };
    ASSERT_TRUE(store.restore("main", window, AllAspects));
    EXPECT_EQ(window.log,
        (std::vector<std::string> { "decorated 1", "move 10,20", "resize 1920x1052", "fullscreen 0", "show" }));
    EXPECT_EQ(store.snapshot().at("main"), record) << "the record changes only when the user resizes";

    window.fail_on = "work_areas";
    EXPECT_FALSE(store.restore("main", window, Size));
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

TEST_P(ReopenedMaximized, ClosedStillMaximizedKeepsTheNormalPlace)
{
    auto record = saved(1000, 700, 0, 0);
    record.prev_x = 150;
    record.prev_y = 90;
    record.maximized = true;
    WindowStateStore store({ { "main", record } });
    FakeWindow window;
    ASSERT_TRUE(store.restore("main", window, AllAspects));

    for (const auto& [position, maximized] : GetParam().moves)
        store.window_moved("main", position, false, maximized);
    window.maximized_ = true;
    window.position = { 0, 0 };
    window.size = { 1920, 1050 };
    ASSERT_TRUE(store.update("main", window, AllAspects));
    EXPECT_EQ(store.snapshot().at("main"), (WindowStateRecord { 1000, 700, 0, 0, 150, 90, true, true, true, false }));

    WindowStateStore next(store.snapshot());
    FakeWindow reopened;
    ASSERT_TRUE(next.restore("main", reopened, AllAspects));
    EXPECT_EQ(reopened.log.at(1), "move 150,90");
}

INSTANTIATE_TEST_SUITE_P(All, ReopenedMaximized,
    testing::ValuesIn(std::vector<MaximizedMovesCase> {
        { "OnlyTheMaximizedPlace", { { { 0, 0 }, true } } },
        { "MaximizedPlaceTwice", { { { 0, 0 }, true }, { { 0, 0 }, true } } },
        { "NormalPlaceThenMaximized", { { { 150, 90 }, false }, { { 0, 0 }, true } } },
        { "NoMoveReported", {} },
    }),
    [](const auto& info) { return info.param.name; });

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
    const auto now = store.snapshot().at("main");
    EXPECT_EQ((PixelPoint { now.x, now.y }), (PixelPoint { 0, 0 }));
    EXPECT_EQ((PixelPoint { now.prev_x, now.prev_y }), (PixelPoint { 400, 300 }));
}

TEST(Close, WhileMinimizedKeepsTheStateBeforeMinimizing)
{
    WindowStateStore store({ { "main", saved(1000, 700, 100, 50) } });
    FakeWindow window;
    window.minimized_ = true;
    window.visible_ = true;
    window.position = { -32000, -32000 };
    window.size = { 160, 28 };
    ASSERT_TRUE(store.update("main", window, AllAspects));
    const auto record = store.snapshot().at("main");
    EXPECT_EQ(record.width, 1000u);
    EXPECT_EQ(record.x, 100);
    EXPECT_TRUE(record.visible);
}

TEST(Update, ZeroSizeNotStoredAndFailuresReported)
{
    WindowStateStore store({ { "main", saved(1000, 700, 100, 50) } });
    FakeWindow window;
    window.size = { 0, 500 };
    window.position = { 7, 8 };
    ASSERT_TRUE(store.update("main", window, AllAspects));
    EXPECT_EQ(store.snapshot().at("main").width, 1000u);
    EXPECT_EQ(store.snapshot().at("main").x, 7);

    window.fail_on = "is_visible";
    EXPECT_FALSE(store.update("main", window, AllAspects));
    EXPECT_TRUE(store.update("main", window, Size | Position)) << "visibility is read only for its aspect";
}

TEST(Save, UpdatesOpenWindowsAndKeepsOtherRecords)
{
    auto other = saved(640, 480, 10, 20);
    WindowStateStore store({ { "main", saved(1000, 700, 100, 50) }, { "about", other } });
    FakeWindow window;
    window.visible_ = true;
    window.position = { 5, 6 };
    const auto text = store.save(
        AllAspects, [&](const std::string& label) -> WindowPort* { return label == "main" ? &window : nullptr; });
    ASSERT_TRUE(text);
    const auto table = parse_state_file(text.value());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->at("about"), other);
    EXPECT_EQ(table->at("main").x, 5);
    EXPECT_EQ(table->at("main").width, 1200u);

    window.fail_on = "inner_size";
    const auto failed = store.save(AllAspects, [&](const std::string&) -> WindowPort* { return &window; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "failed: inner_size");
}

}
}
