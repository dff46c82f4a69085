// HARDWARE SIMULATION, for tests only. See scripted_motion_service.hpp.
#include "scripted_motion_service.hpp"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include "head_tracking/native/motion_service.hpp"

namespace tolvin_sim::motion {

namespace service = tolvin_lib::head_tracking::native::motion;

namespace {

// All of the simulation's shared state sits behind `lock`. A start bumps `session`, and each
// queued delivery carries the session it was posted under, so the session tells deliveries from
// different starts apart. `queue` and `handler` stay set after a stop, so `drain` can still reach
// the queue.
struct State {
  std::mutex lock;
  Script script;
  std::deque<bool> available_reads;
  Calls calls;
  bool active = false;
  std::uint64_t session = 0;  // one per start: a delivery queued for an earlier one is dropped
  service::OperationQueue* queue = nullptr;
  service::DeviceMotionHandler handler = nullptr;
  std::jthread feeder;  // only while updates run at a rate
};

// Only spaces and tabs are stripped, from both ends; other whitespace stays and then fails
// parsing.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Always yields at least one part: empty text gives one empty part, and "a;;b" gives "a", "", "b".
// Each part is trimmed.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(trim(text.substr(0, at)));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The whole text must be consumed, so "1.5x", "" and " 2" all fail; `out` may be left partly
// written on failure.
template <class T>
bool parse_number(std::string_view text, T& out) {
  auto end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

// Only the exact texts "0" and "1" count; `out` is untouched when anything else comes.
bool parse_flag(std::string_view text, bool& out) {
  if (text != "0" && text != "1") return false;
  out = text == "1";
  return true;
}

// The keywords match only whole, already trimmed entries. Otherwise four comma-separated numbers
// are read in the order yaw, pitch, roll, timestamp, e.g. "0.5,-0.25,0.125,812.75".
std::expected<Sample, std::string> parse_sample(std::string_view text) {
  if (text == "error") return Sample::with_error();
  if (text == "empty") return Sample::without_data();
  auto fields = split(text, ',');
  if (fields.size() != 4) return std::unexpected("a sample needs four numbers: \"" + std::string(text) + "\"");
  Sample sample;
  double* values[] = {&sample.yaw, &sample.pitch, &sample.roll, &sample.timestamp};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!parse_number(fields[i], *values[i]))
      return std::unexpected("not a number in a sample: \"" + std::string(fields[i]) + "\"");
  }
  return sample;
}

// Declared ahead of its definition because delivery, feeding and the manager below all reach the
// same state through it.
State& state();

// Runs on the motion queue. The handler is copied under the lock and called without it, so a
// handler that calls back into these functions does not deadlock. A delivery arriving after a
// stop, or from an earlier start, is dropped.
void run_delivery(std::uint64_t session, const Sample& sample) {
  service::DeviceMotionHandler handler;
  {
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (!s.active || s.session != session) return;
    handler = s.handler;
  }
  service::DeviceMotion motion{{sample.yaw, sample.pitch, sample.roll}, sample.timestamp};
  service::MotionError error{109};
  switch (sample.kind) {
    case Sample::Kind::pose: handler(&motion, nullptr); break;
    case Sample::Kind::error:
      // An error may come with a stale sample; the handler must drop both.
      handler(&motion, &error);
      break;
    // Both pointers are null: a delivery with neither data nor error.
    case Sample::Kind::empty: handler(nullptr, nullptr); break;
  }
}

// Lock held.
void post(State& s, const Sample& sample) {
  // The session is captured when posting, not when running. A stop and new start before the queue
  // gets to this operation therefore make it stale.
  std::uint64_t session = s.session;
  s.queue->add_operation([session, sample] { run_delivery(session, sample); });
}

// Posts one sample per period, cycling through `samples`; with rate 50 the period is 20 ms. `next`
// advances from the first post rather than from wake-up time, so slow posts do not add drift. The
// wait's predicate is never true, so only the deadline or a stop request ends it. The feeder
// returns by itself once updates go inactive.
void feed(std::stop_token stop, std::vector<Sample> samples, double rate) {
  using clock = std::chrono::steady_clock;
  auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / rate));
  auto next = clock::now();
  std::mutex sleeper;
  std::condition_variable_any wake;
  for (std::size_t i = 0; !stop.stop_requested(); ++i) {
    {
      auto& s = state();
      std::lock_guard guard(s.lock);
      if (!s.active) return;
      post(s, samples[i % samples.size()]);
    }
    next += period;
    std::unique_lock guard(sleeper);
    wake.wait_until(guard, stop, next, [] { return false; });
  }
}

// Holds nothing itself: every manager reads and writes the one shared state, so separate managers
// see the same script and counts.
class ScriptedManager final : public service::HeadphoneMotionManager {
 public:
  // Scripted answers are used first, one per call and in order, then the script's flag; with
  // {true, false} the first read says true, the second false, the third the script. Every call is
  // counted.
  bool is_device_motion_available() const override {
    auto& s = state();
    std::lock_guard guard(s.lock);
    ++s.calls.available_reads;
    if (!s.available_reads.empty()) {
      bool answer = s.available_reads.front();
      s.available_reads.pop_front();
      return answer;
    }
    return s.script.available;
  }

  bool is_device_motion_active() const override {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.active;
  }

