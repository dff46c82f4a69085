// The image group from a real page of the test client: PNG, JPEG and ICO files made here with
// gdk-pixbuf, decoded by the shell and read back by the page; what is refused (bad pixels, bad,
// cut or hostile files, paths outside the application's directories from web pages, even through
// a link swapped while the page reads it); the page's budget of pixels, whoever holds them; rids
// the page cannot use, before and after a reload.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "base/gobj.hpp"
#include "client_fixture.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "example.tolvin.test";

// 3x2 pixels, each with its own colour and alpha.
const std::vector<uint8_t> kPngPixels = {255, 0,  0,  255, 0,  255, 0,  128, 0,  0,   255, 0,
                                         10,  20, 30, 40,  50, 60,  70, 80,  90, 100, 110, 255};

void save(const std::vector<uint8_t>& rgba, int width, int height, const fs::path& path, const char* type) {
  shell::bytes_ptr bytes(g_bytes_new(rgba.data(), rgba.size()));
  shell::gobj_ptr<GdkPixbuf> pixbuf(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4));
  shell::gerror_ptr error;
  bool saved = std::string(type) == "jpeg"
                   ? gdk_pixbuf_save(pixbuf.get(), path.c_str(), type, error.out(), "quality", "100", nullptr)
                   : gdk_pixbuf_save(pixbuf.get(), path.c_str(), type, error.out(), nullptr);
  ASSERT_TRUE(saved) << path << ": " << (error ? error->message : "");
}

uint32_t crc32(const std::string& data) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A PNG whose header claims 30000x30000 pixels: 3.6 GB of RGBA if a decoder believed it.
void write_huge_png(const fs::path& path) {
  auto chunk = [](const std::string& type, const std::string& data) {
    return be32(uint32_t(data.size())) + type + data + be32(crc32(type + data));
  };
  std::string ihdr = be32(30000) + be32(30000) + std::string("\x08\x06\x00\x00\x00", 5);
  // The decoder reads the header when the first data chunk comes: a zlib stream of one zero byte.
  std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
  std::ofstream(path, std::ios::binary) << png;
}

class ImagesTest : public e2e::ClientTest {
 protected:
  std::string pages_dir() const override { return (root / "served").string(); }
  void SetUp() override {
    for (const char* dir : {"served", "home", "config", "data", "cache", "outside"}) fs::create_directories(root / dir);
    fs::copy(RESOURCES_PAGES_DIR "/images.html", root / "served" / "images.html");
    app_data = root / "data" / kId;
    fs::create_directories(app_data / "sub");
    fs::create_directories(root / "cache" / kId);

    std::vector<uint8_t> red(8 * 8 * 4);
    for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
    std::vector<uint8_t> ico(16 * 16 * 4);
    for (size_t i = 0; i < ico.size(); i += 4) ico[i + 2] = 200, ico[i + 3] = (i / 4) % 2 ? 255 : 0;
    ico_pixels = ico;
    std::vector<uint8_t> noise(64 * 64 * 4);
    std::mt19937 random(7);
    for (auto& byte : noise) byte = static_cast<uint8_t>(random());
    save(noise, 64, 64, root / "served" / "noise.png", "png");
    save(noise, 64, 64, root / "served" / "noise.jpg", "jpeg");
    save(noise, 64, 64, root / "served" / "noise.ico", "ico");
    save(kPngPixels, 3, 2, root / "served" / "fixture.png", "png");
    save(red, 8, 8, root / "served" / "fixture.jpg", "jpeg");
    save(ico, 16, 16, root / "served" / "fixture.ico", "ico");
    write_huge_png(root / "served" / "huge.png");

    save(kPngPixels, 3, 2, app_data / "sub" / "pic.png", "png");
    save(kPngPixels, 3, 2, root / "cache" / kId / "cached.png", "png");
    save(kPngPixels, 3, 2, root / "outside" / "pic.png", "png");
    fs::create_symlink(root / "outside" / "pic.png", app_data / "link.png");
    std::ofstream(app_data / "text.png") << "not an image at all";
    ASSERT_EQ(mkfifo((app_data / "fifo.png").c_str(), 0600), 0);

    nlohmann::json paths = {
        {"inside", (app_data / "sub" / "pic.png").string()},
        {"insideDotDot", (app_data / "sub" / ".." / "sub" / "pic.png").string()},
        {"cache", (root / "cache" / kId / "cached.png").string()},
        {"outside", (root / "outside" / "pic.png").string()},
        {"dotDotOut", (app_data / ".." / ".." / "outside" / "pic.png").string()},
        {"symlinkOut", (app_data / "link.png").string()},
        {"missing", (app_data / "none.png").string()},
        {"directory", app_data.string()},
        {"notAnImage", (app_data / "text.png").string()},
        {"fifo", (app_data / "fifo.png").string()},
        {"relative", "sub/pic.png"},
        // The text after the NUL would be cut off by the C library: it names the inside file.
        {"nul", (app_data / "sub" / "pic.png").string() + std::string(1, '\0') + "/../../outside.png"},
    };
    std::ofstream(root / "served" / "paths.json") << paths.dump();
    e2e::ClientTest::SetUp();
  }
  void TearDown() override {
    if (HasFailure() && server)
      for (const auto& r : server->records()) std::fprintf(stderr, "%s\n", r.dump().substr(0, 300).c_str());
    e2e::ClientTest::TearDown();
  }
  void start(const std::string& url) {
    start_client({"--server=" + url}, {{"HOME", (root / "home").string()},
                                       {"XDG_CONFIG_HOME", (root / "config").string()},
                                       {"XDG_DATA_HOME", (root / "data").string()},
                                       {"XDG_CACHE_HOME", (root / "cache").string()}});
  }
  std::vector<uint8_t> ico_pixels;
  testsupport::TempDir scratch{"images-test"};
  fs::path root = scratch.path(), app_data;
};

