// How much the head-pose path adds to an emission.
//
//   latency: a sample handed to the motion queue until the emitter has it, through the bridge's
//            handler, on_pose and EMITTER; against the same queue hop straight to the emitter.
//   per call: on_pose through EMITTER to the emitter, on one thread; against calling the
//            emitter itself.
// Both emitters write the pose's JSON, as the module's own emitter does, so the ratio shows what
// the bridge and the module cost beyond it. The motion service is the hardware simulation.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include "head_tracking/head_tracking.hpp"
#include "head_tracking/native/motion_service.hpp"
#include "scripted_motion_service.hpp"

namespace ht = tolvin_lib::head_tracking;
namespace sim = tolvin_sim::motion;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSamples = 20000;

double now_ns() { return std::chrono::duration<double, std::nano>(Clock::now().time_since_epoch()).count(); }

// Receives one pose at a time and hands its latency back to the waiting sender. The sample's
// timestamp carries the instant it was sent.
struct Receiver {
  std::mutex lock;
  std::condition_variable arrived;
  bool has = false;
  double latency_ns = 0;
  std::size_t json_bytes = 0;

  void receive(ht::HeadPose pose) {
    json_bytes += ht::to_json_text(pose).size();
    double latency = now_ns() - pose.timestamp;
    std::lock_guard guard(lock);
    latency_ns = latency;
    has = true;
    arrived.notify_one();
  }
  double wait() {
    std::unique_lock guard(lock);
    arrived.wait(guard, [this] { return has; });
    has = false;
    return latency_ns;
  }
};

struct Figures {
  double median, p99;
};

Figures summarize(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values[values.size() * 99 / 100]};
}

void print(const char* what, Figures path, Figures bare) {
  std::printf("%-28s path median %8.0f ns  p99 %8.0f ns | bare median %8.0f ns  p99 %8.0f ns | ratio %.2f / %.2f\n",
              what, path.median, path.p99, bare.median, bare.p99, path.median / bare.median, path.p99 / bare.p99);
}

}  // namespace

int main() {
  Receiver receiver;

  // Latency through the whole path.
  {
    std::lock_guard guard(ht::EMITTER.lock);
    ht::EMITTER.emitter = [&receiver](ht::HeadPose pose) { receiver.receive(pose); };
  }
  if (tolvin_head_tracking_start(ht::native::on_pose) != 1) {
    std::fprintf(stderr, "the simulated motion service did not start\n");
    return 1;
  }
  std::vector<double> path;
  path.reserve(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    sim::deliver(sim::Sample::pose(0.5, -0.25, 0.125, now_ns()));
    path.push_back(receiver.wait());
  }
  ht::head_tracking_stop();

  // The same hop on a serial queue of its own, straight to the emitter.
  std::vector<double> bare;
  bare.reserve(kSamples);
  {
    ht::native::motion::OperationQueue queue;
    for (int i = 0; i < kSamples; ++i) {
      double sent = now_ns();
      queue.add_operation([&receiver, sent] { receiver.receive({0.5, -0.25, 0.125, sent}); });
      bare.push_back(receiver.wait());
    }
  }
  print("queue to emitter", summarize(path), summarize(bare));

  // Per call, on one thread.
  std::atomic<std::size_t> sink{0};
  std::function<void(ht::HeadPose)> emitter = [&sink](ht::HeadPose pose) { sink += ht::to_json_text(pose).size(); };
  {
    std::lock_guard guard(ht::EMITTER.lock);
    ht::EMITTER.emitter = emitter;
  }
  constexpr int kBatch = 1000;
  std::vector<double> path_call, bare_call;
  for (int round = 0; round < 200; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) ht::native::on_pose(0.5, -0.25, 0.125, i);
    path_call.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kBatch);
    start = Clock::now();
    for (int i = 0; i < kBatch; ++i) emitter({0.5, -0.25, 0.125, static_cast<double>(i)});
    bare_call.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kBatch);
  }
  print("per call (1000-call means)", summarize(path_call), summarize(bare_call));
  std::printf("(%zu JSON bytes written)\n", receiver.json_bytes + sink.load());
  return 0;
}
