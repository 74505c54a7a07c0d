#include "mcp/stdio_transport.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>
#include <utility>

namespace kestry::mcp {

namespace {

constexpr gsize k_read_chunk = 64 * 1024;
// After the child exits, what it wrote last may still be in the pipe, and
// after its output ends its exit status may still be on the way; this long
// is given to the other before the end is reported.
constexpr guint k_output_after_exit_ms = 500;

// Runs in the forked child before exec: a group of its own, so that stopping
// reaches whatever it starts, and TERM when Kestry dies without a chance to
// stop it.
struct ChildSetup {
    pid_t parent;
};

void child_setup(gpointer data)
{
    const auto* setup = static_cast<const ChildSetup*>(data);
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Kestry died between the fork and the line above: nothing would stop
    // this child later.
    if (::getppid() != setup->parent)
        ::_exit(127);
    // Kestry ignores SIGPIPE, and an ignored signal stays ignored across
    // exec; the server gets the usual default.
    ::signal(SIGPIPE, SIG_DFL);
}

bool group_exists(pid_t group)
{
    return group > 0 && ::kill(-group, 0) == 0;
}

// A server that was stopped: TERM now, KILL for the group after the grace
// if anything of it remains. Kept here, apart from the transport, which may
// be gone by then.
struct Stopping {
    GObjectPtr<GSubprocess> process;
    pid_t group { 0 };
    bool exited { false };
    guint kill_source { 0 };
};

std::vector<std::unique_ptr<Stopping>>& stopping_list()
{
    static std::vector<std::unique_ptr<Stopping>> list;
    return list;
}

void forget_stopping(Stopping* stopping)
{
    auto& list = stopping_list();
    std::erase_if(list, [&](const auto& entry) { return entry.get() == stopping; });
}

Stopping* find_stopping(GObject* process)
{
    for (const auto& entry : stopping_list()) {
        if (G_OBJECT(entry->process.get()) == process)
            return entry.get();
    }
    return nullptr;
}

gboolean on_grace_over_cb(gpointer data)
{
    auto* stopping = static_cast<Stopping*>(data);
    stopping->kill_source = 0;
    if (group_exists(stopping->group))
        ::kill(-stopping->group, SIGKILL);
    forget_stopping(stopping);
    return G_SOURCE_REMOVE;
}

void on_stopped_exit_cb(GObject* process, GAsyncResult* result, gpointer)
{
    (void)g_subprocess_wait_finish(G_SUBPROCESS(process), result, nullptr);
    if (auto* stopping = find_stopping(process)) {
        stopping->exited = true;
        // The leader is gone; what it started may still be in the group.
        if (!group_exists(stopping->group)) {
            if (stopping->kill_source)
                g_source_remove(stopping->kill_source);
            forget_stopping(stopping);
        }
    }
}

void begin_stopping(GObjectPtr<GSubprocess> process, pid_t group, bool exited)
{
    if (group <= 0)
        return;
    if (!group_exists(group))
        return;
    ::kill(-group, SIGTERM);
    auto stopping = std::make_unique<Stopping>();
    stopping->group = group;
    stopping->exited = exited;
    stopping->kill_source = g_timeout_add(static_cast<guint>(k_stop_grace.count()), on_grace_over_cb, stopping.get());
    if (!exited)
        g_subprocess_wait_async(process.get(), nullptr, on_stopped_exit_cb, nullptr);
    stopping->process = std::move(process);
    stopping_list().push_back(std::move(stopping));
}

std::string signal_name(int number)
{
    const char* text = ::sigdescr_np(number);
    return text ? std::string(text) : "signal " + std::to_string(number);
}

std::string exit_reason(GSubprocess* process)
{
    if (g_subprocess_get_if_signaled(process)) {
        const int number = g_subprocess_get_term_sig(process);
        return "The server was ended by a signal (" + signal_name(number) + ", " + std::to_string(number) + ").";
    }
    const int status = g_subprocess_get_exit_status(process);
    if (status == 0)
        return "The server exited.";
    return "The server exited with status " + std::to_string(status) + ".";
}

bool is_cancelled(const GError* error)
{
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}

StdioTransport::StdioTransport(StdioLaunch launch)
    : m_launch(std::move(launch))
    , m_cancellable(adopt_gobject(g_cancellable_new()))
{
}

StdioTransport::~StdioTransport()
{
    stop();
    if (m_failed_start_source)
        g_source_remove(m_failed_start_source);
    if (m_output_limit_source)
        g_source_remove(m_output_limit_source);
    if (m_input_limit_source)
        g_source_remove(m_input_limit_source);
}

void StdioTransport::start(Callbacks callbacks)
{
    m_callbacks = std::move(callbacks);
    auto launcher = adopt_gobject(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE
        | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE | G_SUBPROCESS_FLAGS_SEARCH_PATH_FROM_ENVP)));
    std::vector<const char*> environment;
    for (const auto& variable : m_launch.environment)
        environment.push_back(variable.c_str());
    environment.push_back(nullptr);
    g_subprocess_launcher_set_environ(launcher.get(), const_cast<char**>(environment.data()));
    g_subprocess_launcher_set_cwd(launcher.get(), m_launch.working_folder.c_str());
    ChildSetup setup { ::getpid() };
    g_subprocess_launcher_set_child_setup(launcher.get(), child_setup, &setup, nullptr);

