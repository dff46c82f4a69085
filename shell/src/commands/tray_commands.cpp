// The page's tray icon commands ("plugin:tray|..."). Main thread.
//
// Each icon the page makes is its own StatusNotifierItem (its own bus connection, name and object
// paths), with its own XEmbed stand-in while no watcher has taken it, beside the application's
// icon. It is a
// resource of the calling web view: closing its rid, removing it by id, or the page going takes
// it off the desktop. Lookups by id search only the calling page's icons, so the application's
// own icon can be neither reached nor removed from a page.
//
// Its events go to its action channel as
//   {"type": "Click", "id", "position": {"x","y"}, "rect": {"position","size"} | null,
//    "button": "Left"|"Right"|"Middle", "buttonState": "Up"|"Down"}
// ("DoubleClick" likewise; "Enter", "Move", "Leave" without button). Its menu's clicks belong to
// the menu's page items (menu_commands.cpp), never to the application's menu handlers.
//
// set_icon_as_template and set_icon_with_as_template are macOS notions: accepted, the template
// flag has no effect. set_temp_dir_path checks and keeps the folder; the StatusNotifierItem and
// XEmbed icons carry their pixels, so no file is written there.
#include "commands/tray_commands.hpp"

#include <glib.h>

#include <functional>
#include <unordered_map>

#include "app/app.hpp"
#include "bridge/bridge.hpp"
#include "commands/image_commands.hpp"
#include "commands/menu_commands.hpp"
#include "tray/tray.hpp"

namespace shell::detail::tray_group {
namespace {

using Json = nlohmann::json;

class PageTray final : public PageResource {
 public:
  static constexpr std::string_view kKind = "tray icon";
  std::string_view kind() const noexcept override { return kKind; }

