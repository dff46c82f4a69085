// The product's motion-service provider. Linux has no service that reports the attitude of
// headphones, so this provider reports none: the bridge then answers "unsupported" without ever
// creating a manager.
#include "head_tracking/native/motion_service.hpp"

namespace tolvin_lib::head_tracking::native::motion {

namespace {

// Never created while service_present answers false; here only so that the provider is whole.
class NoHeadphoneMotion final : public HeadphoneMotionManager {
 public:
  bool is_device_motion_available() const override { return false; }
  bool is_device_motion_active() const override { return false; }
  void start_device_motion_updates(OperationQueue&, DeviceMotionHandler) override {}
  void stop_device_motion_updates() override {}
};

}  // namespace

bool service_present() noexcept { return false; }

AuthorizationStatus HeadphoneMotionManager::authorization_status() noexcept {
  return AuthorizationStatus::not_determined;
}

std::unique_ptr<HeadphoneMotionManager> make_headphone_motion_manager() {
  return std::make_unique<NoHeadphoneMotion>();
}

}  // namespace tolvin_lib::head_tracking::native::motion
