// An XEmbed icon's window lives inside a window of the tray's. A tray that dies without keeping
// the icon's window in its save-set (small trays and panels do) takes that window with it, and
// whatever GTK still had on its way to it (drawing through RENDER pictures bound to the window,
// property changes, XEmbed messages) comes back as errors before GDK reads the DestroyNotify. GDK
// ends the process on an error that none of its traps covers, and no trap can be put around
// GTK's own drawing.
//
// The errors are dropped where Xlib turns them from wire form into an XErrorEvent, before any
// error handler. A handler of our own set with XSetErrorHandler would not do: for the length of
// every error trap GDK installs its own handler again, and an error from an earlier, untrapped
// request that arrives then (read while the trap waits for a reply or syncs) still ends the
// process.
//
// Dropped are the three errors by which the server says that the window, drawable or picture a
// request names does not exist: BadWindow, BadDrawable, and RENDER's BadPicture (a window's
// pictures go with the window). They say nothing about our own state that the DestroyNotify does
// not say too. Every other error still reaches GDK, which ends the process on it when untrapped,
// as before, and the loss of the connection stays fatal (its handler is not touched). The price:
// a GDK trap around a request without a reply no longer sees these three errors; requests with a
// reply still fail, since Xlib reports their failure to the caller.
#include "tray/x11_gone_windows.hpp"

// Xlibint.h: XESetWireToError, Xlib's per-error hook, is part of its extension interface.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <gdk/gdkx.h>

namespace shell::detail {
namespace {

constexpr int kRenderBadPicture = 1;  // BadPicture, counted from RENDER's first error

// The display whose errors are filtered; only the main thread reads and sets it.
Display* filtered = nullptr;

const char* error_name(int code) {
  if (code == BadWindow) return "BadWindow";
  if (code == BadDrawable) return "BadDrawable";
  return "RENDER BadPicture";
}

// Called by Xlib, with the display locked, on whichever thread reads the connection (GDK's, the
// main thread): nothing here may call Xlib. False drops the error.
Bool drop_gone(Display*, XErrorEvent* error, xError*) {
  g_message("ignored X error %s (request %d.%d, resource 0x%lx): it names something that is gone",
            error_name(error->error_code), error->request_code, error->minor_code, error->resourceid);
  return False;
}

}  // namespace

void tolerate_gone_windows(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  if (filtered == xdisplay) return;
  filtered = xdisplay;
  XESetWireToError(xdisplay, BadWindow, &drop_gone);
  XESetWireToError(xdisplay, BadDrawable, &drop_gone);
  int opcode = 0, first_event = 0, first_error = 0;
  if (XQueryExtension(xdisplay, "RENDER", &opcode, &first_event, &first_error))
    XESetWireToError(xdisplay, first_error + kRenderBadPicture, &drop_gone);
}

}  // namespace shell::detail
