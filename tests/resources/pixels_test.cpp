// Shared pixel buffers without a display: what a page's ledger is charged and when it is given
// back, the small sizes hosts get of an image, and the image files the decoder takes whole only.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/gobj.hpp"
#include "base/pixels.hpp"
#include "commands/image_commands.hpp"
#include "support/files.hpp"

namespace {

using shell::detail::PixelBuffer;
using shell::detail::PixelLedger;

std::vector<uint8_t> pixels(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgba(size_t(width) * height * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 31 + 7);
  return rgba;
}

TEST(PixelBuffer, ChargesItsLedgerWhileAnythingHoldsItAndRefusesPastTheBudget) {
  const size_t each = PixelBuffer::charge(64, 64);
  ASSERT_GT(each, 64u * 64 * 4) << "the derived forms are charged with the pixels";
  auto ledger = std::make_shared<PixelLedger>(2 * each + each / 2);
  auto first = PixelBuffer::make(pixels(64, 64), 64, 64, ledger);
  auto second = PixelBuffer::make(pixels(64, 64), 64, 64, ledger);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(ledger->held(), 2 * each);

  auto third = PixelBuffer::make(pixels(64, 64), 64, 64, ledger);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().kind, shell::ErrorKind::refused);
  const std::string& why = third.error().message;
  for (const std::string& word :
       std::vector<std::string>{std::to_string(2 * each) + " bytes", std::to_string(ledger->budget()), "64x64"})
    EXPECT_NE(why.find(word), std::string::npos) << why << " lacks " << word;
  EXPECT_EQ(ledger->held(), 2 * each) << "a refused buffer takes nothing";

  // An icon that still shows the first keeps it charged after the image lets go.
  auto icon = *first;
  first->reset();
  EXPECT_EQ(ledger->held(), 2 * each);
  icon.reset();
  EXPECT_EQ(ledger->held(), each);
  EXPECT_TRUE(PixelBuffer::make(pixels(64, 64), 64, 64, ledger));
  EXPECT_FALSE(PixelBuffer::make(pixels(64, 63), 64, 64, ledger)) << "pixels that do not make the size";
}

// What a tray host reads: small pixmaps of the image, aspect kept, never larger than the image; the
// XEmbed icon and the menus get small forms too, whatever the image's size.
TEST(PixelBuffer, ViewsGetAFewSmallFormsNeverLargerThanTheImage) {
  using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    uint32_t width, height;
    Sizes pixmaps;
  };
  const std::vector<Case> cases = {
      {3, 2, {{3, 2}}},
      {32, 32, {{32, 32}}},
      {128, 100, {{128, 100}}},
      {129, 129, {{32, 32}, {64, 64}, {128, 128}}},
      {4096, 4096, {{32, 32}, {64, 64}, {128, 128}}},
      {16384, 1024, {{32, 2}, {64, 4}, {128, 8}}},
      {1, 16384, {{1, 32}, {1, 64}, {1, 128}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto buffer = PixelBuffer::make(pixels(c.width, c.height), c.width, c.height);
    ASSERT_TRUE(buffer);
    GVariant* pixmaps = (*buffer)->tray_pixmaps();
    ASSERT_TRUE(pixmaps);
    Sizes seen;
    for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
      gint32 width = 0, height = 0;
      GVariant* argb = nullptr;
      g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &argb);
      shell::variant_ptr owned(argb);
      EXPECT_EQ(g_variant_n_children(argb), size_t(width) * height * 4);
      seen.emplace_back(width, height);
    }
    EXPECT_EQ(seen, c.pixmaps);

    GdkPixbuf* tray = (*buffer)->tray_pixbuf();
    EXPECT_EQ(std::pair(uint32_t(gdk_pixbuf_get_width(tray)), uint32_t(gdk_pixbuf_get_height(tray))), c.pixmaps.back());
    GdkPixbuf* menu = (*buffer)->menu_pixbuf();
    EXPECT_EQ(gdk_pixbuf_get_width(menu), 16);
    EXPECT_EQ(gdk_pixbuf_get_height(menu), 16);
    GVariant* png = (*buffer)->menu_png();
    ASSERT_TRUE(png);
    shell::gobj_ptr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader.get(), static_cast<const guchar*>(g_variant_get_data(png)),
                                        g_variant_get_size(png), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader.get(), nullptr));
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    EXPECT_LE(uint32_t(std::max(gdk_pixbuf_get_width(decoded), gdk_pixbuf_get_height(decoded))),
              std::min<uint32_t>(32, std::max(c.width, c.height)));
  }
}

// A small image goes to the host as it is, in ARGB order.
TEST(PixelBuffer, ASmallImageIsItsOwnPixmap) {
  auto buffer = PixelBuffer::make({1, 2, 3, 4, 250, 251, 252, 253}, 2, 1);
  ASSERT_TRUE(buffer);
  GVariant* argb = nullptr;
  gint32 width = 0, height = 0;
  g_variant_get_child((*buffer)->tray_pixmaps(), 0, "(ii@ay)", &width, &height, &argb);
  shell::variant_ptr owned(argb);
  gsize size = 0;
  auto* bytes = static_cast<const uint8_t*>(g_variant_get_fixed_array(argb, &size, 1));
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), (std::vector<uint8_t>{4, 1, 2, 3, 253, 250, 251, 252}));
}

// The client's own icon files, as drawing programs write them (the ICO holds PNG entries): whole,
// they decode; cut anywhere after their header, they are refused as ending early.
TEST(ImageFiles, RealFilesDecodeWholeAndAreRefusedCutShort) {
  for (const std::string name : {"128x128.png", "icon.ico"}) {
    SCOPED_TRACE(name);
    auto whole = testsupport::bytes_of(std::string(ICONS_DIR) + "/" + name);
    ASSERT_GT(whole.size(), 1000u);
    EXPECT_TRUE(shell::detail::decode_image(whole));
    for (size_t length : {whole.size() - 1, whole.size() - 12, whole.size() / 2, size_t(100)}) {
      auto cut = shell::detail::decode_image(std::span(whole).first(length));
      ASSERT_FALSE(cut) << length << " bytes of " << whole.size() << " decoded";
      EXPECT_NE(cut.error().message.find("ends early"), std::string::npos) << cut.error().message;
    }
  }
}

}  // namespace
