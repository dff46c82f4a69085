#include "commands/channel_commands.hpp"

#include <string>

#include "app/app_state.hpp"
#include "bridge/channels.hpp"

namespace shell::detail {

const CommandGroup& channel_commands() {
  static const CommandGroup table = {
      {"fetch",
       [](const std::shared_ptr<AppState>& app, Invocation call) {
         // The stored text is the message's JSON already: it is answered as it is.
         auto stored = calling_page(*app, call) | and_then([&](const std::shared_ptr<WindowState>& window) {
           return whole_number_argument(call, "id", "expected a data id") | and_then([&](uint64_t id) -> Result<std::string> {
             auto node = window->channel_data.extract(id);
             if (node.empty())
               return fail("no channel data " + std::to_string(id) + " waits for this page (fetched already, or " +
                               "dropped with the page it was sent to)",
                           ErrorKind::kNotFound);
             return std::move(node.mapped());
           });
         });
         if (stored)
           call.resolve_json(std::move(*stored));
         else
           call.reject(stored.error());
       }},
  };
  return table;
}

}  // namespace shell::detail
