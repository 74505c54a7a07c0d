#pragma once

#include "single_instance/handoff.h"

#include <string>
#include <vector>

namespace kestry::single_instance {

enum class Role {
    // Holds the lock and listens for hand-offs.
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
    explicit SingleInstance(std::string runtime_dir);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role check(std::string_view working_folder, const std::vector<std::string>& arguments);

    // The listening socket of a first instance, else -1.
    int listen_fd() const { return m_listen_fd; }

    // Takes one connection from the listening socket: refuses a peer of
    // another user, answers one byte, and returns the decoded hand-off when
    // its kind is the hand-off kind.
    std::optional<Handoff> accept_handoff();

    // Closes the socket and gives up the lock.
    void release();

    std::string lock_path() const;
    std::string socket_path() const;

private:
    bool send_handoff(std::string_view frame);

    std::string m_runtime_dir;
    int m_lock_fd { -1 };
    int m_listen_fd { -1 };
};

// The working folder as sent: empty when unknown or not valid UTF-8.
std::string current_working_folder();

}
