// The link-opening plugin ("shell"): hands links to the user's default handler.
//
// Its one command is "open" {path, with?}. The plugin's group also names commands that run child
// programs (execute, spawn, kill, stdin_write); the permission tables never grant them and this
// shell has no such ability, so a call that got through anyway is refused by name.
//
// The target goes through GIO's default-handler lookup (mimeapps.list, x-scheme-handler/<scheme>),
// which starts the chosen program with the target as one argument of its own; no command line is
// ever built from the page's text. `with` (a program of the page's choosing) is not offered: the
// user's default handler is the only one.
//
// Main thread: the commands and the launch callback. Launches are asynchronous: a D-Bus-activated
// handler may take a while to answer, and the page's promise waits for it, not the window.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <array>
#include <memory>

#include "base/gobj.hpp"
#include "plugins/opener/opener_scope.hpp"
#include "shell/plugins.hpp"

namespace shell::opener {

namespace {

bool is_word(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Long targets are cut in messages: the page already has the text, the message only has to say
// which call it was.
std::string shown_target(std::string_view target) {
  constexpr size_t kShown = 120;
  if (target.size() <= kShown) return "`" + std::string(target) + "`";
  return "`" + std::string(target.substr(0, kShown)) + "...`";
}

// NUL bytes written as "\0", so that a message about such a target stays one readable text.
std::string printable(std::string_view target) {
  std::string out;
  for (char c : target) {
    if (c == '\0') out += "\\0";
    else out += c;
  }
  return out;
}

// Owns the call while GIO looks up and starts the handler. The callback always runs (with
// G_IO_ERROR_CANCELLED after on_exit), so this is freed there; the invocation keeps what it needs
// to answer even if the page or its window is gone by then.
struct PendingLaunch {
  Invocation call;
  std::string target;
};

// What the page may be told about a call refused here: the caller's to mend, whatever the cause.
std::unexpected<Error> refused(std::string text) { return fail(std::move(text), ErrorKind::bad_argument); }

void on_launched(GObject*, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<PendingLaunch> pending(static_cast<PendingLaunch*>(data));
  gerror_ptr error;
  if (g_app_info_launch_default_for_uri_finish(result, error.out())) {
    pending->call.resolve(nullptr);
    return;
  }
  pending->call.reject(refused("cannot open " + shown_target(pending->target) + ": " +
                               (error ? error->message : "the desktop has no handler for it"))
                           .error());
}

// The target of an "open" call that may be handed to the desktop.
Result<std::string> checked_target(const Invocation& call) {
  auto target = call.arg_string("path");
  if (!target) return refused(target.error().text());
  auto with = call.arg_optional_string("with");
  if (!with) return refused(with.error().text());
  if (*with)
    return refused("opening with a chosen program (`with`: " + shown_target(**with) +
                   ") is not supported; links open in the desktop's default handler");
  // The launcher takes a C string: a NUL would cut the target after the check, so the desktop
  // would open some text other than the one checked here.
  if (target->find('\0') != std::string::npos)
    return refused("not allowed to open " + shown_target(printable(*target)) + ": the target contains a NUL byte");
  if (!default_scope_allows(*target))
    return refused("not allowed to open " + shown_target(*target) +
                   ": only http://, https://, mailto: and tel: addresses are opened");
  return *std::move(target);
}

class OpenerPlugin final : public Plugin {
 public:
  OpenerPlugin() : cancellable_(g_cancellable_new()) {
    commands_.emplace("open", [this](Invocation call) { open(std::move(call)); });
    for (std::string name : {"execute", "spawn", "kill", "stdin_write"})
      commands_.emplace(
          name, answer_with([name](const Invocation&) -> Result<nlohmann::json> {
            return refused("plugin:shell|" + name + " is refused: this application runs no child programs");
          }));
  }
  ~OpenerPlugin() override { g_cancellable_cancel(cancellable_.get()); }
  // The commands hold this plugin's address.
  OpenerPlugin(const OpenerPlugin&) = delete;
  OpenerPlugin& operator=(const OpenerPlugin&) = delete;

  std::string_view name() const override { return "shell"; }

  // The configuration carries no settings for this plugin; the default scope is the only one.
  Result<void> initialize(const AppHandle&, const nlohmann::ordered_json&) override { return {}; }

  const CommandTable& commands() const override { return commands_; }

  void on_exit(const AppHandle&) override { g_cancellable_cancel(cancellable_.get()); }

 private:
  void open(Invocation call) {
    auto target = checked_target(call);
    if (!target) return call.reject(target.error());
    // The launch context carries the display and a startup-notification id to the handler.
    gobj_ptr<GAppLaunchContext> context;
    if (GdkDisplay* display = gdk_display_get_default())
      context = gobj_ptr<GAppLaunchContext>(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
    auto* pending = new PendingLaunch{std::move(call), std::move(*target)};
    g_app_info_launch_default_for_uri_async(pending->target.c_str(), context.get(), cancellable_.get(), on_launched,
                                            pending);
  }

  CommandTable commands_;
  gobj_ptr<GCancellable> cancellable_;
};

}  // namespace

bool default_scope_allows(std::string_view target) noexcept {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "https://", "http://"};
  for (auto prefix : kPrefixes) {
    if (!target.starts_with(prefix)) continue;
    // `\w+` then `.+`: the word run can leave all but its first character to `.+`, so one word
    // character followed by any character but a line break is exactly what matches.
    auto rest = target.substr(prefix.size());
    return rest.size() >= 2 && is_word(rest[0]) && rest[1] != '\n' && rest[1] != '\r';
  }
  return false;
}

std::unique_ptr<Plugin> plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace shell::opener