    std::vector<const char*> argv;
    for (const auto& argument : m_launch.argv)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    g_autoptr(GError) error = nullptr;
    m_process = adopt_gobject(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error));
    if (!m_process) {
        m_start_error = "The server could not be started: " + std::string(error ? error->message : "unknown error");
        m_failed_start_source = g_idle_add(on_failed_start_cb, this);
        return;
    }
    if (const char* id = g_subprocess_get_identifier(m_process.get()))
        m_group = static_cast<pid_t>(std::strtol(id, nullptr, 10));
    m_stdin = g_subprocess_get_stdin_pipe(m_process.get());
    m_stdout = g_subprocess_get_stdout_pipe(m_process.get());
    m_stderr = g_subprocess_get_stderr_pipe(m_process.get());
    g_subprocess_wait_async(m_process.get(), m_cancellable.get(), on_exited_cb, this);
    read_stdout();
    read_stderr();
    write_next();
}

gboolean StdioTransport::on_failed_start_cb(gpointer self)
{
    auto* transport = static_cast<StdioTransport*>(self);
    transport->m_failed_start_source = 0;
    transport->close_with(transport->m_start_error);
    return G_SOURCE_REMOVE;
}

void StdioTransport::send(const Json& message)
{
    if (m_done)
        return;
    m_queue.push_back(encode_line(message));
    if (m_process)
        write_next();
}

void StdioTransport::write_next()
{
    if (m_writing || m_queue.empty() || m_done || !m_stdin)
        return;
    m_writing = true;
    // The write owns its text until it completes, which may be after the
    // transport is gone: a stopped write still ends with its callback.
    auto write = std::make_unique<PendingWrite>(PendingWrite { this, std::move(m_queue.front()) });
    m_queue.pop_front();
    const std::string& text = write->text;
    g_output_stream_write_all_async(
        m_stdin, text.data(), text.size(), G_PRIORITY_DEFAULT, m_cancellable.get(), on_written_cb, write.release());
}

void StdioTransport::on_written_cb(GObject* stream, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<PendingWrite> write(static_cast<PendingWrite*>(data));
    g_autoptr(GError) error = nullptr;
    const bool written = g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, &error);
    if (is_cancelled(error))
        return;
    auto* transport = write->transport;
    transport->m_writing = false;
    if (!written) {
        // A broken pipe: the server is gone, or has closed its input. One
        // that is exiting says more by its status, if that comes soon.
        transport->m_input_reason = "The server stopped reading its input: " + std::string(error->message) + ".";
        if (transport->m_exit_reason && transport->m_stdout_ended) {
            transport->close_with(*transport->m_exit_reason);
            return;
        }
        if (!transport->m_input_limit_source)
            transport->m_input_limit_source = g_timeout_add(k_output_after_exit_ms, on_input_limit_cb, transport);
        return;
    }
    transport->write_next();
}

void StdioTransport::read_stdout()
{
    g_input_stream_read_bytes_async(
        m_stdout, k_read_chunk, G_PRIORITY_DEFAULT, m_cancellable.get(), on_stdout_cb, this);
}

void StdioTransport::on_stdout_cb(GObject* stream, GAsyncResult* result, gpointer self)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, &error);
    if (is_cancelled(error))
        return;
    auto* transport = static_cast<StdioTransport*>(self);
    if (!bytes || g_bytes_get_size(bytes) == 0) {
        const auto status = transport->m_framer.finish();
        if (status == FramingStatus::EndedMidLine && transport->m_callbacks.on_log)
            transport->m_callbacks.on_log("kestry: " + framing_status_message(status) + "\n");
        transport->m_stdout_ended = true;
        // The end of its output usually means the child is exiting: its
        // status says more than "closed its output", if it comes soon.
        if (!transport->m_exit_reason) {
            transport->m_output_limit_source = g_timeout_add(k_output_after_exit_ms, on_output_limit_cb, self);
            return;
        }
        transport->maybe_report_exit();
        return;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    auto framed = transport->m_framer.feed(std::string_view(data, size));
    // Lines are delivered before a framing fault is: they came first.
    const auto status = framed.status;
    transport->lines_arrived(std::move(framed.lines));
    if (transport->m_done)
        return;
    if (status == FramingStatus::LineTooLong) {
        transport->close_with(framing_status_message(status));
        return;
    }
    transport->read_stdout();
}

