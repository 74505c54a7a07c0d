#pragma once

#include "core/identity.h"
#include "core/unique_fd.h"
#include "single_instance/handoff.h"

#include <chrono>
#include <string>
#include <vector>

namespace kestry::single_instance {

enum class Role {
    // Holds the lock and listens for hand-offs (also after waiting for a
    // closing instance to let go).
    First,
    // Gave its start details to the running instance; exits with status 0.
    HandedOff,
    // The lock is taken but nobody answers on the socket (or the lock cannot
    // be made): runs on alone, neither sending nor taking hand-offs.
    Independent,
};

// One instance per user: a flock on "<runtime>/com.kestry.app-sim" held for
// the process's life, and a Unix socket "<runtime>/com.kestry.app-siw"
// through which a later start hands over its working folder and arguments.
class SingleInstance {
public:
    // The closing instance may wait the whole close limit for its page and
    // then still has to take its web view down; a start that waited only
    // the limit would give up just before the lock is free.
    static constexpr std::chrono::milliseconds k_closing_wait { 2 * identity::k_close_limit_ms };

    explicit SingleInstance(std::string runtime_dir, std::chrono::milliseconds closing_wait = k_closing_wait);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role check(std::string_view working_folder, const std::vector<std::string>& arguments);

    // The non-blocking listening socket of a first instance, else -1; a
    // HandoffListener takes the connections.
    int listen_fd() const
    {
        return m_listen_fd.get();
    }

    // Closes the socket and gives up the lock.
    void release();

    std::string lock_path() const;
    std::string socket_path() const;

private:
    enum class Answer {
        None,
        Taken,
        Closing,
        // Connected, then hung up without an answer.
        Gone,
    };
    Answer send_handoff(std::string_view frame);
    bool wait_for_lock();
    void listen();

    std::string m_runtime_dir;
    std::chrono::milliseconds m_closing_wait;
    UniqueFd m_lock_fd;
    UniqueFd m_listen_fd;
};

// The working folder as sent: empty when unknown or not valid UTF-8.
std::string current_working_folder();

}
