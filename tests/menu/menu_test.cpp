// Menus and tray icons made by real pages: what a StatusNotifier host reads of them over the
// session bus, clicks from the host and from xdotool reaching the page, everything going with the
// page, and large images as icons: kept once, and shown to the host at small sizes.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>

#include "base/gobj.hpp"
#include "client_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
constexpr auto kLong = std::chrono::seconds(30);

class MenuTest : public e2e::ClientTest {
 protected:
  MenuTest() {
    fs::copy(MENU_PAGES_DIR, served_, fs::copy_options::recursive);
    // The pacing helper the window-command pages use, with its generous deadline.
    fs::copy_file(STEPS_JS, fs::path(served_) / "steps.js");
  }
  std::string pages_dir() const override { return served_; }

  void SetUp() override {
    ClientTest::SetUp();
    watcher_ = std::make_unique<testsupport::Process>(std::vector<std::string>{"/usr/bin/python3", MENU_WATCHER, log_});
    ASSERT_TRUE(testsupport::wait_until([&] { return !find_event("ready").is_null(); }, kLong));
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "--- watcher ---\n%s\n", testsupport::read_file(log_).c_str());
    watcher_.reset();
    ClientTest::TearDown();
  }

  // Lets the page go on to step `n`.
  void go(int n) { std::ofstream(fs::path(served_) / ("go-" + std::to_string(n))) << "go\n"; }

  std::vector<json> events() const { return testsupport::json_lines(log_); }
  json find_event(const std::string& kind, const std::string& service = "", const std::string& name = "") const {
    for (auto& e : events())
      if (e["event"] == kind && (service.empty() || e["service"] == service) && (name.empty() || e["name"] == name))
        return e;
    return nullptr;
  }
  std::vector<std::string> registered() const {
    std::vector<std::string> out;
    for (auto& e : events())
      if (e["event"] == "registered") out.push_back(e["service"]);
    return out;
  }

  std::string host(const std::string& method, const std::string& args) {
    return e2e::run(
        "gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /Host --method org.test.Host." +
        method + " " + args + " 2>&1");
  }
  // What the host reads of the item: {"props", "revision", "layout"}.
  json dump(const std::string& service) {
    std::string path = served_ + "/dump.json";
    fs::remove(path);
    std::string reply = host("Dump", service + " " + path);
    json value = json::parse(testsupport::read_file(path), nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << reply;
    return value;
  }
  // The registered item whose Id is `id`.
  std::string service_with_id(const std::string& id) {
    std::string found;
    testsupport::wait_until(
        [&] {
          for (auto& service : registered())
            if (json d = dump(service); !d.is_discarded() && d["props"].value("Id", "") == id) found = service;
          return !found.empty();
        },
        kLong);
    return found;
  }
  json wait_report_where(const std::string& name, const json& value) {
    auto found = server->wait_for_report(
        [&](const json& r) { return r.value("name", "") == name && r["value"] == value; }, kLong);
    return found.is_null() ? found : found["value"];
  }
  // xdotool clicks at (x, y) until the page reports `name` with `value`: the menu may not be
  // mapped yet when the first click comes.
  bool click_until(int x, int y, const std::string& name, const json& value) {
    auto end = std::chrono::steady_clock::now() + kLong;
    while (std::chrono::steady_clock::now() < end) {
      e2e::run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
      auto found = server->wait_for_report(
          [&](const json& r) { return r.value("name", "") == name && r["value"] == value; }, std::chrono::seconds(2));
      if (!found.is_null()) return true;
    }
    return false;
  }

  testsupport::TempDir pages_{"menu-pages"};
  std::string served_ = pages_.path(), log_ = served_ + "/watcher.log";
  std::unique_ptr<testsupport::Process> watcher_;
};

// A PNG of one colour: a few dozen kilobytes of file for any size.
void save_solid(const fs::path& path, int width, int height, uint32_t rgba) {
  shell::gobj_ptr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
  ASSERT_TRUE(pixbuf.get());
  gdk_pixbuf_fill(pixbuf.get(), rgba);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", nullptr, nullptr));
}