void StdioTransport::lines_arrived(std::vector<std::string> lines)
{
    for (auto& line : lines) {
        if (m_done)
            return;
        auto parsed = parse_line(line);
        if (auto* invalid = std::get_if<Invalid>(&parsed)) {
            if (m_callbacks.on_log)
                m_callbacks.on_log("kestry: the server wrote a line that is no message: " + invalid->reason + "\n");
            continue;
        }
        if (m_callbacks.on_message)
            m_callbacks.on_message(std::move(std::get<Json>(parsed)));
    }
}

void StdioTransport::read_stderr()
{
    g_input_stream_read_bytes_async(
        m_stderr, k_read_chunk, G_PRIORITY_DEFAULT, m_cancellable.get(), on_stderr_cb, this);
}

void StdioTransport::on_stderr_cb(GObject* stream, GAsyncResult* result, gpointer self)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, &error);
    if (is_cancelled(error))
        return;
    auto* transport = static_cast<StdioTransport*>(self);
    if (!bytes || g_bytes_get_size(bytes) == 0)
        return;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (transport->m_callbacks.on_log)
        transport->m_callbacks.on_log(std::string_view(data, size));
    if (!transport->m_done)
        transport->read_stderr();
}

void StdioTransport::on_exited_cb(GObject* process, GAsyncResult* result, gpointer self)
{
    g_autoptr(GError) error = nullptr;
    (void)g_subprocess_wait_finish(G_SUBPROCESS(process), result, &error);
    if (is_cancelled(error))
        return;
    auto* transport = static_cast<StdioTransport*>(self);
    transport->m_exit_reason = exit_reason(G_SUBPROCESS(process));
    if (transport->m_output_limit_source)
        g_source_remove(std::exchange(transport->m_output_limit_source, 0));
    if (!transport->m_stdout_ended) {
        transport->m_output_limit_source = g_timeout_add(k_output_after_exit_ms, on_output_limit_cb, self);
        return;
    }
    transport->maybe_report_exit();
}

gboolean StdioTransport::on_output_limit_cb(gpointer self)
{
    auto* transport = static_cast<StdioTransport*>(self);
    transport->m_output_limit_source = 0;
    // Either the output or the exit has not come in time: report what is known.
    transport->m_stdout_ended = true;
    transport->maybe_report_exit();
    return G_SOURCE_REMOVE;
}

gboolean StdioTransport::on_input_limit_cb(gpointer self)
{
    auto* transport = static_cast<StdioTransport*>(self);
    transport->m_input_limit_source = 0;
    transport->close_with(transport->m_exit_reason.value_or(*transport->m_input_reason));
    return G_SOURCE_REMOVE;
}

void StdioTransport::maybe_report_exit()
{
    if (!m_stdout_ended)
        return;
    if (m_exit_reason) {
        close_with(*m_exit_reason);
        return;
    }
    // The output ended but the process runs on: it can no longer answer.
    close_with("The server closed its output.");
}

void StdioTransport::close_with(std::string reason)
{
    if (m_done)
        return;
    end_process();
    if (auto closed = std::exchange(m_callbacks.on_closed, nullptr))
        closed(std::move(reason));
}

void StdioTransport::stop()
{
    if (m_done)
        return;
    end_process();
}

void StdioTransport::end_process()
{
    m_done = true;
    g_cancellable_cancel(m_cancellable.get());
    if (m_output_limit_source)
        g_source_remove(std::exchange(m_output_limit_source, 0));
    if (m_input_limit_source)
        g_source_remove(std::exchange(m_input_limit_source, 0));
    m_queue.clear();
    // Closing its input is how a server is asked to end; the signals follow.
    if (m_stdin)
        (void)g_output_stream_close(m_stdin, nullptr, nullptr);
    m_stdin = nullptr;
    m_stdout = nullptr;
    m_stderr = nullptr;
    if (m_process)
        begin_stopping(std::move(m_process), m_group, m_exit_reason.has_value());
    m_group = 0;
}

void StdioTransport::finish_stops(std::chrono::milliseconds grace)
{
    const gint64 deadline = g_get_monotonic_time() + grace.count() * 1000;
    const auto all_exited = [] {
        return std::all_of(stopping_list().begin(), stopping_list().end(),
            [](const auto& stopping) { return stopping->exited || !group_exists(stopping->group); });
    };
    while (!all_exited() && g_get_monotonic_time() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(10 * 1000);
    }
    for (auto& stopping : stopping_list()) {
        if (stopping->kill_source)
            g_source_remove(std::exchange(stopping->kill_source, 0));
        if (group_exists(stopping->group))
            ::kill(-stopping->group, SIGKILL);
    }
    stopping_list().clear();
}

}
