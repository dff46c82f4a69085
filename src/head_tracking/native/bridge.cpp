// The native bridge. Its state is process-wide and, once created, never released: the manager and
// the motion queue must outlive any sample in flight, and the process may end with updates running.
#include "head_tracking/native/bridge.hpp"

#include <atomic>
#include <mutex>

#include "head_tracking/native/motion_service.hpp"

namespace motion = tolvin_lib::head_tracking::native::motion;

namespace {

// Both written only by `manager`, under the lock; read under the lock.
motion::HeadphoneMotionManager* shared_manager = nullptr;
motion::OperationQueue* motion_queue = nullptr;

// Written under the lock, read without it by `motion_handler` on the motion queue: so a sample
// never waits for a start or stop, and sees either the old callback or the new one.
std::atomic<tolvin_head_pose_callback> pose_callback{nullptr};

// The lock that serialises the three functions. Created once, by whichever thread comes first,
// and kept for the life of the process.
std::mutex& lock() {
  static std::once_flag once;
  static std::mutex* token = nullptr;
  std::call_once(once, [] { token = new std::mutex; });
  return *token;
}

// Lock held.
motion::HeadphoneMotionManager* manager() {
  if (shared_manager == nullptr) {
    shared_manager = motion::make_headphone_motion_manager().release();
    // Serial by construction: samples reach the callback one at a time and in order.
    motion_queue = new motion::OperationQueue;
  }
  return shared_manager;
}

// The system's gate: with no motion service, the bridge touches nothing at all.
bool system_has_motion_service() noexcept { return motion::service_present(); }

// Runs on the motion queue. Takes no lock, allocates nothing.
void motion_handler(const motion::DeviceMotion* sample, const motion::MotionError* error) noexcept {
  if (error != nullptr || sample == nullptr) return;
  tolvin_head_pose_callback callback = pose_callback.load();
  if (callback == nullptr) return;
  const motion::Attitude& attitude = sample->attitude;
  double yaw = attitude.yaw;
  double pitch = attitude.pitch;
  double roll = attitude.roll;
  callback(yaw, pitch, roll, sample->timestamp);
}

}  // namespace

extern "C" int32_t tolvin_head_tracking_available(void) {
  if (!system_has_motion_service()) return 0;
  bool available;
  {
    std::lock_guard guard(lock());
    available = manager()->is_device_motion_available();
  }
  if (!available) return 0;
  // Read outside the lock: the status belongs to the service, not to our manager.
  auto status = static_cast<std::uint64_t>(motion::HeadphoneMotionManager::authorization_status());
  return status - 1 < 2 ? 2 : 1;  // restricted or denied
}

extern "C" int32_t tolvin_head_tracking_start(tolvin_head_pose_callback callback) {
  if (callback == nullptr || !system_has_motion_service()) return 0;
  std::lock_guard guard(lock());
  motion::HeadphoneMotionManager* m = manager();
  if (!m->is_device_motion_available()) return 0;
  pose_callback.store(callback);
  // Already running: only the callback changes, so no sample is delivered twice.
  if (!m->is_device_motion_active()) m->start_device_motion_updates(*motion_queue, motion_handler);
  return 1;
}

extern "C" void tolvin_head_tracking_stop(void) {
  if (!system_has_motion_service()) return;
  std::lock_guard guard(lock());
  pose_callback.store(nullptr);
  // shared_manager directly, not `manager`: a stop must not create the manager.
  if (shared_manager != nullptr && shared_manager->is_device_motion_active())
    shared_manager->stop_device_motion_updates();
}
