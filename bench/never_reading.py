#!/usr/bin/env python3
"""never_reading.py PORT COUNT SECONDS

Opens COUNT connections to 127.0.0.1:PORT and on each writes kept-alive requests, one after
another in one stream, for SECONDS, never reading a reply: the gateway answers each until its
replies fill the connection's buffers, and then its write waits. Then prints one line
    never-reading N sent MB gateway-queued MB
where gateway-queued is the send-queue bytes of the gateway's ends of these connections as the
kernel reports them (ss's skmem "w", the bytes queued for sending, and "t", those sent and not yet
acknowledged), summed. The connections stay open until the line is printed.
"""
import re
import selectors
import socket
import subprocess
import sys
import time

REQUEST = (b"POST /parvalink/blockchain/height HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}") * 256


def gateway_queued(port):
    out = subprocess.run(["ss", "-tmnH", "state", "established", f"( sport = :{port} )"],
                         capture_output=True, text=True).stdout
    return sum(int(w) for w in re.findall(r"skmem:\([^)]*?,w(\d+)", out))


def main():
    port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    conns = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.setblocking(False)
        conns.append(s)
    sent = 0
    sel = selectors.DefaultSelector()
    for s in conns:
        sel.register(s, selectors.EVENT_WRITE)
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        ready = sel.select(timeout=0.2)
        for key, _ in ready:
            try:
                sent += key.fileobj.send(REQUEST)
            except BlockingIOError:
                pass
            except OSError:
                sel.unregister(key.fileobj)
    queued = gateway_queued(port)
    print(f"never-reading {count} sent {sent / 1e6:.0f} MB gateway-queued {queued / 1e6:.0f} MB")
    for s in conns:
        s.close()


if __name__ == "__main__":
    main()