void expect_refused(const nlohmann::json& got, const std::vector<std::string>& words, const std::string& what) {
  ASSERT_FALSE(got.value("ok", true)) << what << " was answered: " << got.dump().substr(0, 200);
  std::string error = got.value("error", "");
  for (const auto& w : words) EXPECT_NE(error.find(w), std::string::npos) << what << ": " << error << " lacks " << w;
}

void expect_image(const nlohmann::json& got, int width, int height, const std::vector<uint8_t>& rgba,
                  const std::string& what) {
  ASSERT_TRUE(got.value("ok", false)) << what << ": " << got.dump().substr(0, 300);
  EXPECT_EQ(got["value"]["size"], (nlohmann::json{{"width", width}, {"height", height}})) << what;
  EXPECT_EQ(got["value"]["isBytes"], true) << what;
  EXPECT_EQ(got["value"]["rgba"].get<std::vector<uint8_t>>(), rgba) << what;
}

TEST_F(ImagesTest, PagesDecodeRealFilesAndReadTheirPixelsBack) {
  start(local("/images.html"));
  auto images = wait_report("images");
  ASSERT_FALSE(images.is_null()) << "the page never reported";
  const auto& made = images["made"];
  expect_image(made["new"], 2, 1, {1, 2, 3, 4, 250, 251, 252, 253}, "new");
  expect_image(made["png"], 3, 2, kPngPixels, "png");
  expect_image(made["ico"], 16, 16, ico_pixels, "ico");
  // JPEG is lossy and has no alpha: red within a few steps, opaque.
  ASSERT_TRUE(made["jpeg"].value("ok", false)) << made["jpeg"].dump();
  EXPECT_EQ(made["jpeg"]["value"]["size"], (nlohmann::json{{"width", 8}, {"height", 8}}));
  auto jpeg = made["jpeg"]["value"]["rgba"].get<std::vector<int>>();
  ASSERT_EQ(jpeg.size(), 8u * 8 * 4);
  for (size_t i = 0; i < jpeg.size(); i += 4) {
    EXPECT_GE(jpeg[i], 245);
    EXPECT_LE(jpeg[i + 1], 10);
    EXPECT_LE(jpeg[i + 2], 10);
    EXPECT_EQ(jpeg[i + 3], 255);
  }

  const auto& refused = images["refused"];
  const std::vector<std::pair<std::string, std::vector<std::string>>> refusals = {
      {"shortRgba", {"4 bytes", "not 3"}},
      {"zeroWidth", {"0x1", "out of bounds"}},
      {"hugeNew", {"20000x20000", "out of bounds"}},
      {"notBytes", {"`bytes`", "list of bytes"}},
      {"byteOutOfRange", {"`bytes`", "0 to 255"}},
      {"garbage", {"not a PNG, JPEG or ICO"}},
      {"gif", {"not a PNG, JPEG or ICO"}},
      {"truncatedPng", {"png", "cannot be decoded"}},
      {"hugePng", {"30000x30000", "out of bounds"}},
      {"noPath", {"`path`", "missing"}},
      {"halfPng", {"png", "ends early"}},
      {"pngWithoutEnd", {"png", "ends early", "IEND"}},
      {"halfJpeg", {"jpeg", "ends early"}},
      {"jpegWithoutEnd", {"jpeg", "ends early", "end-of-image"}},
      {"halfIco", {"ico", "ends early"}},
  };
  for (const auto& [name, words] : refusals) expect_refused(refused[name], words, name);
}

