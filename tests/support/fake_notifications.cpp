// A desktop's notification service for the real-window tests, on the test's
// private session bus. `--freedesktop` serves org.freedesktop.Notifications
// (what GLib uses when nothing keeps notifications for it), `--gtk` serves
// org.gtk.Notifications (what GNOME's shell offers). Each call it gets is one
// JSON line on standard output; the line `ready` comes once its name is
// owned. A line `click ID` on standard input clicks notification ID the way
// the desktop would: the freedesktop service signals ActionInvoked "default",
// the GTK one activates the notification's default action on the
// application's bus name.
#include <gio/gio.h>
#include <glib-unix.h>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// GDBus checks incoming calls against this description before freedesktop_call sees them, so an
// undeclared method or a wrong argument signature is refused earlier. The order of the arguments
// has to match the format strings in the handler: Notify here reads as susssasa{sv}i.
constexpr char k_freedesktop_xml[] = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)XML";

// With just two methods declared, gtk_call can treat whatever isn't AddNotification as
// RemoveNotification. A method added here needs its own branch there.
constexpr char k_gtk_xml[] = R"XML(
<node>
  <interface name="org.gtk.Notifications">
    <method name="AddNotification">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    </method>
    <method name="RemoveNotification"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)XML";

struct VariantUnref {
    void operator()(GVariant* value) const noexcept
    {
        if (value)
            g_variant_unref(value);
    }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// What a later click needs to activate the notification. The target is null when the notification
// carried none, and otherwise keeps its original variant type.
struct GtkNotification {
    std::string app_id;
    std::string action;
    VariantPtr target;
};

// State shared by the D-Bus handlers and the input callback, handed to them as user data. They all
// run from the one main loop, so there is no locking. The connection and loop pointers are
// borrowed from main, which keeps both alive until the loop has ended.
struct Service {
    bool gtk { false };
    GDBusConnection* connection { nullptr };
    guint32 next_id { 1 };
    std::map<std::string, GtkNotification> gtk_notifications; // by the app's own id
    GMainLoop* loop { nullptr };
};

// Writes the value without indentation, so each call gives exactly one line. Invalid UTF-8 is
// replaced instead of making dump throw, and std::endl flushes so that a reader on a pipe gets the
// line at once.
void print(const nlohmann::json& line)
{
    std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

// Gives an empty string for a null value or one that isn't a string, so optional fields can be
// passed straight from a lookup.
std::string text(GVariant* value)
{
    return value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
}

void freedesktop_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto* service = static_cast<Service*>(data);
    const std::string name = method;
    if (name == "Notify") {
        const char *app_name, *icon, *summary, *body;
        guint32 replaces;
        g_autoptr(GVariantIter) actions = nullptr;
        g_autoptr(GVariant) hints = nullptr;
        gint32 timeout;
        // The & strings point into parameters and are valid just for this call, while the actions
        // iterator and the hints are owned here and freed by g_autoptr. The timeout is read
        // because the format must cover the whole tuple, but it isn't reported.
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &replaces, &icon, &summary, &body, &actions,
            &hints, &timeout);
        nlohmann::json action_list = nlohmann::json::array();
        const char* action;
        while (g_variant_iter_next(actions, "&s", &action))
            action_list.push_back(action);
        g_autoptr(GVariant) entry = g_variant_lookup_value(hints, "desktop-entry", G_VARIANT_TYPE_STRING);
        // A nonzero replaces keeps its id and leaves the counter alone; zero takes the next one.
        // Two new notifications get 1 and 2, one replacing 1 gets 1 again, and the next new one
        // gets 3.
        const guint32 id = replaces ? replaces : service->next_id++;
        print({ { "call", "Notify" }, { "id", id }, { "replaces", replaces }, { "appName", app_name }, { "icon", icon },
            { "summary", summary }, { "body", body }, { "actions", action_list }, { "desktopEntry", text(entry) } });
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "CloseNotification") {
        guint32 id;
        g_variant_get(parameters, "(u)", &id);
        print({ { "call", "CloseNotification" }, { "id", id } });
        // The signal goes out before the method's reply, with no destination, so any subscriber on
        // the bus can receive it.
        g_dbus_connection_emit_signal(service->connection, nullptr, "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "GetCapabilities") {
        const char* capabilities[] = { "actions", "body", "body-markup", nullptr };
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "kestry-tests", "1", "1.2"));
    }
}

