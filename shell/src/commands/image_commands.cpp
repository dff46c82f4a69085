// The page's image group. Commands run on the main thread; decoding is pure and thread-safe.
#include "commands/image_commands.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/app.hpp"
#include "commands/path_commands.hpp"

namespace shell::detail {
namespace {

const char* loader_for(std::span<const uint8_t> b) {
  static constexpr uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() >= sizeof kPng && std::memcmp(b.data(), kPng, sizeof kPng) == 0) return "png";
  if (b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return "jpeg";
  if (b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0) return "ico";
  return nullptr;
}

bool within_bounds(uint64_t width, uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

std::string bounds_text() {
  return "from 1x1 to " + std::to_string(kMaxImageSide) + " pixels a side and " + std::to_string(kMaxImagePixels) +
         " pixels in all";
}

uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at + 3]) << 24 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 1]) << 8 | b[at];
}

// The container's framing, whole: what the loaders would otherwise fill in when a file is cut short.
// nullopt: whole; else why not. Nothing is decoded here.
using Framing = std::optional<std::string>;

// Chunks (length, type, data, CRC) one after the other from the signature up to IEND.
Framing png_framing(std::span<const uint8_t> b) {
  size_t at = 8;
  while (true) {
    if (b.size() - at < 8) return "the file ends early: no IEND chunk after byte " + std::to_string(at);
    uint32_t length = be32(b, at);
    if (length > 0x7fffffffu)
      return "a chunk at byte " + std::to_string(at) + " claims " + std::to_string(length) + " bytes";
    if (b.size() - at - 8 < uint64_t(length) + 4)
      return "the file ends early: the chunk at byte " + std::to_string(at) + " runs past its end";
    bool end = std::memcmp(b.data() + at + 4, "IEND", 4) == 0;
    at += 12 + size_t(length);
    if (end) return std::nullopt;
  }
}

// Segments with their lengths, and the entropy-coded data after each start of scan, up to the
// end-of-image marker. Fill bytes and bytes between segments are skipped as decoders skip them.
Framing jpeg_framing(std::span<const uint8_t> b) {
  size_t at = 2;
  while (true) {
    while (at < b.size() && b[at] != 0xff) ++at;  // extraneous bytes before a marker
    while (at < b.size() && b[at] == 0xff) ++at;  // fill bytes
    if (at >= b.size()) return std::string("the file ends early: no end-of-image marker");
    uint8_t marker = b[at++];
    if (marker == 0xd9) return std::nullopt;
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // no length
    if (b.size() - at < 2) return "the file ends early: the segment at byte " + std::to_string(at - 2) + " is cut";
    size_t length = size_t(b[at]) << 8 | b[at + 1];
    if (length < 2) return "the segment at byte " + std::to_string(at - 2) + " has a length below 2";
    if (b.size() - at < length)
      return "the file ends early: the segment at byte " + std::to_string(at - 2) + " runs past its end";
    at += length;
    if (marker != 0xda) continue;
    // Entropy-coded data: a 0xff in it is followed by 0 (a stuffed byte) or a restart marker.
    while (true) {
      while (at < b.size() && b[at] != 0xff) ++at;
      if (b.size() - at < 2)
        return std::string("the file ends early: its image data is cut, with no end-of-image marker");
      uint8_t next = b[at + 1];
      if (next == 0x00 || (next >= 0xd0 && next <= 0xd7)) at += 2;
      else if (next == 0xff) ++at;
      else break;
    }
  }
}

// The directory of entries, and each entry's bytes (a PNG entry's chunks too) within the file.
Framing ico_framing(std::span<const uint8_t> b) {
  if (b.size() < 6) return std::string("the file ends early: its header is cut");
  size_t count = size_t(b[4]) | size_t(b[5]) << 8;
  if (count == 0) return std::string("the file holds no images");
  if (b.size() - 6 < count * 16) return std::string("the file ends early: its directory is cut");
  static constexpr uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (size_t i = 0; i < count; ++i) {
    size_t entry = 6 + i * 16;
    uint32_t size = le32(b, entry + 8), offset = le32(b, entry + 12);
    if (offset > b.size() || size > b.size() - offset)
      return "the file ends early: image " + std::to_string(i + 1) + " of " + std::to_string(count) +
             " runs past its end";
    auto image = b.subspan(offset, size);
    if (image.size() >= sizeof kPng && std::memcmp(image.data(), kPng, sizeof kPng) == 0)
      if (auto framing = png_framing(image)) return "image " + std::to_string(i + 1) + ": " + *framing;
  }
  return std::nullopt;
}

Framing framing(std::string_view type, std::span<const uint8_t> b) {
  if (type == "png") return png_framing(b);
  if (type == "jpeg") return jpeg_framing(b);
  return ico_framing(b);
}

