#include "commands/channel_commands.hpp"

#include <string>

#include "app/app_state.hpp"
#include "bridge/channels.hpp"

namespace shell::detail {
namespace {

// The stored text, taken out of the page's window: it is the message's JSON already.
Result<std::string> take_stored(WindowState& window, uint64_t id) {
  auto node = window.channel_data.extract(id);
  if (node.empty())
    return fail("no channel data " + std::to_string(id) +
                    " waits for this page (fetched already, or dropped with the page it was sent to)",
                ErrorKind::not_found);
  return std::move(node.mapped());
}

void fetch(const std::shared_ptr<AppState>& app, Invocation call) {
  auto stored = calling_page(*app, call) | and_then([&](const std::shared_ptr<WindowState>& window) {
                  return whole_number_argument(call, "id", "expected a data id") |
                         and_then([&](uint64_t id) { return take_stored(*window, id); });
                });
  if (stored) call.resolve_json(std::move(*stored));
  else call.reject(stored.error());
}

}  // namespace

const CommandGroup& channel_commands() {
  static const CommandGroup table = {{"fetch", fetch}};
  return table;
}

}  // namespace shell::detail
