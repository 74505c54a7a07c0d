#pragma once

#include "core/glib_ptr.h"
#include "mcp/line_framing.h"
#include "mcp/transport.h"

#include <chrono>
#include <deque>
#include <gio/gio.h>
#include <optional>
#include <string>
#include <vector>

namespace kestry::mcp {

// What a stdio server runs, already resolved: the program's absolute path
// first in `argv`, the whole environment, the folder it starts in.
struct StdioLaunch {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    std::string working_folder;
    // The command line as the user was shown it.
    std::string display;
};

// How long a stopped server has between TERM and KILL.
inline constexpr std::chrono::milliseconds k_stop_grace { 2000 };

// A server as a child process in a process group of its own, speaking one
// JSON-RPC message per line on its standard input and output. Its error
// output is always read, so that it never blocks on a full pipe. Spawn it
// from the main thread: the kernel's parent-death signal follows the thread
// that forked.
class StdioTransport final : public Transport {
public:
    explicit StdioTransport(StdioLaunch launch);
    ~StdioTransport() override;

    void start(Callbacks callbacks) override;
    void send(const Json& message) override;
    void stop() override;
    std::string display_target() const override
    {
        return m_launch.display;
    }

    // The child's process group (its PID), 0 before it started or once stopped.
    pid_t process_group() const
    {
        return m_group;
    }

    // For the exit path: waits up to `grace` on the main context for every
    // server stopped so far to end, then KILLs the groups that remain.
    static void finish_stops(std::chrono::milliseconds grace = k_stop_grace);

private:
    struct PendingWrite {
        StdioTransport* transport;
        std::string text;
    };

    static void on_stdout_cb(GObject* stream, GAsyncResult* result, gpointer self);
    static void on_stderr_cb(GObject* stream, GAsyncResult* result, gpointer self);
    static void on_written_cb(GObject* stream, GAsyncResult* result, gpointer self);
    static void on_exited_cb(GObject* process, GAsyncResult* result, gpointer self);
    static gboolean on_failed_start_cb(gpointer self);
    static gboolean on_output_limit_cb(gpointer self);
    static gboolean on_input_limit_cb(gpointer self);

    void read_stdout();
    void read_stderr();
    void write_next();
    void lines_arrived(std::vector<std::string> lines);
    // Ends the server for good and says why, once.
    void close_with(std::string reason);
    void maybe_report_exit();
    void end_process();

    StdioLaunch m_launch;
    Callbacks m_callbacks;

    // Owned references
    GObjectPtr<GSubprocess> m_process;
    GObjectPtr<GCancellable> m_cancellable;

    // Borrowed references: the process owns its pipes.
    GOutputStream* m_stdin { nullptr };
    GInputStream* m_stdout { nullptr };
    GInputStream* m_stderr { nullptr };

    pid_t m_group { 0 };
    LineFramer m_framer;
    std::deque<std::string> m_queue;
    bool m_writing { false };
    bool m_stdout_ended { false };
    std::optional<std::string> m_exit_reason;
    std::string m_start_error;
    guint m_failed_start_source { 0 };
    guint m_output_limit_source { 0 };
    // Why a write failed, reported unless the exit status comes soon.
    std::optional<std::string> m_input_reason;
    guint m_input_limit_source { 0 };
    bool m_done { false };
};

}