// What a host reads of an item's IconPixmap: [width, height] of each pixmap, checking that each
// carries its width * height ARGB pixels, all of the colour `argb` (within a step of rounding).
std::vector<std::pair<int, int>> pixmap_sizes(const json& pixmaps, std::array<int, 4> argb) {
  std::vector<std::pair<int, int>> sizes;
  for (const auto& pixmap : pixmaps) {
    int width = pixmap[0], height = pixmap[1];
    sizes.emplace_back(width, height);
    const auto& bytes = pixmap[2];
    EXPECT_EQ(bytes.size(), size_t(width) * height * 4) << width << "x" << height;
    for (size_t i = 0; i < bytes.size(); ++i)
      if (std::abs(bytes[i].get<int>() - argb[i % 4]) > 1) {
        ADD_FAILURE() << width << "x" << height << ": byte " << i << " is " << bytes[i] << ", not " << argb[i % 4];
        break;
      }
  }
  return sizes;
}

const json* child_labelled(const json& node, const std::string& label) {
  for (auto& child : node[2])
    if (child[1].value("label", "") == label) return &child;
  return nullptr;
}

// The resident memory of process `pid` in MiB; 0 once it is gone.
long resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return 0;
}

bool has_words(const json& text, const std::vector<std::string>& words) {
  if (!text.is_string()) return false;
  for (const auto& word : words)
    if (text.get<std::string>().find(word) == std::string::npos) return false;
  return true;
}

TEST_F(MenuTest, APageTrayIconShowsItsImageMenuAndChangesAndAnswersClicks) {
  start_client({"--server=" + local("/tray.html")});
  ASSERT_FALSE(wait_report("tray").is_null()) << wait_report("error", std::chrono::seconds(1));
  std::string page = service_with_id("badge");
  ASSERT_FALSE(page.empty()) << "the page's icon never registered";
  std::string own = service_with_id("tray-icon-1");
  ASSERT_FALSE(own.empty()) << "the client's own icon is not beside it";
  EXPECT_NE(page, own);

  json item = dump(page);
  json props = item["props"];
  // icon.png: 3x2 RGBA, shown as ARGB.
  EXPECT_EQ(props["IconPixmap"], json::parse(R"([[3, 2, [255,255,0,0, 128,0,255,0, 64,0,0,255,
                                                   200,10,20,30, 255,250,240,230, 4,1,2,3]]])"));
  EXPECT_EQ(props["ToolTip"][2], "Unread: 3");
  EXPECT_EQ(props["Title"], "Badge");

  json root = item["layout"];
  ASSERT_EQ(root[2].size(), 4u) << root.dump();
  EXPECT_EQ(root[2][0][1]["label"], "Open");
  const json* more = child_labelled(root, "More");
  ASSERT_TRUE(more) << root.dump();
  EXPECT_EQ((*more)[1]["children-display"], "submenu");
  ASSERT_EQ((*more)[2].size(), 2u);
  EXPECT_EQ((*more)[2][0][1]["label"], "Mute");
  EXPECT_EQ((*more)[2][0][1]["toggle-type"], "checkmark");
  EXPECT_EQ((*more)[2][0][1]["toggle-state"], 1);
  EXPECT_EQ((*more)[2][1][1]["label"], "Deep");
  EXPECT_EQ(root[2][2][1]["type"], "separator");
  EXPECT_EQ(root[2][3][1]["label"], "Page Quit");

  // A click in the host reaches the item's action and the page's menu event, with the id.
  std::string clicked = host("Click", page + " Deep");
  EXPECT_EQ(clicked.find("Error"), std::string::npos) << clicked;
  EXPECT_FALSE(wait_report_where("action", "deep").is_null());
  EXPECT_FALSE(wait_report_where("app-menu-event", "deep").is_null());
  // The page's "quit" is the page's: the client's own quit handler never sees it.
  host("Click", page + " 'Page Quit'");
  EXPECT_FALSE(wait_report_where("action", "quit").is_null());
  EXPECT_FALSE(wait_report_where("app-menu-event", "quit").is_null());
  EXPECT_TRUE(client->running()) << "a page's item with the id quit ended the client";

  host("Activate", page);
  json click = wait_report("tray-event");
  ASSERT_FALSE(click.is_null());
  EXPECT_EQ(click["type"], "Click");
  EXPECT_EQ(click["id"], "badge");
  EXPECT_EQ(click["button"], "Left");
  EXPECT_EQ(click["buttonState"], "Up");
  EXPECT_EQ(click["position"], (json{{"x", 7}, {"y", 9}}));

  // Changes show in the host at once.
  go(2);
  EXPECT_EQ(wait_report("changed"), (json{{"text", "Open now"}, {"checked", false}}));
  EXPECT_TRUE(
      testsupport::wait_until([&] { return !find_event("signal", page, "ItemsPropertiesUpdated").is_null(); }, kLong));
  json changed = dump(page)["layout"];
  EXPECT_EQ(changed[2][0][1]["label"], "Open now");
  EXPECT_EQ((*child_labelled(changed, "More"))[2][0][1]["toggle-state"], 0);

  // Closing an icon's rid takes it off the bus.
  go(3);
  ASSERT_FALSE(wait_report("other").is_null());
  std::string other = service_with_id("other");
  ASSERT_FALSE(other.empty());
  go(4);
  EXPECT_EQ(wait_report("removed"), (json{{"own", nullptr}, {"badge", nullptr}}));
  EXPECT_TRUE(testsupport::wait_until([&] { return !find_event("gone", other).is_null(); }, kLong));
  EXPECT_TRUE(testsupport::wait_until([&] { return !find_event("gone", page).is_null(); }, kLong))
      << "removeById left the icon on the bus";
  EXPECT_TRUE(find_event("gone", own).is_null()) << "the page removed the client's own icon";
}

