/*
 * Makes pixel buffers that are charged to a page's ledger, and the small forms derived from them
 * when first asked for. make() checks the RGBA size, takes charge() bytes from the ledger through
 * take()'s compare-and-swap loop, and the destructor gives back exactly that amount. Every derived
 * form starts from reduced_locked(), a copy within kTrayIconSide that is built once under the
 * buffer's mutex. menu_pixbuf, menu_png and tray_pixmaps scale that copy further and cache the
 * result. charge() adds up the largest size each form can reach, so making a form later stays
 * inside the bytes already taken.
 */
#include "base/pixels.hpp"

#include <algorithm>
#include <climits>
#include <string>

namespace shell::detail {
namespace {

using Size = std::pair<uint32_t, uint32_t>;

// The size within `side` on the longer side, aspect kept; never enlarged, never below a pixel.
Size fit(uint32_t width, uint32_t height, uint32_t side) {
  uint32_t longer = std::max(width, height);
  if (longer <= side) return {width, height};
  auto scaled = [&](uint32_t v) {
    // Rounds to the nearest pixel. The product is formed in 64 bits because a side times 128 can
    // pass 32 bits. For 1000x500 within 128, the width is (1000*128+500)/1000 = 128 and the height
    // is (500*128+500)/1000 = 64. A 1000x3 strip gives a height of (384+500)/1000 = 0, which is
    // raised to 1.
    return std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t(v) * side + longer / 2) / longer));
  };
  return {scaled(width), scaled(height)};
}

// The longer sides of the tray pixmaps for an image larger than kTrayIconSide, smallest first;
// both tray_pixmap_sizes and charge() walk this list.
constexpr uint32_t kTraySides[] = {32, 64, kTrayIconSide};
// What a GObject or GVariant adds to the bytes it holds, at most.
constexpr size_t kFormOverhead = 256;

