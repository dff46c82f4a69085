// Head tracking: headphone motion, turned into "tolvin:head-pose" events for the page.
//
// Threads: head_tracking_start and head_tracking_stop run on the main thread (commands and the
// window-event hook); on_pose, emit and the emitter run on the motion queue.
// Locks: the bridge's lock and EMITTER's lock are never held together. The module never calls
// into the bridge while holding EMITTER's lock, and the bridge calls on_pose without its own.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "head_tracking/native/bridge.hpp"
#include "shell/app.hpp"

namespace tolvin_lib::head_tracking {

// One motion sample, exactly as the service gave it.
struct HeadPose {
  double yaw;        // radians
  double pitch;      // radians
  double roll;       // radians
  double timestamp;  // seconds
};

// {"yaw":…,"pitch":…,"roll":…,"timestamp":…}: each number in the shortest form that reads back to
// the same double; a value that is not finite is written as null.
std::string to_json_text(const HeadPose& pose);

// The answer of the head-tracking commands.
enum class Availability { unsupported, denied, available };

// The bridge's code: 1 available, 2 denied, anything else unsupported.
Availability availability_from_code(std::int32_t code) noexcept;
// "unsupported", "denied" or "available".
std::string_view json_name(Availability availability) noexcept;
// The JSON form is the bare string, so that a command can answer with the value itself.
void to_json(nlohmann::json& json, Availability availability);

// The process-wide emitter record. Its lock is held for the whole of one emission, so once a stop
// has emptied the record no further event goes out.
struct EmitterRecord {
  std::mutex lock;
  std::optional<std::function<void(HeadPose)>> emitter;
};
extern EmitterRecord EMITTER;

// Asks the bridge and, when head motion is available, installs an emitter that owns `app` and
// starts the motion updates. A second start replaces the emitter (releasing the first one's
// handle). Main thread.
Availability head_tracking_start(shell::AppHandle app);

// Stops the motion updates, then empties EMITTER. Once it returns, no "tolvin:head-pose" event is
// emitted until the next start. Main thread.
void head_tracking_stop();

// Passes `pose` to the installed emitter, holding EMITTER's lock; drops it when there is none.
void emit(HeadPose pose);

// The emitter that head_tracking_start installs: emits "tolvin:head-pose" to all listeners and
// ignores the result.
void emit_head_pose(const shell::AppHandle& app, HeadPose pose);

namespace native {

using ::tolvin_head_pose_callback;
using ::tolvin_head_tracking_available;
using ::tolvin_head_tracking_start;
using ::tolvin_head_tracking_stop;

// The callback handed to the bridge. Motion queue.
void on_pose(double yaw, double pitch, double roll, double timestamp) noexcept;

}  // namespace native

}  // namespace tolvin_lib::head_tracking
