#!/usr/bin/env python3
"""Local fake radio station for tests and benchmarks (127.0.0.1 only, standard library only).

Prints "PORT <n>" on its first line of output, then serves until killed:

  /stream            endless ICY stream (HTTP/1.0 200, icy-metaint, scripted title changes)
  /stream?once=1     the audio once, then the connection closes
  /legacy            the same behind an old "ICY 200 OK" head
  /drop?after=N      a stream that closes after N body bytes
  /stall             a head and a few bytes, then nothing
  /silent            accepts and never answers
  /404               404 Not Found
  /redirect?n=K      K redirects, then /stream
  /list.m3u /list.pls  playlists naming /stream
  /bom.m3u?to=PATH   a playlist naming PATH, written with a UTF-8 byte-order mark and CR LF
  /files/NAME        the file NAME of the --files folder (an HLS list made by ffmpeg, say)
  /nested.m3u?depth=D  D nested playlists, then /stream
  /page              an HTML page
  /hls/master.m3u8   master playlist; /hls/media.m3u8 a live window of TS segments
  /hls-fail/media.m3u8  the first fetch works, reloads fail with 500

Options: --audio FILE (bytes to serve; default a tone-like pattern), --metaint N, --titles
"A - One|B - Two", --title-blocks K (blocks per title), --rate BYTES_PER_SECOND (0: full speed),
--segment-seconds S, --bitrate BITS (used with --rate 0 to size HLS segments), --files DIR.
"""

import argparse
import http.server
import os
import socketserver
import sys
import threading
import time
import urllib.parse


def icy_block(text):
    raw = text.encode("utf-8")
    n = (len(raw) + 15) // 16
    return bytes([n]) + raw + b"\0" * (n * 16 - len(raw))


def ts_packet(pid, unit_start, data):
    head = bytes([0x47, (0x40 if unit_start else 0) | (pid >> 8), pid & 0xFF])
    if len(data) < 184:
        af = 183 - len(data)
        body = bytes([0x30, af]) + ((b"\0" + b"\xff" * (af - 1)) if af else b"")
    else:
        body = bytes([0x10])
    return head + body + data


def ts_pes(pid, stream_id, es):
    pes = bytes([0, 0, 1, stream_id, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1]) + es
    out = bytearray()
    for i in range(0, len(pes), 184):
        out += ts_packet(pid, i == 0, pes[i:i + 184])
    return bytes(out)


