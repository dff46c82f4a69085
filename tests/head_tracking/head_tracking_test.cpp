// The head-tracking module over the bridge and the scripted motion service (hardware simulation).
//
// Application handles here refer to no running application: the module's own emitter then fails
// to emit, which it ignores by design. Each handle shares ownership of a marker, so a test sees
// when the module releases it. To count events, a test puts an observing emitter into EMITTER in
// place of the module's, under EMITTER's lock, exactly as the module itself installs one.
#include "head_tracking/head_tracking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "scripted_motion_service.hpp"
#include "support/process.hpp"

namespace ht = tolvin_lib::head_tracking;
namespace sim = tolvin_sim::motion;
using ht::Availability;
using ht::HeadPose;
using namespace std::chrono_literals;

namespace {

class TrackedHandle {
 public:
  shell::AppHandle handle() const {
    return shell::AppHandle(std::shared_ptr<shell::detail::AppState>(marker_, nullptr));
  }
  bool held() const { return marker_.use_count() > 1; }

 private:
  std::shared_ptr<int> marker_ = std::make_shared<int>(0);
};

struct Observer {
  std::mutex lock;
  std::vector<HeadPose> poses;
  std::atomic<int> in_flight{0};
  std::atomic<bool> overlapped{false};
  std::chrono::microseconds linger{0};  // widens the window in which an emission is under way

  void record(HeadPose pose) {
    if (in_flight.fetch_add(1) != 0) overlapped = true;
    if (linger.count() > 0) std::this_thread::sleep_for(linger);
    {
      std::lock_guard guard(lock);
      poses.push_back(pose);
    }
    in_flight.fetch_sub(1);
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return poses.size();
  }
};

// `linger` is set before the observer is installed: the motion queue reads it from then on.
std::shared_ptr<Observer> observe(std::chrono::microseconds linger = 0us) {
  auto observer = std::make_shared<Observer>();
  observer->linger = linger;
  std::lock_guard guard(ht::EMITTER.lock);
  ht::EMITTER.emitter = [observer](HeadPose pose) { observer->record(pose); };
  return observer;
}

bool emitter_installed() {
  std::lock_guard guard(ht::EMITTER.lock);
  return ht::EMITTER.emitter.has_value();
}

class HeadTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::set_script({});
    ht::head_tracking_stop();
    sim::drain();
  }
  void TearDown() override {
    sim::set_script({});
    ht::head_tracking_stop();
    sim::drain();
  }
};

TEST(Availability, FromBridgeCodeAndJson) {
  const std::pair<std::int32_t, Availability> cases[] = {
      {INT32_MIN, Availability::unsupported}, {-1, Availability::unsupported}, {0, Availability::unsupported},
      {1, Availability::available},           {2, Availability::denied},       {3, Availability::unsupported},
      {INT32_MAX, Availability::unsupported},
  };
  for (auto [code, expected] : cases) EXPECT_EQ(ht::availability_from_code(code), expected) << code;

  EXPECT_EQ(nlohmann::json(Availability::unsupported).dump(), "\"unsupported\"");
  EXPECT_EQ(nlohmann::json(Availability::denied).dump(), "\"denied\"");
  EXPECT_EQ(nlohmann::json(Availability::available).dump(), "\"available\"");
}

TEST(HeadPoseJson, KeysInOrderShortestNumbersAndNullForNonFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<HeadPose, const char*> cases[] = {
      {{0.5, -0.25, 0.125, 812.75}, R"({"yaw":0.5,"pitch":-0.25,"roll":0.125,"timestamp":812.75})"},
      {{nan, 1, 2, 3}, R"({"yaw":null,"pitch":1,"roll":2,"timestamp":3})"},
      {{0, -nan, 0, 0}, R"({"yaw":0,"pitch":null,"roll":0,"timestamp":0})"},
      {{0, 0, inf, -inf}, R"({"yaw":0,"pitch":0,"roll":null,"timestamp":null})"},
      {{-0.0, 0.1 + 0.2, 1e21, 5e-324}, R"({"yaw":-0,"pitch":0.30000000000000004,"roll":1e+21,"timestamp":5e-324})"},
      {{0.1, 1e-7, 123456789.125, 1.7976931348623157e308},
       R"({"yaw":0.1,"pitch":1e-7,"roll":123456789.125,"timestamp":1.7976931348623157e+308})"},
      // Where plain digits end and an exponent begins, on both sides.
      {{1e-6, 1.5e-7, 1e20, 123456789012345680000.0},
       R"({"yaw":0.000001,"pitch":1.5e-7,"roll":100000000000000000000,"timestamp":123456789012345680000})"},
      {{-7.574497173490914e20, 0, 2.5e-300, -1.25e21},
       R"({"yaw":-757449717349091400000,"pitch":0,"roll":2.5e-300,"timestamp":-1.25e+21})"},
  };
  for (const auto& [pose, expected] : cases) EXPECT_EQ(ht::to_json_text(pose), expected);
}

