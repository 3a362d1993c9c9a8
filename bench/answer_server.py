#!/usr/bin/env python3
"""A loopback stand-in for the gateway that answers every POST with one fixed body (a large
order-list envelope), so that a single request carries the whole answer. The sandbox pages its
lists (at most 100 orders a page), which is why the large-answer benchmark uses this instead.

  answer_server.py BODY_FILE TOKEN [PATH=FILE ...]

Prints its base address on the first line of standard output once it listens on 127.0.0.1.
A request without the token in Authorization is answered 401 with an error envelope. A request
for one of the PATHs (GET or POST, with or without a token) is answered with that FILE instead.
"""

import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.do_POST()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        path = self.path.split("?")[0]
        if path in self.server.routes:
            self.answer(200, self.server.routes[path])
            return
        if self.headers.get("Authorization") != self.server.token:
            self.answer(401, b'{"success":false,"code":"AUTH_FAILED","message":"token"}')
            return
        self.answer(200, self.server.body)

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json;charset=UTF-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    with open(sys.argv[1], "rb") as f:
        body = f.read()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.body = body
    server.token = sys.argv[2]
    server.routes = {}
    for route in sys.argv[3:]:
        path, name = route.split("=", 1)
        with open(name, "rb") as f:
            server.routes[path] = f.read()
    print("http://127.0.0.1:%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