  std::shared_ptr<TrayState> tray;
  std::string owner;
  Rid rid = 0;
  std::string temp_dir;
};

// The page's icons, for lookups by id. Main thread.
std::vector<std::weak_ptr<PageTray>>& page_trays() {
  static std::vector<std::weak_ptr<PageTray>> all;
  return all;
}

std::shared_ptr<PageTray> find_tray(const std::string& owner, const std::string& id) {
  std::erase_if(page_trays(), [](const auto& weak) { return weak.expired(); });
  for (auto& weak : page_trays())
    if (auto tray = weak.lock(); tray && tray->owner == owner && tray->tray->id == id) return tray;
  return nullptr;
}

using Call = PageCall;

Json button_name(MouseButton button) {
  switch (button) {
    case MouseButton::left: return "Left";
    case MouseButton::right: return "Right";
    case MouseButton::middle: return "Middle";
  }
  return "Left";
}

Json event_json(const std::string& id, const TrayIconEvent& event) {
  static constexpr const char* kTypes[] = {"Click", "DoubleClick", "Enter", "Move", "Leave"};
  Json out{{"type", kTypes[static_cast<int>(event.kind)]}, {"id", id}};
  out["position"] = event.position ? Json{{"x", event.position->x}, {"y", event.position->y}} : Json(nullptr);
  out["rect"] = event.rect ? Json{{"position", {{"x", event.rect->x}, {"y", event.rect->y}}},
                                  {"size", {{"width", event.rect->width}, {"height", event.rect->height}}}}
                           : Json(nullptr);
  if (event.kind == TrayIconEvent::Kind::click || event.kind == TrayIconEvent::Kind::double_click)
    out["button"] = button_name(event.button);
  if (event.kind == TrayIconEvent::Kind::click)
    out["buttonState"] = event.state == MouseButtonState::up ? "Up" : "Down";
  return out;
}

Result<TrayImage> image_of(const Call& c, const Json& value, std::string_view key) {
  if (value.is_null()) return TrayImage{};
  if (!value.is_number_unsigned()) return c.call.bad_argument(key, "expected an image rid or null");
  auto image = c.window->page->resources.get<PageImage>(value.get<Rid>());
  if (!image) return std::unexpected(image.error());
  // The icon shows the image's own pixels: they stay charged to the page while it does.
  return TrayImage((*image)->pixels);
}

Result<std::shared_ptr<MenuNode>> menu_of(const Call& c, const Json& value) {
  if (value.is_null()) return std::shared_ptr<MenuNode>();
  if (!value.is_number_unsigned() && !(value.is_array() && !value.empty() && value[0].is_number_unsigned()))
    return c.call.bad_argument("menu", "expected a menu rid or null");
  Rid rid = value.is_array() ? value[0].get<Rid>() : value.get<Rid>();
  auto menu = c.window->page->resources.get<PageMenu>(rid);
  if (!menu) return std::unexpected(menu.error());
  if (!(*menu)->node()->has_children())
    return fail("resource " + std::to_string(rid) + " is a " + std::string(page_kind(*(*menu)->node())) +
                    ", not a menu or a submenu",
                ErrorKind::bad_argument);
  if (auto showable = check_menu_shown(c.call, "menu", *(*menu)->node()); !showable)
    return std::unexpected(showable.error());
  return (*menu)->node();
}

Result<std::optional<std::string>> text_of(const Invocation& call, const Json& value, std::string_view key) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return call.bad_argument(key, "expected a string or null");
  std::string text = value.get<std::string>();
  if (!valid_menu_text(text)) return call.bad_argument(key, "not valid UTF-8 text");
  return std::optional<std::string>(std::move(text));
}

Result<Json> cmd_new(const Call& c) {
  const Json& args = c.call.args();
  auto given = args.find("options");
  if (given != args.end() && !given->is_null() && !given->is_object())
    return c.call.bad_argument("options", "expected an object");
  Json options = given != args.end() && given->is_object() ? *given : Json::object();
  auto tray = std::make_shared<TrayState>();
  tray->app = c.app;
  tray->standalone = true;  // menu clicks belong to the page's items, never to the application's handlers

  static unsigned made = 0;  // main thread
  auto id = text_of(c.call, options.value("id", Json()), "id");
  if (!id) return std::unexpected(id.error());
  tray->id = id->value_or("page-tray-" + std::to_string(++made));
  if (find_tray(c.window->label, tray->id))
    return fail("this page already has a tray icon with the id \"" + tray->id + "\"", ErrorKind::bad_argument);
  if (auto image = image_of(c, options.value("icon", Json()), "icon")) tray->image = std::move(*image);
  else return std::unexpected(image.error());
  if (auto menu = menu_of(c, options.value("menu", Json()))) tray->menu = std::move(*menu);
  else return std::unexpected(menu.error());
  for (auto [key, field] : {std::pair{"tooltip", &TrayState::tooltip}, std::pair{"title", &TrayState::title}}) {
    auto text = text_of(c.call, options.value(key, Json()), key);
    if (!text) return std::unexpected(text.error());
    (*tray).*field = text->value_or("");
  }
  for (const char* key : {"showMenuOnLeftClick", "menuOnLeftClick"}) {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) continue;
    if (!it->is_boolean()) return c.call.bad_argument(key, "expected a boolean");
    tray->menu_on_left_click = it->get<bool>();
  }
  if (auto it = args.find("handler"); it != args.end() && !it->is_null()) {
    auto channel = channel_argument(c.window, c.call, "handler");
    if (!channel) return std::unexpected(channel.error());
    tray->on_tray = [channel = *channel](const TrayIcon& icon, const TrayIconEvent& event) {
      channel.send(event_json(icon.id(), event));
    };
  }

  auto created = create_tray(std::move(tray));
  if (!created) return std::unexpected(created.error());
  auto resource = std::make_shared<PageTray>();
  resource->tray = std::move(*created);
  resource->owner = c.window->label;
  auto rid = c.window->page->resources.add(resource, c.app->context.config.app.page_resource_limit);
  if (!rid) return std::unexpected(rid.error());
  resource->rid = *rid;
  page_trays().push_back(resource);
  return Json::array({Json(*rid), Json(resource->tray->id)});
}

Result<Json> cmd_get_by_id(const Call& c) {
  auto id = c.call.arg_string("id");
  if (!id) return std::unexpected(id.error());
  auto tray = find_tray(c.window->label, *id);
  if (!tray) return Json(nullptr);
  return Json(tray->rid);
}

Result<Json> cmd_remove_by_id(const Call& c) {
  auto id = c.call.arg_string("id");
  if (!id) return std::unexpected(id.error());
  if (auto tray = find_tray(c.window->label, *id)) (void)c.window->page->resources.close(tray->rid);
  return nullptr;
}