// The page at the front-end location is a web page (http): it reads only inside the application's
// own directories, whatever links or ".." the path holds; the chat site's origin likewise.
TEST_F(ImagesTest, WebPagesReadImagesOnlyInsideTheApplicationsDirectories) {
  struct Expect {
    std::string name;
    bool ok;
    std::vector<std::string> words;
  };
  const std::vector<Expect> table = {
      {"inside", true, {}},
      {"insideDotDot", true, {}},
      {"cache", true, {}},
      {"outside", false, {"application's own directories", "outside/pic.png"}},
      {"dotDotOut", false, {"application's own directories"}},
      {"symlinkOut", false, {"application's own directories", "link.png"}},
      {"missing", false, {"cannot open", "none.png", "No such file"}},
      {"directory", false, {"not a regular file"}},
      {"notAnImage", false, {"text.png", "not a PNG, JPEG or ICO"}},
      {"fifo", false, {"not a regular file"}},
      // Relative to the client's working directory, which is not one of them.
      {"relative", false, {"cannot open"}},
      {"nul", false, {"NUL"}},
  };
  // Refused paths are refused before they are opened: nothing opens the folder outside.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (root / "outside").c_str(), IN_OPEN), 0);
  start(local("/images.html"));
  auto images = wait_report("images");
  ASSERT_FALSE(images.is_null()) << "the page never reported";
  client.reset();
  start(remote("/images.html?part=remote"));
  auto remote_paths = wait_report("remote");
  ASSERT_FALSE(remote_paths.is_null()) << "the chat-site page never reported";
  alignas(inotify_event) char events[4096];
  ssize_t opened = read(watch, events, sizeof events);
  EXPECT_LT(opened, 0) << "a file outside the application's directories was opened for a web page";
  close(watch);
  for (const auto& [origin, results] : {std::pair{"local", images["paths"]}, std::pair{"remote", remote_paths}}) {
    for (const auto& e : table) {
      std::string what = std::string(origin) + " " + e.name;
      if (e.ok) expect_image(results[e.name], 3, 2, kPngPixels, what);
      else expect_refused(results[e.name], e.words, what);
    }
  }
}

