#!/usr/bin/env python3
"""Counts Wine's server calls in a trace (WINEDEBUG=+server) between the marks a benchmark sets as
named events: "orvel-count-begin"/"orvel-count-end" (the upload benchmark's counted upload) and
"orvel-phase-begin-NAME"/"orvel-phase-end-NAME" (each phase of the backup benchmark). Prints, for
each bounded part, the calls per unit (a file or a chunk) and the most frequent requests.

    server-calls.py TRACE UNITS UNIT-NAME
"""
import collections
import re
import sys


def main():
    trace, units, unit = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    request = re.compile(r'^[0-9a-f]{4}: ([a-z_]+)\( ')
    mark = re.compile(r'name=L"orvel-(?:count|phase)-(begin|end)-?([a-z-]*)"')
    parts = collections.OrderedDict()
    part = None
    with open(trace, errors="replace") as lines:
        for line in lines:
            call = request.match(line)
            if not call:
                continue
            bound = mark.search(line)
            if bound:
                part = (bound.group(2) or "upload") if bound.group(1) == "begin" else None
                if part:
                    parts.setdefault(part, collections.Counter())
                continue
            if part:
                parts[part][call.group(1)] += 1
    if not parts:
        sys.exit("server-calls: no marked part in %s (was the wineserver started with the trace on?)" % trace)
    for name, counts in parts.items():
        total = sum(counts.values())
        top = ", ".join("%s %.2f" % (kind, count / units) for kind, count in counts.most_common(6))
        print("  %s: %.2f server calls per %s (%s)" % (name, total / units, unit, top))


if __name__ == "__main__":
    main()
