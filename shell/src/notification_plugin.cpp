// The notification plugin: desktop notifications over the session bus.
#include "shell/plugins.hpp"

namespace shell::notification {
namespace {

class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  Result<void> initialize(const AppHandle&, const nlohmann::ordered_json&) override { return {}; }
};

}  // namespace

std::unique_ptr<Plugin> plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace shell::notification