TEST_F(MenuTest, WindowMenuBarAndPopupTakeClicksAndGoWithThePage) {
  start_client({"--server=" + local("/window.html")});
  json bar = wait_report("bar");
  ASSERT_FALSE(bar.is_null()) << wait_report("error", std::chrono::seconds(1));
  // The bar takes room above the page (the window keeps its size, the page shrinks to make room).
  EXPECT_LT(bar["after"].get<int>(), bar["before"].get<int>()) << bar.dump();
  int x = bar["inner"]["x"], y = bar["inner"]["y"];
  EXPECT_TRUE(click_until(x + 20, y + 8, "action", "hello")) << "the menu bar's item never reached the page";
  // The bar's accelerators work in its window.
  std::string id = window_id();
  bool keyed = false;
  for (int i = 0; i < 15 && !keyed; ++i) {
    e2e::run("xdotool windowactivate --sync " + id + " key ctrl+shift+k");
    keyed =
        !server
             ->wait_for_report([](const json& r) { return r.value("name", "") == "action" && r["value"] == "keyed"; },
                               std::chrono::seconds(2))
             .is_null();
  }
  EXPECT_TRUE(keyed) << "the menu bar's accelerator never reached the page";

  go(2);
  json popup = wait_report("popup");
  ASSERT_FALSE(popup.is_null());
  EXPECT_TRUE(click_until(popup["x"].get<int>() + 40 + 25, popup["y"].get<int>() + 40 + 10, "action", "pop"))
      << "the popup's item never reached the page";

  go(3);
  ASSERT_FALSE(wait_report("tray").is_null());
  std::string keep = service_with_id("keep");
  ASSERT_FALSE(keep.empty());

  // A reload drops the page's menu bar and tray icon.
  go(4);
  json reloaded = wait_report("reloaded");
  ASSERT_FALSE(reloaded.is_null());
  EXPECT_EQ(reloaded["height"], bar["before"]) << "the menu bar outlived the page";
  EXPECT_TRUE(testsupport::wait_until([&] { return !find_event("gone", keep).is_null(); }, kLong))
      << "the tray icon outlived the page";
}

