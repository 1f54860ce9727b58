#!/usr/bin/env python3
"""A plain HTTP host on loopback for the download tests against the real yt-dlp.

    media_host.py DIR

Serves the files under DIR on 127.0.0.1 with explicit types (".m4a" as audio/mp4, ".mp4" as
video/mp4), prints the port on its first output line and serves until killed. Nothing here
reaches beyond loopback.
"""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {".m4a": "audio/mp4", ".mp4": "video/mp4", "": "application/octet-stream"}

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), functools.partial(Handler, directory=sys.argv[1]))
print(server.server_address[1], flush=True)
server.serve_forever()
