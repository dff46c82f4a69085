// The page's resources group ("plugin:resources|close" {rid}): ends the page's hold on one of the
// native objects it made. Main thread.
#include "commands/resources_commands.hpp"

#include "app/app.hpp"
#include "bridge/bridge.hpp"

namespace shell::detail::resources_group {

const CommandTable& commands() {
  static const CommandTable kTable = page_commands({
      {"close",
       [](const PageCall& c) -> Result<nlohmann::json> {
         return rid_argument(c.call) | and_then([&](Rid rid) { return c.window->page->resources.close(rid); }) |
                transform([] { return nlohmann::json(nullptr); });
       }},
  });
  return kTable;
}

}  // namespace shell::detail::resources_group
