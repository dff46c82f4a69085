// The parts of the motion-service layer that every provider shares: the serial operation queue.
#include "head_tracking/native/motion_service.hpp"

#include <utility>

namespace tolvin_lib::head_tracking::native::motion {

OperationQueue::OperationQueue() : worker_([this] { run(); }) {}

OperationQueue::~OperationQueue() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void OperationQueue::add_operation(std::function<void()> operation) {
  {
    std::lock_guard guard(lock_);
    operations_.push_back(std::move(operation));
  }
  wake_.notify_one();
}

void OperationQueue::run() noexcept {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return closing_ || !operations_.empty(); });
    if (operations_.empty()) return;  // closing, and nothing left to run
    auto operation = std::move(operations_.front());
    operations_.pop_front();
    // Operations run without the queue's lock, so that they may add further operations.
    guard.unlock();
    operation();
    operation = nullptr;  // whatever it captured is released before the next one runs
    guard.lock();
  }
}

}  // namespace tolvin_lib::head_tracking::native::motion
