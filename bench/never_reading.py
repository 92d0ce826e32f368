#!/usr/bin/env python3
"""never_reading.py PORT COUNT SECONDS

Opens COUNT connections to 127.0.0.1:PORT and on each writes kept-alive requests, one after
another in one stream, for SECONDS, never reading a reply: the gateway answers each until its
replies fill the connection's buffers, and then its write waits. Then prints one line
    never-reading N sent MB gateway send MB receive MB clients' send MB receive MB kernel TCP MB
the bytes the kernel holds for these connections as ss reports them (skmem "w", queued for
sending, and "r", received and not yet read), on the gateway's ends and on the clients', and the
kernel's whole TCP memory (/proc/net/sockstat, pages of 4 KiB). The connections stay open until
the line is printed.
"""
import re
import selectors
import socket
import subprocess
import sys
import time

REQUEST = (b"POST /parvalink/blockchain/height HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}") * 256


def queued(side, port):
    """Bytes queued for sending and received unread on one side's ends (sport or dport)."""
    out = subprocess.run(["ss", "-tmnH", "state", "established", f"( {side} = :{port} )"],
                         capture_output=True, text=True).stdout
    send = sum(int(w) for w in re.findall(r"skmem:\([^)]*?,w(\d+)", out))
    receive = sum(int(r) for r in re.findall(r"skmem:\(r(\d+)", out))
    return send, receive


def kernel_tcp_pages():
    with open("/proc/net/sockstat") as f:
        for line in f:
            if line.startswith("TCP:"):
                return int(line.split()[-1])
    return 0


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
    gw_send, gw_receive = queued("sport", port)
    cl_send, cl_receive = queued("dport", port)
    mb = lambda n: f"{n / 1e6:.0f}"
    print(f"never-reading {count} sent {mb(sent)} MB gateway send {mb(gw_send)} MB receive {mb(gw_receive)} MB "
          f"clients' send {mb(cl_send)} MB receive {mb(cl_receive)} MB kernel TCP {mb(kernel_tcp_pages() * 4096)} MB")
    for s in conns:
        s.close()


if __name__ == "__main__":
    main()
