#!/usr/bin/python3
"""Start-up benchmark: process start to the page's load event, and peak memory.

For each browser (the client's test build, pointed at a loopback page, and Debian's surf on the
same page and the same WebKitGTK), it starts the program RUNS times, measures the time from
spawning it to the page reporting its load event to the loopback server, and the peak resident
memory summed over the program's processes (UI, web and network processes: VmHWM of each, read
just before the program is stopped). Prints medians and the client/surf ratios, and the
stripped size of the product executable.

Run inside a desktop: tests/support/with-desktop.sh bench/startup/startup_bench.py BUILD_DIR
"""
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from processes import kib, tree  # noqa: E402

RUNS = int(os.environ.get("RUNS", "10"))
PAGE = b"""<!doctype html><html><head><title>bench</title></head><body><h1>Loaded</h1>
<script>addEventListener('load', () => fetch('/loaded', {method: 'POST'}));</script></body></html>"""

loaded = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(PAGE)

    def do_POST(self):
        loaded.set()
        self.send_response(204)
        self.end_headers()


def measure(argv, env):
    loaded.clear()
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    ok = loaded.wait(60)
    elapsed = time.monotonic() - start
    time.sleep(0.3)  # let the page settle before reading the peaks
    memory = sum(kib(p, "VmHWM") for p in tree(proc.pid))
    os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()
    if not ok:
        raise SystemExit(f"{argv[0]}: the page never reported its load")
    return elapsed, memory


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    client = os.path.join(build, "tests/e2e/tolvin-desktop-test")
    product = os.path.join(build, "src/tolvin-desktop")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"

    results = {}
    for name, argv, extra in [
        ("tolvin", [client], {"TOLVIN_TEST_FRONTEND_URL": url, "TOLVIN_TEST_REMOTE_ORIGIN": "http://127.0.0.2:1",
                              "TOLVIN_SIM_MOTION": "present=0"}),
        ("surf", ["surf", url], {}),
    ]:
        times, peaks = [], []
        for _ in range(RUNS):
            with tempfile.TemporaryDirectory() as home:
                env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
                           XDG_CONFIG_HOME=home + "/config", **extra)
                t, m = measure(argv, env)
            times.append(t)
            peaks.append(m)
        results[name] = (statistics.median(times), statistics.median(peaks))
        print(f"{name:7s} start to load: median {results[name][0] * 1000:7.1f} ms   "
              f"peak RSS (all processes): median {results[name][1] / 1024:7.1f} MiB   ({RUNS} runs)")

    (t_c, m_c), (t_s, m_s) = results["tolvin"], results["surf"]
    print(f"ratio tolvin/surf: start {t_c / t_s:.2f}x, memory {m_c / m_s:.2f}x (target: within 1.10x)")
    stripped = tempfile.mktemp()
    shutil.copy(product, stripped)
    subprocess.run(["strip", stripped], check=True)
    print(f"stripped tolvin-desktop: {os.path.getsize(stripped) / 1024 / 1024:.2f} MiB")
    os.remove(stripped)


if __name__ == "__main__":
    main()
