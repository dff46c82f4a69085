/*
 * Assembles the shell application: the opener, notification, global-shortcut and updater plugins,
 * the page command table, and the page-load, setup and window-event hooks. The generated context
 * is then built on a thread with an 8 MiB stack and handed to the run. Failing to create that
 * thread, a failed construction, or a failed run all end the process through shell::fatal.
 */
#include "lib/lib.hpp"

#include <cstdio>
#include <optional>
#include <source_location>

#include "lib/dispatcher.hpp"
#include "lib/handlers.hpp"
#include "lib/setup.hpp"
#include "shell/global_shortcut.hpp"
#include "shell/plugins.hpp"
#include "shell/thread.hpp"
#include "shell/updater.hpp"

namespace tolvin_lib {

namespace {
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Built on a thread of its own with a large stack: the generated construction code is long.
shell::AppContext generate_context() {
  std::optional<shell::AppContext> context;
  auto ran = shell::run_on_thread(kContextStack, "build-context", [&context] {
    context.emplace(build_app_context(shell::Assets{}, std::source_location::current()));
  });
  if (!ran) shell::fatal("unable to create thread with 8MiB stack: " + ran.error().text());
  // The thread may have run while the generated code ended without producing a context. Both cases
  // are fatal.
  if (!*ran || !context) shell::fatal("the generated context failed while it was being created");
  return std::move(*context);
}
}  // namespace

void run() {
  shell::Builder builder;
  builder.plugin(shell::opener::plugin())
      .plugin(shell::notification::plugin())
      .plugin(shell::global_shortcut::plugin())
      .plugin(shell::updater::plugin())
      .invoke_handler(command_table())
      .on_page_load(handle_page_load)
      .setup(setup_app)
      .on_window_event(handle_window_event);

  auto context = generate_context();
  if (auto result = std::move(builder).run(std::move(context)); !result)
    shell::fatal("error while running tolvin desktop: " + result.error().text());
}

}  // namespace tolvin_lib
