#!/usr/bin/env python3
"""Where the processor time of a benchmark run went, from a `perf record -g` of it under Wine.

    perf-shares.py PROGRAM.exe PERF.DATA

perf can't read the symbols of a Windows program: samples in PROGRAM.exe are named from its own
symbol table (x86_64-w64-mingw32-nm). Prints the shares of the whole run by kind of work (deflate,
MD5, AES, the kernel's file reads and writes, Wine, the wineserver), the busiest functions, and
each busy thread with its time span and its own busiest functions, in processor seconds (samples
over the sampling rate)."""
import bisect
import collections
import re
import subprocess
import sys

KINDS = [  # first match wins: (kind, test on "dso:function")
    ("deflate (the zip writer's compressor)", lambda n: "Deflate" in n or "Crc32" in n),
    ("MD5 (Wine's CryptoAPI)", lambda n: n.startswith(("advapi32", "rsaenh", "bcrypt", "cryptsp")) or "MD5" in n.upper()),
    ("AES (OpenSSL)", lambda n: "aes" in n.lower() or "AES" in n),
    ("wineserver", lambda n: n.startswith("wineserver")),
    ("kernel: file and page-cache copies", lambda n: n.startswith("[kernel") and any(
        k in n for k in ("copy_", "_iter", "filemap", "folio", "ext4", "xfs", "overlay", "fsync", "writeback"))),
    ("kernel: other (faults, scheduling, system calls)", lambda n: n.startswith("[kernel")),
    ("Wine's DLLs and unix side (ntdll, kernelbase, msvcrt, ...)", lambda n: n.split(":")[0].endswith((".dll", ".so")) and not n.startswith(("libc", "ld-"))),
    ("libc (system call stubs)", lambda n: n.startswith(("libc", "ld-"))),
    ("the program's other code", lambda n: n.startswith("exe:")),
]


def program_symbols(exe):
    out = subprocess.run(["x86_64-w64-mingw32-nm", "-C", "--defined-only", exe], capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tT":
            symbols.append((int(parts[0], 16), parts[2].split("(")[0]))
    symbols.sort()
    return [s[0] for s in symbols], [s[1] for s in symbols]


def main():
    exe, data = sys.argv[1], sys.argv[2]
    starts, names = program_symbols(exe)
    header = subprocess.run(["perf", "report", "-i", data, "--header-only"], capture_output=True, text=True).stdout
    rate = 999.0
    m = re.search(r"sample_freq\D*(\d+)", header)
    if m:
        rate = float(m.group(1))
    script = subprocess.run(["perf", "script", "-i", data, "-G", "-F", "comm,tid,time,ip,sym,dso"],
                            capture_output=True, text=True).stdout
    line_re = re.compile(r"\s*(.*?)\s+(\d+)\s+([\d.]+):\s+([0-9a-f]+)\s+(.*?)\s+\((.*)\)\s*$")
    per_name, per_kind = collections.Counter(), collections.Counter()
    per_thread = collections.defaultdict(collections.Counter)
    span = {}
    for line in script.splitlines():
        m = line_re.match(line)
        if not m:
            continue
        comm, tid, when, ip, sym, dso = m.groups()
        address, when = int(ip, 16), float(when)
        if 0x140000000 <= address < 0x150000000 and (sym == "[unknown]" or "JIT" in dso):
            name = "exe:" + names[max(0, bisect.bisect_right(starts, address) - 1)]
        elif comm.startswith("wineserver"):
            name = "wineserver:" + sym
        else:
            name = dso.split("/")[-1] + ":" + sym
        kind = next(k for k, test in KINDS + [("other", lambda n: True)] if test(name))
        per_name[name] += 1
        per_kind[kind] += 1
        per_thread[(comm, tid)][name] += 1
        first, last = span.get((comm, tid), (when, when))
        span[(comm, tid)] = (min(first, when), max(last, when))
    total = sum(per_name.values())
    if total == 0:
        print("no samples")
        return
    origin = min(s[0] for s in span.values())
    print("processor time sampled: %.1f s (%d samples at %d Hz)" % (total / rate, total, rate))
    print("by kind of work:")
    for kind, count in per_kind.most_common():
        print("  %5.1f%%  %6.1f s  %s" % (100.0 * count / total, count / rate, kind))
    print("busiest functions:")
    for name, count in per_name.most_common(12):
        print("  %5.1f%%  %6.1f s  %s" % (100.0 * count / total, count / rate, name))
    print("threads with over 1%% of the samples (span in seconds from the first sample):")
    for key, counter in sorted(per_thread.items(), key=lambda item: -sum(item[1].values())):
        count = sum(counter.values())
        if count < total / 100:
            continue
        first, last = span[key]
        top = ", ".join("%s %.0f%%" % (n, 100.0 * c / count) for n, c in counter.most_common(3))
        print("  %-16s %6s  %6.1f s  %5.1f..%5.1f s  %s" % (key[0][:16], key[1], count / rate, first - origin,
                                                          last - origin, top))


if __name__ == "__main__":
    main()