TEST_F(MenuTest, MisuseIsAClearErrorAndQueriesAnswer) {
  start_client({"--server=" + local("/misuse.html")});
  json results = wait_report("misuse");
  ASSERT_FALSE(results.is_null());
  ASSERT_FALSE(results.contains("error")) << results.dump();

  const std::vector<std::pair<std::string, std::vector<std::string>>> refusals = {
      {"append to an item", {"MenuItem", "not a menu or a submenu"}},
      {"unknown kind", {"`kind`", "Bogus"}},
      {"unknown predefined", {"`item`", "predefined"}},
      {"bad accelerator", {"`accelerator`"}},
      {"text not a string", {"`text`", "set_text"}},
      {"submenu inside itself", {"inside itself"}},
      {"menu inside a menu", {"submenu"}},
      {"append past the entries", {"`items`", "plugin:menu|append", "2000 entries"}},
      {"popup at nowhere", {"`at`"}},
      {"popup at half a point", {"`at`", "popup"}},
      {"options not an object", {"`options`", "plugin:tray|new"}},
      {"window menu of a submenu", {"Submenu", "not a menu"}},
      {"tray menu of an item", {"not a menu or a submenu"}},
      {"tray command on a menu", {"tray icon"}},
      {"relative temp dir", {"rid"}},
      {"temp dir relative", {"`path`", "absolute"}},
      {"duplicate tray id", {"dir"}},
  };
  for (const auto& [name, words] : refusals) {
    SCOPED_TRACE(name);
    const json& got = results[name];
    ASSERT_TRUE(got.is_object()) << results.dump();
    ASSERT_FALSE(got["ok"].get<bool>()) << got.dump();
    for (const auto& word : words)
      EXPECT_NE(got["error"].get<std::string>().find(word), std::string::npos) << got.dump();
  }
  for (std::string name : {"nsapp windows menu", "nsapp help menu", "temp dir absolute"}) {
    EXPECT_EQ(results[name], (json{{"ok", true}, {"value", nullptr}})) << name;
  }
  EXPECT_EQ(results["get through submenus"]["value"], (json{{"id", "check"}, {"same", true}}));
  EXPECT_EQ(results["items"]["value"], (json{"item", "sub"}));
  EXPECT_EQ(results["default menu"]["value"], (json{"File", "Edit", "View", "Window", "Help"}));
  EXPECT_TRUE(client->running());
}

TEST_F(MenuTest, AMenuDeeperThanItsLimitIsRefusedAndWhatWasBuiltShowsEverywhereAndGoes) {
  start_client({"--server=" + local("/deep.html")});
  json shown = wait_report("shown");
  ASSERT_FALSE(shown.is_null()) << wait_report("error", std::chrono::seconds(1));
  // A menu opens at most 20 levels, itself and 19 submenus; the append that would make the 21st
  // is refused, naming the limit and the call.
  EXPECT_EQ(shown["nested"], 19) << shown.dump();
  EXPECT_TRUE(has_words(shown["refusal"], {"plugin:menu|append", "20 levels"})) << shown.dump();
  for (std::string key : {"bottom", "popup", "bar"}) EXPECT_EQ(shown[key].value("ok", false), true) << key;
  EXPECT_EQ(shown["tray"], true);

  // The StatusNotifier host reads the whole tree, every level down to the bottom item.
  std::string service = service_with_id("deep");
  ASSERT_FALSE(service.empty()) << "the deep menu's tray icon never registered";
  json node = dump(service)["layout"];
  int levels = 0;
  while (node[2].size() == 1 && node[2][0][1].value("children-display", "") == "submenu") {
    json next = node[2][0];
    node = next;
    ++levels;
  }
  EXPECT_EQ(levels, 19);
  EXPECT_EQ(node[2][0][1].value("label", ""), "Bottom") << node.dump();

  // The popup and the menu bar go with the page's hold on the menu.
  go(2);
  EXPECT_EQ(wait_report("closed", kLong), true) << "closing the deep menu never answered";
  EXPECT_TRUE(client->running()) << "the client died taking the deep menu down";
}