// The text of one member's value in a pose's JSON.
std::string member_text(const std::string& json, const std::string& key) {
  auto start = json.find("\"" + key + "\":") + key.size() + 3;
  return json.substr(start, json.find_first_of(",}", start) - start);
}

// Significant digits of a number's text: the mantissa's digits without leading or trailing zeros.
int significant_digits(const std::string& number) {
  std::string digits;
  for (char c : number.substr(0, number.find('e')))
    if (c >= '0' && c <= '9') digits += c;
  auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  return static_cast<int>(digits.find_last_not_of('0') - first + 1);
}

TEST(HeadPoseJson, EveryFiniteValueIsTheShortestTextThatReadsBackToIt) {
  std::mt19937_64 bits(20240611);
  const char* keys[] = {"yaw", "pitch", "roll", "timestamp"};
  // Half of the values are random bit patterns: every exponent, subnormals, now and then a NaN or
  // an infinity. The other half lie around where plain digits give way to an exponent.
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> power(-9, 23);
  auto value = [&](int i) {
    return i % 2 == 0 ? std::bit_cast<double>(bits()) : mantissa(bits) * std::pow(10.0, power(bits));
  };
  for (int i = 0; i < 10000; ++i) {
    HeadPose pose{value(i), value(i), value(i), value(i)};
    auto text = ht::to_json_text(pose);
    auto json = nlohmann::ordered_json::parse(text);  // throws, failing the test, on anything but JSON
    ASSERT_EQ(json.size(), 4u);
    const double fields[] = {pose.yaw, pose.pitch, pose.roll, pose.timestamp};
    int k = 0;
    for (auto& [key, value] : json.items()) {
      ASSERT_EQ(key, keys[k]) << text;
      double field = fields[k++];
      if (!std::isfinite(field)) {
        ASSERT_TRUE(value.is_null()) << text;
        continue;
      }
      auto number = member_text(text, key);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(std::strtod(number.c_str(), nullptr)), std::bit_cast<std::uint64_t>(field))
          << number;
      // One significant digit fewer no longer reads back to the same double.
      int digits = significant_digits(number);
      if (digits > 1) {
        char shorter[64];
        std::snprintf(shorter, sizeof shorter, "%.*e", digits - 2, field);
        ASSERT_NE(std::strtod(shorter, nullptr), field) << number << " is not the shortest: " << shorter;
      }
    }
  }
}

TEST_F(HeadTracking, StartInstallsAnEmitterOwningTheHandleAndStopReleasesIt) {
  TrackedHandle app;
  EXPECT_EQ(ht::head_tracking_start(app.handle()), Availability::available);
  EXPECT_TRUE(emitter_installed());
  EXPECT_TRUE(app.held());
  EXPECT_TRUE(sim::updates_running());
  // A sample through the module's own emitter: its emission fails (no application runs) and is
  // ignored; tracking goes on.
  ASSERT_TRUE(sim::deliver(sim::Sample::pose(0.5, -0.25, 0.125, 812.75)));
  sim::drain();
  EXPECT_TRUE(sim::updates_running());

  ht::head_tracking_stop();
  EXPECT_FALSE(emitter_installed());
  EXPECT_FALSE(app.held());
  EXPECT_FALSE(sim::updates_running());
}

TEST_F(HeadTracking, TwoStartsLeaveOneEmitterAndOneEventPerSample) {
  TrackedHandle first, second;
  int starts = sim::calls().starts;
  EXPECT_EQ(ht::head_tracking_start(first.handle()), Availability::available);
  EXPECT_EQ(ht::head_tracking_start(second.handle()), Availability::available);
  EXPECT_FALSE(first.held());
  EXPECT_TRUE(second.held());
  EXPECT_EQ(sim::calls().starts - starts, 1);

  auto observer = observe();
  const HeadPose sent[] = {{0.5, -0.25, 0.125, 812.75}, {1, 2, 3, 4}, {-1, -2, -3, 5}};
  for (const auto& p : sent) ASSERT_TRUE(sim::deliver(sim::Sample::pose(p.yaw, p.pitch, p.roll, p.timestamp)));
  sim::drain();
  ASSERT_EQ(observer->count(), std::size(sent));
  for (std::size_t i = 0; i < std::size(sent); ++i) {
    EXPECT_EQ(observer->poses[i].yaw, sent[i].yaw);
    EXPECT_EQ(observer->poses[i].pitch, sent[i].pitch);
    EXPECT_EQ(observer->poses[i].roll, sent[i].roll);
    EXPECT_EQ(observer->poses[i].timestamp, sent[i].timestamp);
  }
}

