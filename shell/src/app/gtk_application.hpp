// The application as the desktop knows it: a GtkApplication whose id is the identifier, one
// instance per session bus, with the application action "quit".
#pragma once

#include <memory>

namespace shell::detail {

struct AppState;

enum class Registration {
  // This process is the application: it runs on.
  primary,
  // Another process is the application and was asked to show its window; this one has nothing
  // left to do and ends with status 0.
  handed_over,
};

// Makes this process the GtkApplication named by the identifier and keeps it in `app->gtk_app`.
// A launch that finds the name owned on the session bus activates the owner, which shows,
// de-minimises and raises its most recently focused window. The action "quit" (what a dock's or
// overview's Quit calls over org.gtk.Actions, and Ctrl+Q in the application's windows) ends the
// process through AppHandle::exit(0).
//
// No session bus, an identifier that is no valid application id, or a failed registration: the
// process runs on its own as before, with the action and Ctrl+Q but without the name.
//
// Main thread, once: after GTK is initialised, before the plugins and windows exist, so that a
// launch that hands over has started nothing of its own.
Registration register_gtk_application(const std::shared_ptr<AppState>& app);

}  // namespace shell::detail
