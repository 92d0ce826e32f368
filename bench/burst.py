#!/usr/bin/env python3
"""burst.py URL BODYFILE COUNT EXPECT [AUTH]

Sends COUNT POSTs of BODYFILE to URL at once: every connection is opened first, then every request
is written in one pass (non-blocking, a few milliseconds for all), then every reply is read.
Prints one line
    burst N ok K failed F
where ok counts replies with status 200 whose body contains EXPECT, failed every other outcome
(another status, such as a daemon's 500 "Work queue depth exceeded", another body, or no reply
within 60 s). AUTH, when given, is sent as the Authorization header (a daemon's basic
authentication). One thread: the requests leave together, not at the pace of a thread pool.
"""
import selectors
import socket
import sys
import time
import urllib.parse


def main():
    url, body_file, count, expect = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].encode()
    auth = sys.argv[5] if len(sys.argv) > 5 else None
    with open(body_file, "rb") as f:
        body = f.read()
    parts = urllib.parse.urlsplit(url)
    head = f"POST {parts.path or '/'} HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\n"
    head += "Content-Type: application/json\r\nConnection: close\r\n"
    if auth:
        head += f"Authorization: {auth}\r\n"
    request = (head + f"Content-Length: {len(body)}\r\n\r\n").encode() + body

    conns = []
    for _ in range(count):
        try:
            conns.append(socket.create_connection((parts.hostname, parts.port), timeout=10))
        except OSError:
            pass
    for s in conns:
        try:
            s.sendall(request)
        except OSError:
            pass
    sel = selectors.DefaultSelector()
    replies = {}
    for s in conns:
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
        replies[s] = b""
    deadline = time.monotonic() + 60
    while replies and time.monotonic() < deadline and sel.get_map():
        for key, _ in sel.select(timeout=1):
            s = key.fileobj
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if data:
                replies[s] += data
            else:
                sel.unregister(s)
    ok = 0
    for s, reply in replies.items():
        status_line = reply.split(b"\r\n", 1)[0]
        if status_line.startswith(b"HTTP/1.1 200") and expect in reply.split(b"\r\n\r\n", 1)[-1]:
            ok += 1
        s.close()
    print(f"burst {count} ok {ok} failed {count - ok}")


main()