class Station:
    def __init__(self, args):
        if args.audio:
            with open(args.audio, "rb") as f:
                self.audio = f.read()
        else:
            self.audio = bytes((i * 37 + (i >> 8)) & 0xFF for i in range(64000))
        self.metaint = args.metaint
        self.titles = args.titles.split("|") if args.titles else []
        self.title_blocks = max(1, args.title_blocks)
        self.rate = args.rate
        self.segment_bytes = max(188, int(args.segment_seconds * args.bitrate / 8))
        self.segment_seconds = args.segment_seconds
        self.files = args.files
        self.started = time.monotonic()
        self.hls_fail_fetches = 0
        self.lock = threading.Lock()

    def title_at(self, block):
        if not self.titles:
            return None
        return self.titles[(block // self.title_blocks) % len(self.titles)]

    def body(self, once, limit=None):
        """Yields the audio with metadata blocks, looping unless once; at most limit bytes."""
        pos = 0
        sent = 0
        block = 0
        left = self.metaint
        while True:
            if pos >= len(self.audio):
                if once:
                    return
                pos = 0
            take = len(self.audio) - pos
            if self.metaint:
                take = min(take, left)
            piece = self.audio[pos:pos + min(take, 4096)]
            pos += len(piece)
            out = piece
            if self.metaint:
                left -= len(piece)
                if left == 0:
                    title = self.title_at(block)
                    meta = "StreamTitle='%s';StreamUrl='';" % title if title is not None else ""
                    out += icy_block(meta)
                    block += 1
                    left = self.metaint
            if limit is not None and sent + len(out) > limit:
                out = out[:limit - sent]
            sent += len(out)
            yield out
            if limit is not None and sent >= limit:
                return
            if self.rate:
                time.sleep(len(piece) / self.rate)

    def live_window(self):
        first = int((time.monotonic() - self.started) / self.segment_seconds)
        return first, 5

    def segment(self, n):
        size = self.segment_bytes
        start = (n * size) % max(1, len(self.audio))
        data = (self.audio * 2)[start:start + size] if size < len(self.audio) else self.audio
        return ts_pes(0x100, 0xC0, data)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    station = None

    def log_message(self, *args):
        pass

    def send_raw(self, data):
        try:
            self.wfile.write(data)
            self.wfile.flush()
            return True
        except OSError:
            return False

    def answer(self, status, ctype, body, extra=()):
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.send_raw(body)

    def stream(self, legacy, once, limit=None):
        s = self.station
        head = ("ICY 200 OK\r\n" if legacy else "HTTP/1.0 200 OK\r\n")
        head += "Content-Type: audio/mpeg\r\nicy-name: Local Test FM\r\n"
        if s.metaint:
            head += "icy-metaint: %d\r\n" % s.metaint
        head += "\r\n"
        if not self.send_raw(head.encode()):
            return
        for piece in s.body(once, limit):
            if not self.send_raw(piece):
                return

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        p = url.path
        s = self.station
        base = "http://127.0.0.1:%d" % self.server.server_address[1]
        if p == "/stream":
            self.stream(False, q.get("once") == "1")
        elif p == "/legacy":
            self.stream(True, q.get("once") == "1")
        elif p == "/drop":
            self.stream(False, False, int(q.get("after", "10000")))
        elif p == "/stall":
            if self.send_raw(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\nabc"):
                time.sleep(3600)
        elif p == "/silent":
            time.sleep(3600)
        elif p == "/redirect":
            n = int(q.get("n", "1"))
            to = "/redirect?n=%d" % (n - 1) if n > 1 else "/stream"
            self.answer(302, "", b"", [("Location", to)])
        elif p == "/list.m3u":
            self.answer(200, "audio/x-mpegurl", ("#EXTM3U\n#EXTINF:-1,Local\n%s/stream\n" % base).encode())
        elif p == "/bom.m3u":
            body = "\ufeff#EXTM3U\r\n%s%s\r\n" % (base, q.get("to", "/stream"))
            self.answer(200, "audio/x-mpegurl", body.encode("utf-8"))
        elif p.startswith("/files/") and s.files:
            name = p[len("/files/"):]
            path = os.path.join(s.files, name)
            if "/" in name or name in ("", ".", "..") or not os.path.isfile(path):
                self.answer(404, "text/plain", b"not found")
                return
            types = {".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t",
                     ".aac": "audio/aac"}
            with open(path, "rb") as f:
                data = f.read()
            self.answer(200, types.get(os.path.splitext(name)[1], "application/octet-stream"),
                        data)
        elif p == "/list.pls":
            body = "[playlist]\nNumberOfEntries=1\nFile1=%s/stream\nTitle1=Local\n" % base
            self.answer(200, "audio/x-scpls", body.encode())
        elif p == "/nested.m3u":
            d = int(q.get("depth", "1"))
            entry = "/nested.m3u?depth=%d" % (d - 1) if d > 1 else "/stream"
            self.answer(200, "audio/x-mpegurl", (entry + "\n").encode())
        elif p == "/page":
            self.answer(200, "text/html", b"<!doctype html><html><body>hello</body></html>\n")
        elif p == "/hls/master.m3u8":
            body = ("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.5\"\nmedia.m3u8\n"
                    "#EXT-X-STREAM-INF:BANDWIDTH=1000000,CODECS=\"avc1.4d401f,mp4a.40.2\"\nvideo.m3u8\n")
            self.answer(200, "application/vnd.apple.mpegurl", body.encode())
        elif p in ("/hls/media.m3u8", "/hls-fail/media.m3u8"):
            if p.startswith("/hls-fail"):
                with s.lock:
                    s.hls_fail_fetches += 1
                    failing = s.hls_fail_fetches > 1
                if failing:
                    self.answer(500, "text/plain", b"no")
                    return
            first, count = s.live_window()
            lines = ["#EXTM3U", "#EXT-X-VERSION:3",
                     "#EXT-X-TARGETDURATION:%g" % s.segment_seconds,
                     "#EXT-X-MEDIA-SEQUENCE:%d" % first]
            for n in range(first, first + count):
                lines += ["#EXTINF:%g," % s.segment_seconds, "seg%d.ts" % n]
            self.answer(200, "application/vnd.apple.mpegurl", ("\n".join(lines) + "\n").encode())
        elif p.startswith("/hls") and p.endswith(".ts") and "/seg" in p:
            n = int(p[p.rindex("/seg") + 4:-3])
            self.answer(200, "video/mp2t", s.segment(n))
        else:
            self.answer(404, "text/plain", b"not found")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--audio")
    ap.add_argument("--metaint", type=int, default=16000)
    ap.add_argument("--titles", default="Local Artist - First Song|Local Artist - Second Song")
    ap.add_argument("--title-blocks", type=int, default=2)
    ap.add_argument("--rate", type=int, default=16000)
    ap.add_argument("--segment-seconds", type=float, default=2.0)
    ap.add_argument("--bitrate", type=int, default=128000)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--files")
    args = ap.parse_args()
    Handler.station = Station(args)
    server = Server(("127.0.0.1", args.port), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
