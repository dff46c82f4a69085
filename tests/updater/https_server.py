#!/usr/bin/python3
"""Loopback HTTPS server for the updater tests.

Serves files under --root on 127.0.0.1 (--port, or a free port; the port is printed as the first
line of standard output) with the certificate given, and a few special paths:
  /status/<code>        answers with that HTTP status
  /nolength/<file>      the file without a Content-Length (the body ends when the connection closes)
  /redirect?to=<url>    302 to <url>
  /stall                announces 1000 bytes, sends 10, then goes silent
  /slow/<s>/<file>      the file, after <s> seconds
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
