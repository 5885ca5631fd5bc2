#!/usr/bin/env python3
"""A local HTTP server with faults, for the network tests.

Serves files of ROOT on 127.0.0.1 at a free port, which it writes to PORT_FILE.
The first path element chooses the behaviour for the file named by the rest:
  /ok/NAME          the whole file (no range support)
  /404/NAME         404 Not Found
  /500/NAME         500 Internal Server Error
  /closehead/NAME   closes the connection without an answer
  /closebody/NAME   announces the whole file, sends 2 kB, closes the connection
  /stallhead/NAME   reads the request and never answers
  /stallbody/NAME   announces the whole file, sends 4 kB, then stalls
  /stallat40/NAME   announces the whole file, sends 40 %, then stalls
  /slowat40/NAME    announces the whole file, sends 40 %, then one byte every
                    SLOW_SECONDS (default 3)
  /redirect/NAME     302 to file://ROOT/NAME (a redirect off the network)
  /endless/NAME     the file over and over without end, at TRICKLE bytes (default 188)
                    per tenth of a second, with no length: an endless live stream
  /selfhls/NAME     an HLS master playlist whose only variant is itself
  /endlesshls/NAME  an HLS master playlist of variants without end (no length)
  /fanhls/K-NAME    an HLS master playlist naming K new master playlists of the same
                    kind (K-1, K-2, ...: each name served once)
  /count            the number of connections accepted so far, these queries not
                    counted (a raw connection that sends nothing counts too)
A stall (or the slow part) lasts at most STALL_SECONDS (default 60). The server stops by itself
after LIFETIME seconds (default 300) or when its standard input closes.
"""
import http.server
import os
import socketserver
import sys
import threading
import time

ROOT = sys.argv[2]
STALL = float(os.environ.get("STALL_SECONDS", "60"))
SLOW = float(os.environ.get("SLOW_SECONDS", "3"))
LIFETIME = float(os.environ.get("LIFETIME", "300"))
TRICKLE = int(os.environ.get("TRICKLE", "188"))
COUNT_LOCK = threading.Lock()
connections = 0
count_queries = 0
fan_serial = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("fault-server: " + (fmt % args) + "\n")

    def _stall(self):
        end = time.monotonic() + STALL
        while time.monotonic() < end:
            time.sleep(0.1)

    def _head(self, length):
        self.send_response(200)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Content-Length", str(length))
        self.send_header("Accept-Ranges", "none")
        self.end_headers()

    def _answer(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        global count_queries
        parts = self.path.lstrip("/").split("/", 1)
        mode = parts[0]
        name = os.path.basename(parts[1]) if len(parts) > 1 else ""
        path = os.path.join(ROOT, name)
        if mode == "count":
            with COUNT_LOCK:
                count_queries += 1
                n = connections - count_queries
            self.close_connection = True
            self._answer(200, str(n).encode())
            return
        if mode == "redirect":
            self._answer(302, b"", [("Location", "file://" + os.path.abspath(path))])
            return
        if mode == "selfhls":
            body = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\n/selfhls/%s\n" % name
            self._answer(200, body.encode(), [("Content-Type", "application/vnd.apple.mpegurl")])
            return
        if mode == "endlesshls":
            self.send_response(200)
            self.send_header("Content-Type", "application/vnd.apple.mpegurl")
            self.end_headers()
            self.close_connection = True
            try:
                self.wfile.write(b"#EXTM3U\n")
                i = 0
                while True:
                    lines = "".join("#EXT-X-STREAM-INF:BANDWIDTH=1\n/ok/%d.m3u8\n" % n for n in range(i, i + 1000))
                    self.wfile.write(lines.encode())
                    i += 1000
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if mode == "fanhls":
            global fan_serial
            lines = ["#EXTM3U"]
            fan = name.split("-", 1)[0]
            fan = int(fan) if fan.isdigit() else 16
            with COUNT_LOCK:
                first = fan_serial
                fan_serial += fan
            for i in range(first, first + fan):
                lines += ["#EXT-X-STREAM-INF:BANDWIDTH=%d" % (100000 + i), "/fanhls/%d-%d.m3u8" % (fan, i)]
            body = ("\n".join(lines) + "\n").encode()
            self._answer(200, body, [("Content-Type", "application/vnd.apple.mpegurl")])
            return
        data = b""
        if os.path.isfile(path):
            with open(path, "rb") as f:
                data = f.read()
        if mode in ("404", "500") or not data:
            code = 500 if mode == "500" else 404
            body = b"fault\n"
            self.send_response(code)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if mode == "endless":
            self.send_response(200)
            self.send_header("Content-Type", "video/mp2t")
            self.end_headers()
            self.close_connection = True
            try:
                while True:
                    for i in range(0, len(data), TRICKLE):
                        self.wfile.write(data[i : i + TRICKLE])
                        self.wfile.flush()
                        time.sleep(0.1)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if mode == "closehead":
            self.close_connection = True
            return
        if mode == "stallhead":
            self._stall()
            self.close_connection = True
            return
        if mode == "lie":
            # Claims a body far larger than the file, sends its first 5 % and goes silent.
            self._head(len(data) * 100)
            try:
                self.wfile.write(data[: len(data) // 20])
                self.wfile.flush()
                self._stall()
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
            return
        self._head(len(data))
        try:
            if mode == "ok":
                self.wfile.write(data)
            elif mode == "closebody":
                self.wfile.write(data[:2048])
                self.wfile.flush()
                self.close_connection = True
            elif mode in ("stallbody", "stallat40"):
                n = 4096 if mode == "stallbody" else len(data) * 40 // 100
                self.wfile.write(data[:n])
                self.wfile.flush()
                self._stall()
                self.close_connection = True
            elif mode == "slowat40":
                n = len(data) * 40 // 100
                self.wfile.write(data[:n])
                self.wfile.flush()
                end = time.monotonic() + STALL
                while n < len(data) and time.monotonic() < end:
                    time.sleep(SLOW)
                    self.wfile.write(data[n : n + 1])
                    self.wfile.flush()
                    n += 1
                self.close_connection = True
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that goes away mid-answer (a retriever destroyed while reading) is no fault here.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            return
        super().handle_error(request, client_address)

    def process_request(self, request, client_address):
        global connections
        with COUNT_LOCK:
            connections += 1
        super().process_request(request, client_address)


def main():
    server = Server(("127.0.0.1", 0), Handler)
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, sys.argv[1])
    threading.Thread(target=server.serve_forever, daemon=True).start()

    def watch_stdin():
        try:
            sys.stdin.read()
        except Exception:
            pass
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    time.sleep(LIFETIME)
    os._exit(0)


if __name__ == "__main__":
    main()
