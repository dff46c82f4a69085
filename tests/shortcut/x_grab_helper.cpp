// Another X client for the tests: it grabs keys on the root window itself, so that the shell's
// layer meets a combination that someone else holds. Reads commands on standard input:
//   grab <keysym name> <modifier mask>      -> "ok" or "refused"
//   ungrab <keysym name> <modifier mask>    -> "ok"
//   keyboard                                -> "held" when another client holds the keyboard (a
//                                              window manager moving a window does), else "free"
// and exits at the end of its input.
#include <X11/Xlib.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

bool refused = false;

int on_error(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) refused = true;
  return 0;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::puts("no display");
    return 1;
  }
  XSetErrorHandler(on_error);
  Window root = DefaultRootWindow(display);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb, key;
    unsigned mask = 0;
    words >> verb >> key >> mask;
    if (verb == "keyboard") {
      int rc = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
      if (rc == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
      XSync(display, False);
      std::puts(rc == AlreadyGrabbed ? "held" : "free");
      std::fflush(stdout);
      continue;
    }
    KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key.c_str()));
    refused = false;
    if (verb == "grab") XGrabKey(display, code, mask, root, False, GrabModeAsync, GrabModeAsync);
    else if (verb == "ungrab") XUngrabKey(display, code, mask, root);
    XSync(display, False);
    std::puts(refused ? "refused" : "ok");
    std::fflush(stdout);
  }
  XCloseDisplay(display);
  return 0;
}
