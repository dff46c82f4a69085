// One instance per session: the process registers as the GtkApplication named by the identifier.
// The first launch owns that name on the session bus; a later one finds it owned, sends the owner
// org.gtk.Application.Activate and ends. The application's actions are exported at its object
// path over org.gtk.Actions, which is how a dock's or an overview's "Quit" reaches the action
// "quit"; the windows carry the application's id, bus name and object path for them to find it.
//
// The event loop stays gtk_main(): the application is registered by hand, never run, so GLib's
// own command-line handling and use counting play no part.
#include "app/gtk_application.hpp"

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "base/gobj.hpp"
#include "base/main_loop.hpp"

namespace shell::detail {
namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";
constexpr const char* kQuitAction = "quit";
constexpr const char* kQuitAccelerator = "<Primary>q";
constexpr int kBusCallTimeoutMs = 5000;
// How long a launch waits for a name whose owner has ended (normally a few milliseconds).
constexpr auto kStaleOwnerPatience = std::chrono::seconds(10);
constexpr auto kStaleOwnerPoll = std::chrono::milliseconds(10);

// The process behind the connection that owns `name`; nothing when the name has no owner (or
// the bus cannot tell).
std::optional<pid_t> owner_process(GDBusConnection* bus, const std::string& name) {
  variant_ptr reply(g_dbus_connection_call_sync(bus, kBusName, kBusPath, kBusInterface, "GetConnectionUnixProcessID",
                                                g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, nullptr));
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return static_cast<pid_t>(pid);
}

// A connection outlives its process on the bus until the daemon has read the closed socket.
// After an in-place restart that is this very process's former image, and after a quit followed
// at once by a launch a process that has ended: asking for the name then would find it taken,
// and this launch would hand over to a connection that no longer answers. So while the owner is
// this process or a process that is gone, wait for the daemon to drop it.
void wait_while_owner_is_gone(GDBusConnection* bus, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + kStaleOwnerPatience;
  for (;;) {
    auto pid = owner_process(bus, name);
    if (!pid) return;
    bool gone = *pid == ::getpid() || (::kill(*pid, 0) != 0 && errno == ESRCH);
    if (!gone || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(kStaleOwnerPoll);
  }
}

using WeakApp = std::weak_ptr<AppState>;
void free_weak_app(gpointer data, GClosure*) noexcept { delete static_cast<WeakApp*>(data); }

// The desktop's Quit and Ctrl+Q. The exit waits for the next iteration, so that a caller over
// the bus gets its reply queued first (the exit work flushes the connection).
void on_quit(GSimpleAction*, GVariant*, gpointer data) noexcept {
  run_guarded("the application's quit action", [data] {
    post_to_main_loop([weak = *static_cast<WeakApp*>(data)] {
      if (auto app = weak.lock()) AppHandle(app).exit(0);
    });
  });
}

// Another launch: the window the user last had is shown, de-minimised and raised (with the
// launch's startup id, GTK has taken in its time stamp before this runs).
void on_activate(GApplication* application, gpointer) noexcept {
  GtkWindow* window = gtk_application_get_active_window(GTK_APPLICATION(application));
  if (!window) return;
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

gobj_ptr<GtkApplication> make_application(const char* id, const std::shared_ptr<AppState>& app) {
  gobj_ptr<GtkApplication> application(gtk_application_new(id, G_APPLICATION_DEFAULT_FLAGS));
  gobj_ptr<GSimpleAction> quit(g_simple_action_new(kQuitAction, nullptr));
  g_signal_connect_data(quit.get(), "activate", G_CALLBACK(on_quit), new WeakApp(app), free_weak_app, GConnectFlags{});
  g_action_map_add_action(G_ACTION_MAP(application.get()), G_ACTION(quit.get()));
  g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), nullptr);
  return application;
}

}  // namespace

Registration register_gtk_application(const std::shared_ptr<AppState>& app) {
  const std::string& id = app->context.config.identifier;
  bool named = g_application_id_is_valid(id.c_str());
  if (!named)
    std::fprintf(stderr,
                 "the identifier \"%s\" is not a valid application id: running without one instance per session\n",
                 id.c_str());
  // Shared with GApplication's registration below: one connection, opened once. No session bus
  // is no error: the application then runs on its own, as GApplication does too.
  if (named) {
    if (gobj_ptr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)})
      wait_while_owner_is_gone(bus.get(), id);
  }

  auto application = make_application(named ? id.c_str() : nullptr, app);
  gerror_ptr error;
  if (!g_application_register(G_APPLICATION(application.get()), nullptr, error.out())) {
    // The bus refused the name, or its owner did not answer: running alone beats not running.
    std::fprintf(stderr, "could not register as %s on the session bus (%s): running without one instance per session\n",
                 id.c_str(), error->message);
    application = make_application(nullptr, app);
    g_application_register(G_APPLICATION(application.get()), nullptr, nullptr);
  }

  if (g_application_get_is_remote(G_APPLICATION(application.get()))) {
    // GTK adds the launch's startup id: the running instance takes its time stamp as the user's
    // last interaction (so the window manager lets the window take the focus) and ends the
    // launcher's startup notification with it. Sent without awaiting a reply, so written out here.
    g_application_activate(G_APPLICATION(application.get()));
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application.get())))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    // Kept, like the primary's, until the process ends: it stays registered to the last.
    app->gtk_app = std::move(application);
    return Registration::handed_over;
  }

  const char* accelerators[] = {kQuitAccelerator, nullptr};
  gtk_application_set_accels_for_action(application.get(), "app.quit", accelerators);
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application.get()))) {
    add_exit_hook(AppHandle(app), [flushing = gobj_ptr<GDBusConnection>::ref(bus)] {
      g_dbus_connection_flush_sync(flushing.get(), nullptr, nullptr);
    });
  }
  app->gtk_app = std::move(application);
  return Registration::primary;
}

}  // namespace shell::detail
