#include "lib/dispatcher.hpp"

#include <memory>

#include "app_audio/app_audio.hpp"
#include "head_tracking/head_tracking.hpp"
#include "shell/thread.hpp"
#include "updater/updater.hpp"

namespace tolvin_lib {

bool dispatch_command(shell::Invocation&& call) {
  const std::string& name = call.command();

  if (name == "set_in_call") {
    auto on = call.arg_bool("on");
    if (!on) {
      call.reject(on.error().text());
      return true;
    }
    updater::IN_CALL.store(*on, std::memory_order_seq_cst);
    call.resolve(nullptr);
    return true;
  }
  if (name == "update_state") {
    call.resolve_json(updater::json_text(updater::update_state()));
    return true;
  }
  if (name == "head_tracking_available") {
    call.resolve(head_tracking::availability_from_code(tolvin_head_tracking_available()));
    return true;
  }
  if (name == "head_tracking_stop") {
    head_tracking::head_tracking_stop();
    call.resolve(nullptr);
    return true;
  }
  if (name == "app_audio_stop") {
    app_audio::stop();
    call.resolve(nullptr);
    return true;
  }

  // The commands that take the application handle get the shell's, never one from the page.
  bool takes_app = name == "update_install" || name == "head_tracking_start" || name == "app_audio_available" ||
                   name == "app_audio_start";
  if (!takes_app) return false;

  if (name == "app_audio_start") {
    auto owned = std::make_shared<shell::Invocation>(std::move(call));
    shell::async::spawn([owned] {
      auto app = owned->app();
      if (!app) {
        owned->reject(app.error().text());
        return;
      }
      auto window_id = owned->arg_optional_string("windowId");
      if (!window_id) {
        owned->reject(window_id.error().text());
        return;
      }
      owned->resolve(app_audio::app_audio_start(std::move(*app), std::move(*window_id)));
    });
    return true;
  }

  auto app = call.app();
  if (!app) {
    call.reject(app.error().text());
    return true;
  }
  if (name == "update_install") {
    updater::update_install(std::move(*app));
    call.resolve(nullptr);
  } else if (name == "head_tracking_start") {
    call.resolve(head_tracking::head_tracking_start(std::move(*app)));
  } else {  // app_audio_available: no capture can run on this platform
    call.resolve(false);
  }
  return true;
}

}  // namespace tolvin_lib
