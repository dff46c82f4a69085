// The XEmbed tray that holds an icon: the window that owns the screen's system tray selection
// (_NET_SYSTEM_TRAY_S<n>). Main thread.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <memory>

namespace shell::detail {

class TrayManagerWatch {
 public:
  // The window that owns `screen`'s tray selection now; 0 when no tray runs. Off X11, 0.
  static unsigned long current(GdkScreen* screen);

  // Watches the tray window `manager`. `gone` runs once, from the main loop, after that window
  // has been destroyed; never once the watch is dropped. Null when it is already gone.
  static std::unique_ptr<TrayManagerWatch> watch(GdkScreen* screen, unsigned long manager, std::function<void()> gone);
  ~TrayManagerWatch();
  TrayManagerWatch(const TrayManagerWatch&) = delete;
  TrayManagerWatch& operator=(const TrayManagerWatch&) = delete;

  unsigned long manager() const { return manager_; }

 private:
  TrayManagerWatch(unsigned long manager, std::function<void()> gone);
  static GdkFilterReturn filter(GdkXEvent* event, GdkEvent*, gpointer self) noexcept;

  unsigned long manager_;
  std::function<void()> gone_;
  bool fired_ = false;
  // For the task that reports the end: expired once the watch is dropped.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace shell::detail
