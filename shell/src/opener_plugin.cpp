// The link-opening plugin ("shell"): opens links in the user's default handler.
#include "shell/plugins.hpp"

namespace shell::opener {
namespace {

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  Result<void> initialize(const AppHandle&, const nlohmann::ordered_json&) override { return {}; }
};

}  // namespace

std::unique_ptr<Plugin> plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace shell::opener
