// The native bridge against the scripted motion service (hardware simulation).
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "head_tracking/native/bridge.hpp"
#include "head_tracking/native/motion_service.hpp"
#include "scripted_motion_service.hpp"

namespace sim = tolvin_sim::motion;

namespace {

// One callback invocation plus the thread it ran on, so tests can check which thread delivers
// samples.
struct Received {
  double yaw, pitch, roll, timestamp;
  std::thread::id thread;
};

// The bridge takes a plain function pointer, so each recording callback keeps its samples in a
// slot of its own.
template <int Slot>
struct Recorder {
  // Static inline members exist once per template instantiation, so Recorder<0> and Recorder<1>
  // have separate storage. The mutex guards against the delivering thread writing while the test
  // reads.
  static inline std::mutex lock;
  static inline std::vector<Received> samples;

  static void callback(double yaw, double pitch, double roll, double timestamp) {
    std::lock_guard guard(lock);
    samples.push_back({yaw, pitch, roll, timestamp, std::this_thread::get_id()});
  }
  // Returns and empties the recorded samples under one lock, so nothing recorded between a read
  // and a clear is lost.
  static std::vector<Received> take() {
    std::lock_guard guard(lock);
    return std::exchange(samples, {});
  }
};
using A = Recorder<0>;
using B = Recorder<1>;

class Bridge : public ::testing::Test {
 protected:
  // The script is reset before stopping, because a stop under a script without a service is
  // skipped (see ClosedGateLeavesEverythingAsItWas). drain comes before take, so late deliveries
  // from an earlier test are discarded instead of counted here.
  void SetUp() override {
    sim::set_script({});
    tolvin_head_tracking_stop();
    sim::drain();
    A::take();
    B::take();
  }
  void TearDown() override {
    sim::set_script({});
    tolvin_head_tracking_stop();
    sim::drain();
  }
};

// Headphones are checked before access: {true, false, 2} gives 0, not 2. Only authorizations 1 and
// 2 count as refused and give 2. Every other value, including 0, 7 and −1, gives 1.
TEST_F(Bridge, AvailabilityCodeFollowsServiceHeadphonesAndAccess) {
  struct Case {
    bool present, available;
    std::int64_t authorization;
    int32_t code;
  };
  const Case cases[] = {
      {false, true, 3, 0},                      // no motion service on this system
      {true, false, 3, 0},                      // no headphones: whatever the access
      {true, false, 2, 0}, {true, true, 0, 1},  // not determined yet counts as not refused
      {true, true, 1, 2},  {true, true, 2, 2}, {true, true, 3, 1}, {true, true, 7, 1},  // unknown status: not refused
      {true, true, -1, 1},  // below the known range: not refused either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "present=" << c.present << " available=" << c.available
                                      << " auth=" << c.authorization);
    sim::set_script({.present = c.present, .available = c.available, .authorization = c.authorization});
    // The difference in reads shows that one availability query is made only when the service is
    // present.
    int reads_before = sim::calls().available_reads;
    EXPECT_EQ(tolvin_head_tracking_available(), c.code);
    // Behind a closed gate the service is not asked at all.
    EXPECT_EQ(sim::calls().available_reads - reads_before, c.present ? 1 : 0);
  }
}

// Start returns 1 whenever the service is present and headphones are available, for every
// authorization. The start counter grows by exactly the returned code.
TEST_F(Bridge, StartDependsOnHeadphonesButNotOnAccess) {
  struct Case {
    bool present, available;
    std::int64_t authorization;
    int32_t code;
  };
  const Case cases[] = {
      {true, true, 0, 1}, {true, true, 1, 1},  {true, true, 2, 1},
      {true, true, 3, 1}, {true, false, 3, 0}, {false, true, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "present=" << c.present << " available=" << c.available
                                      << " auth=" << c.authorization);
    sim::set_script({.present = c.present, .available = c.available, .authorization = c.authorization});
    int starts_before = sim::calls().starts;
    EXPECT_EQ(tolvin_head_tracking_start(A::callback), c.code);
    EXPECT_EQ(sim::updates_running(), c.code == 1);
    EXPECT_EQ(sim::calls().starts - starts_before, c.code);
    // The script is reset and stopped between cases, so each case begins with no updates running
    // and no callback.
    sim::set_script({});
    tolvin_head_tracking_stop();
  }
}

