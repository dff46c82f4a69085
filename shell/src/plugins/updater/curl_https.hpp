// HTTPS GET with libcurl: https only (redirects included), TLS verified against the system store
// or a given CA file, bounded connect time, a low-speed cut-off and a bound on the total time, so
// that neither a stalled nor a slowly dripping server can hold the caller for ever. Blocks the
// calling thread; never call it on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/error.hpp"

namespace shell::curl {

struct Options {
  std::optional<std::string> ca_file;  // PEM bundle to trust instead of the system store
  long connect_timeout_s = 30;
  // A transfer slower than low_speed_bytes per second for low_speed_time_s is abandoned.
  long low_speed_bytes = 1;
  long low_speed_time_s = 60;
  std::optional<long> total_timeout_s;
  // The whole transfer must average at least `bytes_per_s` once `grace_s` (connection, TLS,
  // redirects, a slow start) has passed: it is abandoned when it has run longer than
  // grace_s + size / bytes_per_s, where size is the announced length, or what has arrived so far
  // when no length was announced. Bursts that keep the low-speed cut-off content do not pass it.
  struct MinimumAverage {
    long bytes_per_s;
    long grace_s;
  };
  std::optional<MinimumAverage> minimum_average;
  std::optional<uint64_t> max_size;  // body size limit, checked before and while reading
};

// Called for each received piece of the body: its length and the announced total, if any.
using ChunkCallback = std::function<void(size_t chunk, std::optional<uint64_t> total)>;

// The body of a 2xx answer. A non-2xx status, a refused scheme, a TLS failure, a timeout or a body
// beyond max_size is an error whose text names the URL and the cause. Any thread but the main one.
Result<std::vector<uint8_t>> get(const std::string& url, const Options& options, const ChunkCallback& on_chunk = {});

}  // namespace shell::curl
