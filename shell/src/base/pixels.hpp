// Pixels kept once and shared: an image that a page makes, every menu item and tray icon that
// shows it as its icon, and every view of those hold the same immutable buffer. What the views
// need of it (a menu-size pixbuf, the dbusmenu PNG, the StatusNotifierItem pixmaps, the XEmbed
// pixbuf) is made once per buffer, at a few small sizes, and shared by every view: no view keeps a
// copy of the pixels at their full size, and no host is handed more than a small icon.
//
// A page's buffers are charged to its ledger for as long as they live, whoever holds them, so a
// page cannot keep pixels past its budget by closing the image's rid while an icon item or a tray
// icon still shows it. The charge covers the pixels and the derived forms at their largest, so
// making a derived form later never exceeds the budget.
//
// Threads: a buffer is immutable once made and may be read and dropped on any thread; its derived
// forms are made under its own lock. The ledger is atomic. The GLib objects a buffer hands out are
// borrowed: a caller that keeps one takes its own reference.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/gobj.hpp"
#include "base/pixel_ledger.hpp"
#include "shell/error.hpp"

namespace shell::detail {

// The longest side of the forms the views get: a host shows tray icons at a few dozen pixels and
// menu icons at 16, twice that on a high-density screen.
inline constexpr uint32_t kTrayIconSide = 128;
inline constexpr uint32_t kMenuIconSide = 16;
inline constexpr uint32_t kMenuPngSide = 32;

class PixelBuffer {
 public:
  // RGBA, four bytes a pixel, rows from the top, no padding: rgba.size() must be
  // width * height * 4, with both sides from 1. With a ledger, charge() bytes are taken from it
  // for the buffer's life; a buffer that does not fit is refused (ErrorKind::refused) with the
  // budget and what the page keeps already named.
  static Result<std::shared_ptr<const PixelBuffer>> make(std::vector<uint8_t> rgba, uint32_t width, uint32_t height,
                                                         std::shared_ptr<PixelLedger> ledger = nullptr);
  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  const std::vector<uint8_t>& rgba() const noexcept { return rgba_; }
  uint32_t width() const noexcept { return width_; }
  uint32_t height() const noexcept { return height_; }
  // The bytes a buffer of this size is charged: its pixels and its derived forms at their largest.
  static size_t charge(uint32_t width, uint32_t height) noexcept;
  // Whether a buffer of this size fits in what `ledger` has left now, taking nothing: make()'s
  // refusal if not. Lets a decoder refuse before it allocates the pixels.
  static Result<void> fits(const PixelLedger& ledger, uint32_t width, uint32_t height);

  // The derived forms, made on first use (borrowed; null only when memory ran out).
  // kMenuIconSide square, for a GTK menu item's image.
  GdkPixbuf* menu_pixbuf() const;
  // "ay": a PNG of the image within kMenuPngSide, for dbusmenu's "icon-data".
  GVariant* menu_png() const;
  // "a(iiay)": StatusNotifierItem pixmaps (width, height, ARGB32 in network byte order) at the
  // sizes of tray_pixmap_sizes.
  GVariant* tray_pixmaps() const;
  // The image within kTrayIconSide, for the XEmbed icon.
  GdkPixbuf* tray_pixbuf() const;

  // The pixmap sizes a tray host gets for an image: the image itself when it fits within
  // kTrayIconSide, else copies scaled down to 32, 64 and 128 pixels on the longer side (aspect
  // kept, never less than one pixel), smallest first.
  static std::vector<std::pair<uint32_t, uint32_t>> tray_pixmap_sizes(uint32_t width, uint32_t height);

 private:
  PixelBuffer(std::vector<uint8_t> rgba, uint32_t width, uint32_t height, std::shared_ptr<PixelLedger> ledger,
              size_t charged);
  // The image within kTrayIconSide, from which every other form is made. Called under mutex_.
  GdkPixbuf* reduced_locked() const;

  const std::vector<uint8_t> rgba_;
  const uint32_t width_, height_;
  const std::shared_ptr<PixelLedger> ledger_;
  const size_t charged_;

  mutable std::mutex mutex_;
  mutable gobj_ptr<GdkPixbuf> reduced_, menu_pixbuf_;
  mutable variant_ptr menu_png_, tray_pixmaps_;
};

}  // namespace shell::detail
