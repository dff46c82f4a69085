// Download + verify of a 100 MiB package through the updater plugin, against the same download
// by the curl program and the same verification by `minisign -V`, with the peak memory the
// download adds. Usage: bench_updater [MiB] [rounds]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "fixture.hpp"
#include "plugins/updater/minisign.hpp"
#include "shell/updater.hpp"

using namespace updater_test;
using clock_type = std::chrono::steady_clock;

namespace {

// Wall time of one call to body on the steady clock, in seconds.
double seconds_of(const std::function<void()>& body) {
  auto began = clock_type::now();
  body();
  return std::chrono::duration<double>(clock_type::now() - began).count();
}

// ru_maxrss is the process's peak resident size, in KiB on Linux. It never falls, so the
// difference between two readings shows how far a stretch of work raised the peak. RUSAGE_SELF
// does not count child processes.
long peak_rss_kib() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int mib = argc > 1 ? std::atoi(argv[1]) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  TempDir dir;
  Keys keys = make_keys(dir.path(), "bench");
  fs::path package = server().root() / "bench.tar.gz";
  run({"sh", "-c", "head -c " + std::to_string(mib) + "M /dev/urandom > '" + package.string() + "'"});
  std::string signature = base64(sign(keys, package));
  write_file(server().root() / "bench.json", manifest_json("9.0.0", server().url("bench.tar.gz"), signature));
  // Decimal megabytes for the MB/s figures: 100 MiB is 104.8576 MB.
  const double megabytes = mib * 1048576.0 / 1e6;

  auto settings = settings_for("bench.json", keys);
  // One MiB of headroom over the package: for 100 MiB the limit is 101 << 20 = 105,906,176 bytes.
  settings["maxPackageSize"] = uint64_t(mib + 1) << 20;
  // The running version 2.3.2 is below the manifest's 9.0.0, so check finds the update.
  auto updater = shell::updater::make_updater(settings, shell::Version{2, 3, 2, {}, {}}, "/x/bin/tolvin-desktop");
  if (!updater) {
    std::fprintf(stderr, "%s\n", updater.error().text().c_str());
    return 1;
  }
  auto found = updater->check();
  if (!found || !*found) {
    std::fprintf(stderr, "no update found\n");
    return 1;
  }
  const auto& update = **found;

  // Taken after key generation, signing and the update check, so the later reading reflects only
  // the download and verification rounds.
  long baseline = peak_rss_kib();
  // 1e9 s is a starting value any real round beats, so each figure ends as the best round.
  double ours = 1e9, curl_program = 1e9, minisign_program = 1e9, verify_only = 1e9;
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> bytes;
    ours = std::min(ours, seconds_of([&] {
                      auto got = update.download({}, {});
                      if (!got) {
                        std::fprintf(stderr, "download failed: %s\n", got.error().text().c_str());
                        std::exit(1);
                      }
                      bytes = std::move(*got);
                    }));
    // Parsing stays outside the timed part; verify_only times only verify on the bytes just
    // downloaded.
    auto parsed = shell::minisign::signature_from_base64(signature);
    auto key = shell::minisign::public_key_from_base64(keys.pubkey());
    verify_only = std::min(verify_only, seconds_of([&] { (void)shell::minisign::verify(bytes, *parsed, *key); }));
  }
  // Read before curl and minisign run; they are child processes, so they do not raise this peak.
  long peak = peak_rss_kib();
  for (int round = 0; round < rounds; ++round) {
    curl_program = std::min(
        curl_program, seconds_of([&] {
          run({"curl", "-s", "--cacert", server().ca_file().string(), "-o", "/dev/null", server().url("bench.tar.gz")});
        }));
    minisign_program =
        std::min(minisign_program, seconds_of([&] {
                   run({"minisign", "-V", "-q", "-p", keys.public_file.string(), "-m", package.string()});
                 }));
  }

  std::printf("package: %d MiB, best of %d rounds\n", mib, rounds);
  std::printf("updater download+verify: %7.3f s  %8.1f MB/s\n", ours, megabytes / ours);
  std::printf("curl download only:      %7.3f s  %8.1f MB/s  (updater/curl time ratio %.2f)\n", curl_program,
              megabytes / curl_program, ours / curl_program);
  std::printf("updater verify only:     %7.3f s  %8.1f MB/s\n", verify_only, megabytes / verify_only);
  std::printf("minisign -V:             %7.3f s  %8.1f MB/s  (updater/minisign time ratio %.2f)\n", minisign_program,
              megabytes / minisign_program, verify_only / minisign_program);
  // Peak growth in MiB and per MiB of package: 100 MiB of growth over a 100 MiB package prints
  // 1.00.
  std::printf("peak RSS over baseline:  %7.1f MiB (%.2f x the package)\n", (peak - baseline) / 1024.0,
              (peak - baseline) / 1024.0 / mib);
  return 0;
}
