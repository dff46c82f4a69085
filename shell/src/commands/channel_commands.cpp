/*
 * Answers the page's fetch of stored channel data: finds the calling page, reads a whole-number
 * "id", and takes that id's text out of the window's page store, so each id can be fetched only
 * once. The stored text is answered as it stands, and a missing page, bad id or absent entry
 * rejects the call.
 */
#include "commands/channel_commands.hpp"

#include <string>

#include "app/app.hpp"
#include "bridge/bridge.hpp"

namespace shell::detail::channel_group {
namespace {

// The stored text, taken out of the page's window: it is the message's JSON already.
Result<std::string> take_stored(WindowState& window, uint64_t id) {
  // extract removes the entry, so a second fetch of the same id finds nothing and gets not_found.
  auto node = window.page->channel_data.extract(id);
  if (node.empty())
    return fail("no channel data " + std::to_string(id) +
                    " waits for this page (fetched already, or dropped with the page it was sent to)",
                ErrorKind::not_found);
  return std::move(node.mapped());
}

void fetch(Invocation call) {
  auto stored = calling_page(call) | and_then([&](const PageCall& page) {
                  return whole_number_argument(call, "id", "expected a data id") |
                         and_then([&](uint64_t id) { return take_stored(*page.window, id); });
                });
  // The stored text is sent as the JSON answer without being parsed again.
  if (stored) call.resolve_json(std::move(*stored));
  else call.reject(stored.error());
}

}  // namespace

const CommandTable& commands() {
  static const CommandTable kTable = {{"fetch", fetch}};
  return kTable;
}

}  // namespace shell::detail::channel_group
