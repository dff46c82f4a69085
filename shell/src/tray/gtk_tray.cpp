// The tray icon as an XEmbed icon (GtkStatusIcon), for when no StatusNotifierWatcher is on the
// session bus. GtkStatusIcon is deprecated in GTK 3 but remains the only XEmbed tray icon GTK has.
//
// Its own press handling would activate on a left press and pop up on a right press; we take
// every press and release ourselves so that the tray event model sees presses as state down and
// releases as state up, and the menu opens only on the presses meant to open it.
#include <gtk/gtk.h>

#include <string>

#include "base/gobj.hpp"
#include "menu/gtk_menu_view.hpp"
#include "tray/tray_internal.hpp"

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
    // Visibility is given at construction: an icon made hidden (a stand-in for a hidden item)
    // never asks the tray to dock it.
    icon_ = gobj_ptr<GtkStatusIcon>(GTK_STATUS_ICON(g_object_new(
        GTK_TYPE_STATUS_ICON, "visible", gboolean(state_.visible), "pixbuf", pixbuf_of(state_.image), nullptr)));
    press_ = std::make_unique<signal_id>(
        icon_.get(), g_signal_connect(icon_.get(), "button-press-event", G_CALLBACK(&GtkTray::pressed), this));
    release_ = std::make_unique<signal_id>(
        icon_.get(), g_signal_connect(icon_.get(), "button-release-event", G_CALLBACK(&GtkTray::released), this));
    // The tray manager embeds the icon some time after it is created, and unembeds it when it quits.
    embedded_ = std::make_unique<signal_id>(
        icon_.get(), g_signal_connect(icon_.get(), "notify::embedded", G_CALLBACK(&GtkTray::embedding_changed), this));

    update(TrayChange::menu);
    update(TrayChange::tooltip);
    update(TrayChange::title);
  }

  ~GtkTray() override {
    press_.reset();
    release_.reset();
    embedded_.reset();
    gtk_status_icon_set_visible(icon_.get(), FALSE);
    // The menu's items call back into the icon's state; the menu goes first.
    menu_.reset();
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

  bool hosted() const override { return gtk_status_icon_is_embedded(icon_.get()); }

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

  static void embedding_changed(GtkStatusIcon*, GParamSpec*, gpointer self) noexcept {
    if (auto state = static_cast<GtkTray*>(self)->tray_.lock()) state->hosting_changed();
  }

  std::weak_ptr<TrayState> tray_;
  const TrayState& state_;  // owns this backend
  gobj_ptr<GtkStatusIcon> icon_;
  std::unique_ptr<GtkMenuView> menu_;
  std::unique_ptr<signal_id> press_, release_, embedded_;
};

}  // namespace

Result<std::unique_ptr<TrayBackend>> make_gtk_tray(const std::shared_ptr<TrayState>& tray) {
  if (!gdk_display_get_default()) return fail("no display for an XEmbed tray icon");
  return std::unique_ptr<TrayBackend>(std::make_unique<GtkTray>(tray));
}

}  // namespace shell::detail

#pragma GCC diagnostic pop
