#!/usr/bin/python3
"""Loopback HTTPS server for the updater tests.

Serves files under --root on 127.0.0.1 (--port, or a free port; the port is printed as the first
line of standard output) with the certificate given, and a few special paths:
  /status/<code>        answers with that HTTP status
  /nolength/<file>      the file without a Content-Length (the body ends when the connection closes)
  /redirect?to=<url>    302 to <url>
  /stall                announces 1000 bytes, sends 10, then goes silent
  /slow/<s>/<file>      the file, after <s> seconds
  /after/<flag>/<file>  the file, once <flag> exists under --root (at most 120 s later)
  /trickle/<rate>/<n>   announces <n> bytes and sends them one at a time, <rate> bytes a second
  /bursts/<b>/<s>/<n>   announces <n> bytes and sends <b> of them at once every <s> seconds
Each request's path is appended to --log, one line each, so tests can tell whether a check went out.
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    log_lock = threading.Lock()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=args.root, **kw)

        def log_message(self, *a):
            pass

        def do_GET(self):
            with log_lock, open(args.log, "a") as log:
                log.write(self.path + "\n")
            url = urllib.parse.urlsplit(self.path)
            if url.path.startswith("/status/"):
                code = int(url.path[len("/status/"):])
                body = b"status page"
                self.send_response(code)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            elif url.path.startswith("/nolength/"):
                name = url.path[len("/nolength/"):]
                with open(os.path.join(args.root, name), "rb") as f:
                    data = f.read()
                self.close_connection = True
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                for i in range(0, len(data), 65536):
                    self.wfile.write(data[i:i + 65536])
            elif url.path == "/redirect":
                target = urllib.parse.parse_qs(url.query)["to"][0]
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif url.path.startswith("/slow/"):
                seconds, name = url.path[len("/slow/"):].split("/", 1)
                time.sleep(float(seconds))
                self.path = "/" + name
                super().do_GET()
            elif url.path.startswith("/after/"):
                flag, name = url.path[len("/after/"):].split("/", 1)
                deadline = time.monotonic() + 120
                while not os.path.exists(os.path.join(args.root, flag)) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.path = "/" + name
                super().do_GET()
            elif url.path.startswith("/trickle/") or url.path.startswith("/bursts/"):
                parts = url.path.strip("/").split("/")
                if parts[0] == "trickle":
                    piece, every, size = 1, 1.0 / float(parts[1]), int(parts[2])
                else:
                    piece, every, size = int(parts[1]), float(parts[2]), int(parts[3])
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                sent = 0
                began = time.monotonic()
                try:
                    while sent < size:
                        n = min(piece, size - sent)
                        self.wfile.write(b"d" * n)
                        self.wfile.flush()
                        sent += n
                        # Paced from the start, so that slow writes do not slow the rate further.
                        pause = began + (sent // piece) * every - time.monotonic()
                        if pause > 0:
                            time.sleep(pause)
                except OSError:
                    pass  # the client gave up, as it should
            elif url.path == "/stall":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"x" * 10)
                self.wfile.flush()
                time.sleep(30)
            else:
                super().do_GET()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
