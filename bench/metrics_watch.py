#!/usr/bin/env python3
"""metrics_watch.py PORT SECONDS SERIES=VALUE...

Scrapes http://127.0.0.1:PORT/metrics every 2 ms until each condition is met or SECONDS have
passed, and prints one line per condition, in the order given: the Unix time (seconds, to the
microsecond) when it was first seen met, or "never". A condition is met when the sum of every
sample whose line begins with SERIES (a metric name and the start of its labels, e.g.
'parvalink_events_total{coin="LTC"') is at least VALUE.
"""
import fnmatch
import http.client
import sys
import time

port, seconds = int(sys.argv[1]), float(sys.argv[2])
conditions = []
for arg in sys.argv[3:]:
    series, value = arg.rsplit("=", 1)
    conditions.append((series, float(value)))
met = [None] * len(conditions)
end = time.monotonic() + seconds
while None in met and time.monotonic() < end:
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        connection.request("GET", "/metrics")
        text = connection.getresponse().read().decode()
        connection.close()
    except OSError:
        text = ""
    now = time.time()
    samples = [line.rsplit(" ", 1) for line in text.splitlines() if line and not line.startswith("#")]
    for i, (series, value) in enumerate(conditions):
        if met[i] is not None:
            continue
        total = sum(float(sample[1]) for sample in samples if fnmatch.fnmatchcase(sample[0], series))
        if total >= value:
            met[i] = now
    time.sleep(0.002)
for m in met:
    print("never" if m is None else f"{m:.6f}")
