// Builds the context it is linked with the way the client's entry does (on a thread of its own
// with an 8 MiB stack, joined, the shell's line added when the thread ended early) and prints what
// the tests need to see of it as JSON on standard output.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <source_location>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "lib/lib.hpp"
#include "shell/error.hpp"
#include "shell/thread.hpp"

int main() {
  std::optional<shell::AppContext> context;
  auto ran = shell::run_on_thread(8 * 1024 * 1024, "context", [&context] {
    context.emplace(tolvin_lib::build_app_context(shell::Assets{}, std::source_location::current()));
  });
  if (!ran) shell::fatal("unable to create thread with 8MiB stack: " + ran.error().text());
  if (!*ran || !context) shell::fatal("the generated context failed while it was being created");

  nlohmann::ordered_json out;
  out["frontend"] = context->config.build.frontend_dist.str();
  out["dev_url"] = context->config.build.dev_url.str();
  out["version"] = context->package_info.version.str();
  out["updater"] = context->config.plugins.at("updater");
  auto& remote_texts = out["remote_patterns"] = nlohmann::ordered_json::array();
  for (auto& [key, entries] : context->authority.resolved().allowed)
    for (auto& entry : entries)
      if (auto* remote = std::get_if<shell::acl::RemoteContext>(&entry.execution_context))
        if (std::find(remote_texts.begin(), remote_texts.end(), remote->pattern.text()) == remote_texts.end())
          remote_texts.push_back(remote->pattern.text());
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
