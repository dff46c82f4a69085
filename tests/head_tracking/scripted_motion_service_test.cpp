// The hardware simulation's own script, as a test build of the client reads it from
// TOLVIN_SIM_MOTION. A script that is read wrongly would make an end-to-end test pass or fail for
// the wrong reason.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "head_tracking/native/bridge.hpp"
#include "scripted_motion_service.hpp"
#include "support/process.hpp"

namespace sim = tolvin_sim::motion;
using namespace std::chrono_literals;

namespace {

// Exercises the lenient parts of the syntax together: blanks around items, around '=' and around
// each '|' are dropped, a trailing ';' adds no item, and a pose may hold nan and ±inf. "1e3" is
// read as an ordinary number, so the last timestamp is 1000.
TEST(SimulatedMotionScript, ReadsEveryKey) {
  auto script = sim::parse_script(
      " present=1; available = 0 ;auth=2;rate=60;samples=0.5,-0.25,0.125,812.75 | error|empty|nan,inf,-inf,1e3;");
  ASSERT_TRUE(script) << script.error();
  EXPECT_TRUE(script->present);
  EXPECT_FALSE(script->available);
  EXPECT_EQ(script->authorization, 2);
  EXPECT_EQ(script->rate, 60);
  ASSERT_EQ(script->samples.size(), 4u);
  EXPECT_EQ(script->samples[0].kind, sim::Sample::Kind::pose);
  EXPECT_EQ(script->samples[0].yaw, 0.5);
  EXPECT_EQ(script->samples[0].pitch, -0.25);
  EXPECT_EQ(script->samples[0].roll, 0.125);
  EXPECT_EQ(script->samples[0].timestamp, 812.75);
  EXPECT_EQ(script->samples[1].kind, sim::Sample::Kind::error);
  EXPECT_EQ(script->samples[2].kind, sim::Sample::Kind::empty);
  EXPECT_TRUE(std::isnan(script->samples[3].yaw));
  EXPECT_EQ(script->samples[3].pitch, INFINITY);
  EXPECT_EQ(script->samples[3].roll, -INFINITY);
  EXPECT_EQ(script->samples[3].timestamp, 1000);
}

TEST(SimulatedMotionScript, EmptyTextMeansHeadphonesThereAndAuthorized) {
  auto script = sim::parse_script("");
  ASSERT_TRUE(script);
  EXPECT_TRUE(script->present);
  EXPECT_TRUE(script->available);
  EXPECT_EQ(script->authorization, 3);
  EXPECT_TRUE(script->samples.empty());
  EXPECT_EQ(script->rate, 0);
}

// Each text is malformed in a different way: a key without '=', a flag other than 0 or 1, a
// non-integer status, a negative or non-numeric rate, three or five numbers in a pose, a field
// that is not a number, a trailing '|' that leaves an empty delivery, and an unknown key.
TEST(SimulatedMotionScript, RefusesMalformedText) {
  for (const char* text : {"available", "available=yes", "present=2", "auth=three", "rate=-1", "rate=fast",
                           "samples=1,2,3", "samples=1,2,3,4,5", "samples=1,2,x,4", "samples=1,2,3,4|", "volume=3"}) {
    EXPECT_FALSE(sim::parse_script(text)) << text;
  }
}

// The bridge's callback is a plain function with no context, so each slot gets its own static
// storage. Deliveries run on the motion queue while the test thread reads, hence the lock.
template <int Slot>
struct Recorder {
  static inline std::mutex lock;
  static inline std::vector<double> timestamps;
  static void callback(double, double, double, double timestamp) {
    std::lock_guard guard(lock);
    timestamps.push_back(timestamp);
  }
  static std::size_t count() {
    std::lock_guard guard(lock);
    return timestamps.size();
  }
};

// The environment is read at the service's first use, so these run in a freshly started copy of
// the test program that sets it first.
[[noreturn]] void deliver_list_on_each_start() {
  // Even with the status "not determined" (auth=0), the bridge reports code 1 and starts.
  setenv("TOLVIN_SIM_MOTION", "auth=0;samples=0.5,-0.25,0.125,812.75|error|empty|1,2,3,4", 1);
  using R = Recorder<0>;
  bool ok = tolvin_head_tracking_available() == 1 && tolvin_head_tracking_start(R::callback) == 1;
  sim::drain();
  // The error and empty deliveries reach no callback, so only the two poses arrive, in script
  // order.
  ok = ok && R::timestamps == std::vector<double>{812.75, 4};
  tolvin_head_tracking_stop();
  // At rate 0 each start delivers the whole list once more, so the total rises from 2 to 4.
  ok = ok && tolvin_head_tracking_start(R::callback) == 1;
  sim::drain();
  ok = ok && R::count() == 4;
  // _Exit skips destructors and atexit handlers; the exit code alone carries the verdict that
  // EXPECT_EXIT checks.
  std::_Exit(ok ? 0 : 1);
}

[[noreturn]] void stream_at_rate_until_stopped() {
  // At 500 deliveries per second, a delivery comes every 2 ms, so 20 of them take about 40 ms, far
  // inside the 5 s wait.
  setenv("TOLVIN_SIM_MOTION", "rate=500;samples=0,0,0,1|0,0,0,2", 1);
  using R = Recorder<1>;
  bool ok = tolvin_head_tracking_start(R::callback) == 1;
  testsupport::wait_until([] { return R::count() >= 20; }, 5s);
  tolvin_head_tracking_stop();
  // Draining after the stop lets every queued delivery run or be dropped, which fixes the count.
  // The 50 ms sleep spans about 25 periods, and any delivery in that time would change the count.
  sim::drain();
  auto at_stop = R::count();
  std::this_thread::sleep_for(50ms);
  sim::drain();
  ok = ok && at_stop >= 20 && R::count() == at_stop;
  std::_Exit(ok ? 0 : 1);
}

[[noreturn]] void denied_from_environment() {
  setenv("TOLVIN_SIM_MOTION", "auth=2", 1);
  std::_Exit(tolvin_head_tracking_available() == 2 ? 0 : 1);
}

[[noreturn]] void absent_from_environment() {
  setenv("TOLVIN_SIM_MOTION", "present=0", 1);
  // With present=0 the bridge answers 0 without creating a single manager.
  std::_Exit(tolvin_head_tracking_available() == 0 && sim::calls().managers_created == 0 ? 0 : 1);
}

[[noreturn]] void malformed_script() {
  setenv("TOLVIN_SIM_MOTION", "available=maybe", 1);
  // The bad value ends the process inside this call with code 2, so the _Exit(0) below is reached
  // only if the script was accepted.
  tolvin_head_tracking_available();
  std::_Exit(0);
}

class SimulatedMotionFromEnvironment : public ::testing::Test {
 protected:
  // The threadsafe style starts the test program afresh for each death test. The environment is
  // therefore set before the service is first used in that process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SimulatedMotionFromEnvironment, DeliversTheListOnEachStart) {
  EXPECT_EXIT(deliver_list_on_each_start(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SimulatedMotionFromEnvironment, StreamsAtTheRateUntilStopped) {
  EXPECT_EXIT(stream_at_rate_until_stopped(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SimulatedMotionFromEnvironment, DeniedAndAbsentHeadphones) {
  EXPECT_EXIT(denied_from_environment(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(absent_from_environment(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SimulatedMotionFromEnvironment, MalformedScriptEndsTheProgram) {
  // Besides code 2, standard error must name the key whose value was rejected.
  EXPECT_EXIT(malformed_script(), ::testing::ExitedWithCode(2), "TOLVIN_SIM_MOTION: bad value for available");
}

}  // namespace
