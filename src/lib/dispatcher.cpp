/*
 * Maps the nine page command names to their handlers. Most are wrapped by shell::answer_with and
 * answer before returning: each reads an argument or the shell's application handle from the
 * invocation, and the lambda given to shell::transform turns the value it gets into a JSON answer.
 * The head-tracking, updater and app-audio modules do the actual work. app_audio_start is
 * registered bare, without answer_with, because it hands its invocation to the async runtime and
 * answers from there.
 */
#include "lib/dispatcher.hpp"

#include "app_audio/app_audio.hpp"
#include "head_tracking/head_tracking.hpp"
#include "shell/app.hpp"
#include "shell/thread.hpp"
#include "updater/updater.hpp"

namespace tolvin_lib {
namespace {

using shell::Invocation;
using shell::Result;
using Json = nlohmann::json;

// Stores the page's "on" flag in updater::IN_CALL, which the updater's check reads before
// installing a package on its own. The answer is null.
Result<Json> set_in_call(const Invocation& call) {
  return call.arg_bool("on") | shell::transform([](bool on) {
           updater::IN_CALL.store(on, std::memory_order_seq_cst);
           return Json(nullptr);
         });
}

// The commands that take the application handle get the shell's, never one from the page.
Result<Json> update_install(const Invocation& call) {
  // A waiting package is installed and the application restarted. The null answer is produced only
  // if updater::update_install returns.
  return call.app() | shell::transform([](shell::AppHandle app) {
           updater::update_install(std::move(app));
           return Json(nullptr);
         });
}

// The JSON answer is whatever head_tracking::head_tracking_start returns, and the handle is moved
// into it.
Result<Json> head_tracking_start(const Invocation& call) {
  return call.app() | shell::transform([](shell::AppHandle app) {
           return Json(head_tracking::head_tracking_start(std::move(app)));
         });
}

// No capture can run on this platform; the call still needs the application, as the others do.
Result<Json> app_audio_available(const Invocation& call) {
  return call.app() | shell::transform([](const shell::AppHandle&) { return Json(false); });
}

// Starting capture may block, so it runs on the async runtime, which answers the call.
void app_audio_start(Invocation call) {
  // The invocation moves into a shared_ptr owned by the spawned task. Each failed lookup rejects
  // and returns early, so exactly one of reject or resolve runs per call.
  shell::async::spawn([owned = std::make_shared<Invocation>(std::move(call))] {
    auto app = owned->app();
    if (!app) return owned->reject(app.error());
    auto window_id = owned->arg_optional_string("windowId");
    if (!window_id) return owned->reject(window_id.error());
    owned->resolve(app_audio::app_audio_start(std::move(*app), std::move(*window_id)));
  });
}

}  // namespace

// A function-local static, built on the first call. Every later call returns the same table.
const shell::CommandTable& command_table() {
  static const shell::CommandTable kTable = {
      {"set_in_call", shell::answer_with(set_in_call)},
      {"update_state", shell::answer_with([](const Invocation&) -> Result<nlohmann::ordered_json> {
         return updater::to_ordered_json(updater::update_state());
       })},
      {"head_tracking_available", shell::answer_with([](const Invocation&) -> Result<Json> {
         // availability_from_code turns the bridge's 0, 1 or 2 (unsupported, available, denied)
         // into the page's answer.
         return head_tracking::availability_from_code(tolvin_head_tracking_available());
       })},
      {"head_tracking_stop", shell::answer_with([](const Invocation&) -> Result<Json> {
         head_tracking::head_tracking_stop();
         return nullptr;
       })},
      {"app_audio_stop", shell::answer_with([](const Invocation&) -> Result<Json> {
         app_audio::stop();
         return nullptr;
       })},
      {"update_install", shell::answer_with(update_install)},
      {"head_tracking_start", shell::answer_with(head_tracking_start)},
      {"app_audio_available", shell::answer_with(app_audio_available)},
      {"app_audio_start", app_audio_start},
  };
  return kTable;
}

}  // namespace tolvin_lib
