#include "single_instance/instance.h"

#include "core/identity.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace kestry::single_instance {

namespace {

constexpr int k_io_timeout_seconds = 5;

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

bool read_exactly(int fd, std::string& out, std::size_t size)
{
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const auto n = ::recv(fd, out.data() + done, size - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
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

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}

SingleInstance::SingleInstance(std::string runtime_dir)
    : m_runtime_dir(std::move(runtime_dir))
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
    m_lock_fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lock_fd < 0)
        return Role::Independent;

    if (::flock(m_lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(std::exchange(m_lock_fd, -1));
        const auto frame = encode_frame(k_handoff_kind, handoff_text(working_folder, arguments));
        return send_handoff(frame) ? Role::HandedOff : Role::Independent;
    }

    // The lock is ours, so a socket file left there belongs to a dead run.
    sockaddr_un address;
    if (!socket_address(socket_path(), address))
        return Role::First;
    ::unlink(address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Role::First;
    const mode_t old_mask = ::umask(0177);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(old_mask);
    if (!bound || ::listen(fd, 8) != 0) {
        ::close(fd);
        return Role::First;
    }
    m_listen_fd = fd;
    return Role::First;
}

bool SingleInstance::send_handoff(std::string_view frame)
{
    sockaddr_un address;
    if (!socket_address(socket_path(), address))
        return false;
    FdCloser fd { ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) };
    if (fd.fd < 0)
        return false;
    set_timeouts(fd.fd);
    if (::connect(fd.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    std::string answer;
    // Waiting for the answer is waiting for the first instance to take it.
    return write_all(fd.fd, frame) && read_exactly(fd.fd, answer, 1);
}

std::optional<Handoff> SingleInstance::accept_handoff()
{
    if (m_listen_fd < 0)
        return std::nullopt;
    FdCloser fd { ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC) };
    if (fd.fd < 0)
        return std::nullopt;

    ucred peer {};
    socklen_t peer_size = sizeof peer;
    if (::getsockopt(fd.fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != ::getuid())
        return std::nullopt;

    set_timeouts(fd.fd);
    std::string header;
    if (!read_exactly(fd.fd, header, k_frame_header_size))
        return std::nullopt;
    const auto frame = decode_frame_header(header);
    if (!frame)
        return std::nullopt;
    std::string data;
    if (!read_exactly(fd.fd, data, frame->length))
        return std::nullopt;
    write_all(fd.fd, std::string_view("\1", 1));
    if (frame->kind != k_handoff_kind)
        return std::nullopt;
    return decode_handoff_text(data);
}

void SingleInstance::release()
{
    if (m_listen_fd >= 0) {
        ::close(std::exchange(m_listen_fd, -1));
        ::unlink(socket_path().c_str());
    }
    if (m_lock_fd >= 0) {
        ::flock(m_lock_fd, LOCK_UN);
        ::close(std::exchange(m_lock_fd, -1));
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
