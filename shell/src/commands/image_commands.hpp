// Images the page makes ("plugin:image|..."), held in the page's resource table, and what other
// groups need of them (menu and tray icons take an image rid).
//
//   new        {rgba: [byte...], width, height}   the pixels as given; rgba.length = width*height*4
//   from_bytes {bytes: [byte...]}                 a PNG, JPEG or ICO file's bytes
//   from_path  {path}                             a PNG, JPEG or ICO file (see below)
//     each answers the new image's rid
//   rgba       {rid}                              the pixels as raw bytes (an ArrayBuffer)
//   size       {rid}                              {width, height}
//
// Decoding is gdk-pixbuf's, with its loader chosen by the file's signature, so only the PNG, JPEG
// and ICO loaders ever see page data. The container is checked whole first (PNG chunks up to IEND,
// JPEG segments up to the end-of-image marker, ICO entries within the file): the loaders fill in
// what a file cut short lacks, and such a file is refused instead. Images are bounded
// (kMaxImageSide, kMaxImagePixels) before pixel memory is allocated.
//
// An image's pixels are a shared buffer (base/pixels.hpp) that the menu items and tray icons which
// show it hold too; it is charged to the page's pixel ledger while anything holds it, and a new
// image that would pass the page's budget (kMaxPagePixelBytes) is refused.
//
// from_path: a page of the shell's own scheme may read any image the user can read. A web page
// (any http or https origin, the chat site included) may read only files that lie, after every
// symlink and ".." is resolved, inside the application's own directories (appConfig, appData,
// appLocalData, appCache, appLog): a site, or a script injected into it, cannot read the user's
// pictures. The file is opened beneath the directory's own descriptor, so that the kernel refuses
// every step out of it, even through a link swapped in after the check. A path holding a NUL is
// refused.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/pixels.hpp"
#include "bridge/bridge.hpp"
#include "commands/command_group.hpp"

namespace shell::detail {

inline constexpr uint32_t kMaxImageSide = 16384;
inline constexpr uint64_t kMaxImagePixels = 4096ULL * 4096ULL;  // 64 MiB of RGBA
inline constexpr size_t kMaxImageFile = 32 * 1024 * 1024;

// Pixels as a page or a decoder gives them, within the bounds: 8-bit RGBA, rows from the top, no
// padding; rgba.size() == width * height * 4.
struct RgbaImage {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

// An image the page holds by its rid.
struct PageImage final : PageResource {
  static constexpr std::string_view kKind = "image";
  std::string_view kind() const noexcept override { return kKind; }

  std::shared_ptr<const PixelBuffer> pixels;
};

// The pixels as given; refused when the length is not width*height*4 or the size is out of
// bounds. Any thread.
Result<RgbaImage> image_from_rgba(std::vector<uint8_t> rgba, uint64_t width, uint64_t height);
// A PNG, JPEG or ICO file's bytes, checked whole and decoded. With a ledger, an image that would
// not fit in what the page has left is refused once its header is read, before its pixels are
// allocated. Any thread.
Result<RgbaImage> decode_image(std::span<const uint8_t> bytes, const PixelLedger* ledger = nullptr);

}  // namespace shell::detail

namespace shell::detail::image_group {

// "plugin:image|..." (above). Main thread.
const CommandTable& commands();

}  // namespace shell::detail::image_group
