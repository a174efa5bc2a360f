#!/usr/bin/env python3
"""A fake station directory over HTTPS on 127.0.0.1, for tests.

Usage: fake_https_directory.py CERT KEY ROOT COUNT

Listens on COUNT ports (one "server" each) and prints their numbers as a JSON array on one line.
"cut" promises a body twice as long as the file, sends half the file and hangs up.
Per request it reads ROOT/faults.json ({"<index>": "<status>" | "broken" | "stall" |
"redirect <address>" | "cut"}),
answers ROOT/responses/<index>/<name> or ROOT/responses/<name>, where <name> is the path without
its leading slash and with "/" turned into "_", and appends one JSON line per request to
ROOT/log.jsonl: {"server", "path", "query", "agent"}.
"""

import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

CERT, KEY, ROOT, COUNT = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
LOG_LOCK = threading.Lock()


def read_faults():
    try:
        with open(os.path.join(ROOT, "faults.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        index = self.server.index
        split = urllib.parse.urlsplit(self.path)
        with LOG_LOCK, open(os.path.join(ROOT, "log.jsonl"), "a", encoding="utf-8") as log:
            log.write(json.dumps({"server": index, "path": split.path, "query": split.query,
                                  "agent": self.headers.get("User-Agent", "")}) + "\n")
        fault = read_faults().get(str(index))
        if fault == "stall":
            time.sleep(30)
            return
        if fault and fault.isdigit():
            self.answer(int(fault), b"{}")
            return
        if fault and fault.startswith("redirect "):
            self.send_response(302)
            self.send_header("Location", fault[len("redirect "):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if fault == "broken":
            self.answer(200, b'[{"name":')
            return
        name = split.path.lstrip("/").replace("/", "_")
        for candidate in (os.path.join(ROOT, "responses", str(index), name),
                          os.path.join(ROOT, "responses", name)):
            if os.path.isfile(candidate):
                with open(candidate, "rb") as f:
                    body = f.read()
                if fault == "cut":
                    self.send_response(200)
                    self.send_header("Content-Length", str(2 * len(body)))
                    self.end_headers()
                    self.wfile.write(body[:len(body) // 2])
                    self.wfile.flush()
                    self.close_connection = True
                    return
                self.answer(200, body)
                return
        self.answer(404, b"{}")


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    ports = []
    for index in range(COUNT):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        server.index = index
        server.socket = context.wrap_socket(server.socket, server_side=True)
        ports.append(server.server_address[1])
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps(ports), flush=True)
    sys.stdin.read()  # ends when the test closes the pipe or goes away


if __name__ == "__main__":
    main()
