#!/usr/bin/env python3
"""bench/throttle.py TARGET_PORT BYTES_PER_SECOND: a TCP relay on 127.0.0.1 that passes what
the server sends at most that fast (TLS passes through untouched). Prints its port."""
import socket
import sys
import threading
import time

target, rate = int(sys.argv[1]), int(sys.argv[2])
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)


def pump(source, sink, paced):
    start, sent = time.monotonic(), 0
    try:
        while True:
            data = source.recv(16384)
            if not data:
                break
            sink.sendall(data)
            if paced:
                sent += len(data)
                ahead = sent / rate - (time.monotonic() - start)
                if ahead > 0:
                    time.sleep(ahead)
    except OSError:
        pass
    finally:
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


deadline = time.monotonic() + 900
while time.monotonic() < deadline:
    client, _ = listener.accept()
    server = socket.create_connection(("127.0.0.1", target))
    threading.Thread(target=pump, args=(client, server, False), daemon=True).start()
    threading.Thread(target=pump, args=(server, client, True), daemon=True).start()
