#!/usr/bin/env python3
"""Where a request's time goes inside the gateway, from the marks of a PARVALINK_CALL_TRACE build
(src/net/call_trace.h): one line a mark, "<thread> <step> <key> <ns>".

  python3 bench/call_trace.py call_trace.txt [skip]

skip: the share of each thread's earliest requests left out (warm-up, connections being opened;
default 0.1). Prints the mean and median of each step of a daemon call, of a request inside the
gateway, and of the parts of a request before and after its call, with how many calls ran their
steps on more than one thread.
"""
import bisect
import itertools
import statistics
import sys
from collections import defaultdict

STEPS = ["RequestRead", "ReplyWritten", "CallBegun", "TurnTaken", "Written", "HeaderRead", "BodyRead", "CallEnded"]
RR, RW, CB, TT, WR, HR, BR, CE = range(8)


def load(path):
    marks = defaultdict(dict)  # key -> step -> (ns, thread)
    for line in open(path):
        thread, step, key, ns = line.split()
        marks[int(key)][int(step)] = (int(ns), int(thread))
    return marks


def row(label, values):
    if not values:
        print(f"  {label:<50} (none)")
        return
    us = sorted(v / 1000 for v in values)
    p90, p99 = us[int(len(us) * 0.9)], us[int(len(us) * 0.99)]
    print(f"  {label:<50} mean {statistics.fmean(us):7.1f}  p50 {statistics.median(us):7.1f}  p90 {p90:7.1f}  p99 {p99:8.1f} µs  n {len(us)}")


def main():
    marks = load(sys.argv[1])
    skip = float(sys.argv[2]) if len(sys.argv) > 2 else 0.1
    requests = sorted((m[RR][0], m[RW][0], m[RR][1]) for m in marks.values() if RR in m and RW in m)
    calls = [m for m in marks.values() if CB in m and CE in m]
    if not requests:
        print("no whole request in the trace")
        return
    start = requests[int(len(requests) * skip)][0]
    requests = [r for r in requests if r[0] >= start]
    calls = [m for m in calls if m[CB][0] >= start]

    print(f"requests {len(requests)}, daemon calls {len(calls)}, from {len(set(r[2] for r in requests))} threads")
    row("request inside the gateway (read → written)", [w - r for r, w, _ in requests])
    spans = [("call begun → turn taken", CB, TT), ("turn taken → request written", TT, WR),
             ("written → reply header parsed (daemon)", WR, HR), ("header → body parsed", HR, BR),
             ("body parsed → call ended", BR, CE), ("whole call (begun → ended)", CB, CE)]
    for label, a, b in spans:
        row(label, [m[b][0] - m[a][0] for m in calls if a in m and b in m])
    moved = sum(1 for m in calls if len({t for _, t in m.values()}) > 1)
    print(f"  calls whose steps ran on more than one thread: {moved} of {len(calls)}")

    # A call belongs to the request on its thread whose span holds it, when only one does: the
    # latest request read before the call began holds it, and every earlier one must have ended.
    by_thread = defaultdict(list)
    for r, w, t in requests:
        by_thread[t].append((r, w))
    for spans_of in by_thread.values():
        spans_of.sort()
    reads = {t: [r for r, _ in spans_of] for t, spans_of in by_thread.items()}
    ended_by = {t: list(itertools.accumulate((w for _, w in spans_of), max)) for t, spans_of in by_thread.items()}
    before, after, gaps = [], [], []
    for m in calls:
        begun, t = m[CB]
        ended = m[CE][0]
        i = bisect.bisect_right(reads.get(t, []), begun) - 1
        if i < 0:
            continue
        r, w = by_thread[t][i]
        alone = i == 0 or ended_by[t][i - 1] < begun
        if ended <= w and alone:
            before.append(begun - r)
            after.append(w - ended)
    for spans_of in by_thread.values():
        for (r0, w0), (r1, _) in zip(spans_of, spans_of[1:]):
            if r1 > w0:
                gaps.append(r1 - w0)
    row("request read → its call begun (front end, queue)", before)
    row("its call ended → reply written (worker, front end)", after)
    row("reply written → next request read, same thread", gaps)


if __name__ == "__main__":
    main()
