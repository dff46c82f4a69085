// The tray icon's front: it collects the builder's settings, picks a backend (StatusNotifierItem
// whenever there is a session bus, XEmbed without one) and hands the icon to the application,
// which keeps it until the process ends. While no watcher takes the StatusNotifierItem (none yet,
// or the watcher left the bus) an XEmbed icon stands in for it; every change goes to both.
#include "shell/tray.hpp"

#include <vector>

#include "app/app.hpp"
#include "base/main_loop.hpp"
#include "menu/menu.hpp"
#include "tray/tray.hpp"

namespace shell {

namespace {
// Every icon built in this process, for tray_icon_shown. Main thread. Weak: the applications own
// their icons, and an icon dropped with its handle leaves an expired entry that the next look prunes.
std::vector<std::weak_ptr<TrayState>>& built_icons() {
  static std::vector<std::weak_ptr<TrayState>> icons;
  return icons;
}
}  // namespace

void TrayState::hosting_changed() noexcept {
  bool now_shown = (backend && backend->hosted()) || (fallback && fallback->hosted());
  if (shown == now_shown) return;
  shown = now_shown;
  detail::run_guarded("tray icon shown handler", [&] {
    if (on_shown) on_shown(TrayIcon(shared_from_this()), now_shown);
  });
}

void TrayState::item_host_lost() noexcept {
  if (!fallback) {
    // Without a display there is nothing to fall back to; the item waits for the next watcher.
    auto made = detail::make_gtk_tray(shared_from_this());
    if (made) fallback = std::move(*made);
    else g_debug("no XEmbed icon in place of the status notifier item: %s", made.error().message.c_str());
  }
  hosting_changed();
}

void TrayState::item_host_found() noexcept {
  // The stand-in's own hosting no longer counts once it is gone; its destructor says nothing.
  fallback.reset();
  hosting_changed();
}

bool tray_icon_shown(const AppHandle& app) {
  auto& icons = built_icons();
  std::erase_if(icons, [](const std::weak_ptr<TrayState>& icon) { return icon.expired(); });
  for (const auto& weak_icon : icons) {
    auto icon = weak_icon.lock();
    if (icon && !icon->standalone && icon->shown && icon->app.lock() == app.state()) return true;
  }
  return false;
}

void TrayState::deliver_tray_event(const TrayIconEvent& event) noexcept {
  detail::run_guarded("tray icon event handler", [&] {
    if (on_tray) on_tray(TrayIcon(shared_from_this()), event);
  });
}

void TrayState::deliver_menu_event(const std::string& item_id) noexcept {
  detail::run_guarded("menu event handler", [&] {
    MenuEvent event{item_id};
    if (standalone) {
      if (on_menu) on_menu(AppHandle(), event);
    } else if (auto state = app.lock()) {
      detail::dispatch_menu_event(AppHandle(std::move(state)), event);
    }
  });
}

void TrayState::update_backends(detail::TrayChange change) {
  if (backend) backend->update(change);
  if (fallback) fallback->update(change);
}

void TrayState::set_image(detail::TrayImage new_image) {
  image = std::move(new_image);
  update_backends(detail::TrayChange::icon);
}

void TrayState::set_menu(std::shared_ptr<detail::MenuNode> new_menu) {
  menu = std::move(new_menu);
  update_backends(detail::TrayChange::menu);
}

void TrayState::set_tooltip(std::string text) {
  tooltip = std::move(text);
  update_backends(detail::TrayChange::tooltip);
}

void TrayState::set_title(std::string text) {
  title = std::move(text);
  update_backends(detail::TrayChange::title);
}

void TrayState::set_visible(bool shown) {
  visible = shown;
  update_backends(detail::TrayChange::visible);
}

void TrayState::set_menu_on_left_click(bool show) {
  menu_on_left_click = show;
  update_backends(detail::TrayChange::menu_on_left_click);
}

namespace detail {

TrayImage::TrayImage(std::vector<uint8_t> rgba, uint32_t width, uint32_t height) {
  if (auto made = PixelBuffer::make(std::move(rgba), width, height)) pixels = std::move(*made);
}

Result<std::shared_ptr<TrayState>> create_tray(std::shared_ptr<TrayState> tray) {
  auto sni = make_dbus_tray(tray);
  if (sni) {
    tray->backend = std::move(*sni);
    return tray;
  }
  auto xembed = make_gtk_tray(tray);
  if (!xembed)
    return fail("cannot create the tray icon: " + xembed.error().message + "; status notifier: " + sni.error().message);
  tray->backend = std::move(*xembed);
  return tray;
}

}  // namespace detail

const std::string& TrayIcon::id() const noexcept {
  static const std::string kNone;
  return state_ ? state_->id : kNone;
}

AppHandle TrayIcon::app_handle() const { return state_ ? AppHandle(state_->app.lock()) : AppHandle(); }

bool TrayIcon::shown() const noexcept { return state_ && state_->shown; }

TrayIconBuilder::TrayIconBuilder() = default;

TrayIconBuilder& TrayIconBuilder::icon(Image image) {
  pixels_.emplace(image.rgba.begin(), image.rgba.end());
  width_ = image.width;
  height_ = image.height;
  return *this;
}

TrayIconBuilder& TrayIconBuilder::menu(const Menu& menu) {
  menu_ = menu;
  return *this;
}

TrayIconBuilder& TrayIconBuilder::show_menu_on_left_click(bool show) {
  menu_on_left_click_ = show;
  return *this;
}

TrayIconBuilder& TrayIconBuilder::on_tray_icon_event(TrayIconEventHandler handler) {
  on_tray_ = std::move(handler);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
  on_menu_ = std::move(handler);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::on_shown_changed(TrayShownHandler handler) {
  on_shown_ = std::move(handler);
  return *this;
}

Result<TrayIcon> TrayIconBuilder::build(const AppHandle& app) {
  static unsigned built = 0;  // main thread

  auto tray = std::make_shared<TrayState>();
  if (pixels_) {
    if (pixels_->size() != static_cast<size_t>(width_) * height_ * 4)
      return fail("tray icon image: " + std::to_string(pixels_->size()) + " bytes do not make " +
                      std::to_string(width_) + "x" + std::to_string(height_) + " RGBA pixels",
                  ErrorKind::bad_argument);
    auto pixels = detail::PixelBuffer::make(*pixels_, width_, height_);
    if (!pixels) return fail("tray icon image: " + pixels.error().message, pixels.error().kind);
    tray->image = detail::TrayImage(std::move(*pixels));
  }
  tray->id = "tray-icon-" + std::to_string(++built);
  tray->app = app.state();
  tray->standalone = !app.state();
  if (menu_) tray->menu = detail::menu_model(*menu_, app.state());
  tray->menu_on_left_click = menu_on_left_click_;
  tray->on_tray = on_tray_;
  tray->on_shown = on_shown_;
  if (tray->standalone) tray->on_menu = on_menu_;

  auto created = detail::create_tray(std::move(tray));
  if (!created) return std::unexpected(created.error());
  built_icons().push_back(*created);

  if (!(*created)->standalone) {
    if (on_menu_) detail::add_menu_event_handler(app, on_menu_);
    detail::keep_alive(app, *created);
  }
  return TrayIcon(std::move(*created));
}

}  // namespace shell