// A null callback is refused both when idle and while updates run. In the second case the
// registered callback still gets the sample and no new start happens.
TEST_F(Bridge, NullCallbackIsRefusedAndChangesNothing) {
  EXPECT_EQ(tolvin_head_tracking_start(nullptr), 0);
  EXPECT_FALSE(sim::updates_running());

  ASSERT_EQ(tolvin_head_tracking_start(A::callback), 1);
  int starts = sim::calls().starts;
  EXPECT_EQ(tolvin_head_tracking_start(nullptr), 0);
  EXPECT_EQ(sim::calls().starts, starts);
  ASSERT_TRUE(sim::deliver(sim::Sample::pose(1, 2, 3, 4)));
  sim::drain();
  EXPECT_EQ(A::take().size(), 1u);
}

// The second start only swaps the callback. Three deliveries giving exactly three samples to B
// shows a single update stream.
TEST_F(Bridge, SecondStartReplacesCallbackWithoutRestartingUpdates) {
  int starts = sim::calls().starts;
  ASSERT_EQ(tolvin_head_tracking_start(A::callback), 1);
  ASSERT_EQ(tolvin_head_tracking_start(B::callback), 1);
  EXPECT_EQ(sim::calls().starts - starts, 1);

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sim::deliver(sim::Sample::pose(0, 0, 0, i)));
  sim::drain();
  EXPECT_TRUE(A::take().empty());
  EXPECT_EQ(B::take().size(), 3u);  // once per sample: the updates were not started twice
}

// A failed start neither stops the running updates nor replaces the registered callback.
TEST_F(Bridge, StartWithoutHeadphonesLeavesRunningUpdatesAndCallback) {
  ASSERT_EQ(tolvin_head_tracking_start(A::callback), 1);
  sim::set_available(false);
  EXPECT_EQ(tolvin_head_tracking_start(B::callback), 0);
  EXPECT_TRUE(sim::updates_running());

  ASSERT_TRUE(sim::deliver(sim::Sample::pose(1, 1, 1, 1)));
  sim::drain();
  EXPECT_EQ(A::take().size(), 1u);
  EXPECT_TRUE(B::take().empty());
}

// Only pose samples pass. Their timestamps 1 and 2 identify which ones arrived and in what order.
TEST_F(Bridge, DeliveriesWithErrorOrWithoutSampleNeverReachTheCallback) {
  ASSERT_EQ(tolvin_head_tracking_start(A::callback), 1);
  for (const auto& sample : {sim::Sample::with_error(), sim::Sample::pose(0.5, 0, 0, 1), sim::Sample::without_data(),
                             sim::Sample::with_error(), sim::Sample::pose(0.25, 0, 0, 2), sim::Sample::without_data()})
    ASSERT_TRUE(sim::deliver(sample));
  sim::drain();
  auto got = A::take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].timestamp, 1);
  EXPECT_EQ(got[1].timestamp, 2);
  EXPECT_TRUE(sim::updates_running());  // bad deliveries do not end the updates
}

// Compares raw bits because NaN never equals itself and −0.0 equals 0.0 under ==. Every value
// therefore has to arrive unchanged, denormals and infinities included.
TEST_F(Bridge, PassesEveryValueThroughBitForBitAndInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double huge = std::numeric_limits<double>::max();
  const sim::Sample samples[] = {
      sim::Sample::pose(0.1, -0.2, 0.3, 812.75),  // distinct per field: a swapped field shows
      sim::Sample::pose(-0.0, tiny, -tiny, 0),
      sim::Sample::pose(nan, inf, -inf, huge),
      sim::Sample::pose(std::numbers::pi, -std::numbers::pi / 2, 1e-300, 1.7e9),
  };
  ASSERT_EQ(tolvin_head_tracking_start(A::callback), 1);
  for (const auto& s : samples) ASSERT_TRUE(sim::deliver(s));
  sim::drain();
  auto got = A::take();
  ASSERT_EQ(got.size(), std::size(samples));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].yaw), std::bit_cast<std::uint64_t>(samples[i].yaw));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].pitch), std::bit_cast<std::uint64_t>(samples[i].pitch));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].roll), std::bit_cast<std::uint64_t>(samples[i].roll));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].timestamp), std::bit_cast<std::uint64_t>(samples[i].timestamp));
  }
}

