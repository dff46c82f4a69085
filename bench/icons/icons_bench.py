#!/usr/bin/python3
"""Icon memory benchmark: the client's peak memory while a page holds the most it may of large
images, icon items and tray icons.

The page (at the front-end location, served on loopback) makes 4096x4096 images (64 MiB of pixels
each, from one 65 KB PNG) until the page's pixel budget refuses one, then icon items showing them,
1,500 to a menu, and TRAYS tray icons (default 200) showing them with those menus, up to the
page's resource limit. A StatusNotifier watcher and host
(tests/menu/sni_watcher.py) takes the icons, and the benchmark reads every icon's pixmaps and the
menu's layout with its icons, as a panel does, so that every form the views need is made. It
prints the peak resident memory (VmHWM) of the client's UI process and of all its processes,
beside the same client showing a page that makes nothing, measured in the same run.

Run inside a desktop: tests/support/with-desktop.sh bench/icons/icons_bench.py BUILD_DIR
"""
import http.server
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from processes import kib, tree  # noqa: E402

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
WATCHER = os.path.join(HERE, os.pardir, os.pardir, "tests", "menu", "sni_watcher.py")
TRAYS = int(os.environ.get("TRAYS", "200"))

IDLE_PAGE = b"""<!doctype html><html><body><script>
addEventListener('load', () => fetch('/done', {method: 'POST', body: '{}'}));
</script></body></html>"""

ICONS_PAGE = b"""<!doctype html><html><body><script>
const { image: { Image }, menu: { Menu, IconMenuItem }, tray: { TrayIcon } } = window.__SHELL__;
const trays = Number(new URLSearchParams(location.search).get("trays"));
const limit = 10000;  // the resources one page may hold
const perMenu = 1500;  // a menu shows at most 2,000 entries
const done = (value) => fetch("/done", { method: "POST", body: JSON.stringify(value) });
(async () => {
  const bytes = await (await fetch("/big.png")).arrayBuffer();
  const images = [];
  const refusal = { images: null, items: null };
  for (;;) {
    try { images.push(await Image.fromBytes(bytes)); } catch (e) { refusal.images = String(e); break; }
  }
  // Icon items in menus of perMenu each, leaving room for the tray icons.
  const menus = [];
  let items = 0, batch = [];
  const held = () => images.length + menus.length + items + trays;
  const flush = async () => { if (batch.length) await menus[menus.length - 1].append(batch); batch = []; };
  while (held() < limit) {
    if (items % perMenu === 0) {
      await flush();
      if (held() + 1 >= limit) break;
      menus.push(await Menu.new());
    }
    batch.push(await IconMenuItem.new({ text: "Icon " + items, icon: images[items % images.length] }));
    items++;
    if (batch.length === 500) await flush();
  }
  await flush();
  for (let i = 0; i < trays; i++)
    await TrayIcon.new({ id: "bench-" + i, icon: images[i % images.length], menu: menus[i % menus.length] });
  try { await IconMenuItem.new({ text: "one more" }); } catch (e) { refusal.items = String(e); }
  done({ images: images.length, menus: menus.length, trays, items, refusal });
})().catch((e) => done({ error: String(e) }));
</script></body></html>"""

finished = threading.Event()
outcome = {}


def png_4096():
    pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, True, 8, 4096, 4096)
    pixbuf.fill(0x3070c0ff)
    ok, data = pixbuf.save_to_bufferv("png", [], [])
    return data


class Handler(http.server.BaseHTTPRequestHandler):
    big = b""

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/big.png"):
            body, kind = Handler.big, "image/png"
        elif self.path.startswith("/icons"):
            body, kind = ICONS_PAGE, "text/html"
        else:
            body, kind = IDLE_PAGE, "text/html"
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        outcome.clear()
        outcome.update(json.loads(self.rfile.read(length) or b"{}"))
        finished.set()
        self.send_response(204)
        self.end_headers()


def live_services(log):
    registered, gone = [], set()
    with open(log) as f:
        for line in f:
            entry = json.loads(line)
            if entry["event"] == "registered":
                registered.append(entry["service"])
            elif entry["event"] == "gone":
                gone.add(entry["service"])
    return [s for s in registered if s not in gone]


def read_icons(log, expected):
    """Reads, as a panel does, every page icon's properties and one icon's menu layout."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    deadline = time.monotonic() + 120
    while len(live_services(log)) < expected + 1 and time.monotonic() < deadline:
        time.sleep(0.2)
    icons, pixmaps = [], 0
    for service in live_services(log):
        props = bus.call_sync(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                              GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)),
                              GLib.VariantType.new("(a{sv})"), Gio.DBusCallFlags.NONE, 60000, None).unpack()[0]
        if props["Id"].startswith("bench-"):
            icons.append(service)
            pixmaps += len(props["IconPixmap"])
    items = 0
    if icons:
        layout = bus.call_sync(icons[0], "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), GLib.VariantType.new("(u(ia{sv}av))"),
                               Gio.DBusCallFlags.NONE, 120000, None).unpack()[1]
        items = sum(1 for child in layout[2] if "icon-data" in child[1])
    return len(icons), pixmaps, items


def measure(client, url, env, page, log=None):
    finished.clear()
    proc = subprocess.Popen([client, "--server=" + url + page], env=dict(env, TOLVIN_TEST_FRONTEND_URL=url + "/"),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        if not finished.wait(600):
            raise SystemExit(f"{page}: the page never reported")
        made = dict(outcome)
        read = read_icons(log, made.get("trays", 0)) if log else None
        time.sleep(0.5)
        return made, read, kib(proc.pid, "VmHWM"), sum(kib(p, "VmHWM") for p in tree(proc.pid))
    finally:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    client = os.path.join(build, "tests/e2e/tolvin-desktop-test")
    Handler.big = png_4096()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}"

    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
                   XDG_CONFIG_HOME=home + "/config", TOLVIN_TEST_REMOTE_ORIGIN="http://127.0.0.2:1",
                   TOLVIN_SIM_MOTION="present=0")
        log = os.path.join(home, "watcher.log")
        watcher = subprocess.Popen(["/usr/bin/python3", WATCHER, log])
        try:
            deadline = time.monotonic() + 30
            while not (os.path.exists(log) and "ready" in open(log).read()):
                if time.monotonic() > deadline:
                    raise SystemExit("the watcher never started")
                time.sleep(0.1)
            _, _, idle_ui, idle_all = measure(client, url, env, "/")
            made, read, ui, everything = measure(client, url, env, f"/icons?trays={TRAYS}", log)
        finally:
            watcher.kill()
            watcher.wait()

    if "error" in made:
        raise SystemExit("the page failed: " + made["error"])
    trays, pixmaps, icons = read
    print(f"page made {made['images']} images of 4096x4096 (refused then: {made['refusal']['images'][:100]}...)")
    print(f"          {made['trays']} tray icons, {made['items']} icon items in {made['menus']} menus "
          f"(refused then: {(made['refusal']['items'] or '')[:80]}...)")
    print(f"host read {trays} page icons ({pixmaps} pixmaps) and a menu of {icons} icon items")
    print(f"peak RSS, UI process:    idle page {idle_ui / 1024:7.1f} MiB   icon page {ui / 1024:7.1f} MiB   "
          f"ratio {ui / idle_ui:.2f}x")
    print(f"peak RSS, all processes: idle page {idle_all / 1024:7.1f} MiB   icon page {everything / 1024:7.1f} MiB   "
          f"ratio {everything / idle_all:.2f}x")


if __name__ == "__main__":
    main()
