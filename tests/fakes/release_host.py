#!/usr/bin/env python3
"""A release host on loopback for the tool installer's tests and benchmark, and the maker's web
host of the update check's tests.

    release_host.py DIR

Serves the files under DIR/www over HTTPS on 127.0.0.1 with a certificate for 127.0.0.1 made at
start (DIR/cert.pem, which clients trust as their CA file), prints the port on its first output
line and serves until killed. Nothing here reaches beyond loopback.

Per path, DIR/modes.json (read again at every request) may change the answer:
  {"/a/b": {"status": 404}}              that status with a short body
  {"/a/b": {"redirect": "/c/d"}}         302 to that location (a path or a whole URL); the
                                         redirect's own body has a content-length
  {"/a/b": {"chunked": true}}            chunked transfer coding, no content-length
  {"/a/b": {"length": "none"}}           no content-length; the body ends when the connection does
  {"/a/b": {"length": "TEXT"}}           TEXT as the content-length header, the body chunked
  {"/a/b": {"stall": SECONDS}}           half the body, a pause, then the rest
  {"/a/b": {"stall": S, "stall_at": N}}  the pause after N bytes instead
  {"/a/b": {"stall": S, "until_hits": N}} the pause ends early once the path has been asked N
                                         times, so that N clients are sure to overlap
  {"/a/b": {"truncate": true}}           the full length announced, half the body sent
  {"/a/b": {"delay": SECONDS}}           a pause before the answer's status line
DIR/hits.json counts the requests per path, and DIR/requests.json lists every request as
{"path": P, "user_agent": UA or null, "at": SECONDS of the system's monotonic clock}, with
"ended": SECONDS added once the host has stopped answering it; both are rewritten before each
answer, and the list again when an answer ends.
"""
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time

root = os.path.abspath(sys.argv[1])
www = os.path.join(root, "www")
cert = os.path.join(root, "cert.pem")
key = os.path.join(root, "key.pem")
os.makedirs(www, exist_ok=True)
if not os.path.exists(cert):
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

hits = {}
requests = []
hits_lock = threading.Lock()
CHUNK = 64 * 1024


def dump(name, value):
    tmp = os.path.join(root, name + ".tmp")
    with open(tmp, "w") as f:
        json.dump(value, f)
    os.replace(tmp, os.path.join(root, name))


def count(path, user_agent):
    with hits_lock:
        hits[path] = hits.get(path, 0) + 1
        request = {"path": path, "user_agent": user_agent, "at": time.monotonic()}
        requests.append(request)
        dump("hits.json", hits)
        dump("requests.json", requests)
        return request


def ended(request):
    with hits_lock:
        request["ended"] = time.monotonic()
        dump("requests.json", requests)


def hits_of(path):
    with hits_lock:
        return hits.get(path, 0)


def pause(mode, path):
    """The stall of a body: its seconds, or until the path has been asked "until_hits" times."""
    deadline = time.monotonic() + float(mode["stall"])
    wanted = mode.get("until_hits")
    while time.monotonic() < deadline:
        if wanted is not None and hits_of(path) >= wanted:
            return
        time.sleep(min(0.02, max(0.0, deadline - time.monotonic())))


def mode_of(path):
    try:
        with open(os.path.join(root, "modes.json")) as f:
            return json.load(f).get(path, {})
    except FileNotFoundError:
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def short(self, status, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.close_connection = True
        path = self.path.split("?", 1)[0]
        request = count(path, self.headers.get("User-Agent"))
        try:
            self.answer(path)
        finally:
            ended(request)

    def answer(self, path):
        mode = mode_of(path)
        if "delay" in mode:
            time.sleep(float(mode["delay"]))
        if "status" in mode:
            return self.short(mode["status"], "status\n")
        if "redirect" in mode:
            self.send_response(302)
            self.send_header("Location", mode["redirect"])
            self.send_header("Content-Length", "6")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"moved\n")
            return
        file = os.path.normpath(os.path.join(www, path.lstrip("/")))
        if not file.startswith(www + os.sep) or not os.path.isfile(file):
            return self.short(404, "not found\n")
        size = os.path.getsize(file)
        length = mode.get("length")
        chunked = bool(mode.get("chunked")) or (length is not None and length != "none")
        self.send_response(200)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        if length is not None and length != "none":
            self.send_header("Content-Length", length)
        elif not chunked and length != "none":
            self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()

        def send(data):
            if chunked:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            else:
                self.wfile.write(data)
            self.wfile.flush()

        pause_at = mode.get("stall_at", size // 2) \
            if "stall" in mode or mode.get("truncate") else None
        sent = 0
        with open(file, "rb") as f:
            while True:
                if pause_at is not None and sent == pause_at:
                    if mode.get("truncate"):
                        return
                    pause(mode, path)
                    pause_at = None
                data = f.read(CHUNK if pause_at is None else min(CHUNK, pause_at - sent))
                if not data:
                    break
                send(data)
                sent += len(data)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def get_request(self):
        sock, addr = super().get_request()
        return context.wrap_socket(sock, server_side=True), addr

    def handle_error(self, request, client_address):
        pass  # a client that gave up mid-body is not an error of the host


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
