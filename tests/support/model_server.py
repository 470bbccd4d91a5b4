#!/usr/bin/env python3
"""A loopback HTTP(S) server that misbehaves on request, for model download tests.

Prints the chosen port on the first line of stdout, then serves until it is killed.
The path before the file name chooses the behaviour (sizes in bytes):

  /len/<size>/<file>          200 with Content-Length and <size> bytes
  /nolen/<size>/<file>        200 without a length; the body ends when the connection closes
  /status/<code>/<file>       that status with a short body
  /cut/<size>/<file>          declares <size>, sends half of it and drops the connection
  /slow/<size>/<ms>/<file>    declares <size>, sends 64 KiB pieces with <ms> between them
  /stall/<size>/<file>        declares <size>, then sends nothing for 60 s
  /trickle/<size>/<bps>/<file>  declares <size>, then sends <bps> bytes a second, one at a time
  /html/<file>                200 with a short HTML page, as a login or error page would be
  /zeros/<size>/<file>        200 with <size> zero bytes
  /model/<how>/<file>         200 with the contents of --model (a model file made by the test):
                              <how> is len (with its length), nolen, or half (the first half,
                              no length)
  /redirect/<rest>            302 to /<rest>
  /file/<file>                200 with the contents of --file (sent with sendfile, for benchmarks)

Body byte i is i % 251, so tests can check the file. With --tls-dir DIR the server speaks HTTPS
with a fresh self-signed certificate made there by openssl. --log FILE appends each request path.
"""

import argparse
import http.server
import os
import socket
import ssl
import subprocess
import sys
import time

BLOCK = bytes(range(251)) * 4096  # a whole number of periods, about 1 MiB


def body_bytes(offset, count):
    """The bytes [offset, offset + count) of the endless pattern."""
    out = bytearray()
    while count > 0:
        start = offset % 251
        piece = BLOCK[start:start + min(count, len(BLOCK) - start)]
        out += piece
        offset += len(piece)
        count -= len(piece)
    return bytes(out)


def send_pattern(wfile, count, piece=len(BLOCK) - 251, pause=0.0):
    offset = 0
    while offset < count:
        n = min(piece, count - offset)
        wfile.write(body_bytes(offset, n))
        wfile.flush()
        offset += n
        if pause and offset < count:
            time.sleep(pause)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = None
    file_path = None
    model_path = None

    def log_message(self, *args):
        pass

    def do_GET(self):
        if Handler.log_path:
            with open(Handler.log_path, "a") as log:
                log.write(self.path + "\n")
        parts = self.path.strip("/").split("/")
        try:
            getattr(self, "route_" + parts[0])(parts[1:])
        except (BrokenPipeError, ConnectionResetError):
            pass

    def head(self, code, length=None, extra=()):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        if length is None:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(length))
        for key, value in extra:
            self.send_header(key, value)
        self.end_headers()

    def route_len(self, args):
        size = int(args[0])
        self.head(200, size)
        send_pattern(self.wfile, size)

    def route_nolen(self, args):
        size = int(args[0])
        self.head(200)
        send_pattern(self.wfile, size)

    def route_status(self, args):
        body = b"no model here\n"
        self.head(int(args[0]), len(body))
        self.wfile.write(body)

    def route_cut(self, args):
        size = int(args[0])
        self.head(200, size)
        send_pattern(self.wfile, size // 2)
        self.wfile.flush()
        self.connection.shutdown(socket.SHUT_RDWR)
        self.close_connection = True

    def route_slow(self, args):
        size, pause_ms = int(args[0]), int(args[1])
        self.head(200, size)
        send_pattern(self.wfile, size, piece=64 * 1024, pause=pause_ms / 1000.0)

    def route_stall(self, args):
        size = int(args[0])
        self.head(200, size)
        self.wfile.flush()
        deadline = time.time() + 60
        while time.time() < deadline:
            time.sleep(0.2)
        self.close_connection = True

    def route_file(self, args):
        with open(Handler.file_path, "rb") as source:
            self.head(200, os.fstat(source.fileno()).st_size)
            self.wfile.flush()
            self.connection.sendfile(source)

    def route_trickle(self, args):
        size, per_second = int(args[0]), int(args[1])
        self.head(200, size)
        pause = 1.0 / per_second
        for offset in range(size):
            self.wfile.write(body_bytes(offset, 1))
            self.wfile.flush()
            time.sleep(pause)

    def route_html(self, args):
        body = b"<html><body>Please sign in to continue.</body></html>\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def route_zeros(self, args):
        size = int(args[0])
        self.head(200, size)
        block = bytes(1 << 20)
        sent = 0
        while sent < size:
            n = min(len(block), size - sent)
            self.wfile.write(block[:n])
            sent += n

    def route_model(self, args):
        with open(Handler.model_path, "rb") as source:
            data = source.read()
        if args[0] == "half":
            data = data[:len(data) // 2]
        self.head(200, len(data) if args[0] == "len" else None)
        self.wfile.write(data)

    def route_redirect(self, args):
        self.head(302, 0, [("Location", "/" + "/".join(args))])


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def self_signed(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls-dir")
    parser.add_argument("--log")
    parser.add_argument("--file")
    parser.add_argument("--model")
    options = parser.parse_args()
    Handler.model_path = options.model
    Handler.log_path = options.log
    Handler.file_path = options.file
    server = Server(("127.0.0.1", 0), Handler)
    if options.tls_dir:
        cert, key = self_signed(options.tls_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
