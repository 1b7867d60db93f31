// A desktop notification service for tests: owns org.freedesktop.Notifications on the session
// bus and prints each notification's summary and body ("summary\tbody"), one a line, on
// standard output. "ready" comes first, once the name is owned.
#include <gio/gio.h>

#include <cstdio>

namespace {

// GDBus checks an incoming call's argument types against this XML before OnCall runs, which is why
// OnCall can unpack by position. Counting Notify's inputs from 0, the summary is child 3 and the
// body child 4.
const char kInterface[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

guint g_next = 1;

struct Sink {
    GDBusNodeInfo *info;
    GMainLoop *loop;
};

void OnCall(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
            GVariant *params, GDBusMethodInvocation *call, gpointer) {
    if (g_strcmp0(method, "Notify") == 0) {
        const gchar *summary = nullptr, *body = nullptr;
        // "&s" borrows pointers into params instead of copying. Both strings must be used before
        // the reply below, since that call takes over the invocation that keeps params alive.
        g_variant_get_child(params, 3, "&s", &summary);
        g_variant_get_child(params, 4, "&s", &body);
        std::printf("%s\t%s\n", summary, body);
        // Standard output is fully buffered on a pipe, so without the flush a waiting test would
        // not see the line. Flushing before the reply also puts the line out before the sender's
        // call returns.
        std::fflush(stdout);
        g_dbus_method_invocation_return_value(call, g_variant_new("(u)", g_next++));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
        const gchar *caps[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(call,
                                              g_variant_new("(ssss)", "sink", "test", "1", "1.2"));
    } else {
        // Of the methods in kInterface only CloseNotification gets here; a null value sends an
        // empty reply.
        g_dbus_method_invocation_return_value(call, nullptr);
    }
}

// Runs once the bus is connected but before the name is requested, so the object already answers
// when OnName prints "ready".
void OnBus(GDBusConnection *bus, const gchar *, gpointer sink) {
    static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                      static_cast<Sink *>(sink)->info->interfaces[0], &vtable,
                                      nullptr, nullptr, nullptr);
}

void OnName(GDBusConnection *, const gchar *, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

// Also called when no bus connection can be made, so main ends instead of waiting forever.
void OnLost(GDBusConnection *, const gchar *, gpointer sink) {
    g_main_loop_quit(static_cast<Sink *>(sink)->loop);
}

} // namespace

int main() {
    GError *error = nullptr;
    Sink sink{g_dbus_node_info_new_for_xml(kInterface, &error), g_main_loop_new(nullptr, FALSE)};
    if (sink.info == nullptr) {
        std::fprintf(stderr, "notification_sink: %s\n", error->message);
        return 2;
    }
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                   OnBus, OnName, OnLost, &sink, nullptr);
    // The callbacks are dispatched from this loop, so sink, a local of main, outlives their use of
    // it. Only OnLost quits the loop.
    g_main_loop_run(sink.loop);
    return 1; // the name was lost, or the bus went away
}