  // Each start opens a new session and replaces queue and handler. With a positive rate, a feeder
  // thread posts the samples over time; otherwise all samples are posted at once, in order.
  void start_device_motion_updates(service::OperationQueue& queue, service::DeviceMotionHandler handler) override {
    auto& s = state();
    std::lock_guard guard(s.lock);
    ++s.calls.starts;
    s.active = true;
    ++s.session;
    s.queue = &queue;
    s.handler = handler;
    if (s.script.samples.empty()) return;
    if (s.script.rate > 0) {
      s.feeder = std::jthread(feed, s.script.samples, s.script.rate);
    } else {
      for (const auto& sample : s.script.samples) post(s, sample);
    }
  }

  // The feeder is moved out under the lock; the local `jthread`'s destructor then requests stop
  // and joins it.
  void stop_device_motion_updates() override {
    std::jthread feeder;
    {
      auto& s = state();
      std::lock_guard guard(s.lock);
      ++s.calls.stops;
      s.active = false;
      feeder = std::move(s.feeder);
    }
    // The feeder takes the state's lock, so it is stopped and joined without it.
  }
};

// Built on first use. A `TOLVIN_SIM_MOTION` text that fails to parse ends the process with status
// 2 after printing the reason.
State& state() {
  static State* s = [] {
    auto* created = new State;  // never destroyed: the motion queue may still run at exit
    if (const char* text = std::getenv("TOLVIN_SIM_MOTION")) {
      auto script = parse_script(text);
      if (!script) {
        std::fprintf(stderr, "TOLVIN_SIM_MOTION: %s\n", script.error().c_str());
        std::exit(2);
      }
      created->script = std::move(*script);
    }
    return created;
  }();
  return *s;
}

}  // namespace

// Items are "key=value" separated by ';'; empty items are skipped and a repeated key overrides the
// earlier one. For example, "available=0; rate=50; samples=1,2,3,4|empty" gives two samples fed
// fifty times a second. Rate must lie in [0, 1e6).
std::expected<Script, std::string> parse_script(std::string_view text) {
  Script script;
  for (auto item : split(text, ';')) {
    if (item.empty()) continue;
    auto equals = item.find('=');
    if (equals == std::string_view::npos) return std::unexpected("an item without '=': \"" + std::string(item) + "\"");
    auto key = trim(item.substr(0, equals));
    auto value = trim(item.substr(equals + 1));
    bool ok = true;
    if (key == "present") {
      ok = parse_flag(value, script.present);
    } else if (key == "available") {
      ok = parse_flag(value, script.available);
    } else if (key == "auth") {
      ok = parse_number(value, script.authorization);
    } else if (key == "rate") {
      ok = parse_number(value, script.rate) && script.rate >= 0 && script.rate < 1e6;
    } else if (key == "samples") {
      script.samples.clear();
      for (auto entry : split(value, '|')) {
        auto sample = parse_sample(entry);
        if (!sample) return std::unexpected(sample.error());
        script.samples.push_back(*sample);
      }
    } else {
      return std::unexpected("unknown key \"" + std::string(key) + "\"");
    }
    if (!ok) return std::unexpected("bad value for " + std::string(key) + ": \"" + std::string(value) + "\"");
  }
  return script;
}

// Also forgets pending scripted availability reads, but leaves running updates and their session
// alone.
void set_script(Script script) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.script = std::move(script);
  s.available_reads.clear();
}

void set_present(bool present) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.script.present = present;
}

void set_available(bool available) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.script.available = available;
}

void set_authorization(std::int64_t status) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.script.authorization = status;
}

// Replaces, not appends to, any answers still pending.
void script_available_reads(std::vector<bool> answers) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.available_reads.assign(answers.begin(), answers.end());
}

Calls calls() {
  auto& s = state();
  std::lock_guard guard(s.lock);
  return s.calls;
}

bool updates_running() {
  auto& s = state();
  std::lock_guard guard(s.lock);
  return s.active;
}

// Returns false while no updates run. Otherwise the sample is queued under the current session.
bool deliver(const Sample& sample) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  if (!s.active) return false;
  post(s, sample);
  return true;
}

// Posts a marker behind everything queued so far and waits for it to run. The queue pointer is
// read under the lock but used without it. Before any start, it returns at once. Calling it from
// the motion queue itself would wait forever on its own marker.
void drain() {
  service::OperationQueue* queue;
  {
    auto& s = state();
    std::lock_guard guard(s.lock);
    queue = s.queue;
  }
  if (queue == nullptr) return;
  std::promise<void> done;
  auto finished = done.get_future();
  queue->add_operation([&done] { done.set_value(); });
  finished.wait();
}

}  // namespace tolvin_sim::motion

// The provider functions of the motion-service layer.
namespace tolvin_lib::head_tracking::native::motion {

bool service_present() noexcept {
  auto& s = tolvin_sim::motion::state();
  std::lock_guard guard(s.lock);
  return s.script.present;
}

// The scripted integer is cast as it stands, without a range check.
AuthorizationStatus HeadphoneMotionManager::authorization_status() noexcept {
  auto& s = tolvin_sim::motion::state();
  std::lock_guard guard(s.lock);
  return static_cast<AuthorizationStatus>(s.script.authorization);
}

// Each call counts one creation and returns a fresh manager over the shared state.
std::unique_ptr<HeadphoneMotionManager> make_headphone_motion_manager() {
  auto& s = tolvin_sim::motion::state();
  {
    std::lock_guard guard(s.lock);
    ++s.calls.managers_created;
  }
  return std::make_unique<tolvin_sim::motion::ScriptedManager>();
}

}  // namespace tolvin_lib::head_tracking::native::motion
