// The tray icon as an XEmbed icon (GtkStatusIcon), for when no StatusNotifierWatcher is on the
// session bus. GtkStatusIcon is deprecated in GTK 3 but remains the only XEmbed tray icon GTK has.
//
// Its own press handling would activate on a left press and pop up on a right press; we take
// every press and release ourselves so that the tray event model sees presses as state down and
// releases as state up, and the menu opens only on the presses meant to open it.
//
// It follows its tray: when the tray goes away (quits, or dies, with or without keeping the
// icon's window) the icon no longer counts as shown, and a new GtkStatusIcon takes the old one's
// place to dock with the next tray that starts.
#include <gtk/gtk.h>

#include <string>

#include "base/gobj.hpp"
#include "base/main_loop.hpp"
#include "menu/menu.hpp"
#include "tray/tray.hpp"
#include "tray/x11_gone_windows.hpp"
#include "tray/x11_tray_manager.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace shell::detail {
namespace {

std::optional<MouseButton> button_of(guint number) {
  switch (number) {
    case GDK_BUTTON_PRIMARY: return MouseButton::left;
    case GDK_BUTTON_MIDDLE: return MouseButton::middle;
    case GDK_BUTTON_SECONDARY: return MouseButton::right;
    default: return std::nullopt;
  }
}

// The image within a tray icon's size, made once and shared by every icon that shows it (the
// tray scales it to its slot; a full-size copy per icon would be wasted).
GdkPixbuf* pixbuf_of(const TrayImage& image) { return image.pixels ? image.pixels->tray_pixbuf() : nullptr; }

class GtkTray final : public TrayBackend {
 public:
  GtkTray(const std::shared_ptr<TrayState>& tray) : tray_(tray), state_(*tray) {
    make_icon();
    update(TrayChange::menu);
  }

  ~GtkTray() override {
    // The menu's items call back into the icon's state; the menu goes first.
    menu_.reset();
    drop_icon();
  }

  void update(TrayChange change) override {
    switch (change) {
      case TrayChange::icon:
        if (GdkPixbuf* pixbuf = pixbuf_of(state_.image)) gtk_status_icon_set_from_pixbuf(icon_.get(), pixbuf);
        return;
      case TrayChange::menu:
        menu_.reset();
        if (state_.menu)
          menu_ = std::make_unique<GtkMenuView>(
              state_.menu, GtkMenuView::Shape::popup,
              [tray = tray_](const std::string& id) {
                if (auto state = tray.lock()) state->deliver_menu_event(id);
              },
              nullptr);
        return;
      case TrayChange::tooltip:
        gtk_status_icon_set_tooltip_text(icon_.get(), state_.tooltip.empty() ? nullptr : state_.tooltip.c_str());
        return;
      case TrayChange::title: gtk_status_icon_set_title(icon_.get(), state_.title.c_str()); return;
      case TrayChange::visible: gtk_status_icon_set_visible(icon_.get(), state_.visible); return;
      case TrayChange::menu_on_left_click: return;  // read at each press
    }
  }

  bool hosted() const override { return !lost_ && gtk_status_icon_is_embedded(icon_.get()); }

 private:
  // Where the press was, and where the icon is, on the screen.
  TrayIconEvent event(TrayIconEvent::Kind kind, MouseButton button, MouseButtonState state,
                      const GdkEventButton* press) const {
    TrayIconEvent e;
    e.kind = kind;
    e.button = button;
    e.state = state;
    e.position = TrayIconEvent::Point{static_cast<int>(press->x_root), static_cast<int>(press->y_root)};
    GdkRectangle area;
    if (gtk_status_icon_get_geometry(icon_.get(), nullptr, &area, nullptr))
      e.rect = TrayIconEvent::Rect{area.x, area.y, area.width, area.height};
    return e;
  }

