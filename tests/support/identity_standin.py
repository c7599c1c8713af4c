#!/usr/bin/env python3
"""Local stand-in of the identity service for tests.

Listens on 127.0.0.1 (a free port, written to <dir>/port once listening),
speaks TLS with the given certificate chain and key (or plain HTTP with
--plain), records the raw bytes of every request as <dir>/records/NNNNNN.raw
before it answers, and answers as <dir>/script.json says:

  {"generation": 1,
   "replies": [reply, ...],      used in order, one per request
   "default": reply}             used once the replies are spent

  reply = {"status": 200, "headers": [[name_hex, value_hex], ...],
           "body": body_hex, "delay": seconds, "close": false,
           "raw": bytes_hex, "flood": flood, "pad": {"at": offset, "bytes": n},
           "held": false}
  flood = {"chunked": false, "length": bytes, "interval": seconds}

"held" keeps the answer (after the delay) until the file <dir>/release
appears, or HOLD_SECONDS pass, so a test decides when the answer comes; a
client that goes away meanwhile gets none.
"close" closes the connection without an answer (after the delay). "raw",
when present, is sent as the whole answer instead of status, fields and body.
"pad" puts n bytes "a" into the body at the offset, so a large body costs
the script nothing. "flood" sends the status and fields, then body bytes without end: chunks
("chunked") or a declared Content-Length of "length" bytes, a piece every
"interval" seconds, until the client goes or FLOOD_SECONDS pass. The
script is read for every request; a new generation starts its replies anew.
<dir>/connections counts the connections accepted.
"""

import argparse
import json
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time

HEADER_LIMIT = 1 << 20
SOCKET_TIMEOUT = 60
FLOOD_SECONDS = 120
HOLD_SECONDS = 120
FLOOD_PIECE = b"a" * 65536


class Script:
    def __init__(self, directory):
        self.path = os.path.join(directory, "script.json")
        self.lock = threading.Lock()
        self.generation = None
        self.used = 0

    def next_reply(self):
        with self.lock:
            try:
                with open(self.path, "r", encoding="ascii") as f:
                    script = json.load(f)
            except (OSError, ValueError):
                script = {}
            if script.get("generation") != self.generation:
                self.generation = script.get("generation")
                self.used = 0
            replies = script.get("replies", [])
            if self.used < len(replies):
                self.used += 1
                return replies[self.used - 1]
            return script.get("default", {})


class Recorder:
    def __init__(self, directory):
        self.directory = os.path.join(directory, "records")
        os.makedirs(self.directory, exist_ok=True)
        self.counter_path = os.path.join(directory, "connections")
        self.lock = threading.Lock()
        self.requests = 0
        self.connections = 0
        self._write_atomically(self.counter_path, b"0")

    def _write_atomically(self, path, data):
        temporary = path + ".tmp-%d" % threading.get_ident()
        with open(temporary, "wb") as f:
            f.write(data)
        os.replace(temporary, path)

    def connection(self):
        with self.lock:
            self.connections += 1
            self._write_atomically(self.counter_path, str(self.connections).encode())

    def request(self, raw):
        with self.lock:
            self.requests += 1
            name = os.path.join(self.directory, "%06d.raw" % self.requests)
            self._write_atomically(name, raw)


def read_request(stream):
    """The raw request: the header block as it came, then Content-Length bytes."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = stream.recv(65536)
        if not chunk:
            return None
        data += chunk
        if len(data) > HEADER_LIMIT:
            return None
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or b"0")
    while len(rest) < length:
        chunk = stream.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head + b"\r\n\r\n" + rest


def reply_head(reply, length_field):
    status = int(reply.get("status", 200))
    head = b"HTTP/1.1 %d Scripted\r\n" % status
    names = set()
    for name_hex, value_hex in reply.get("headers", []):
        name = bytes.fromhex(name_hex)
        names.add(name.lower())
        head += name + b": " + bytes.fromhex(value_hex) + b"\r\n"
    if b"content-length" not in names and length_field:
        head += length_field + b"\r\n"
    head += b"Connection: close\r\n"
    return head + b"\r\n"


def reply_bytes(reply):
    if "raw" in reply:
        return bytes.fromhex(reply["raw"])
    body = bytes.fromhex(reply.get("body", ""))
    pad = reply.get("pad")
    if pad:
        at = int(pad.get("at", 0))
        body = body[:at] + b"a" * int(pad.get("bytes", 0)) + body[at:]
    return reply_head(reply, b"Content-Length: %d" % len(body)) + body


def send_flood(connection, reply, flood):
    """Body bytes until the client goes away or FLOOD_SECONDS pass."""
    interval = float(flood.get("interval", 0))
    if flood.get("chunked"):
        connection.sendall(reply_head(reply, b"Transfer-Encoding: chunked"))
        piece = b"%x\r\n" % len(FLOOD_PIECE) + FLOOD_PIECE + b"\r\n"
        left = None
    else:
        left = int(flood.get("length", 0))
        connection.sendall(reply_head(reply, b"Content-Length: %d" % left))
        piece = FLOOD_PIECE
    end = time.monotonic() + FLOOD_SECONDS
    while time.monotonic() < end and (left is None or left > 0):
        chunk = piece if left is None else piece[:left]
        connection.sendall(chunk)
        if left is not None:
            left -= len(chunk)
        if interval:
            time.sleep(interval)


def wait_for_release(directory, connection):
    """True once <directory>/release exists or HOLD_SECONDS pass; False when
    the client closes the connection first."""
    end = time.monotonic() + HOLD_SECONDS
    release = os.path.join(directory, "release")
    while not os.path.exists(release) and time.monotonic() < end:
        # The client sends nothing more after its request: readable means gone.
        if select.select([connection], [], [], 0.01)[0]:
            return False
    return True


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server
        server.recorder.connection()
        connection = self.request
        connection.settimeout(SOCKET_TIMEOUT)
        try:
            if server.tls is not None:
                connection = server.tls.wrap_socket(connection, server_side=True)
            raw = read_request(connection)
            if raw is None:
                return
            # The reply is chosen before the request shows in the records, so a
            # test that saw the request may rescript without racing this one.
            reply = server.script.next_reply()
            server.recorder.request(raw)
            time.sleep(float(reply.get("delay", 0)))
            if reply.get("held") and not wait_for_release(server.directory, connection):
                return
            if reply.get("close"):
                return
            if "flood" in reply:
                send_flood(connection, reply, reply["flood"])
                return
            connection.sendall(reply_bytes(reply))
        except (OSError, ssl.SSLError, ValueError):
            # Refused certificates, clients that go away: part of the tests.
            pass
        finally:
            try:
                connection.close()
            except OSError:
                pass


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    arguments = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.tls = None
    if not arguments.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(arguments.cert, arguments.key)
        server.tls = context
    server.script = Script(arguments.dir)
    server.recorder = Recorder(arguments.dir)
    server.directory = arguments.dir
    port_path = os.path.join(arguments.dir, "port")
    with open(port_path + ".tmp", "w", encoding="ascii") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_path + ".tmp", port_path)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
