// The client's updater: the update state the page may know, the waiting downloaded package, the
// in-call flag, the background thread that checks for releases, and installation with restart.
//
// Threads: the updater thread (started by start()) runs the checks, their set() calls and an
// automatic installation; the main thread runs update_state(), update_install() and the store into
// IN_CALL. STATE and DOWNLOADED each have a mutex of their own; neither is held while the other is
// taken, nor across network activity, an installation, an emission or a restart.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/updater.hpp"

namespace tolvin_lib::updater {

// Always one of four fixed texts, never text built at run time.
enum class Status { idle, downloading, ready, error };
std::string_view status_text(Status status) noexcept;

struct UpdateState {
  Status status = Status::idle;
  // The version of the release being downloaded or waiting; absent with idle and error.
  std::optional<std::string> version;
};

// {"status": ..., "version": ...}: "status" first, "version" only when present (never null).
// Written only as an ordered object: there is deliberately no to_json for the sorted json type,
// so the answer of "update_state" and the event payload cannot depend on key sorting.
nlohmann::ordered_json to_ordered_json(const UpdateState& state);
std::string json_text(const UpdateState& state);

// A downloaded package waiting for installation, with the description its installation needs.
struct Downloaded {
  shell::updater::Update update;
  std::vector<uint8_t> bytes;
};

template <class T>
struct Guarded {
  std::mutex mutex;
  T value;
};

// Written only by set(), read only by update_state().
extern Guarded<UpdateState> STATE;
// Filled by a successful download; emptied only by install(), which takes the value out.
extern Guarded<std::optional<Downloaded>> DOWNLOADED;
// The page's word that a call is in progress: written (sequentially consistent) by the command
// "set_in_call", read only by the check's automatic-installation test.
extern std::atomic<bool> IN_CALL;

inline constexpr std::chrono::seconds kCheckInterval{14400};
// A package ready less than this long after start() is installed at once (unless IN_CALL).
inline constexpr std::chrono::seconds kAutomaticInstallWindow{60};
inline constexpr std::size_t kThreadStackSize = std::size_t(2) << 20;
inline constexpr std::string_view kUpdateEvent = "pellox:update";

// Stores the state, then (unlocked) emits "pellox:update" with it; a failed emission is ignored.
// Updater thread, or the main thread when a requested installation fails.
void set(const shell::AppHandle& app, Status status, std::optional<std::string> version);

// A copy of STATE. Main thread (the command "update_state").
UpdateState update_state();

// The command "update_install": install() with the handle, which it then releases. Main thread.
void update_install(shell::AppHandle app);

// Takes the waiting package, if any, and installs it through the updater plugin. Success restarts
// the client and does not return; failure writes "update install failed: ..." and sets "error".
void install(const shell::AppHandle& app);

// Records the start instant and starts the detached updater thread. Main thread (the setup hook).
void start(const shell::AppHandle& app);

// The updater thread: a check, then a sleep of kCheckInterval, for ever.
[[noreturn]] void updater_loop(shell::AppHandle app, std::chrono::steady_clock::time_point start_instant);

// One update check: nothing while a package waits; otherwise ask the plugin, download and verify
// a newer release into DOWNLOADED ("downloading", then "ready" or "error"), and install it at once
// when it became ready within kAutomaticInstallWindow of `start_instant` and IN_CALL is clear.
// Failures are one line on standard error. Updater thread.
void check(const shell::AppHandle& app, std::chrono::steady_clock::time_point start_instant);

namespace testing {
// Stand-ins for the steps that need a running application, for tests that have none: obtaining
// the updater object, emitting an event and restarting. Unset members keep the application's own
// behaviour. Install before any updater thread runs; null restores the application's behaviour.
struct Seams {
  std::function<shell::Result<shell::updater::Updater>(const shell::AppHandle&)> obtain;
  std::function<void(std::string_view event, const std::string& payload_json)> emit;
  std::function<void()> restart;
};
void use_seams(const Seams* seams) noexcept;
}  // namespace testing

}  // namespace tolvin_lib::updater
