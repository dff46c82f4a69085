// HARDWARE SIMULATION, for tests only: a scripted headphone-motion service that stands in for
// headphones this machine does not have. It is a motion-service provider (see
// src/head_tracking/native/motion_service.hpp): a test program links the library
// tolvin_motion_scripted in place of tolvin_motion_system. Never linked into the product.
//
// Driving it from a test: the functions below choose whether a service is there, whether
// headphones are, the authorization status, and deliver samples, samples with an error and
// deliveries without a sample on the motion queue; calls() counts what the bridge asked for.
//
// Driving it from the environment (for a test build of the client executable): the variable
// TOLVIN_SIM_MOTION is read once, at the first use of the service in the process, e.g.
//
//   TOLVIN_SIM_MOTION="available=1;auth=3;rate=60;samples=0.5,-0.25,0.125,812.75|error|empty"
//
// as `key=value` items separated by ';' (blanks around items, keys and values are ignored):
//   present    0|1  the system provides a motion service at all          (default 1)
//   available  0|1  motion-capable headphones are there                  (default 1)
//   auth       n    authorization status: 0 not determined, 1 restricted,
//                   2 denied, 3 authorized, or any other integer         (default 3)
//   samples    deliveries separated by '|': "yaw,pitch,roll,timestamp" (four numbers; nan and
//              inf allowed), "error" (a delivery that carries an error) or "empty" (a delivery
//              without a sample)                                         (default none)
//   rate       deliveries per second                                     (default 0)
//              0: each start of the updates delivers the whole list once, at once;
//              above 0: each start delivers the list over and over at that rate until the
//              updates stop.
// A malformed value ends the process with a message on standard error, so that a mistyped
// script cannot pass for "no headphones".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin_sim::motion {

struct Sample {
  enum class Kind { pose, error, empty };
  Kind kind = Kind::pose;
  double yaw = 0;
  double pitch = 0;
  double roll = 0;
  double timestamp = 0;

  static Sample pose(double yaw, double pitch, double roll, double timestamp) {
    return {Kind::pose, yaw, pitch, roll, timestamp};
  }
  static Sample with_error() { return {Kind::error}; }
  static Sample without_data() { return {Kind::empty}; }
};

struct Script {
  bool present = true;
  bool available = true;
  std::int64_t authorization = 3;
  std::vector<Sample> samples = {};  // delivered on each start of the updates
  double rate = 0;                   // deliveries per second; 0: all at once
};

// The script that a TOLVIN_SIM_MOTION text describes, or what is wrong with it.
std::expected<Script, std::string> parse_script(std::string_view text);

// Replaces the whole script (running updates go on).
void set_script(Script script);
void set_present(bool present);
void set_available(bool available);
void set_authorization(std::int64_t status);
// The next reads of "device motion available" answer these, in order; later reads answer the
// script's value again. Lets a test take the headphones away between two reads.
void script_available_reads(std::vector<bool> answers);

struct Calls {
  int managers_created = 0;
  int available_reads = 0;
  int starts = 0;  // start_device_motion_updates
  int stops = 0;   // stop_device_motion_updates
};
Calls calls();
bool updates_running();

// Puts one delivery on the motion queue; false (nothing delivered) when no updates run. A
// delivery still queued when the updates stop is dropped, as the real service would.
bool deliver(const Sample& sample);
// Waits until the motion queue has run everything put on it before this call.
void drain();

}  // namespace tolvin_sim::motion