// Learns the size from the header; a size out of bounds stops the loader before it allocates the
// pixels (a zero size is the loader's way to stop).
struct SizeCheck {
  const PixelLedger* ledger = nullptr;
  int width = 0, height = 0;
  bool refused = false;
  std::optional<Error> over_budget;
};
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) noexcept {
  auto* check = static_cast<SizeCheck*>(data);
  check->width = width;
  check->height = height;
  if (width < 1 || height < 1 || !within_bounds(uint64_t(width), uint64_t(height))) {
    check->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  } else if (check->ledger) {
    if (auto fits = PixelBuffer::fits(*check->ledger, uint32_t(width), uint32_t(height)); !fits) {
      check->over_budget = fits.error();
      gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
  }
}

}  // namespace

Result<RgbaImage> image_from_rgba(std::vector<uint8_t> rgba, uint64_t width, uint64_t height) {
  if (!within_bounds(width, height))
    return fail("an image of " + std::to_string(width) + "x" + std::to_string(height) + " is out of bounds (" +
                    bounds_text() + ")",
                ErrorKind::bad_argument);
  if (rgba.size() != width * height * 4)
    return fail("the pixels of a " + std::to_string(width) + "x" + std::to_string(height) + " image take " +
                    std::to_string(width * height * 4) + " bytes (four per pixel: red, green, blue, alpha), not " +
                    std::to_string(rgba.size()),
                ErrorKind::bad_argument);
  return RgbaImage{std::move(rgba), static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

Result<RgbaImage> decode_image(std::span<const uint8_t> bytes, const PixelLedger* ledger) {
  const char* type = loader_for(bytes);
  if (!type) return fail("the bytes are not a PNG, JPEG or ICO image", ErrorKind::bad_argument);
  if (auto broken = framing(type, bytes))
    return fail("the " + std::string(type) + " image cannot be decoded: " + *broken, ErrorKind::bad_argument);
  gerror_ptr error;
  gobj_ptr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(type, error.out()));
  if (!loader)
    return fail(std::string("no ") + type + " decoder is available: " + error.get()->message, ErrorKind::unsupported);
  SizeCheck check;
  check.ledger = ledger;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check);
  bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), error.out());
  // Closed in every case: a loader left open complains when it is finalized.
  bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr);
  if (check.refused)
    return fail("the " + std::string(type) + " image is " + std::to_string(check.width) + "x" +
                    std::to_string(check.height) + ", out of bounds (" + bounds_text() + ")",
                ErrorKind::bad_argument);
  if (check.over_budget) return std::unexpected(*check.over_budget);
  if (!written || !closed)
    return fail("the " + std::string(type) + " image cannot be decoded: " +
                    (error.get() ? error.get()->message : "the data ends early or is damaged"),
                ErrorKind::bad_argument);
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!decoded)
    return fail("the " + std::string(type) + " image cannot be decoded: no pixels", ErrorKind::bad_argument);
  int width = gdk_pixbuf_get_width(decoded), height = gdk_pixbuf_get_height(decoded);
  if (width < 1 || height < 1 || !within_bounds(uint64_t(width), uint64_t(height)))
    return fail("the " + std::string(type) + " image is out of bounds (" + bounds_text() + ")",
                ErrorKind::bad_argument);
  if (gdk_pixbuf_get_bits_per_sample(decoded) != 8 || gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB)
    return fail("the " + std::string(type) + " image has a pixel format this shell does not read",
                ErrorKind::unsupported);
  // Decoded with alpha already (PNG, ICO): read as it is, without another copy of the pixels.
  gobj_ptr<GdkPixbuf> with_alpha = gdk_pixbuf_get_has_alpha(decoded) && gdk_pixbuf_get_n_channels(decoded) == 4
                                       ? gobj_ptr<GdkPixbuf>::ref(decoded)
                                       : gobj_ptr<GdkPixbuf>(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!with_alpha) return fail("out of memory while converting the image", ErrorKind::internal);
  RgbaImage image{std::vector<uint8_t>(size_t(width) * height * 4), static_cast<uint32_t>(width),
                  static_cast<uint32_t>(height)};
  const uint8_t* pixels = gdk_pixbuf_read_pixels(with_alpha.get());
  size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(with_alpha.get()));
  for (int y = 0; y < height; ++y)
    std::memcpy(image.rgba.data() + size_t(y) * width * 4, pixels + size_t(y) * stride, size_t(width) * 4);
  return image;
}

}  // namespace shell::detail

