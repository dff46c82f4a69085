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
// and ICO loaders ever see page data. Images are bounded (kMaxImageSide, kMaxImagePixels) before
// pixel memory is allocated.
//
// from_path: a page of the shell's own scheme may read any image the user can read. A web page
// (any http or https origin, the chat site included) may read only files that lie, after every
// symlink and ".." is resolved, inside the application's own directories (appConfig, appData,
// appLocalData, appCache, appLog): a site, or a script injected into it, cannot read the user's
// pictures.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/gobj.hpp"
#include "bridge/resources.hpp"
#include "commands/command_group.hpp"

namespace shell::detail {

inline constexpr uint32_t kMaxImageSide = 16384;
inline constexpr uint64_t kMaxImagePixels = 4096ULL * 4096ULL;  // 64 MiB of RGBA
inline constexpr size_t kMaxImageFile = 32 * 1024 * 1024;
// The pixels of all the images one page holds at once: the count bound on resources alone would
// let a page keep thousands of the largest images.
inline constexpr size_t kMaxPageImageBytes = 512 * 1024 * 1024;

// An image: 8-bit RGBA, rows from the top, no padding; rgba.size() == width * height * 4.
struct PageImage final : PageResource {
  static constexpr std::string_view kKind = "image";
  std::string_view kind() const noexcept override { return kKind; }
  size_t footprint() const noexcept override { return rgba.size(); }

  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;

  // A new pixbuf holding a copy of the pixels (for GTK widgets and icon files). Any thread.
  gobj_ptr<GdkPixbuf> pixbuf() const;
};

// The pixels as given; refused when the length is not width*height*4 or the size is out of
// bounds. Any thread.
Result<std::shared_ptr<PageImage>> image_from_rgba(std::vector<uint8_t> rgba, uint64_t width, uint64_t height);
// A PNG, JPEG or ICO file's bytes, decoded. Any thread.
Result<std::shared_ptr<PageImage>> decode_image(std::span<const uint8_t> bytes);

// "plugin:image|..." (above). Main thread.
const CommandGroup& image_commands();

}  // namespace shell::detail
