/*
 * Holds the update state shared by a detached checking thread and the page commands. The thread
 * loops: check stops early while a package waits; otherwise it asks the updater for an update,
 * downloads it and stores it in DOWNLOADED. Each status change goes through set, which updates
 * STATE and emits its JSON to the page. install takes the waiting package under its lock, then
 * either installs it and restarts or reports the failure and announces an error. Test seams, when
 * installed, replace obtaining the updater, emitting and restarting.
 */
#include "updater/updater.hpp"

#include <cstdio>
#include <thread>
#include <utility>

#include "shell/thread.hpp"

namespace tolvin_lib::updater {

// Read through update_state. Here only set writes it, under its mutex.
Guarded<UpdateState> STATE;
// Holds at most one downloaded package. install empties it, and check stops early while it holds
// one.
Guarded<std::optional<Downloaded>> DOWNLOADED;
// Set by the page's set_in_call command. While it is true, check does not install on its own.
std::atomic<bool> IN_CALL{false};

namespace {

// Null unless a test installs seams through testing::use_seams. Each hook is used only when it is
// non-null.
std::atomic<const testing::Seams*> g_seams{nullptr};

shell::Result<shell::updater::Updater> obtain_updater(const shell::AppHandle& app) {
  if (auto* seams = g_seams.load(); seams && seams->obtain) return seams->obtain(app);
  return shell::updater::updater(app);
}

void emit_state(const shell::AppHandle& app, const UpdateState& state) {
  std::string payload = json_text(state);
  if (auto* seams = g_seams.load(); seams && seams->emit) return seams->emit(kUpdateEvent, payload);
  (void)app.emit_json(kUpdateEvent, std::move(payload));
}

void restart(const shell::AppHandle& app) {
  if (auto* seams = g_seams.load(); seams && seams->restart) return seams->restart();
  app.restart();
}

// One whole line in one write, so that lines of different threads do not interleave.
void report(std::string_view prefix, const shell::Error& error) {
  std::string line;
  line.reserve(prefix.size() + error.text().size() + 1);
  line.append(prefix).append(error.text()).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

namespace testing {
void use_seams(const Seams* seams) noexcept { g_seams.store(seams); }
}  // namespace testing

// The return after the switch covers values outside the four enumerators.
std::string_view status_text(Status status) noexcept {
  switch (status) {
    case Status::idle: return "idle";
    case Status::downloading: return "downloading";
    case Status::ready: return "ready";
    case Status::error: return "error";
  }
  return "error";
}

// ordered_json keeps "status" before "version", and "version" is left out when absent: for example
// {"status":"ready","version":"1.2.0"} or {"status":"idle"}.
nlohmann::ordered_json to_ordered_json(const UpdateState& state) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["status"] = status_text(state.status);
  if (state.version) json["version"] = *state.version;
  return json;
}

std::string json_text(const UpdateState& state) { return to_ordered_json(state).dump(); }

void set(const shell::AppHandle& app, Status status, std::optional<std::string> version) {
  // The copy is taken before version moves into STATE, so the emitted state is exactly this
  // call's. The emit runs outside the lock.
  UpdateState announced{status, version};
  {
    std::lock_guard lock(STATE.mutex);
    STATE.value.status = status;
    STATE.value.version = std::move(version);
  }
  emit_state(app, announced);
}

UpdateState update_state() {
  std::lock_guard lock(STATE.mutex);
  return STATE.value;
}

void install(const shell::AppHandle& app) {
  // Taking the value out under the lock lets exactly one of two racing installers have it.
  std::optional<Downloaded> taken;
  {
    std::lock_guard lock(DOWNLOADED.mutex);
    taken = std::exchange(DOWNLOADED.value, std::nullopt);
  }
  if (!taken) return;

  auto installed = taken->update.install(taken->bytes);
  // The swap frees the package bytes whether the install succeeded or failed, before the restart
  // or the error report.
  std::vector<uint8_t>().swap(taken->bytes);
  if (installed) {
    restart(app);
    return;
  }
  report("update install failed: ", installed.error());
  set(app, Status::error, std::nullopt);
}

void update_install(shell::AppHandle app) {
  install(app);
  app = shell::AppHandle();
}

void check(const shell::AppHandle& app, std::chrono::steady_clock::time_point start_instant) {
  {
    // A waiting package is never replaced, and waiting costs no network activity.
    std::lock_guard lock(DOWNLOADED.mutex);
    if (DOWNLOADED.value) return;
  }

  auto updater = obtain_updater(app);
  // An updater that cannot be obtained is skipped silently. Failed checks and downloads are
  // reported.
  if (!updater) return;

  auto found = updater->check();
  if (!found) {
    report("update check failed: ", found.error());
    return;
  }
  // No update was found, so nothing is announced.
  if (!*found) return;
  shell::updater::Update update = std::move(**found);
  // The version is copied because update later moves into DOWNLOADED, yet it is still announced as
  // ready.
  std::string version = update.version;

  set(app, Status::downloading, version);
  // Progress is not reported to the page.
  auto bytes = update.download([](size_t, std::optional<uint64_t>) {}, [] {});
  if (!bytes) {
    report("update download failed: ", bytes.error());
    set(app, Status::error, std::nullopt);
    return;
  }
  {
    std::lock_guard lock(DOWNLOADED.mutex);
    DOWNLOADED.value = Downloaded{std::move(update), std::move(*bytes)};
  }
  set(app, Status::ready, std::move(version));

  // Right after start-up nobody is using the client yet, so installing at once disturbs nothing;
  // later, and during a call, the page decides when.
  if (std::chrono::steady_clock::now() - start_instant < kAutomaticInstallWindow) {
    // During a call the package stays in DOWNLOADED until the page sends update_install.
    if (!IN_CALL.load()) install(app);
  }
}

void updater_loop(shell::AppHandle app, std::chrono::steady_clock::time_point start_instant) {
  for (;;) {
    // block_on finishes each check before the sleep, so checks never overlap.
    shell::async::block_on([&] { check(app, start_instant); });
    std::this_thread::sleep_for(kCheckInterval);
  }
}

void start(const shell::AppHandle& app) {
  // start_instant is taken here, so the automatic-install window counts from setup. The thread
  // owns its own copy of the handle.
  shell::AppHandle clone = app;
  auto start_instant = std::chrono::steady_clock::now();
  auto spawned = shell::spawn_detached(
      kThreadStackSize, [clone = std::move(clone), start_instant] { updater_loop(clone, start_instant); });
  // Failing to spawn the thread ends the process.
  if (!spawned) shell::fatal("failed to spawn thread: " + spawned.error().text());
}

}  // namespace tolvin_lib::updater
