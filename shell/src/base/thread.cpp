#include "shell/thread.hpp"

#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "base/main_loop.hpp"
#include "base/thread_internal.hpp"

namespace shell {
namespace {

thread_local bool t_context_thread = false;

struct ThreadBody {
  std::function<void()> body;
  bool context = false;
  bool finished = false;
};

// Not noexcept: pthread_exit's forced unwinding must be able to pass through it.
extern "C" void* thread_trampoline(void* raw) {
  auto* data = static_cast<ThreadBody*>(raw);
  t_context_thread = data->context;
  data->body();
  data->finished = true;
  return nullptr;
}

extern "C" void* detached_trampoline(void* raw) {
  std::unique_ptr<ThreadBody> data(static_cast<ThreadBody*>(raw));
  data->body();
  return nullptr;
}

Result<pthread_attr_t> make_attr(std::size_t stack_size) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(std::strerror(rc));
  if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
    pthread_attr_destroy(&attr);
    return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  }
  return attr;
}

}  // namespace

namespace detail {
bool on_context_thread() noexcept { return t_context_thread; }
void end_context_thread() { pthread_exit(nullptr); }
}  // namespace detail

Result<void> spawn_detached(std::size_t stack_size, std::function<void()> body) {
  auto attr = make_attr(stack_size);
  if (!attr) return std::unexpected(attr.error());
  pthread_attr_setdetachstate(&*attr, PTHREAD_CREATE_DETACHED);
  auto* data = new ThreadBody{std::move(body)};
  pthread_t thread;
  int rc = pthread_create(&thread, &*attr, detached_trampoline, data);
  pthread_attr_destroy(&*attr);
  if (rc != 0) {
    delete data;
    return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  }
  return {};
}

Result<bool> run_on_thread(std::size_t stack_size, const std::string& name, std::function<void()> body) {
  auto attr = make_attr(stack_size);
  if (!attr) return std::unexpected(attr.error());
  ThreadBody data{std::move(body), true};
  pthread_t thread;
  int rc = pthread_create(&thread, &*attr, thread_trampoline, &data);
  pthread_attr_destroy(&*attr);
  if (rc != 0) return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  pthread_setname_np(thread, name.substr(0, 15).c_str());
  pthread_join(thread, nullptr);
  return data.finished;
}

namespace async {
namespace {
// A task on its way to a pool thread. GLib's queue hands it over with futexes, which the thread
// sanitizer does not see; the flag's release and acquire show it the hand-over.
struct PoolTask {
  std::function<void()> body;
  std::atomic<bool> handed_over{false};
};

// A pool thread's frames are GLib's: a task that throws is reported, and the thread takes the
// next task.
void run_pool_task(gpointer data, gpointer) noexcept {
  std::unique_ptr<PoolTask> task(static_cast<PoolTask*>(data));
  (void)task->handed_over.load(std::memory_order_acquire);
  detail::run_guarded("async task", task->body);
}
GThreadPool* pool() {
  static GThreadPool* p = g_thread_pool_new(run_pool_task, nullptr, 8, FALSE, nullptr);
  return p;
}
}  // namespace

void spawn(std::function<void()> task) {
  auto* handed = new PoolTask{std::move(task)};
  handed->handed_over.store(true, std::memory_order_release);
  g_thread_pool_push(pool(), handed, nullptr);
}
}  // namespace async

}  // namespace shell