TEST_F(MenuTest, AMenuThatRepeatsItselfIsRefusedBeforeItIsShown) {
  start_client({"--server=" + local("/repeat.html")});
  // Unbounded, showing it takes gigabytes within seconds: the client's memory is watched while
  // the page works, and the test gives up on it at a gigabyte.
  constexpr long kMemoryMib = 1024;
  long peak = 0;
  json result;
  testsupport::wait_until(
      [&] {
        peak = std::max(peak, resident_mib(client->pid()));
        if (peak > kMemoryMib) return true;
        result = server->wait_for_report([](const json& r) { return r.value("name", "") == "repeat"; },
                                         std::chrono::milliseconds(200));
        return !result.is_null();
      },
      std::chrono::seconds(60));
  ASSERT_LE(peak, kMemoryMib) << "the client took " << peak << " MiB";
  ASSERT_FALSE(result.is_null()) << wait_report("error", std::chrono::seconds(1));
  json repeat = result["value"];

  // The chain stops at the submenu whose shown tree would pass 2000 entries, counting each
  // shared submenu at every place it shows; what was accepted shows.
  EXPECT_LT(repeat["levels"].get<int>(), 23) << repeat.dump();
  EXPECT_TRUE(has_words(repeat["refusal"], {"plugin:menu|new", "2000 entries"})) << repeat.dump();
  EXPECT_EQ(repeat["popup"].value("ok", false), true) << repeat.dump();

  // An item added to the small bottom submenu grows every menu above it once for each path
  // down to it: the top still takes an item of its own, not the hundreds that one item there adds.
  const json& grown = repeat["grown"];
  EXPECT_TRUE(has_words(grown["bottom"].value("error", json()), {"plugin:menu|append", "2000 entries"}))
      << grown.dump();
  EXPECT_EQ(grown["top"], (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_FALSE(grown["bottom after top"].value("ok", true)) << grown.dump();
  ASSERT_EQ(grown["bottom's items"]["value"].size(), 1u) << "a refused append changed the menu: " << grown.dump();
  EXPECT_EQ(grown["bottom's items"]["value"][0]["id"], "leaf");
  EXPECT_TRUE(client->running());
}

TEST_F(MenuTest, WideMenusStayWithinTheScreenAndTheWindowCanStillShrink) {
  start_client({"--server=" + local("/wide.html")});
  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  auto width_of = [](const std::string& window) {
    std::smatch m;
    std::string out = e2e::run("xdotool getwindowgeometry " + window);
    return std::regex_search(out, m, std::regex(R"(Geometry: (\d+)x)")) ? std::stoi(m[1]) : -1;
  };
  // Sizes the window to `width` and waits until the window manager has answered.
  auto resize_to = [&](int width) {
    int was = width_of(id);
    e2e::run("xdotool windowsize " + id + " " + std::to_string(width) + " 700");
    testsupport::wait_until([&] { return width_of(id) != was; }, kLong);
    return width_of(id);
  };
  // The narrowest the window gets without a menu bar: as narrow as the page allows.
  int normal = width_of(id);
  int narrowest = resize_to(300);
  ASSERT_LT(narrowest, normal);
  resize_to(normal);

  // Labels are cut short and what does not fit is clipped: the window keeps its width, and it
  // still shrinks as far as it did without the bar.
  const std::vector<std::string> bars = {"long label", "label wider than the screen", "many entries"};
  for (size_t i = 0; i < bars.size(); ++i) {
    SCOPED_TRACE(bars[i]);
    go(static_cast<int>(i + 1));
    json bar = wait_report(bars[i]);
    ASSERT_FALSE(bar.is_null()) << wait_report("error", std::chrono::seconds(1));
    EXPECT_LT(bar["inner"].get<int>(), bar["before"].get<int>()) << "the bar never showed: " << bar.dump();
    int area = bar["monitor"]["workArea"]["size"]["width"];
    EXPECT_LE(bar["outer"]["width"].get<int>(), area) << bar.dump();
    EXPECT_LE(width_of(id), area);
    EXPECT_EQ(resize_to(300), narrowest) << "the bar keeps the window from shrinking";
    resize_to(normal);
  }

  // A popup of a label wider than the screen stays within it.
  go(4);
  ASSERT_EQ(wait_report("popup"), true);
  std::string popup;
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        std::istringstream windows(e2e::run("xdotool search --onlyvisible --pid " + std::to_string(client->pid())));
        for (std::string window; windows >> window;)
          if (e2e::run("xprop -id " + window + " _NET_WM_WINDOW_TYPE").find("POPUP_MENU") != std::string::npos)
            popup = window;
        return !popup.empty();
      },
      kLong))
      << "the popup never showed";
  EXPECT_LE(width_of(popup), 1920);
}