TEST_F(HeadTracking, StartWhenUnsupportedOrDeniedLeavesEarlierTrackingRunning) {
  struct Case {
    const char* name;
    sim::Script script;
    Availability answer;
  };
  const Case cases[] = {
      {"no headphones", {.available = false}, Availability::unsupported},
      {"no motion service", {.present = false}, Availability::unsupported},
      {"access denied", {.authorization = 2}, Availability::denied},
      {"access restricted", {.authorization = 1}, Availability::denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrackedHandle earlier, later;
    ASSERT_EQ(ht::head_tracking_start(earlier.handle()), Availability::available);
    sim::set_script(c.script);
    EXPECT_EQ(ht::head_tracking_start(later.handle()), c.answer);
    EXPECT_FALSE(later.held());
    EXPECT_TRUE(earlier.held());
    sim::set_script({});
    EXPECT_TRUE(sim::updates_running());

    auto observer = observe();
    ASSERT_TRUE(sim::deliver(sim::Sample::pose(1, 1, 1, 1)));
    sim::drain();
    EXPECT_EQ(observer->count(), 1u);
    ht::head_tracking_stop();
  }
}

TEST_F(HeadTracking, StartThatTheBridgeRefusesStopsEverythingAndAnswersUnsupported) {
  for (bool earlier_tracking : {false, true}) {
    SCOPED_TRACE(earlier_tracking ? "with earlier tracking" : "from stopped");
    TrackedHandle earlier, app;
    if (earlier_tracking) {
      ASSERT_EQ(ht::head_tracking_start(earlier.handle()), Availability::available);
    }
    // The headphones go away between the availability query and the bridge's own check.
    sim::script_available_reads({true, false});
    EXPECT_EQ(ht::head_tracking_start(app.handle()), Availability::unsupported);
    EXPECT_FALSE(emitter_installed());
    EXPECT_FALSE(app.held());
    EXPECT_FALSE(earlier.held());
    EXPECT_FALSE(sim::updates_running());
  }
}

TEST_F(HeadTracking, StopWithoutStartLeavesNothingInstalled) {
  ht::head_tracking_stop();
  ht::head_tracking_stop();
  EXPECT_FALSE(emitter_installed());
  EXPECT_FALSE(sim::updates_running());
}

TEST_F(HeadTracking, EmitWithoutEmitterDropsThePose) {
  ht::emit({1, 2, 3, 4});  // nothing to call, nothing to crash on
  auto observer = observe();
  ht::native::on_pose(1, 2, 3, 4);
  EXPECT_EQ(observer->count(), 1u);
}

// Runs a stream of samples from a thread of its own until told to finish. It waits for the motion
// queue now and then, so that the queue stays short and a new start's samples come soon.
class SampleStream {
 public:
  SampleStream()
      : thread_([this] {
          for (double t = 0; !finish_; t += 1) {
            sim::deliver(sim::Sample::pose(0.5, -0.25, 0.125, t));
            if (static_cast<long>(t) % 8 == 7) sim::drain();
          }
        }) {}
  ~SampleStream() {
    finish_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> finish_{false};
  std::thread thread_;
};

TEST_F(HeadTracking, NoEventOnceStopHasReturned) {
  TrackedHandle app;
  ASSERT_EQ(ht::head_tracking_start(app.handle()), Availability::available);
  auto observer = observe(2ms);  // an emission is nearly always under way when the stop comes
  {
    SampleStream stream;
    testsupport::wait_until([&] { return observer->count() >= 5; }, 5s);
    ASSERT_GE(observer->count(), 5u);
    ht::head_tracking_stop();
    auto at_stop = observer->count();
    std::this_thread::sleep_for(20ms);
    sim::drain();
    EXPECT_EQ(observer->count(), at_stop);
  }
  EXPECT_FALSE(observer->overlapped);
}

TEST_F(HeadTracking, StartAndStopRacingAFastSampleStream) {
  struct Round {
    std::shared_ptr<Observer> observer;
    std::size_t at_stop;
  };
  std::vector<Round> rounds;
  {
    SampleStream stream;
    for (int round = 0; round < 300; ++round) {
      TrackedHandle app;
      ASSERT_EQ(ht::head_tracking_start(app.handle()), Availability::available);
      if (round % 3 == 0) {
        ASSERT_EQ(ht::head_tracking_start(app.handle()), Availability::available);
      }
      auto observer = observe(100us);
      // Every other round stops only once samples flow, so that the stop meets an emission.
      if (round % 2 == 0) {
        auto deadline = std::chrono::steady_clock::now() + 2s;
        while (observer->count() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      }
      ht::head_tracking_stop();
      rounds.push_back({observer, observer->count()});
      ASSERT_FALSE(app.held());
    }
  }
  sim::drain();
  std::size_t total = 0;
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    EXPECT_EQ(rounds[i].observer->count(), rounds[i].at_stop) << "an event after the stop returned, round " << i;
    EXPECT_FALSE(rounds[i].observer->overlapped);
    total += rounds[i].at_stop;
  }
  EXPECT_GE(total, 150u);  // the stream did reach the emitters
  EXPECT_FALSE(emitter_installed());
  EXPECT_FALSE(sim::updates_running());
}

}  // namespace
