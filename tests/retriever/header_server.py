#!/usr/bin/env python3
"""Serves the files of one folder on 127.0.0.1 only to requests that carry a
given header. Usage: header_server.py DIR HEADER VALUE

Prints "PORT <n>" on its first line once it listens on a free port, answers
byte ranges (players seek), 403 without the header, and runs until killed.
"""
import functools
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def __init__(self, *args, header=None, value=None, **kwargs):
        self.header = header
        self.value = value
        super().__init__(*args, **kwargs)

    def log_message(self, fmt, *args):
        sys.stderr.write("header_server: " + (fmt % args) + "\n")

    def _refuse(self, code):
        self.send_response(code)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def _serve(self, head_only):
        if self.headers.get(self.header) != self.value:
            self._refuse(403)
            return
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            self._refuse(404)
            return
        size = os.path.getsize(path)
        start, end = 0, size - 1
        ranged = False
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes="):
            first, _, last = rng[6:].split(",")[0].partition("-")
            if first:
                start = int(first)
                if last:
                    end = min(int(last), size - 1)
            elif last:
                start = max(0, size - int(last))
            ranged = True
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        self.send_response(206 if ranged else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        if ranged:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.end_headers()
        if head_only:
            return
        with open(path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            try:
                while left > 0:
                    chunk = f.read(min(65536, left))
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    left -= len(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass

    def do_GET(self):
        self._serve(False)

    def do_HEAD(self):
        self._serve(True)


def main():
    folder, header, value = sys.argv[1], sys.argv[2], sys.argv[3]
    handler = functools.partial(Handler, directory=folder, header=header, value=value)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