// One 4096x4096 image (64 MiB of pixels from a 65 KB file) on 16 icon items and 6 tray icons,
// all read by the host: the client keeps the pixels once, and hands the host small forms of them.
TEST_F(MenuTest, OneLargeImageOnManyIconItemsAndTrayIconsIsKeptOnce) {
  save_solid(fs::path(served_) / "big.png", 4096, 4096, 0x2080f0ff);
  start_client({"--server=" + local("/icons.html")});
  ASSERT_FALSE(wait_report("ready").is_null()) << wait_report("error", std::chrono::seconds(1));
  long before = resident_mib(client->pid());
  ASSERT_GT(before, 0);
  go(2);
  json made = wait_report("made", std::chrono::seconds(120));
  ASSERT_EQ(made, (json{{"width", 4096}, {"height", 4096}})) << wait_report("error", std::chrono::seconds(1));
  constexpr long kCopy = 64;  // MiB
  long holding = resident_mib(client->pid());
  EXPECT_LT(holding - before, 3 * kCopy) << "the client grew from " << before << " MiB to " << holding
                                         << " MiB for one 64 MiB image on 16 icon items and 6 tray icons";
  // What the host reads of each of the page's icons, by id (the client's own icon is there too).
  std::map<std::string, json> shown;
  testsupport::wait_until(
      [&] {
        for (auto& service : registered())
          if (json d = dump(service); !d.is_discarded() && d["props"].value("Id", "").starts_with("shared-"))
            shown[d["props"]["Id"]] = d;
        return shown.size() == 6;
      },
      kLong);
  ASSERT_EQ(shown.size(), 6u) << "the host never read every icon";
  using Sizes = std::vector<std::pair<int, int>>;
  for (const auto& [id, item] : shown) {
    SCOPED_TRACE(id);
    EXPECT_EQ(pixmap_sizes(item["props"]["IconPixmap"], {255, 0x20, 0x80, 0xf0}),
              (Sizes{{32, 32}, {64, 64}, {128, 128}}));
    const json& items = item["layout"][2];
    ASSERT_EQ(items.size(), 16u) << item["layout"].dump().substr(0, 300);
    for (const auto& entry : items) {
      // A small PNG, not the image's 64 MiB.
      EXPECT_GT(entry[1]["icon-data"].size(), 8u);
      EXPECT_LT(entry[1]["icon-data"].size(), 5000u);
    }
  }
  long after = resident_mib(client->pid());
  EXPECT_LT(after - before, 3 * kCopy) << "the client grew from " << before << " MiB to " << after
                                       << " MiB once the host had read the icons and their menus";
}

// A 16384x1024 image is accepted as an icon; the host gets it at the small sizes it shows (the
// image at its full size would pass the bus's array limit, and the icon would vanish).
TEST_F(MenuTest, AWideTrayIconReachesTheHostAtSmallSizes) {
  save_solid(fs::path(served_) / "wide.png", 16384, 1024, 0xf08010ff);
  start_client({"--server=" + local("/icons.html?part=wide")});
  ASSERT_EQ(wait_report("wide"), (json{{"width", 16384}, {"height", 1024}}))
      << wait_report("error", std::chrono::seconds(1));
  std::string service = service_with_id("wide");
  ASSERT_FALSE(service.empty()) << "the host never read the icon";
  json pixmaps = dump(service)["props"]["IconPixmap"];
  EXPECT_EQ(pixmap_sizes(pixmaps, {255, 0xf0, 0x80, 0x10}),
            (std::vector<std::pair<int, int>>{{32, 2}, {64, 4}, {128, 8}}));
  EXPECT_TRUE(client->running());
}

}  // namespace
