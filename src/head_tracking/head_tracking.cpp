#include "head_tracking/head_tracking.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

namespace tolvin_lib::head_tracking {

EmitterRecord EMITTER;

namespace {

// The fewest significant digits that read back to the same double, laid out as JavaScript
// writes numbers (plain up to 21 integer digits and down to 1e-6, an exponent beyond), except
// that negative zero keeps its sign so that it too reads back unchanged.
void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Without a precision, to_chars writes the shortest digits that read back to the same double.
  char scientific[32];
  auto written = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
  std::string_view text(scientific, written.ptr);
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  auto e = text.find('e');
  char digits[20];
  int k = 0;
  for (char c : text.substr(0, e))
    if (c != '.') digits[k++] = c;
  auto exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  int n = exponent + 1;  // digits before the decimal point
  if (k <= n && n <= 21) {
    out.append(digits, k);
    out.append(n - k, '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, n);
    out += '.';
    out.append(digits + n, k - n);
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(-n, '0');
    out.append(digits, k);
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits + 1, k - 1);
    }
    out += n - 1 < 0 ? "e-" : "e+";
    out += std::to_string(n - 1 < 0 ? 1 - n : n - 1);
  }
}

}  // namespace

std::string to_json_text(const HeadPose& pose) {
  std::string out;
  out.reserve(96);
  out += "{\"yaw\":";
  append_number(out, pose.yaw);
  out += ",\"pitch\":";
  append_number(out, pose.pitch);
  out += ",\"roll\":";
  append_number(out, pose.roll);
  out += ",\"timestamp\":";
  append_number(out, pose.timestamp);
  out += '}';
  return out;
}

Availability availability_from_code(std::int32_t code) noexcept {
  switch (code) {
    case 1: return Availability::available;
    case 2: return Availability::denied;
    default: return Availability::unsupported;
  }
}

std::string_view json_name(Availability availability) noexcept {
  switch (availability) {
    case Availability::available: return "available";
    case Availability::denied: return "denied";
    case Availability::unsupported: break;
  }
  return "unsupported";
}

void to_json(nlohmann::json& json, Availability availability) { json = json_name(availability); }

Availability head_tracking_start(shell::AppHandle app) {
  std::int32_t code = native::tolvin_head_tracking_available();
  // Not available: `app` is released on return; an emitter and updates from an earlier start
  // stay as they are.
  if (code != 1) return availability_from_code(code);
  {
    std::lock_guard guard(EMITTER.lock);
    // The previous emitter, and with it its handle, is released here, under the lock.
    EMITTER.emitter = [app = std::move(app)](HeadPose pose) { emit_head_pose(app, pose); };
  }
  // The emitter is in place before the bridge starts, so the very first sample finds it. The
  // bridge checks availability again; its answer decides if the headphones went away meanwhile.
  if (native::tolvin_head_tracking_start(&native::on_pose) == 1) return Availability::available;
  head_tracking_stop();
  return Availability::unsupported;
}

void head_tracking_stop() {
  native::tolvin_head_tracking_stop();
  std::lock_guard guard(EMITTER.lock);
  EMITTER.emitter.reset();
}

void emit(HeadPose pose) {
  std::lock_guard guard(EMITTER.lock);
  if (EMITTER.emitter) (*EMITTER.emitter)(pose);
}

void emit_head_pose(const shell::AppHandle& app, HeadPose pose) {
  (void)app.emit_json("tolvin:head-pose", to_json_text(pose));
}

namespace native {

void on_pose(double yaw, double pitch, double roll, double timestamp) noexcept {
  emit(HeadPose{yaw, pitch, roll, timestamp});
}

}  // namespace native

}  // namespace tolvin_lib::head_tracking