// While the page reads a link inside the application's data again and again, the test swaps the
// link between a file inside and one outside. No read ever opens the outside file: opening is an
// effect of its own (a FIFO's writer wakes, a device acts), whatever the read then refuses.
TEST_F(ImagesTest, ALinkSwappedWhileThePageReadsItNeverOpensAFileOutside) {
  const fs::path link = app_data / "race.png", spare = app_data / "race.spare";
  fs::create_symlink(app_data / "sub" / "pic.png", link);
  fs::create_symlink(root / "outside" / "pic.png", spare);
  std::ofstream(root / "served" / "race.json") << nlohmann::json{{"path", link.string()}}.dump();
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (root / "outside").c_str(), IN_OPEN), 0);
  std::atomic<bool> stop = false;
  // Each exchange turns the link to the other side at once, as fast as the kernel allows.
  std::thread swapper([&] {
    while (!stop) renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  // Read as they come: inotify folds an event into an identical one still unread.
  int opened = 0;
  std::thread counter([&] {
    alignas(inotify_event) char events[4096];
    for (bool last = false; !last;) {
      last = stop;
      pollfd ready{watch, POLLIN, 0};
      poll(&ready, 1, 50);
      for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + n;
             at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
          if (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) ++opened;
    }
  });
  start(local("/images.html?part=race"));
  auto counts = wait_report("race", std::chrono::seconds(180));
  stop = true;
  swapper.join();
  counter.join();
  close(watch);
  ASSERT_FALSE(counts.is_null()) << "the page never reported";
  EXPECT_EQ(opened, 0) << "the file outside was opened for a web page " << opened << " times in 400 reads";
  // Both sides of the swap were read: the race was real.
  EXPECT_GT(counts["ok"].get<int>(), 0) << counts.dump();
  EXPECT_GT(counts["outside"].get<int>(), 0) << counts.dump();
  EXPECT_EQ(counts["other"], nlohmann::json::array()) << counts.dump();
}

// A 4096x4096 image (a 65 KB file) holds 64 MiB of pixels. The page's budget, 512 MiB, takes seven
// with what the tray and the menus make of them; the pixels count for as long as anything holds
// them, so closing the image under an icon item or a tray icon frees nothing, and an image on
// many items and icons counts once.
TEST_F(ImagesTest, ThePixelsAPageKeepsStayWithinItsBudgetWhoeverHoldsThem) {
  std::vector<uint8_t> teal(4096 * 4096 * 4);
  for (size_t i = 0; i < teal.size(); i += 4) teal[i + 1] = 128, teal[i + 2] = 128, teal[i + 3] = 255;
  save(teal, 4096, 4096, root / "served" / "big.png", "png");
  teal = {};
  start(local("/images.html?part=budget"));
  auto budget = wait_report("budget", std::chrono::seconds(180));
  ASSERT_FALSE(budget.is_null()) << "the page never reported";
  for (const char* holder : {"images", "iconItems", "trayIcons"}) {
    SCOPED_TRACE(holder);
    EXPECT_EQ(budget[holder]["made"], 7) << budget[holder].dump();
    expect_refused({{"ok", false}, {"error", budget[holder]["error"]}},
                   {"plugin:image|from_bytes", "536870912 bytes (512 MiB)", "Close some images"}, holder);
  }
  EXPECT_TRUE(budget["afterClosing"].value("ok", false)) << budget["afterClosing"].dump().substr(0, 300);
  EXPECT_EQ(budget["besideShared"]["made"], 6) << budget["besideShared"].dump();
}

TEST_F(ImagesTest, RidsThePageCannotUseAreRefusedAndAReloadDropsItsImages) {
  start(local("/images.html"));
  auto images = wait_report("images");
  ASSERT_FALSE(images.is_null()) << "the page never reported";
  expect_image({{"ok", true}, {"value", images["kept"]}}, 1, 1, {9, 9, 9, 9}, "kept");
  const auto& misuse = images["misuse"];
  const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"unknown", {"rid 987654321", "no resource", "image"}},
      {"closed", {"no resource", "image"}},
      {"closeAgain", {"no resource"}},
      {"notARid", {"`rid`", "resource id"}},
      {"zero", {"`rid`", "resource id"}},
      {"fraction", {"`rid`", "resource id"}},
      {"missing", {"`rid`", "missing"}},
  };
  for (const auto& [name, words] : table) expect_refused(misuse[name], words, name);

  auto reloaded = wait_report("reloaded");
  ASSERT_FALSE(reloaded.is_null()) << "the reloaded page never reported";
  expect_refused(reloaded["size"], {"no resource", "image"}, "size after reload");
  expect_refused(reloaded["close"], {"no resource"}, "close after reload");
}

}  // namespace
