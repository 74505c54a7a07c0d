#include "single_instance/instance.h"

#include "core/identity.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kestry::single_instance {

namespace {

// The first instance answers from its main loop, which a start on a busy
// machine may not reach for several seconds (the window is made first). A
// second start that stopped waiting too soon would open a second window on
// the same profile.
constexpr int k_io_timeout_seconds = 20;
// How long a start that finds the lock taken but no socket yet waits for it:
// the first instance listens right after it takes the lock.
constexpr auto k_socket_wait = std::chrono::seconds(2);

void set_timeouts(int fd)
{
    timeval timeout { k_io_timeout_seconds, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool socket_address(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}

SingleInstance::SingleInstance(std::string runtime_dir, std::chrono::milliseconds closing_wait)
    : m_runtime_dir(std::move(runtime_dir))
    , m_closing_wait(closing_wait)
{
}

SingleInstance::~SingleInstance()
{
    release();
}

std::string SingleInstance::lock_path() const
{
    return m_runtime_dir + "/" + identity::k_identifier + "-sim";
}

std::string SingleInstance::socket_path() const
{
    return m_runtime_dir + "/" + identity::k_identifier + "-siw";
}

Role SingleInstance::check(std::string_view working_folder, const std::vector<std::string>& arguments)
{
    m_lock_fd.reset(::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!m_lock_fd)
        return Role::Independent;

    if (::flock(m_lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const auto frame = encode_frame(k_handoff_kind, handoff_text(working_folder, arguments));
        switch (send_handoff(frame)) {
        case Answer::Taken:
            m_lock_fd.reset();
            return Role::HandedOff;
        case Answer::Closing:
        case Answer::Gone:
            // Handing off to a window that is going away would lose this
            // start; once the lock is free this one is the first.
            if (wait_for_lock())
                break;
            [[fallthrough]];
        case Answer::None:
            m_lock_fd.reset();
            return Role::Independent;
        }
    }
    listen();
    return Role::First;
}

bool SingleInstance::wait_for_lock()
{
    const auto deadline = std::chrono::steady_clock::now() + m_closing_wait;
    for (;;) {
        if (::flock(m_lock_fd.get(), LOCK_EX | LOCK_NB) == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void SingleInstance::listen()
{
    // The lock is ours, so a socket file left there belongs to a dead run.
    sockaddr_un address;
    if (!socket_address(socket_path(), address))
        return;
    ::unlink(address.sun_path);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return;
    const mode_t old_mask = ::umask(0177);
    const bool bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(old_mask);
    if (!bound || ::listen(fd.get(), 8) != 0)
        return;
    m_listen_fd = std::move(fd);
}

SingleInstance::Answer SingleInstance::send_handoff(std::string_view frame)
{
    sockaddr_un address;
    if (!socket_address(socket_path(), address))
        return Answer::None;
    UniqueFd fd;
    const auto deadline = std::chrono::steady_clock::now() + k_socket_wait;
    for (;;) {
        fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd)
            return Answer::None;
        set_timeouts(fd.get());
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
        const bool not_yet = errno == ENOENT || errno == ECONNREFUSED || errno == EINTR;
        if (!not_yet || std::chrono::steady_clock::now() >= deadline)
            return Answer::None;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Waiting for the answer is waiting for the first instance to take it.
    if (!write_all(fd.get(), frame))
        return errno == EPIPE || errno == ECONNRESET ? Answer::Gone : Answer::None;
    char answer = 0;
    for (;;) {
        const auto n = ::recv(fd.get(), &answer, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 1)
            return answer == k_answer_closing ? Answer::Closing : Answer::Taken;
        // Hung up unanswered: the first instance is past its last chance to
        // answer and about to let go of the lock. A timeout means it hangs.
        return n == 0 || errno == ECONNRESET ? Answer::Gone : Answer::None;
    }
}

void SingleInstance::release()
{
    if (m_listen_fd) {
        m_listen_fd.reset();
        ::unlink(socket_path().c_str());
    }
    if (m_lock_fd) {
        ::flock(m_lock_fd.get(), LOCK_UN);
        m_lock_fd.reset();
    }
}

std::string current_working_folder()
{
    std::string buffer(PATH_MAX, '\0');
    if (!::getcwd(buffer.data(), buffer.size()))
        return {};
    buffer.resize(std::strlen(buffer.c_str()));
    return is_valid_utf8(buffer) ? buffer : std::string();
}

}
