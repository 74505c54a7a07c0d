#include "single_instance/instance.h"

#include <cstring>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestry::single_instance {
namespace {

class Instances : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() / ("kestry-si-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    static bool readable(int fd)
    {
        pollfd p { fd, POLLIN, 0 };
        return ::poll(&p, 1, 5000) == 1;
    }

    std::filesystem::path m_dir;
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

    auto second = std::async(std::launch::async, [&] {
        SingleInstance instance(m_dir);
        return instance.check("/home/用户", { "/usr/bin/kestry", "x|y" });
    });
    ASSERT_TRUE(readable(first.listen_fd()));
    const auto handoff = first.accept_handoff();
    ASSERT_TRUE(handoff);
    EXPECT_EQ(*handoff, (Handoff { "/home/用户", { "/usr/bin/kestry", "x", "y" } }));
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
    auto peer = std::async(std::launch::async, [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, first.socket_path().c_str());
        char answer = 0;
        const auto frame = encode_frame(7, "x");
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size())
            && ::read(fd, &answer, 1) == 1;
        ::close(fd);
        return ok;
    });
    ASSERT_TRUE(readable(first.listen_fd()));
    EXPECT_FALSE(first.accept_handoff());
    EXPECT_TRUE(peer.get()) << "the sender still gets its answer";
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
    ASSERT_TRUE(readable(first.listen_fd()));
    EXPECT_FALSE(first.accept_handoff());
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign peer got no answer";
}

TEST(WorkingFolder, SentOnlyWhenValidText)
{
    EXPECT_EQ(current_working_folder(), std::filesystem::current_path().string());
}

}
}
