// The tray icon as an XEmbed icon (GtkStatusIcon), for when no StatusNotifierWatcher is on the
// session bus. GtkStatusIcon is deprecated in GTK 3 but remains the only XEmbed tray icon GTK has.
//
// Its own press handling would activate on a left press and pop up on a right press; we take
// every press and release ourselves so that the tray event model sees presses as state down and
// releases as state up, and the menu opens only on the presses meant to open it.
#include <gtk/gtk.h>

#include <string>

#include "base/gobj.hpp"
#include "tray/tray_internal.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace shell::detail {
namespace {

constexpr const char* item_id_key = "shell-menu-item-id";

std::optional<MouseButton> button_of(guint number) {
  switch (number) {
    case GDK_BUTTON_PRIMARY: return MouseButton::left;
    case GDK_BUTTON_MIDDLE: return MouseButton::middle;
    case GDK_BUTTON_SECONDARY: return MouseButton::right;
    default: return std::nullopt;
  }
}

class GtkTray final : public TrayBackend {
 public:
  GtkTray(std::weak_ptr<TrayState> tray, const TrayImage& image, const TrayState& state)
      : tray_(std::move(tray)), menu_on_left_click_(state.menu_on_left_click) {
    if (!image.rgba.empty()) {
      GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
      gobj_ptr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                           static_cast<int>(image.width),
                                                           static_cast<int>(image.height),
                                                           static_cast<int>(image.width * 4)));
      g_bytes_unref(bytes);
      icon_ = gobj_ptr<GtkStatusIcon>(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
    } else {
      icon_ = gobj_ptr<GtkStatusIcon>(gtk_status_icon_new());
    }
    press_ = std::make_unique<signal_id>(
        icon_.get(), g_signal_connect(icon_.get(), "button-press-event", G_CALLBACK(&GtkTray::pressed), this));
    release_ = std::make_unique<signal_id>(
        icon_.get(), g_signal_connect(icon_.get(), "button-release-event", G_CALLBACK(&GtkTray::released), this));
    // The tray manager embeds the icon some time after it is created, and unembeds it when it quits.
    embedded_ = std::make_unique<signal_id>(
        icon_.get(), g_signal_connect(icon_.get(), "notify::embedded", G_CALLBACK(&GtkTray::embedding_changed), this));

    if (state.has_menu) {
      menu_ = gobj_ptr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
      for (const auto& item : state.menu) {
        GtkWidget* entry = gtk_menu_item_new_with_label(item.text().c_str());
        gtk_widget_set_sensitive(entry, item.enabled());
        g_object_set_data_full(G_OBJECT(entry), item_id_key, g_strdup(item.id().c_str()), g_free);
        g_signal_connect(entry, "activate", G_CALLBACK(&GtkTray::activated), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), entry);
        gtk_widget_show(entry);
      }
    }
  }

  ~GtkTray() override {
    press_.reset();
    release_.reset();
    embedded_.reset();
    gtk_status_icon_set_visible(icon_.get(), FALSE);
    // The menu's items call back into this object; the menu goes first.
    if (menu_) gtk_widget_destroy(menu_.get());
  }

 private:
  static gboolean pressed(GtkStatusIcon*, GdkEventButton* event, gpointer self) noexcept {
    auto* tray = static_cast<GtkTray*>(self);
    auto state = tray->tray_.lock();  // holds everything, this backend included, through the handler
    auto button = button_of(event->button);
    if (!state || !button) return TRUE;
    if (event->type == GDK_2BUTTON_PRESS) {
      state->deliver_tray_event({TrayIconEvent::Kind::double_click, *button, MouseButtonState::down});
      return TRUE;
    }
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    state->deliver_tray_event({TrayIconEvent::Kind::click, *button, MouseButtonState::down});
    bool opens_menu = *button == MouseButton::right || (*button == MouseButton::left && tray->menu_on_left_click_);
    if (opens_menu && tray->menu_)
      gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_.get()), reinterpret_cast<GdkEvent*>(event));
    return TRUE;
  }

  static gboolean released(GtkStatusIcon*, GdkEventButton* event, gpointer self) noexcept {
    auto* tray = static_cast<GtkTray*>(self);
    auto state = tray->tray_.lock();
    auto button = button_of(event->button);
    if (state && button) state->deliver_tray_event({TrayIconEvent::Kind::click, *button, MouseButtonState::up});
    return TRUE;
  }

  static void embedding_changed(GtkStatusIcon* icon, GParamSpec*, gpointer self) noexcept {
    if (auto state = static_cast<GtkTray*>(self)->tray_.lock()) state->set_shown(gtk_status_icon_is_embedded(icon));
  }

  static void activated(GtkMenuItem* entry, gpointer self) noexcept {
    auto* tray = static_cast<GtkTray*>(self);
    auto state = tray->tray_.lock();
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), item_id_key));
    if (state && id) state->deliver_menu_event(id);
  }

  std::weak_ptr<TrayState> tray_;
  bool menu_on_left_click_;
  gobj_ptr<GtkStatusIcon> icon_;
  gobj_ptr<GtkWidget> menu_;
  std::unique_ptr<signal_id> press_, release_, embedded_;
};

}  // namespace

Result<std::unique_ptr<TrayBackend>> make_gtk_tray(const std::shared_ptr<TrayState>& tray, const TrayImage& image) {
  if (!gdk_display_get_default()) return fail("no display for an XEmbed tray icon");
  return std::unique_ptr<TrayBackend>(std::make_unique<GtkTray>(tray, image, *tray));
}

}  // namespace shell::detail

#pragma GCC diagnostic pop
