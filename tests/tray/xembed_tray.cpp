// A minimal XEmbed system tray for the tests, as small trays and panels make one: it owns
// _NET_SYSTEM_TRAY_S0, announces itself with MANAGER on the root window, and docks every icon that
// asks (SYSTEM_TRAY_REQUEST_DOCK) by reparenting the icon's window into a window of its own.
//   xembed_tray [--save-set]
// Its window is a dock, framed by the window manager. With --save-set it first adds
// the icon's window to its save-set, so that the X server keeps that window when the tray dies,
// moving it to the nearest ancestor that the tray did not own (the window manager's frame);
// without, the icon's window dies with the tray.
// Prints, one line each, on standard output:
//   ready <tray window>      the selection is owned and announced
//   docked <icon window>     an icon is in place and mapped (the server has done it all)
//   gone <icon window>       a docked icon was destroyed or taken out of its place
// Runs until killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace {

constexpr long kRequestDock = 0;            // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kEmbeddedNotify = 0;         // XEMBED_EMBEDDED_NOTIFY
constexpr unsigned long kXembedMapped = 1;  // XEMBED_MAPPED in _XEMBED_INFO's flags
constexpr int kSide = 32;

Display* display;
Atom xembed, xembed_info;

int on_error(Display*, XErrorEvent* error) {
  // An icon may go while it is being docked; the tray carries on, as real ones do.
  std::printf("x-error %d\n", error->error_code);
  return 0;
}

// Maps or unmaps the icon as its _XEMBED_INFO asks; an icon without the property is mapped.
void follow_info(Window icon) {
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  bool mapped = true;
  if (XGetWindowProperty(display, icon, xembed_info, 0, 2, False, xembed_info, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32 && count >= 2)
    mapped = reinterpret_cast<unsigned long*>(data)[1] & kXembedMapped;
  if (data) XFree(data);
  if (mapped) XMapRaised(display, icon);
  else XUnmapWindow(display, icon);
}

}  // namespace

int main(int argc, char** argv) {
  bool save_set = argc > 1 && std::strcmp(argv[1], "--save-set") == 0;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  display = XOpenDisplay(nullptr);
  if (!display) {
    std::puts("no display");
    return 1;
  }
  XSetErrorHandler(on_error);
  Window root = DefaultRootWindow(display);
  Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  Atom manager = XInternAtom(display, "MANAGER", False);
  xembed = XInternAtom(display, "_XEMBED", False);
  xembed_info = XInternAtom(display, "_XEMBED_INFO", False);

  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  Window tray = XCreateWindow(display, root, 0, 0, kSide * 8, kSide, 0, CopyFromParent, InputOutput, CopyFromParent,
                              CWBackPixel, &attributes);
  // A dock, as panels are: the window manager frames it but never gives it the focus, which a
  // close request sent by keys to the client's window would otherwise reach.
  Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(display, tray, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&dock), 1);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(display, tray, &hints);
  long horizontal = 0;
  XChangeProperty(display, tray, XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&horizontal), 1);
  XMapRaised(display, tray);
  XSetSelectionOwner(display, selection, tray, CurrentTime);
  if (XGetSelectionOwner(display, selection) != tray) {
    std::puts("selection taken");
    return 1;
  }
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = manager;
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(tray);
  XSendEvent(display, root, False, StructureNotifyMask, &announce);
  XSync(display, False);
  std::printf("ready %lu\n", tray);

  std::map<Window, Window> places;  // icon -> the window it sits in
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case ClientMessage: {
        if (event.xclient.message_type != opcode || event.xclient.data.l[1] != kRequestDock) break;
        Window icon = static_cast<Window>(event.xclient.data.l[2]);
        if (places.count(icon)) break;
        Window place = XCreateSimpleWindow(display, tray, kSide * static_cast<int>(places.size()), 0, kSide, kSide, 0,
                                           0, attributes.background_pixel);
        XSelectInput(display, place, SubstructureNotifyMask);
        XSelectInput(display, icon, PropertyChangeMask);
        XMapWindow(display, place);
        if (save_set) XAddToSaveSet(display, icon);
        XReparentWindow(display, icon, place, 0, 0);
        XResizeWindow(display, icon, kSide, kSide);
        places[icon] = place;
        XEvent notify{};
        notify.xclient.type = ClientMessage;
        notify.xclient.window = icon;
        notify.xclient.message_type = xembed;
        notify.xclient.format = 32;
        notify.xclient.data.l[0] = CurrentTime;
        notify.xclient.data.l[1] = kEmbeddedNotify;
        notify.xclient.data.l[3] = static_cast<long>(place);
        XSendEvent(display, icon, False, NoEventMask, &notify);
        follow_info(icon);
        XSync(display, False);
        std::printf("docked %lu\n", icon);
        break;
      }
      case PropertyNotify:
        if (event.xproperty.atom == xembed_info && places.count(event.xproperty.window))
          follow_info(event.xproperty.window);
        break;
      case DestroyNotify:
        if (places.erase(event.xdestroywindow.window)) std::printf("gone %lu\n", event.xdestroywindow.window);
        break;
      case ReparentNotify: {
        auto it = places.find(event.xreparent.window);
        if (it != places.end() && event.xreparent.parent != it->second) {
          places.erase(it);
          std::printf("gone %lu\n", event.xreparent.window);
        }
        break;
      }
      default: break;
    }
  }
}