namespace shell::detail::image_group {
namespace {

Result<std::vector<uint8_t>> byte_list(const Invocation& call, std::string_view key) {
  auto value = call.arg_value(key);
  if (!value) return std::unexpected(value.error());
  auto bad = [&] { return call.bad_argument(key, "expected a list of bytes (whole numbers from 0 to 255)"); };
  if (!(*value)->is_array()) return bad();
  std::vector<uint8_t> bytes;
  bytes.reserve((*value)->size());
  for (const auto& v : **value) {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= 255) {
      bytes.push_back(static_cast<uint8_t>(v.get<uint64_t>()));
    } else if (v.is_number_float() && v.get<double>() >= 0 && v.get<double>() <= 255 &&
               v.get<double>() == static_cast<double>(static_cast<int>(v.get<double>()))) {
      bytes.push_back(static_cast<uint8_t>(v.get<double>()));
    } else {
      return bad();
    }
  }
  return bytes;
}

Result<uint64_t> dimension(const Invocation& call, std::string_view key) {
  auto value = call.arg_value(key);
  if (!value) return std::unexpected(value.error());
  if ((*value)->is_number_unsigned()) return (*value)->get<uint64_t>();
  return call.bad_argument(key, "expected a whole number of pixels");
}

// The application's own directories, resolved, that exist.
std::vector<std::string> own_directories(const AppState& app) {
  std::vector<std::string> dirs;
  for (const char* name : {"appConfig", "appData", "appLocalData", "appCache", "appLog"}) {
    auto dir = resolve_directory(name, "", app.context.config.identifier);
    if (!dir) continue;
    char resolved[PATH_MAX];
    if (realpath(dir->c_str(), resolved)) dirs.emplace_back(resolved);
  }
  return dirs;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// `or_equal`: the directory itself passes too (it is then refused as not a regular file).
const std::string* containing(std::string_view real, const std::vector<std::string>& dirs, bool or_equal = false) {
  for (const auto& dir : dirs) {
    if (or_equal && real == dir) return &dir;
    if (real.size() > dir.size() + 1 && real.starts_with(dir) && real[dir.size()] == '/') return &dir;
  }
  return nullptr;
}

// openat2, which the C library does not wrap. -1 with errno ENOSYS where the kernel lacks it.
int open_resolving(int dir, const char* path, uint64_t flags, uint64_t resolve) {
  open_how how{};
  how.flags = flags;
  how.resolve = resolve;
  return static_cast<int>(syscall(SYS_openat2, dir, path, &how, sizeof how));
}

constexpr uint64_t kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Reads the file at `path`. With `inside` non-empty, only a file within one of those directories
// (resolved, as realpath gives them) is opened. Opening is itself an effect (a FIFO's writer
// wakes, a device acts, a watcher sees it), so the check comes before the open, and the open
// cannot leave the directory: it is made beneath the directory's own descriptor, where the kernel
// refuses every step out (an absolute link, a ".." above it, a magic link), whatever a link
// swapped in since the check says. Where the kernel lacks openat2, the file opened by its path is
// checked once open instead.
Result<std::vector<uint8_t>> read_image_file(const std::string& path, const std::vector<std::string>* inside) {
  std::string shown = "\"";
  for (char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  shown += "\"";
  auto outside = [&] {
    return fail(
        "a web page may read images only inside the application's own directories (appConfig, appData, "
        "appLocalData, appCache, appLog); " +
            shown + " is not inside them",
        ErrorKind::refused);
  };
  auto cannot_open = [&](int code) {
    return fail("cannot open the image " + shown + ": " + std::strerror(code), ErrorKind::io);
  };
  if (path.find('\0') != std::string::npos)
    return fail("the image path " + shown + " holds a NUL character, which no file name holds",
                ErrorKind::bad_argument);
  Fd file;
  if (inside) {
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) return cannot_open(errno);
    std::string_view resolved(real);
    const std::string* dir = containing(resolved, *inside, true);
    if (!dir) return outside();
    // The directory itself, by a path that realpath made free of links, so none may be followed.
    Fd base{open_resolving(AT_FDCWD, dir->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC,
                           RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS)};
    if (base.fd >= 0) {
      std::string below = resolved.size() > dir->size() ? std::string(resolved.substr(dir->size() + 1)) : ".";
      file.fd = open_resolving(base.fd, below.c_str(), kReadFlags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
      if (file.fd < 0 && errno == EXDEV) return outside();
      if (file.fd < 0) return cannot_open(errno);
    } else if (errno != ENOSYS) {
      return cannot_open(errno);
    }
  }
  if (file.fd < 0) {
    file.fd = open(path.c_str(), static_cast<int>(kReadFlags));
    if (file.fd < 0) return cannot_open(errno);
  }
  struct stat st {};
  if (fstat(file.fd, &st) != 0)
    return fail("cannot read the image " + shown + ": " + std::strerror(errno), ErrorKind::io);
  if (!S_ISREG(st.st_mode)) return fail("the image " + shown + " is not a regular file", ErrorKind::bad_argument);
  if (inside) {
    char real[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(file.fd);
    ssize_t n = readlink(link.c_str(), real, sizeof real - 1);
    if (n <= 0 || !containing(std::string_view(real, size_t(n)), *inside)) return outside();
  }
  if (st.st_size > static_cast<off_t>(kMaxImageFile))
    return fail("the image " + shown + " is larger than " + std::to_string(kMaxImageFile) + " bytes",
                ErrorKind::bad_argument);
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = read(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read the image " + shown + ": " + std::strerror(errno), ErrorKind::io);
    if (n == 0) break;
    done += size_t(n);
  }
  bytes.resize(done);
  return bytes;
}

// Pages served by the shell's own scheme are the application itself; every other page (http,
// https, the chat site included) is a web page.
bool is_web_page(const Invocation& call) {
  const auto& origin = call.origin();
  if (!origin.local) return true;
  const std::string& scheme = origin.url.scheme();
  return scheme == "http" || scheme == "https";
}

// The pixels become a buffer charged to the page's ledger, and an image resource of the page.
// The page's budget refusals name the call they refuse.
Error naming_call(const Invocation& call, Error error) {
  if (error.kind == ErrorKind::refused) error.message = "`" + call.command() + "` refused: " + error.message;
  return error;
}

const PixelLedger* page_ledger(const Invocation& call) {
  auto page = calling_page(call);
  return page ? page->window->page->resources.pixel_ledger().get() : nullptr;
}

Result<nlohmann::json> add_image(const Invocation& call, Result<RgbaImage> image) {
  if (!image) return std::unexpected(naming_call(call, image.error()));
  auto page = calling_page(call);
  if (!page) return std::unexpected(page.error());
  ResourceTable& resources = page->window->page->resources;
  auto pixels = PixelBuffer::make(std::move(image->rgba), image->width, image->height, resources.pixel_ledger());
  if (!pixels) return std::unexpected(naming_call(call, pixels.error()));
  auto resource = std::make_shared<PageImage>();
  resource->pixels = std::move(*pixels);
  auto rid = resources.add(std::move(resource), page->app->context.config.app.page_resource_limit);
  if (!rid) return std::unexpected(rid.error());
  return *rid;
}

Result<std::shared_ptr<PageImage>> image_argument(const Invocation& call) {
  return calling_page(call) | and_then([&](const PageCall& page) {
           return resource_argument<PageImage>(page.window->page->resources, call);
         });
}

}  // namespace

const CommandTable& commands() {
  using Json = nlohmann::json;
  static const CommandTable kTable = {
      {"new", answer_with([](const Invocation& call) -> Result<Json> {
         auto rgba = byte_list(call, "rgba");
         if (!rgba) return std::unexpected(rgba.error());
         auto width = dimension(call, "width");
         if (!width) return std::unexpected(width.error());
         auto height = dimension(call, "height");
         if (!height) return std::unexpected(height.error());
         return add_image(call, image_from_rgba(std::move(*rgba), *width, *height));
       })},
      {"from_bytes", answer_with([](const Invocation& call) {
         return byte_list(call, "bytes") | and_then([&](const std::vector<uint8_t>& bytes) {
                  return add_image(call, decode_image(bytes, page_ledger(call)));
                });
       })},
      {"from_path", answer_with([](const Invocation& call) {
         return call.arg_string("path") | and_then([&](const std::string& path) {
                  std::vector<std::string> own;
                  if (is_web_page(call)) own = own_directories(*app_of(call));
                  auto bytes = read_image_file(path, is_web_page(call) ? &own : nullptr);
                  if (!bytes) return Result<Json>(std::unexpected(bytes.error()));
                  // The decoder does not know which file it reads.
                  auto image = decode_image(*bytes, page_ledger(call)) | transform_error([&](Error e) {
                                 e.message = "the image \"" + path + "\": " + e.message;
                                 return e;
                               });
                  return add_image(call, std::move(image));
                });
       })},
      {"rgba",
       [](Invocation call) {
         call.respond_bytes(image_argument(call) | transform([](const std::shared_ptr<PageImage>& image) {
                              const auto& rgba = image->pixels->rgba();
                              return std::string(rgba.begin(), rgba.end());
                            }));
       }},
      {"size", answer_with([](const Invocation& call) {
         return image_argument(call) | transform([](const std::shared_ptr<PageImage>& image) {
                  return Json{{"width", image->pixels->width()}, {"height", image->pixels->height()}};
                });
       })},
  };
  return kTable;
}

}  // namespace shell::detail::image_group
