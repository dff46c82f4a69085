/*
 * Fetches one HTTPS URL into memory with a libcurl easy handle. `get` initialises libcurl once,
 * pins the handle to https with verified TLS and time bounds, and then runs `curl_easy_perform`.
 * While it runs, `write_body` appends each piece to a `Transfer` on the caller's stack and
 * `check_average` may abort a slow transfer. Flags those callbacks leave in the `Transfer` decide
 * which cause the error text names.
 */
#include "plugins/updater/curl_https.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace shell::curl {
namespace {

// The outcome of the one global init is kept: a failed init is never retried, and every later call
// reports it.
bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};

// What the write callback shares with the caller. It runs inside curl_easy_perform on the calling
// thread, so no locking; it must not let an exception escape into curl.
struct Transfer {
  CURL* easy = nullptr;
  const Options* options = nullptr;
  const ChunkCallback* on_chunk = nullptr;
  std::vector<uint8_t> body;
  // Callbacks set these flags before aborting, because curl then returns only a generic write or
  // abort code.
  bool too_large = false;
  bool failed_inside = false;
  std::chrono::steady_clock::time_point began;
  bool too_slow = false;
  long ran_s = 0;
};

// libcurl calls this at least once a second, also while nothing arrives.
extern "C" int check_average(void* user, curl_off_t announced, curl_off_t received, curl_off_t, curl_off_t) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  // Registered only when `minimum_average` is set with `bytes_per_s` above zero, so this
  // dereference and the division below cannot fail.
  const auto& floor = *transfer->options->minimum_average;
  auto ran = std::chrono::steady_clock::now() - transfer->began;
  curl_off_t size = announced > 0 ? announced : received;
  // For example, with grace_s 10, bytes_per_s 100000 and an announced 5000000 bytes, allowed is 10
  // + 50 = 60 s. Any call after 60 s returns 1, and curl aborts the transfer.
  auto allowed = std::chrono::seconds(floor.grace_s) +
                 std::chrono::duration<double>(static_cast<double>(size) / static_cast<double>(floor.bytes_per_s));
  if (ran <= allowed) return 0;
  transfer->too_slow = true;
  transfer->ran_s = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(ran).count());
  return 1;
}

extern "C" size_t write_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  try {
    // Returning fewer bytes than were offered makes curl stop the transfer with a write error.
    if (transfer->options->max_size && transfer->body.size() + length > *transfer->options->max_size) {
      transfer->too_large = true;
      return 0;
    }
    std::optional<uint64_t> total;
    curl_off_t announced = -1;
    // The length stays -1 when the server announced none; `total` is then empty.
    if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0)
      total = static_cast<uint64_t>(announced);
    // One allocation of the announced size instead of doubling: a package is held whole in memory.
    if (transfer->body.empty() && total && (!transfer->options->max_size || *total <= *transfer->options->max_size))
      transfer->body.reserve(static_cast<size_t>(*total));
    transfer->body.insert(transfer->body.end(), data, data + length);
    // An empty `std::function` (the default argument) is skipped rather than called.
    if (*transfer->on_chunk) (*transfer->on_chunk)(length, total);
    return length;
  } catch (...) {
    // An allocation failure or an exception from the chunk callback ends up here.
    transfer->failed_inside = true;
    return 0;
  }
}

}  // namespace

Result<std::vector<uint8_t>> get(const std::string& url, const Options& options, const ChunkCallback& on_chunk) {
  if (!url.starts_with("https://")) return fail("refusing to fetch " + url + ": only https URLs are allowed");
  if (!curl_ready()) return fail("libcurl failed to initialise");
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("libcurl failed to create a transfer");

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.options = &options;
  transfer.on_chunk = &on_chunk;
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // A redirect to any other scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which is reported
  // separately below.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (options.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file->c_str());
  // Signals cannot be used for timeouts in a multi-threaded process.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, options.low_speed_time_s);
  if (options.total_timeout_s) curl_easy_setopt(e, CURLOPT_TIMEOUT, *options.total_timeout_s);
  // This rejects an announced length early. A body sent without a length is bounded by
  // `write_body` instead.
  if (options.max_size) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*options.max_size));
  // With this set, HTTP statuses of 400 and above become CURLE_HTTP_RETURNED_ERROR instead of a
  // returned error page.
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  if (options.minimum_average && options.minimum_average->bytes_per_s > 0) {
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, check_average);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }
  // Set just before the transfer starts, so the grace period also covers connecting and TLS.
  transfer.began = std::chrono::steady_clock::now();

  CURLcode code = curl_easy_perform(e);
  if (code == CURLE_OK) return std::move(transfer.body);

  std::string prefix = "fetching " + url + " failed: ";
  // The callback flags are checked before the curl code, since an abort from a callback says
  // nothing of its cause.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return fail(prefix + "the body is larger than the limit of " + std::to_string(options.max_size.value_or(0)) +
                " bytes");
  if (transfer.failed_inside) return fail(prefix + "out of memory while receiving the body");
  if (transfer.too_slow)
    return fail(prefix + "too slow: after " + std::to_string(transfer.ran_s) + " s the transfer averaged less than " +
                std::to_string(options.minimum_average->bytes_per_s) + " bytes per second");
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    return fail(prefix + "the server answered HTTP " + std::to_string(status));
  }
  if (code == CURLE_UNSUPPORTED_PROTOCOL)
    return fail(prefix + "a redirect led away from https (" + std::string(error_text) + ")");
  // curl may leave the error buffer empty; the generic text for the code is used then.
  return fail(prefix + (error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code))));
}

}  // namespace shell::curl
