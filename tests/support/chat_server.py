#!/usr/bin/env python3
"""A stand-in OpenAI-compatible chat-completions server on loopback, misbehaving on request.

Prints the chosen port on the first line of stdout, then serves until it is killed. Every POST
answers by the path's first parts (the rest, such as /v1/chat/completions, is ignored):

  /plain/...                 the rewrite of the user's message: "Rewritten: <message>", as one
                             JSON answer, or as server-sent events (a chunk per word, then
                             [DONE]) when the request asks for a stream
  /delay/<ms>/...            the same after <ms> milliseconds
  /whole/...                 one JSON answer even when a stream was asked for
  /status/<code>/...         that status with {"error": {"message": "model is not loaded"}}
  /echo-key/...              401 with a message that repeats the Authorization header
  /malformed-json/...        200 application/json with a body that is not JSON
  /no-content/...            200 with JSON that has no choices[0].message.content
  /malformed-stream/...      200 text/event-stream whose second event is not JSON
  /cut-stream/...            two chunks of a stream, then the connection is dropped
  /empty/...                 an answer of white space only
  /endless/...               a stream of chunks that never ends

--log FILE appends each request as one JSON line: {"path", "authorization", "body"}.
--host ADDRESS listens there instead of 127.0.0.1.
"""

import argparse
import http.server
import json
import socket
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = None

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        try:
            self.request_json = json.loads(raw)
        except ValueError:
            self.request_json = {}
        if Handler.log_path:
            with open(Handler.log_path, "a") as log:
                log.write(json.dumps({"path": self.path,
                                      "authorization": self.headers.get("Authorization"),
                                      "body": self.request_json}) + "\n")
        parts = self.path.strip("/").split("/")
        try:
            getattr(self, "route_" + parts[0].replace("-", "_"))(parts[1:])
        except (BrokenPipeError, ConnectionResetError):
            pass

    def user_text(self):
        for message in self.request_json.get("messages", []):
            if message.get("role") == "user":
                return message.get("content", "")
        return ""

    def send_json(self, code, value):
        body = json.dumps(value).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def start_stream(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()

    def chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def event(self, value):
        self.chunk(b"data: " + (value if isinstance(value, bytes) else json.dumps(value).encode())
                   + b"\n\n")

    def end_stream(self):
        self.event(b"[DONE]")
        self.chunk(b"")

    @staticmethod
    def delta(text, finish=None):
        return {"choices": [{"index": 0, "delta": {"content": text}, "finish_reason": finish}]}

    def answer(self, text):
        if self.request_json.get("stream"):
            self.start_stream()
            self.event({"choices": [{"index": 0, "delta": {"role": "assistant"}}]})
            self.chunk(b": keep-alive\n\n")
            words = text.split(" ")
            for i, word in enumerate(words):
                self.event(self.delta(word if i == 0 else " " + word))
            self.event(self.delta(None, "stop"))
            self.end_stream()
        else:
            self.send_json(200, {"choices": [{"index": 0, "finish_reason": "stop", "message": {
                "role": "assistant", "content": text}}]})

    def route_plain(self, args):
        self.answer("Rewritten: " + self.user_text())

    def route_delay(self, args):
        time.sleep(int(args[0]) / 1000.0)
        self.answer("Rewritten: " + self.user_text())

    def route_whole(self, args):
        self.send_json(200, {"choices": [{"message": {"content": "Whole: " + self.user_text()}}]})

    def route_status(self, args):
        self.send_json(int(args[0]), {"error": {"message": "model is not loaded", "code": 1}})

    def route_echo_key(self, args):
        self.send_json(401, {"error": {"message": "Incorrect API key provided: " +
                                       (self.headers.get("Authorization") or "").split(" ")[-1]}})

    def route_malformed_json(self, args):
        body = b'{"choices": [{"message": {"content": "half'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def route_no_content(self, args):
        self.send_json(200, {"choices": [], "usage": {}})

    def route_malformed_stream(self, args):
        self.start_stream()
        self.event(self.delta("Half"))
        self.event(b'{"choices": [{"delta": ')
        self.end_stream()

    def route_cut_stream(self, args):
        self.start_stream()
        self.event(self.delta("Half"))
        self.event(self.delta(" a"))
        self.connection.shutdown(socket.SHUT_RDWR)
        self.close_connection = True

    def route_empty(self, args):
        self.answer(" \n ")

    def route_endless(self, args):
        self.start_stream()
        while True:
            self.event(self.delta("more words " * 50))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that gives up on an answer (a time limit, a cancel) is what the tests do.
        if isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log")
    parser.add_argument("--host", default="127.0.0.1")
    options = parser.parse_args()
    Handler.log_path = options.log
    server = Server((options.host, 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
