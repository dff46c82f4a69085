// The budget of pixels one page may keep, and the ledger that holds it to it (base/pixels.hpp
// makes the buffers charged to it). No GLib here: the page's resource table keeps the ledger, and
// its users need nothing else of the pixels.
//
// Threads: any; the count is atomic.
#pragma once

#include <atomic>
#include <cstddef>

namespace shell::detail {

// The bytes of pixels that one page's objects may keep at once (images, and the icons of menu
// items and tray icons made from them, with their derived forms).
inline constexpr size_t kMaxPagePixelBytes = 512 * 1024 * 1024;

// What one page's buffers keep, against its budget. Shared by the page and by every buffer
// charged to it, so a buffer that outlives the page's hold gives its bytes back to the right page.
class PixelLedger {
 public:
  explicit PixelLedger(size_t budget) noexcept : budget_(budget) {}
  PixelLedger(const PixelLedger&) = delete;
  PixelLedger& operator=(const PixelLedger&) = delete;

  size_t budget() const noexcept { return budget_; }
  size_t held() const noexcept { return held_.load(std::memory_order_relaxed); }
  // Takes `bytes` from the budget; false, taking nothing, when they do not fit.
  bool take(size_t bytes) noexcept;
  void give_back(size_t bytes) noexcept;

 private:
  const size_t budget_;
  std::atomic<size_t> held_{0};
};

}  // namespace shell::detail