void gtk_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto* service = static_cast<Service*>(data);
    const std::string name = method;
    if (name == "AddNotification") {
        const char *app_id, *id;
        g_autoptr(GVariant) fields = nullptr;
        g_variant_get(parameters, "(&s&s@a{sv})", &app_id, &id, &fields);
        g_autoptr(GVariant) title = g_variant_lookup_value(fields, "title", G_VARIANT_TYPE_STRING);
        g_autoptr(GVariant) body = g_variant_lookup_value(fields, "body", G_VARIANT_TYPE_STRING);
        g_autoptr(GVariant) action = g_variant_lookup_value(fields, "default-action", G_VARIANT_TYPE_STRING);
        // No type is required here, since an action's target can be of any type. The printed line
        // shows it as text only if it is a string.
        VariantPtr target(g_variant_lookup_value(fields, "default-action-target", nullptr));
        print({ { "call", "AddNotification" }, { "app", app_id }, { "id", id }, { "summary", text(title) },
            { "body", text(body) }, { "defaultAction", text(action) }, { "target", text(target.get()) } });
        // The target is moved away here, so this has to come after the print that reads it. The
        // strings are copied because app_id and id point into parameters. Adding again under the
        // same id replaces the earlier entry.
        service->gtk_notifications[id] = GtkNotification { app_id, text(action), std::move(target) };
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        const char *app_id, *id;
        g_variant_get(parameters, "(&s&s)", &app_id, &id);
        print({ { "call", "RemoveNotification" }, { "app", app_id }, { "id", id } });
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

void click(Service& service, const std::string& id)
{
    // The freedesktop side keeps no record of its notifications, so the id is not looked up:
    // "click 3" signals id 3 whether or not it was handed out.
    if (!service.gtk) {
        g_dbus_connection_emit_signal(service.connection, nullptr, "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "ActionInvoked",
            g_variant_new("(us)", static_cast<guint32>(std::stoul(id)), "default"), nullptr);
        return;
    }
    const auto found = service.gtk_notifications.find(id);
    if (found == service.gtk_notifications.end())
        return print({ { "error", "no such notification" }, { "id", id } });
    const auto& n = found->second;
    // The object path is derived from the application id by turning dots into slashes:
    // org.example.App becomes /org/example/App.
    std::string path = "/" + n.app_id;
    for (auto& c : path)
        c = c == '.' ? '/' : c;
    // What the shell sends: the action without its "app." prefix.
    const auto action = n.action.starts_with("app.") ? n.action.substr(4) : n.action;
    // The target travels as an array holding zero or one variant. Adding it takes a new reference,
    // so the stored one remains for another click on the same notification.
    GVariantBuilder targets;
    g_variant_builder_init(&targets, G_VARIANT_TYPE("av"));
    if (n.target)
        g_variant_builder_add(&targets, "v", n.target.get());
    g_autoptr(GError) error = nullptr;
    // This blocks the main loop for up to 10 seconds. Notifications the application sends while
    // handling the action are therefore handled, and printed, after the ActivateAction line. The
    // null for a{sv} makes an empty dictionary, and passing the builder ends it.
    g_autoptr(GVariant) answer = g_dbus_connection_call_sync(service.connection, n.app_id.c_str(), path.c_str(),
        "org.freedesktop.Application", "ActivateAction", g_variant_new("(sava{sv})", action.c_str(), &targets, nullptr),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    print({ { "call", "ActivateAction" }, { "ok", error == nullptr }, { "error", error ? error->message : "" } });
}

// Handles one line per dispatch. End of input or a read error stops the service, so it ends when
// the test closes its end of the pipe.
gboolean on_input_cb(GIOChannel* channel, GIOCondition, gpointer data)
{
    auto* service = static_cast<Service*>(data);
    g_autofree char* line = nullptr;
    gsize length = 0;
    const auto status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(service->loop);
        return G_SOURCE_REMOVE;
    }
    // The line is null if nothing could be read, and otherwise still has its terminator, which
    // would become part of the id: "click 3\r\n" must yield "3". Commands other than click are
    // ignored.
    std::string command(line ? line : "");
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
        command.pop_back();
    if (command.starts_with("click "))
        click(*service, command.substr(6));
    return G_SOURCE_CONTINUE;
}

// GLib runs this from the main loop and not inside the signal handler, so quitting the loop here
// is allowed and main returns 0.
gboolean on_signal_cb(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}

int main(int argc, char** argv)
{
    Service service;
    // Any other argument, or none, selects the freedesktop service.
    service.gtk = argc > 1 && std::string(argv[1]) == "--gtk";
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    service.connection = connection;
    if (!connection) {
        std::cerr << "no session bus: " << error->message << std::endl;
        return 1;
    }
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(service.gtk ? k_gtk_xml : k_freedesktop_xml, nullptr);
    static const GDBusInterfaceVTable freedesktop_vtable { freedesktop_call, nullptr, nullptr, {} };
    static const GDBusInterfaceVTable gtk_vtable { gtk_call, nullptr, nullptr, {} };
    const char* path = service.gtk ? "/org/gtk/Notifications" : "/org/freedesktop/Notifications";
    // The object is exported before the name is requested, so a client that sees the name appear
    // finds the object already there.
    if (!g_dbus_connection_register_object(service.connection, path, node->interfaces[0],
            service.gtk ? &gtk_vtable : &freedesktop_vtable, &service, nullptr, &error)) {
        std::cerr << "cannot export the service: " << error->message << std::endl;
        return 1;
    }
    g_autoptr(GVariant) owned = g_dbus_connection_call_sync(service.connection, "org.freedesktop.DBus",
        "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", service.gtk ? "org.gtk.Notifications" : "org.freedesktop.Notifications", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // Stays 0 if the call itself fails, so one check covers both a failed call and a bus that
    // answers with anything but 1. In the latter case error is null.
    guint32 reply = 0;
    if (owned)
        g_variant_get(owned, "(u)", &reply);
    if (reply != 1) {
        std::cerr << "cannot own the service's name" << (error ? error->message : "") << std::endl;
        return 1;
    }
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    service.loop = loop;
    g_autoptr(GIOChannel) input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input_cb, &service);
    g_unix_signal_add(SIGTERM, on_signal_cb, service.loop);
    // Comes after the name is owned and the input is watched, so a test may send calls and clicks
    // from here on; they wait until the loop runs. As a JSON string, the line is printed with its
    // quotes.
    print("ready");
    g_main_loop_run(loop);
    return 0;
}
