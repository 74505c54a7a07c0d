// The stdio transport on a real main loop, with small shell children that
// misbehave in one way each.
#include "mcp/stdio_transport.h"

#include "core/test_main_loop.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <regex>

namespace kestry::mcp {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> plain_environment()
{
    return { "PATH=/usr/bin:/bin", "LANG=C" };
}

StdioLaunch shell(const std::string& script)
{
    return StdioLaunch { { "/bin/sh", "-c", script }, plain_environment(), "/", "sh -c ..." };
}

struct Observed {
    std::vector<Json> messages;
    std::optional<std::string> closed;
    std::string log;
};

Transport::Callbacks observe(Observed& observed)
{
    Transport::Callbacks callbacks;
    callbacks.on_message = [&](Json message) { observed.messages.push_back(std::move(message)); };
    callbacks.on_closed = [&](std::string reason) { observed.closed = std::move(reason); };
    callbacks.on_log = [&](std::string_view text) { observed.log += text; };
    return callbacks;
}

bool group_gone(pid_t group)
{
    return ::kill(-group, 0) != 0 && errno == ESRCH;
}

// Whatever a failed test left running is killed with its group, so that no
// child outlives the suite.
class StdioTransportTest : public testing::Test {
protected:
    // Kestry ignores SIGPIPE from its start, so that a write to a server that
    // has just exited fails instead of ending the program; so does the suite.
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override
    {
        StdioTransport::finish_stops(100ms);
    }
};

TEST_F(StdioTransportTest, MessagesGoOutAndComeBackInOrder)
{
    StdioTransport transport(shell("exec cat"));
    Observed observed;
    transport.start(observe(observed));
    for (int i = 0; i < 200; ++i)
        transport.send(make_notification("n", Json { { "i", i }, { "pad", std::string(2000, 'p') } }));
    ASSERT_TRUE(run_until([&] { return observed.messages.size() == 200 || observed.closed; }));
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(observed.messages[i]["params"]["i"], i);
    transport.stop();
    StdioTransport::finish_stops();
}

TEST_F(StdioTransportTest, TheChildGetsExactlyTheGivenEnvironmentInItsFolder)
{
    StdioTransport transport(
        StdioLaunch { { "/bin/sh", "-c",
                          "printf '{\"jsonrpc\":\"2.0\",\"method\":\"env\",\"params\":{\"env\":\"%s\","
                          "\"pwd\":\"%s\"}}\\n' \"$(env | grep -v '^PWD=' | sort | tr '\\n' ' ')\" "
                          "\"$(pwd)\"; exec cat" },
            { "PATH=/usr/bin:/bin", "ONLY_THIS=1" }, "/tmp", "env" });
    Observed observed;
    transport.start(observe(observed));
    ASSERT_TRUE(run_until([&] { return !observed.messages.empty() || observed.closed; }));
    ASSERT_FALSE(observed.messages.empty()) << observed.closed.value_or("") << observed.log;
    const auto& params = observed.messages[0]["params"];
    EXPECT_EQ(params["env"], "ONLY_THIS=1 PATH=/usr/bin:/bin ");
    EXPECT_EQ(params["pwd"], "/tmp");
    transport.stop();
    StdioTransport::finish_stops();
}

struct EndCase {
    const char* description;
    std::vector<std::string> argv;
    std::string reason;
};

class StdioTransportEnd : public testing::TestWithParam<EndCase> {
protected:
    // Kestry ignores SIGPIPE from its start, so that a write to a server that
    // has just exited fails instead of ending the program; so does the suite.
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override
    {
        StdioTransport::finish_stops(100ms);
    }
};

TEST_P(StdioTransportEnd, SaysWhyTheServerIsGone)
{
    const auto& row = GetParam();
    StdioTransport transport(StdioLaunch { row.argv, plain_environment(), "/", "x" });
    Observed observed;
    transport.start(observe(observed));
    transport.send(make_notification("hello"));
    ASSERT_TRUE(run_until([&] { return observed.closed.has_value(); }, 20s)) << observed.log;
    EXPECT_TRUE(std::regex_search(*observed.closed, std::regex(row.reason))) << *observed.closed;
}

INSTANTIATE_TEST_SUITE_P(Faults, StdioTransportEnd,
    testing::Values(EndCase { "ExitStatus", { "/bin/sh", "-c", "exit 3" }, "exited with status 3" },
        EndCase { "CleanExit", { "/bin/sh", "-c", "exit 0" }, "^The server exited\\.$" },
        EndCase { "Signal", { "/bin/sh", "-c", "kill -9 $$" }, "signal .*9" },
        EndCase { "NotAProgram", { "/nonexistent/server" }, "could not be started" },
        EndCase { "LineOverTheCap", { "/bin/sh", "-c", "head -c 40000000 /dev/zero | tr '\\0' x; sleep 30" },
            "longer than 32 MiB" },
        // Output closed while the process runs on: it can answer nothing.
        EndCase { "OutputClosed", { "/bin/sh", "-c", "exec 1>&-; sleep 30" }, "closed its output" }),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.description); });

TEST_F(StdioTransportTest, ErrorOutputIsAlwaysDrained)
{
    // Far more than a pipe holds: a child whose error output were not read
    // would block before its message.
    StdioTransport transport(shell("head -c 3000000 /dev/zero | tr '\\0' e >&2; "
                                   "echo '{\"jsonrpc\":\"2.0\",\"method\":\"after\"}'; exec cat"));
    Observed observed;
    transport.start(observe(observed));
    ASSERT_TRUE(run_until([&] { return !observed.messages.empty() || observed.closed; }));
    ASSERT_EQ(observed.messages.size(), 1u) << observed.closed.value_or("");
    EXPECT_EQ(observed.messages[0]["method"], "after");
    EXPECT_GE(observed.log.size(), 3000000u);
    transport.stop();
    StdioTransport::finish_stops();
}

TEST_F(StdioTransportTest, StopEndsTheWholeGroupEvenWhatIgnoresTerm)
{
    // The shell and its child both ignore TERM (an ignored signal stays
    // ignored across fork and exec): only the group's KILL ends them.
    StdioTransport transport(shell("trap '' TERM; sleep 600 & wait; wait"));
    Observed observed;
    transport.start(observe(observed));
    const pid_t group = transport.process_group();
    ASSERT_GT(group, 0);
    // Give the shell time to set its trap and start its child.
    ASSERT_FALSE(run_until([] { return false; }, 300ms));
    ASSERT_FALSE(group_gone(group));
    transport.stop();
    EXPECT_FALSE(observed.closed.has_value()) << "no callback after stop()";
    ASSERT_TRUE(run_until([&] { return group_gone(group); }, k_stop_grace + 15s));
}

TEST_F(StdioTransportTest, FinishStopsAtExitKillsAtOnceAfterTheGrace)
{
    StdioTransport transport(shell("trap '' TERM; sleep 600 & wait; wait"));
    Observed observed;
    transport.start(observe(observed));
    const pid_t group = transport.process_group();
    ASSERT_FALSE(run_until([] { return false; }, 300ms));
    transport.stop();
    // Kestry is exiting: what has not ended by then is killed, no timer waits.
    StdioTransport::finish_stops(500ms);
    ASSERT_TRUE(run_until([&] { return group_gone(group); }, 15s));
}

}
}
