#include "single_instance/handoff_listener.h"
#include "single_instance/instance.h"

#include "core/test_scratch_folder.h"
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace kestry::single_instance {
namespace {

class Instances : public testing::Test {
protected:
    // Turns the main loop until `done` holds; `done` may wait on another
    // thread, so the loop never sleeps in poll for long. The deadline only
    // keeps a broken build from hanging the suite; no case depends on it.
    static bool turn_loop_until(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            if (!g_main_context_iteration(nullptr, FALSE))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    TestScratchFolder m_scratch { "kestry-si" };
    const std::filesystem::path& m_dir = m_scratch.path();
};

// A sender speaking the socket directly, as another program (or a slow or
// stuck Kestry) might.
class RawSender {
public:
    explicit RawSender(const std::string& socket_path)
        : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_path.c_str());
        m_connected = ::connect(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    bool send(std::string_view bytes)
    {
        return m_connected
            && ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // The answer byte, or -1 when the listener hung up without one.
    int answer()
    {
        char byte = 0;
        return ::read(m_fd.get(), &byte, 1) == 1 ? byte : -1;
    }

private:
    UniqueFd m_fd;
    bool m_connected { false };
};

TEST_F(Instances, SecondStartHandsOverAndTheFirstDecodesIt)
{
    SingleInstance first(m_dir);
    ASSERT_EQ(first.check("/a", { "kestry" }), Role::First);
    ASSERT_GE(first.listen_fd(), 0);
    EXPECT_EQ(std::filesystem::status(first.socket_path()).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::filesystem::status(first.lock_path()).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    std::vector<Handoff> received;
    HandoffListener listener(first.listen_fd(), [&](Handoff handoff) { received.push_back(std::move(handoff)); });
    auto second = std::async(std::launch::async, [&] {
        SingleInstance instance(m_dir);
        return instance.check("/home/用户", { "/usr/bin/kestry", "x|y" });
    });
    ASSERT_TRUE(turn_loop_until([&] { return !received.empty(); }));
    EXPECT_EQ(received, (std::vector<Handoff> { { "/home/用户", { "/usr/bin/kestry", "x", "y" } } }));
    EXPECT_EQ(second.get(), Role::HandedOff);
}

TEST_F(Instances, LockWithoutSocketRunsOnIndependently)
{
    SingleInstance first(m_dir);
    ASSERT_EQ(first.check("/a", {}), Role::First);
    std::filesystem::remove(first.socket_path());

    SingleInstance second(m_dir);
    EXPECT_EQ(second.check("/b", {}), Role::Independent);
    EXPECT_EQ(second.listen_fd(), -1);
}

// Started together: the second start can find the lock taken a moment
// before the first listens, or the first can reach its main loop only after
// its window is made. Either way there is one instance, not two.
TEST_F(Instances, StartsTogetherHandOverThoughTheFirstListensOrAnswersLate)
{
    for (const auto& [what, socket_late, loop_late] : {
             std::tuple("the socket comes late", std::chrono::milliseconds(300), std::chrono::milliseconds(0)),
             std::tuple("the answer comes late", std::chrono::milliseconds(0), std::chrono::milliseconds(6000)),
         }) {
        SCOPED_TRACE(what);
        auto first = std::make_unique<SingleInstance>(m_dir);
        ASSERT_EQ(first->check("/a", {}), Role::First);
        // The socket file away, as between taking the lock and listening.
        const std::string hidden = first->socket_path() + ".aside";
        std::filesystem::rename(first->socket_path(), hidden);
        auto second = std::async(std::launch::async, [&] { return SingleInstance(m_dir).check("/b", {}); });
        std::this_thread::sleep_for(socket_late);
        std::filesystem::rename(hidden, first->socket_path());
        std::this_thread::sleep_for(loop_late);
        std::vector<Handoff> received;
        HandoffListener listener(first->listen_fd(), [&](Handoff handoff) { received.push_back(std::move(handoff)); });
        ASSERT_TRUE(turn_loop_until([&] { return !received.empty(); }));
        EXPECT_EQ(second.get(), Role::HandedOff);
        first.reset();
    }
}

TEST_F(Instances, ReleasedLockMakesTheNextStartFirst)
{
    {
        SingleInstance first(m_dir);
        ASSERT_EQ(first.check("/a", {}), Role::First);
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir / "com.kestry.app-siw"));
    SingleInstance next(m_dir);
    EXPECT_EQ(next.check("/a", {}), Role::First);
}

TEST_F(Instances, StaleSocketFileFromACrashedRunReplaced)
{
    // A crash frees the lock but leaves the socket file behind.
    ASSERT_EQ(::mknod((m_dir / "com.kestry.app-siw").c_str(), S_IFREG | 0600, 0), 0);
    SingleInstance next(m_dir);
    EXPECT_EQ(next.check("/a", {}), Role::First);
    EXPECT_GE(next.listen_fd(), 0);
    EXPECT_TRUE(std::filesystem::is_socket(next.socket_path()));
}

TEST_F(Instances, OtherKindsAnsweredButIgnored)
{
    SingleInstance first(m_dir);
    ASSERT_EQ(first.check("/a", {}), Role::First);
    std::vector<Handoff> received;
    HandoffListener listener(first.listen_fd(), [&](Handoff handoff) { received.push_back(std::move(handoff)); });
    auto peer = std::async(std::launch::async, [&] {
        RawSender sender(first.socket_path());
        return sender.send(encode_frame(7, "x")) ? sender.answer() : -1;
    });
    ASSERT_TRUE(turn_loop_until([&] { return listener.answered() == 1; }));
    EXPECT_EQ(peer.get(), k_answer_taken) << "the sender still gets its answer";
    EXPECT_TRUE(received.empty());
}

// A sender that stops half-way must not hold up the window's loop: another
// start is taken meanwhile, and the slow one is read once its bytes arrive.
TEST_F(Instances, SlowSenderDoesNotHoldUpTheLoop)
{
    SingleInstance first(m_dir);
    ASSERT_EQ(first.check("/a", {}), Role::First);
    std::vector<Handoff> received;
    HandoffListener listener(first.listen_fd(), [&](Handoff handoff) { received.push_back(std::move(handoff)); });

    const auto slow_frame = encode_frame(k_handoff_kind, handoff_text("/slow", { "kestry" }));
    std::promise<void> go_on;
    auto slow = std::async(std::launch::async, [&, resumed = go_on.get_future()] {
        RawSender sender(first.socket_path());
        if (!sender.send(std::string_view(slow_frame).substr(0, 5)))
            return -1;
        resumed.wait();
        return sender.send(std::string_view(slow_frame).substr(5)) ? sender.answer() : -1;
    });
    auto fast = std::async(std::launch::async, [&] {
        SingleInstance instance(m_dir);
        return instance.check("/fast", { "kestry" });
    });

    ASSERT_TRUE(turn_loop_until([&] { return !received.empty(); }));
    EXPECT_EQ(received.front().working_folder, "/fast");
    EXPECT_EQ(fast.get(), Role::HandedOff);

    go_on.set_value();
    ASSERT_TRUE(turn_loop_until([&] { return received.size() == 2; }));
    EXPECT_EQ(received.back(), (Handoff { "/slow", { "kestry" } }));
    EXPECT_EQ(slow.get(), k_answer_taken);
}

TEST_F(Instances, StuckSenderDroppedAfterTheReadLimit)
{
    SingleInstance first(m_dir);
    ASSERT_EQ(first.check("/a", {}), Role::First);
    std::vector<Handoff> received;
    HandoffListener listener(
        first.listen_fd(), [&](Handoff handoff) { received.push_back(std::move(handoff)); },
        std::chrono::milliseconds(50));
    auto stuck = std::async(std::launch::async, [&] {
        RawSender sender(first.socket_path());
        return sender.send(encode_frame(k_handoff_kind, "/never|kestry").substr(0, 10)) ? sender.answer() : 0;
    });
    ASSERT_TRUE(turn_loop_until([&] { return stuck.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(stuck.get(), -1) << "hung up without an answer";
    EXPECT_TRUE(received.empty());
}

TEST_F(Instances, OversizedMessageRefusedUnanswered)
{
    SingleInstance first(m_dir);
    ASSERT_EQ(first.check("/a", {}), Role::First);
    std::vector<Handoff> received;
    HandoffListener listener(first.listen_fd(), [&](Handoff handoff) { received.push_back(std::move(handoff)); });
    auto sender = std::async(std::launch::async, [&] {
        RawSender raw(first.socket_path());
        std::string header = encode_frame(k_handoff_kind, "").substr(0, 4);
        header += std::string("\x01\0\x10\0", 4); // one byte over the limit
        return raw.send(header) ? raw.answer() : 0;
    });
    ASSERT_TRUE(turn_loop_until([&] { return sender.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(sender.get(), -1);
    EXPECT_TRUE(received.empty());
}

// A start while the running instance is closing waits for it to let go of
// the lock and then becomes the first instance itself.
TEST_F(Instances, StartDuringCloseWaitsAndThenRunsFirst)
{
    auto first = std::make_unique<SingleInstance>(m_dir);
    ASSERT_EQ(first->check("/a", {}), Role::First);
    std::vector<Handoff> received;
    auto listener = std::make_unique<HandoffListener>(
        first->listen_fd(), [&](Handoff handoff) { received.push_back(std::move(handoff)); });
    listener->set_closing();

    auto second = std::async(std::launch::async, [&] {
        SingleInstance instance(m_dir);
        const auto role = instance.check("/b", { "kestry" });
        return std::pair(role, instance.listen_fd() >= 0);
    });
    ASSERT_TRUE(turn_loop_until([&] { return listener->answered() == 1; }));
    EXPECT_TRUE(received.empty()) << "a closing instance takes no hand-off";
    listener.reset();
    first.reset();
    EXPECT_EQ(second.get(), std::pair(Role::First, true));
}

TEST_F(Instances, StartDuringCloseRunsAloneWhenTheLockStaysTaken)
{
    SingleInstance first(m_dir);
    ASSERT_EQ(first.check("/a", {}), Role::First);
    HandoffListener listener(first.listen_fd(), [](Handoff) {});
    listener.set_closing();
    auto second = std::async(std::launch::async, [&] {
        SingleInstance instance(m_dir, std::chrono::milliseconds(50));
        const auto role = instance.check("/b", {});
        return std::pair(role, instance.listen_fd());
    });
    ASSERT_TRUE(turn_loop_until([&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(second.get(), std::pair(Role::Independent, -1));
}

TEST_F(Instances, PeerOfAnotherUserRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    SingleInstance first(m_dir);
    ASSERT_EQ(first.check("/a", {}), Role::First);
    // Let the other user reach the socket, as a careless umask might.
    std::filesystem::permissions(m_dir, std::filesystem::perms::all);
    ::chmod(first.socket_path().c_str(), 0666);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, first.socket_path().c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(4);
        const auto frame = encode_frame(k_handoff_kind, handoff_text("/evil", { "kestry" }));
        // The first instance may hang up before the frame is out.
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
            ::_exit(0);
        char answer;
        ::_exit(::read(fd, &answer, 1) == 1 ? 1 : 0);
    }
    std::vector<Handoff> received;
    HandoffListener listener(first.listen_fd(), [&](Handoff handoff) { received.push_back(std::move(handoff)); });
    int status = 0;
    ASSERT_TRUE(turn_loop_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(received.empty());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign peer got no answer";
}

TEST(WorkingFolder, SentOnlyWhenValidText)
{
    EXPECT_EQ(current_working_folder(), std::filesystem::current_path().string());
}

}
}
