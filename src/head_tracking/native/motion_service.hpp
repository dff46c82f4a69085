// The headphone-motion service the native bridge stands on: a manager that reports whether
// motion-sensing headphones are there, whether the user lets us read them, and delivers attitude
// samples to a handler on a serial operation queue.
//
// Providers. The service itself comes from exactly one provider linked into a program:
//   - tolvin_motion_system (motion_service_system.cpp): the product's. Linux offers no
//     headphone-motion service, so it reports none and head tracking answers "unsupported".
//   - tolvin_motion_scripted (tests/head_tracking): a hardware simulation for tests only.
// A provider defines the three functions marked "provider" below. The bridge (in tolvin_core)
// refers to them, so a program that links no provider fails to link, and a static provider
// library is only pulled in for the symbols still missing, so a second one contributes nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvin_lib::head_tracking::native::motion {

// A serial operation queue: one worker thread runs the operations one at a time, in the order
// they were added. The motion service delivers samples on it. Any thread may add operations.
class OperationQueue {
 public:
  OperationQueue();
  // Runs the operations still queued, then ends the worker. The bridge's queue lives for the
  // whole process and is never destroyed; tests destroy their own.
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  void add_operation(std::function<void()> operation);

 private:
  void run() noexcept;

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> operations_;
  bool closing_ = false;
  std::thread worker_;  // last: starts once the members above exist
};

struct Attitude {
  double yaw = 0;    // radians
  double pitch = 0;  // radians
  double roll = 0;   // radians
};

// One sample of the headphones' motion.
struct DeviceMotion {
  Attitude attitude;
  double timestamp = 0;  // seconds, on the service's own clock
};

// Why the service could not deliver a sample.
struct MotionError {
  std::int64_t code = 0;
};

// Called on the operation queue for every delivery. Either pointer may be null: a delivery can
// carry an error, and it can come without a sample.
using DeviceMotionHandler = void (*)(const DeviceMotion* motion, const MotionError* error) noexcept;

// The motion-access status the user granted, process-wide. Providers may answer values outside
// the four known ones; callers treat unknown values as "not refused".
enum class AuthorizationStatus : std::int64_t {
  not_determined = 0,
  restricted = 1,
  denied = 2,
  authorized = 3,
};

// A headphone-motion manager. Every member may be called from any thread, though the bridge
// calls them only under its own lock.
class HeadphoneMotionManager {
 public:
  virtual ~HeadphoneMotionManager() = default;

  // Whether headphones that report motion are there.
  virtual bool is_device_motion_available() const = 0;
  // Whether updates are running on this manager.
  virtual bool is_device_motion_active() const = 0;
  // From now on, calls `handler` on `queue` for each sample until updates stop. `queue` must
  // outlive the updates.
  virtual void start_device_motion_updates(OperationQueue& queue, DeviceMotionHandler handler) = 0;
  // No sample is delivered once this has returned, except one whose handler already runs.
  virtual void stop_device_motion_updates() = 0;

  // Provider: the access status, for all managers alike.
  static AuthorizationStatus authorization_status() noexcept;
};

// Provider: whether this system provides a headphone-motion service at all. When it answers
// false, nothing else of the service may be touched.
bool service_present() noexcept;

// Provider: a new manager; the caller owns it.
std::unique_ptr<HeadphoneMotionManager> make_headphone_motion_manager();

}  // namespace tolvin_lib::head_tracking::native::motion