// At equal size it hands back a new reference to the source, with no copy. Otherwise it makes a
// bilinear scale, which GdkPixbuf returns as null when it cannot allocate. A null source gives
// null, so a failure in an earlier form carries through.
gobj_ptr<GdkPixbuf> scaled(GdkPixbuf* source, Size size) {
  if (!source) return {};
  if (gdk_pixbuf_get_width(source) == int(size.first) && gdk_pixbuf_get_height(source) == int(size.second))
    return gobj_ptr<GdkPixbuf>::ref(source);
  return gobj_ptr<GdkPixbuf>(gdk_pixbuf_scale_simple(source, int(size.first), int(size.second), GDK_INTERP_BILINEAR));
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// StatusNotifierItem pixmaps are ARGB32 in network byte order: A, R, G, B for each pixel.
GVariant* argb_pixmap(GdkPixbuf* pixbuf) {
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  // Input rows are stepped by the rowstride, which may exceed width*4 for padding; the output is
  // packed with no padding.
  size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<uint8_t> argb(size_t(width) * height * 4);
  uint8_t* out = argb.data();
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + size_t(y) * stride;
    for (int x = 0; x < width; ++x, out += 4) {
      // Reads four bytes a pixel as R, G, B, A, as the alpha-carrying 8-bit pixbufs built in this
      // file have. Then it rotates them so that alpha comes first.
      const uint8_t* p = row + size_t(x) * 4;
      out[0] = p[3];
      out[1] = p[0];
      out[2] = p[1];
      out[3] = p[2];
    }
  }
  return g_variant_new("(ii@ay)", width, height,
                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
}

// Truncates: 512*1024*1024 bytes gives "512 MiB".
std::string mebibytes(size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

std::unexpected<Error> over_budget(const PixelLedger& ledger, uint32_t width, uint32_t height, size_t charge) {
  return fail("the page keeps " + std::to_string(ledger.held()) +
                  " bytes of pixels already (its images and the icons of its menu items and tray icons); a " +
                  std::to_string(width) + "x" + std::to_string(height) + " image needs " + std::to_string(charge) +
                  " more, past the " + std::to_string(ledger.budget()) + " bytes (" + mebibytes(ledger.budget()) +
                  ") one page may keep. Close some images, or the menu items and tray icons that show them",
              ErrorKind::refused);
}

}  // namespace

bool PixelLedger::take(size_t bytes) noexcept {
  size_t held = held_.load(std::memory_order_relaxed);
  do {
    // Testing bytes > budget_ first lets the second test subtract instead of add, so nothing
    // wraps. With budget 100, held 90 and bytes 20, 90 > 80 refuses. A failed exchange reloads
    // held and checks again, so two threads never both fit into the last free bytes.
    if (bytes > budget_ || held > budget_ - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

// Callers give back exactly what a successful take() took; the destructor passes charged_.
void PixelLedger::give_back(size_t bytes) noexcept { held_.fetch_sub(bytes, std::memory_order_relaxed); }

// A 200x100 image gives 32x16, 64x32 and 128x64. A 100x50 image already fits and gets only itself.
std::vector<std::pair<uint32_t, uint32_t>> PixelBuffer::tray_pixmap_sizes(uint32_t width, uint32_t height) {
  if (std::max(width, height) <= kTrayIconSide) return {{width, height}};
  std::vector<Size> sizes;
  for (uint32_t side : kTraySides) sizes.push_back(fit(width, height, side));
  return sizes;
}

// For 100x100: pixels 40000, reduced copy 40256, one tray pixmap 40256, menu icon 1280, and PNG
// 32*129+1024+256 = 5408, for a total of 127200 bytes.
size_t PixelBuffer::charge(uint32_t width, uint32_t height) noexcept {
  auto area = [](Size s) { return size_t(s.first) * s.second * 4; };
  size_t total = area({width, height});
  total += area(fit(width, height, kTrayIconSide)) + kFormOverhead;  // the reduced image, the XEmbed pixbuf
  for (Size s : tray_pixmap_sizes(width, height)) total += area(s) + kFormOverhead;
  total += area({kMenuIconSide, kMenuIconSide}) + kFormOverhead;
  // A PNG holds its rows with a filter byte each; deflate and the chunks add well under a kilobyte.
  Size png = fit(width, height, kMenuPngSide);
  total += size_t(png.second) * (size_t(png.first) * 4 + 1) + 1024 + kFormOverhead;
  return total;
}

Result<void> PixelBuffer::fits(const PixelLedger& ledger, uint32_t width, uint32_t height) {
  size_t needed = charge(width, height);
  size_t held = ledger.held();
  // Checks the same way as take() but takes nothing. Another thread may take bytes before make()
  // runs, so make() can still refuse.
  if (needed > ledger.budget() || held > ledger.budget() - needed) return over_budget(ledger, width, height, needed);
  return {};
}

Result<std::shared_ptr<const PixelBuffer>> PixelBuffer::make(std::vector<uint8_t> rgba, uint32_t width, uint32_t height,
                                                             std::shared_ptr<PixelLedger> ledger) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // GdkPixbuf takes its sides and row length as int.
  if (width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX / 4)
    return fail("an image of " + size + " pixels is out of range", ErrorKind::bad_argument);
  // A vector whose length differs from the packed RGBA size is rejected, so every later read of
  // rgba_ stays inside it.
  if (rgba.size() != size_t(width) * height * 4)
    return fail(std::to_string(rgba.size()) + " bytes do not make " + size + " RGBA pixels", ErrorKind::bad_argument);
  size_t charged = 0;
  // Without a ledger, charged stays 0 and the destructor gives nothing back.
  if (ledger) {
    charged = charge(width, height);
    if (!ledger->take(charged)) return over_budget(*ledger, width, height, charged);
  }
  return std::shared_ptr<const PixelBuffer>(
      new PixelBuffer(std::move(rgba), width, height, std::move(ledger), charged));
}

PixelBuffer::PixelBuffer(std::vector<uint8_t> rgba, uint32_t width, uint32_t height,
                         std::shared_ptr<PixelLedger> ledger, size_t charged)
    : rgba_(std::move(rgba)), width_(width), height_(height), ledger_(std::move(ledger)), charged_(charged) {}

// The buffer holds its ledger through a shared_ptr, so the ledger is still alive when the charge
// goes back.
PixelBuffer::~PixelBuffer() {
  if (ledger_) ledger_->give_back(charged_);
}

GdkPixbuf* PixelBuffer::reduced_locked() const {
  // A reduction that failed leaves reduced_ null, so the next call tries again.
  if (!reduced_) {
    // Read in place (never written): the pixbuf borrows the pixels for this call alone.
    gobj_ptr<GdkPixbuf> source(gdk_pixbuf_new_from_data(const_cast<guchar*>(rgba_.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        int(width_), int(height_), int(width_ * 4), nullptr, nullptr));
    Size size = fit(width_, height_, kTrayIconSide);
    // At equal size scaled() would hand back the wrapper over rgba_ itself, so a copy is kept
    // instead.
    reduced_ =
        size == Size{width_, height_} ? gobj_ptr<GdkPixbuf>(gdk_pixbuf_copy(source.get())) : scaled(source.get(), size);
  }
  return reduced_.get();
}

GdkPixbuf* PixelBuffer::tray_pixbuf() const {
  std::lock_guard lock(mutex_);
  return reduced_locked();
}

GdkPixbuf* PixelBuffer::menu_pixbuf() const {
  std::lock_guard lock(mutex_);
  // Scaled to a fixed square, so a non-square image is stretched rather than padded.
  if (!menu_pixbuf_) menu_pixbuf_ = scaled(reduced_locked(), {kMenuIconSide, kMenuIconSide});
  return menu_pixbuf_.get();
}

GVariant* PixelBuffer::menu_png() const {
  std::lock_guard lock(mutex_);
  if (!menu_png_) {
    // Within 32 on the longer side, aspect kept: a 200x100 image gives a 32x16 PNG.
    auto pixbuf = scaled(reduced_locked(), fit(width_, height_, kMenuPngSide));
    gchar* png = nullptr;
    gsize size = 0;
    // If scaling or encoding fails, menu_png_ stays null and the next call tries again.
    if (pixbuf && gdk_pixbuf_save_to_buffer(pixbuf.get(), &png, &size, "png", nullptr, nullptr)) {
      gchar_ptr held(png);
      menu_png_ = sink_variant(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, png, size, 1));
    }
  }
  return menu_png_.get();
}

GVariant* PixelBuffer::tray_pixmaps() const {
  std::lock_guard lock(mutex_);
  if (!tray_pixmaps_) {
    GdkPixbuf* reduced = reduced_locked();
    // Unlike the other forms, a failed reduction caches an empty a(iiay), so hosts still get a
    // well-typed value and the attempt is not repeated.
    if (!reduced) {
      tray_pixmaps_ = sink_variant(empty_pixmaps());
      return tray_pixmaps_.get();
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    // Sizes come from the original sides but are scaled from the reduced copy. The size equal to
    // the reduced copy reuses it by reference. A size whose scaling fails is left out.
    for (Size size : tray_pixmap_sizes(width_, height_))
      if (auto pixbuf = scaled(reduced, size)) g_variant_builder_add_value(&builder, argb_pixmap(pixbuf.get()));
    tray_pixmaps_ = sink_variant(g_variant_builder_end(&builder));
  }
  return tray_pixmaps_.get();
}

}  // namespace shell::detail
