#!/usr/bin/python3
"""Loopback HTTP server for page tests.

Serves the files of the --root folders (the first that has a file wins) on --ports listening sockets (each on 127.0.0.1, a free port), prints
the ports as one JSON line on stdout, and appends every POST /report body (one JSON value) to
--reports as a line, so that a test can read what the page saw. GET /log/<text> is recorded too,
for pages that report with an image or a plain navigation.
"""
import argparse
import http.server
import json
import os
import sys
import threading


def make_handler(roots, reports, lock):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=roots[0], **kwargs)

        def translate_path(self, path):
            for root in roots:
                self.directory = root
                candidate = super().translate_path(path)
                if os.path.exists(candidate):
                    return candidate
            self.directory = roots[0]
            return super().translate_path(path)

        def log_message(self, fmt, *args):
            pass

        def end_headers(self):
            self.send_header("Cache-Control", "no-store")
            super().end_headers()

        def record(self, value):
            with lock:
                with open(reports, "a", encoding="utf-8") as f:
                    f.write(json.dumps(value) + "\n")

        def do_GET(self):
            if self.path.startswith("/log/"):
                self.record({"log": self.path[5:], "port": self.server.server_address[1]})
                self.send_response(204)
                self.end_headers()
                return
            self.record({"request": self.path, "port": self.server.server_address[1]})
            super().do_GET()

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            if self.path.startswith("/report"):
                try:
                    value = json.loads(body)
                except ValueError:
                    value = {"unparsed": body}
                self.record({"report": value, "port": self.server.server_address[1]})
            self.send_response(204)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()

        def do_OPTIONS(self):
            self.send_response(204)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Access-Control-Allow-Headers", "Content-Type")
            self.send_header("Access-Control-Allow-Methods", "POST, GET")
            self.end_headers()

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", action="append", required=True)
    parser.add_argument("--reports", required=True)
    parser.add_argument("--ports", type=int, default=1)
    args = parser.parse_args()
    lock = threading.Lock()
    servers = []
    for _ in range(args.ports):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.root, args.reports, lock))
        servers.append(server)
    print(json.dumps([s.server_address[1] for s in servers]), flush=True)
    threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in servers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


if __name__ == "__main__":
    sys.exit(main())
