#!/usr/bin/env python3
"""tools/stalls/servers.py PHASE: one server on 127.0.0.1 that stalls at PHASE, for as long
as it lives (bounded by the caller). Prints its port, then serves.

  connect    a full listen queue: a new connection never completes
  handshake  takes the connection and says nothing (a TLS client waits for the handshake)
  headers    reads the request, then sends its head a byte every 2 s
  body       sends a head declaring 10 MB, then a byte a second
  silence    reads the request and answers nothing
"""
import socket
import sys
import threading
import time

phase = sys.argv[1]
limit = time.monotonic() + 600  # never outlives a forgotten caller by much

server = socket.socket()
server.bind(("127.0.0.1", 0))
if phase == "connect":
    server.listen(0)
    # Fill the accept queue; further SYNs are dropped and retried by the client's kernel.
    fillers = []
    for _ in range(4):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", server.getsockname()[1]))
        except BlockingIOError:
            pass
        fillers.append(s)
else:
    server.listen(16)
print(server.getsockname()[1], flush=True)


def serve(conn):
    conn.settimeout(5)
    try:
        if phase != "handshake":
            request = conn.recv(65536)
            # A HEAD (the downloader's size check) is answered whole; the stall is the GET's.
            while phase in ("headers", "body") and request.startswith(b"HEAD"):
                conn.send(b"HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n")
                request = conn.recv(65536)
        if phase == "headers":
            for c in b"HTTP/1.1 200 OK\r\nX-Slow: " + b"a" * 1000:
                conn.send(bytes([c]))
                time.sleep(2)
        elif phase == "body":
            conn.send(b"HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n")
            while time.monotonic() < limit:
                conn.send(b"x")
                time.sleep(1)
        else:
            while time.monotonic() < limit:
                time.sleep(1)
    except OSError:
        pass
    finally:
        conn.close()


while phase != "connect" and time.monotonic() < limit:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
while time.monotonic() < limit:
    time.sleep(1)