  static gboolean pressed(GtkStatusIcon*, GdkEventButton* press, gpointer self) noexcept {
    auto* tray = static_cast<GtkTray*>(self);
    auto state = tray->tray_.lock();  // holds everything, this backend included, through the handler
    auto button = button_of(press->button);
    if (!state || !button) return TRUE;
    if (press->type == GDK_2BUTTON_PRESS) {
      state->deliver_tray_event(tray->event(TrayIconEvent::Kind::double_click, *button, MouseButtonState::down, press));
      return TRUE;
    }
    if (press->type != GDK_BUTTON_PRESS) return TRUE;
    state->deliver_tray_event(tray->event(TrayIconEvent::Kind::click, *button, MouseButtonState::down, press));
    bool opens_menu = *button == MouseButton::right || (*button == MouseButton::left && state->menu_on_left_click);
    if (opens_menu && tray->menu_ && tray->menu_->widget())
      gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_->widget()), reinterpret_cast<GdkEvent*>(press));
    return TRUE;
  }

  static gboolean released(GtkStatusIcon*, GdkEventButton* release, gpointer self) noexcept {
    auto* tray = static_cast<GtkTray*>(self);
    auto state = tray->tray_.lock();
    auto button = button_of(release->button);
    if (state && button)
      state->deliver_tray_event(tray->event(TrayIconEvent::Kind::click, *button, MouseButtonState::up, release));
    return TRUE;
  }

  // Visibility is given at construction: an icon made hidden (a stand-in for a hidden item)
  // never asks the tray to dock it.
  void make_icon() {
    icon_ = gobj_ptr<GtkStatusIcon>(GTK_STATUS_ICON(g_object_new(
        GTK_TYPE_STATUS_ICON, "visible", gboolean(state_.visible), "pixbuf", pixbuf_of(state_.image), nullptr)));
    press_ = std::make_unique<signal_id>(
        icon_.get(), g_signal_connect(icon_.get(), "button-press-event", G_CALLBACK(&GtkTray::pressed), this));
    release_ = std::make_unique<signal_id>(
        icon_.get(), g_signal_connect(icon_.get(), "button-release-event", G_CALLBACK(&GtkTray::released), this));
    embedded_ = std::make_unique<signal_id>(
        icon_.get(), g_signal_connect(icon_.get(), "notify::embedded", G_CALLBACK(&GtkTray::embedding_changed), this));
    was_embedded_ = false;
    lost_ = false;
    update(TrayChange::tooltip);
    update(TrayChange::title);
  }

  void drop_icon() {
    manager_.reset();
    press_.reset();
    release_.reset();
    embedded_.reset();
    gtk_status_icon_set_visible(icon_.get(), FALSE);
    icon_ = {};
  }

  static void embedding_changed(GtkStatusIcon*, GParamSpec*, gpointer self) noexcept {
    static_cast<GtkTray*>(self)->follow_tray();
  }

  // The tray embeds the icon some time after it is made. From then on, the end of the tray's
  // window means that the tray is gone (see x11_tray_manager.cpp), as does GTK's word that the
  // icon is no longer embedded.
  void follow_tray() {
    bool embedded = gtk_status_icon_is_embedded(icon_.get());
    if (embedded) {
      GdkScreen* screen = gtk_status_icon_get_screen(icon_.get());
      unsigned long manager = TrayManagerWatch::current(screen);
      if (!manager_ || manager_->manager() != manager) {
        manager_ = TrayManagerWatch::watch(screen, manager, [this] { tray_gone(); });
        if (!manager_) return tray_gone();
      }
    } else if (was_embedded_) {
      return tray_gone();
    }
    was_embedded_ = embedded;
    if (auto state = tray_.lock()) state->hosting_changed();
  }

  // The icon no longer shows. GTK's icon, whose window may have died with the tray or been
  // taken for embedded in a window that is no tray, is made anew: the new one docks with the
  // next tray (the next owner of the tray selection). Made outside the call, which may come from
  // inside the old icon's signals.
  void tray_gone() {
    if (lost_) return;
    lost_ = true;
    manager_.reset();
    if (auto state = tray_.lock()) state->hosting_changed();
    post_to_main_loop([this, alive = std::weak_ptr<void>(alive_)] {
      if (alive.expired()) return;
      drop_icon();
      make_icon();
    });
  }

  std::weak_ptr<TrayState> tray_;
  const TrayState& state_;  // owns this backend
  gobj_ptr<GtkStatusIcon> icon_;
  std::unique_ptr<GtkMenuView> menu_;
  std::unique_ptr<signal_id> press_, release_, embedded_;
  std::unique_ptr<TrayManagerWatch> manager_;  // the tray that embedded the icon
  bool was_embedded_ = false;                  // by the icon as it is now
  bool lost_ = false;                          // its tray is gone; a new icon is on its way
  // For tasks posted to the main loop: expired once this backend is gone.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace

Result<std::unique_ptr<TrayBackend>> make_gtk_tray(const std::shared_ptr<TrayState>& tray) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display for an XEmbed tray icon");
  // The tray may die and take the icon's window with it.
  tolerate_gone_windows(display);
  return std::unique_ptr<TrayBackend>(std::make_unique<GtkTray>(tray));
}

}  // namespace shell::detail

#pragma GCC diagnostic pop