// Four threads × 500 samples = 2000 in total. The yaw carries the sender index t, and each
// sender's timestamps i must keep rising.
TEST_F(Bridge, SamplesArriveOneAtATimeOnTheMotionQueueInDeliveryOrder) {
  ASSERT_EQ(tolvin_head_tracking_start(A::callback), 1);
  constexpr int kSamples = 500;
  // Delivered from several threads at once; each thread's own samples must keep their order.
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([t] {
      for (int i = 0; i < kSamples; ++i) sim::deliver(sim::Sample::pose(t, 0, 0, i));
    });
  for (auto& s : senders) s.join();
  sim::drain();
  auto got = A::take();
  ASSERT_EQ(got.size(), 4u * kSamples);
  // Starts at −1 so each sender's first timestamp, 0, passes the greater-than check.
  std::vector<double> last(4, -1);
  for (const auto& r : got) {
    EXPECT_EQ(r.thread, got.front().thread);
    auto sender = static_cast<std::size_t>(r.yaw);
    EXPECT_GT(r.timestamp, last[sender]);
    last[sender] = r.timestamp;
  }
  // Delivery happens on one thread that is not the test's own.
  EXPECT_NE(got.front().thread, std::this_thread::get_id());
}

// After a stop, deliver reports false because nothing is listening. A second stop adds no stop
// call. A restart reuses the existing manager and counts one new start.
TEST_F(Bridge, StopClearsTheCallbackStopsOnceAndAllowsRestartOnTheSameManager) {
  ASSERT_EQ(tolvin_head_tracking_start(A::callback), 1);
  auto before = sim::calls();
  tolvin_head_tracking_stop();
  EXPECT_FALSE(sim::updates_running());
  EXPECT_EQ(sim::calls().stops - before.stops, 1);
  EXPECT_FALSE(sim::deliver(sim::Sample::pose(1, 1, 1, 1)));

  tolvin_head_tracking_stop();  // finds the updates stopped
  EXPECT_EQ(sim::calls().stops - before.stops, 1);

  ASSERT_EQ(tolvin_head_tracking_start(A::callback), 1);
  EXPECT_EQ(sim::calls().managers_created, before.managers_created);
  EXPECT_EQ(sim::calls().starts - before.starts, 1);
  ASSERT_TRUE(sim::deliver(sim::Sample::pose(1, 1, 1, 1)));
  sim::drain();
  EXPECT_EQ(A::take().size(), 1u);
}

// With the service absent, available, start and stop all return without touching it, so the
// counters are unchanged. A's registration survives the skipped stop.
TEST_F(Bridge, ClosedGateLeavesEverythingAsItWas) {
  ASSERT_EQ(tolvin_head_tracking_start(A::callback), 1);
  auto before = sim::calls();
  sim::set_present(false);
  EXPECT_EQ(tolvin_head_tracking_available(), 0);
  EXPECT_EQ(tolvin_head_tracking_start(B::callback), 0);
  tolvin_head_tracking_stop();
  auto after = sim::calls();
  EXPECT_EQ(after.available_reads, before.available_reads);
  EXPECT_EQ(after.starts, before.starts);
  EXPECT_EQ(after.stops, before.stops);

  // The callback is still registered: the stop above did not run.
  ASSERT_TRUE(sim::deliver(sim::Sample::pose(1, 1, 1, 1)));
  sim::drain();
  EXPECT_EQ(A::take().size(), 1u);
  EXPECT_TRUE(B::take().empty());
}

