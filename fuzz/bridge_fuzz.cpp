// Input: one byte choosing the caller (local page, chat site, another origin; window "main" or
// another), the command name up to the first NUL, then the body. A body starting with 0x01 is
// sent as raw bytes, anything else as JSON text.
#include <cstdint>
#include <cstring>
#include <string>

#include "bridge/arguments.hpp"
#include "lib/dispatcher.hpp"
#include "lib/lib.hpp"

namespace {

const shell::AppContext& context() {
  static const auto* built =
      new shell::AppContext(tolvin_lib::build_app_context(shell::Assets{}, std::source_location::current()));
  return *built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto& ctx = context();
  uint8_t selector = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto nul = rest.find('\0');
  std::string command = rest.substr(0, nul);
  std::string body = nul == std::string::npos ? "" : rest.substr(nul + 1);
  bool raw = !body.empty() && body[0] == '\x01';

  static const shell::Url local = ctx.config.build.frontend_dist;
  static const shell::Url remote = *shell::Url::parse(ctx.config.build.frontend_dist.origin() + "/some/page?q#f");
  static const shell::Url other = *shell::Url::parse("https://elsewhere.example/");
  shell::acl::CallOrigin origin;
  switch (selector % 3) {
    case 0: origin = {true, local}; break;
    case 1: origin = {false, remote}; break;
    default: origin = {false, other}; break;
  }
  std::string window = (selector & 0x10) ? "other" : "main";
  std::string webview = (selector & 0x20) ? "main" : window;

  auto admitted = ctx.authority.check(command, window, webview, origin);
  if (!admitted) return 0;
  auto arguments = shell::detail::parse_arguments(command, raw, std::move(body));
  if (!arguments) return 0;
  if (command.starts_with("plugin:")) return 0;  // the shell's own groups need a running application
  shell::Invocation call(command, std::move(arguments->args), std::move(arguments->raw_body), window, webview, origin,
                         std::move(*admitted), nullptr, nullptr);
  const auto& commands = tolvin_lib::command_table();
  if (auto command = commands.find(call.command()); command != commands.end()) command->second(std::move(call));
  return 0;
}