using Setter = std::function<Result<void>(const Call&, PageTray&)>;

Setter text_setter(const char* key, void (TrayState::*set)(std::string)) {
  return [key, set](const Call& c, PageTray& tray) -> Result<void> {
    auto value = c.call.arg_value(key);
    if (!value) return std::unexpected(value.error());
    auto text = text_of(c.call, **value, key);
    if (!text) return std::unexpected(text.error());
    ((*tray.tray).*set)(text->value_or(""));
    return {};
  };
}

Setter flag_setter(const char* key, void (TrayState::*set)(bool)) {
  return [key, set](const Call& c, PageTray& tray) -> Result<void> {
    auto value = c.call.arg_bool(key);
    if (!value) return std::unexpected(value.error());
    ((*tray.tray).*set)(*value);
    return {};
  };
}

Result<void> set_icon(const Call& c, PageTray& tray) {
  auto value = c.call.arg_value("icon");
  if (!value) return std::unexpected(value.error());
  auto image = image_of(c, **value, "icon");
  if (!image) return std::unexpected(image.error());
  tray.tray->set_image(std::move(*image));
  return {};
}

Result<void> set_template(const Call& c, PageTray&) {
  auto value = c.call.arg_bool("asTemplate");
  if (!value) return std::unexpected(value.error());
  return {};
}

// Where icon files would go for hosts that take a file name: an absolute path to an existing
// folder, or null for the default.
Result<void> set_temp_dir_path(const Call& c, PageTray& tray) {
  auto value = c.call.arg_value("path");
  if (!value) return std::unexpected(value.error());
  auto path = text_of(c.call, **value, "path");
  if (!path) return std::unexpected(path.error());
  if (*path && (!g_path_is_absolute((*path)->c_str()) || !g_file_test((*path)->c_str(), G_FILE_TEST_IS_DIR)))
    return c.call.bad_argument("path", "\"" + **path + "\" is not an absolute path to an existing folder");
  tray.temp_dir = path->value_or("");
  return {};
}

const std::unordered_map<std::string_view, Setter>& setters() {
  static const std::unordered_map<std::string_view, Setter> kTable = {
      {"set_icon", set_icon},
      {"set_menu",
       [](const Call& c, PageTray& tray) -> Result<void> {
         auto value = c.call.arg_value("menu");
         if (!value) return std::unexpected(value.error());
         auto menu = menu_of(c, **value);
         if (!menu) return std::unexpected(menu.error());
         tray.tray->set_menu(std::move(*menu));
         return {};
       }},
      {"set_tooltip", text_setter("tooltip", &TrayState::set_tooltip)},
      {"set_title", text_setter("title", &TrayState::set_title)},
      {"set_visible", flag_setter("visible", &TrayState::set_visible)},
      {"set_show_menu_on_left_click", flag_setter("onLeft", &TrayState::set_menu_on_left_click)},
      {"set_temp_dir_path", set_temp_dir_path},
      {"set_icon_as_template", set_template},
      {"set_icon_with_as_template",
       [](const Call& c, PageTray& tray) -> Result<void> {
         if (auto r = set_template(c, tray); !r) return r;
         return set_icon(c, tray);
       }},
  };
  return kTable;
}

// The setters act on the icon that "rid" names, and answer null.
PageCommand on_icon(const Setter& setter) {
  return [&setter](const Call& c) -> Result<Json> {
    return resource_argument<PageTray>(c.window->page->resources, c.call) |
           and_then([&](const std::shared_ptr<PageTray>& tray) { return setter(c, *tray); }) |
           transform([] { return Json(nullptr); });
  };
}

}  // namespace

const CommandTable& commands() {
  static const CommandTable kTable = [] {
    std::unordered_map<std::string_view, PageCommand> bodies = {
        {"new", cmd_new},
        {"get_by_id", cmd_get_by_id},
        {"remove_by_id", cmd_remove_by_id},
    };
    for (const auto& [name, setter] : setters()) bodies.emplace(name, on_icon(setter));
    return page_commands(std::move(bodies));
  }();
  return kTable;
}

}  // namespace shell::detail::tray_group