// Three adders × 200 = 600 operations. Each value is t·1000+i, so value/1000 names the adder and
// value%1000 its position. The running counter detects overlap, and finishing all 600 after the
// block shows the destructor ran the queued operations.
TEST(OperationQueue, RunsOperationsOneAtATimeInOrderOnItsOwnThreadAndFinishesThemWhenDestroyed) {
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    tolvin_lib::head_tracking::native::motion::OperationQueue queue;
    std::vector<std::thread> adders;
    for (int t = 0; t < 3; ++t)
      adders.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i)
          queue.add_operation([&, value = t * 1000 + i] {
            // order and threads are unguarded containers. This is sound only because the queue
            // runs operations one at a time on one thread.
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(value);  // only the queue's one thread touches these
            threads.insert(std::this_thread::get_id());
            running.fetch_sub(1);
          });
      });
    for (auto& a : adders) a.join();
  }  // destroyed with operations most likely still queued
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 600u);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  std::vector<int> last(3, -1);
  for (int value : order) {
    EXPECT_GT(value % 1000, last[value / 1000]);
    last[value / 1000] = value % 1000;
  }
}

// What the bridge creates on first use can only be seen in a process that has not used it yet:
// each of these runs its body in a freshly started copy of the test program.
[[noreturn]] void stop_before_anything_else() {
  // In a fresh process, stops alone must create no manager and call no stop. _Exit skips
  // destructors and test teardown, so the parent sees only this exit code.
  tolvin_head_tracking_stop();
  tolvin_head_tracking_stop();
  auto calls = sim::calls();
  std::_Exit(calls.managers_created == 0 && calls.stops == 0 ? 0 : 1);
}

[[noreturn]] void closed_gate_first() {
  // The gate is closed before any other call, so the refused queries must not create a manager.
  sim::set_present(false);
  bool refused = tolvin_head_tracking_available() == 0 && tolvin_head_tracking_start(A::callback) == 0;
  tolvin_head_tracking_stop();
  std::_Exit(refused && sim::calls().managers_created == 0 ? 0 : 1);
}

// Two availability queries and two start/stop pairs share one manager. The counters are 2 and 2
// because each stop follows a running start.
[[noreturn]] void one_manager_for_every_call() {
  tolvin_head_tracking_available();
  tolvin_head_tracking_available();
  tolvin_head_tracking_start(A::callback);
  tolvin_head_tracking_stop();
  tolvin_head_tracking_start(B::callback);
  tolvin_head_tracking_stop();
  auto calls = sim::calls();
  std::_Exit(calls.managers_created == 1 && calls.starts == 2 && calls.stops == 2 ? 0 : 1);
}

// Four threads start and four query at the same moment. Only one manager may be created, and only
// one start, since later starts replace the callback.
[[noreturn]] void first_start_from_several_threads() {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] {
      if (i % 2 == 0) tolvin_head_tracking_start(A::callback);
      else tolvin_head_tracking_available();
    });
  for (auto& t : threads) t.join();
  auto calls = sim::calls();
  std::_Exit(calls.managers_created == 1 && calls.starts == 1 ? 0 : 1);
}

class BridgeFirstUse : public ::testing::Test {
 protected:
  // The threadsafe death-test style re-runs the test program to execute each body, which gives the
  // fresh, unused bridge these tests need.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(BridgeFirstUse, StopBeforeAnythingElseCreatesNoManager) {
  EXPECT_EXIT(stop_before_anything_else(), ::testing::ExitedWithCode(0), "");
}

TEST_F(BridgeFirstUse, ClosedGateCreatesNoManager) {
  EXPECT_EXIT(closed_gate_first(), ::testing::ExitedWithCode(0), "");
}

TEST_F(BridgeFirstUse, OneManagerServesEveryLaterCall) {
  EXPECT_EXIT(one_manager_for_every_call(), ::testing::ExitedWithCode(0), "");
}

TEST_F(BridgeFirstUse, FirstStartFromSeveralThreadsAtOnceCreatesOneManager) {
  EXPECT_EXIT(first_start_from_several_threads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
