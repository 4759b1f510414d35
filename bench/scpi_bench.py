#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Round trip of MEAS:VOLT? through psuctl serve, beside psuctl read.

Usage: bench/scpi_bench.py BUILD_DIR [--count N] [--reads N]

Against psu-sim on a pseudo-terminal (started here, stopped by its handle):
  * `psuctl read`, N times: the whole program, start to exit, as a script
    calling it sees it;
  * psuctl serve on a free loopback port: MEAS:VOLT? from one client over a
    raw socket, query written to answer read, N times; and *IDN?, which the
    server answers without the module, for the server's own share;
  * the server's memory (VmRSS, VmHWM from /proc) before and after one client
    sent 16 MB without a newline and another sent *IDN? queries for up to
    16 MB without reading an answer (until the server dropped it).
Prints markdown table rows "| what | figure | goal |" on stdout.
"""
import argparse
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TIMEOUT_S = 10
REPLY_CHECK_MS = 160   # the window's reply check


def percentile(values, p):
    ordered = sorted(values)
    k = max(0, min(len(ordered) - 1, round(p / 100 * (len(ordered) - 1))))
    return ordered[k]


def wait_line(stream, pattern, what):
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        line = stream.readline()
        if not line:
            break
        m = re.search(pattern, line)
        if m:
            return m
    raise SystemExit(f"scpi_bench: no {what} line")


def stop(process):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(TIMEOUT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(TIMEOUT_S)


def row(what, values_ms, goal):
    print(f"| {what} | median {statistics.median(values_ms):.2f} ms, p99 {percentile(values_ms, 99):.2f} ms "
          f"(n={len(values_ms)}) | {goal} |")


def time_psuctl_read(psuctl, link, reads):
    times = []
    for _ in range(reads):
        start = time.perf_counter()
        r = subprocess.run([psuctl, "--port", str(link), "read"], capture_output=True, timeout=TIMEOUT_S)
        times.append((time.perf_counter() - start) * 1000)
        if r.returncode != 0:
            raise SystemExit(f"scpi_bench: psuctl read failed: {r.stderr.decode(errors='replace')}")
    return times


def time_queries(port, query, count):
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        f = s.makefile("rb")
        times = []
        for _ in range(count):
            start = time.perf_counter()
            s.sendall(query + b"\n")
            answer = f.readline()
            times.append((time.perf_counter() - start) * 1000)
            if not answer.endswith(b"\n") or answer.startswith(b"9.91E37"):
                raise SystemExit(f"scpi_bench: {query.decode()} answered {answer!r}")
    return times


def memory_kib(pid):
    fields = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        if key in ("VmRSS", "VmHWM"):
            fields[key] = int(value.split()[0])
    return fields


def abuse(port, megabytes):
    """One client floods without a newline, another never reads its answers."""
    chunk = b"A" * 65536
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S) as flood:
        for _ in range(megabytes * 16):
            flood.sendall(chunk)
        flood.sendall(b"\n*OPC?\n")
        if not flood.makefile("rb").readline().startswith(b"1"):
            raise SystemExit("scpi_bench: the flooding client got no answer afterwards")
    deaf = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    deaf.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    deaf.connect(("127.0.0.1", port))
    deaf.settimeout(TIMEOUT_S)
    burst = b"*IDN?\n" * 10000
    sent, dropped = 0, False
    try:
        while sent < megabytes * 1024 * 1024:
            deaf.sendall(burst)
            sent += len(burst)
    except (BrokenPipeError, ConnectionResetError, socket.timeout):
        dropped = True
    deaf.close()
    return sent, dropped


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build_dir")
    ap.add_argument("--count", type=int, default=500, help="queries through the server")
    ap.add_argument("--reads", type=int, default=100, help="psuctl read runs")
    args = ap.parse_args()
    build = Path(args.build_dir)
    sim_path, psuctl = build / "psu-sim", build / "psuctl"

    with tempfile.TemporaryDirectory() as tmp:
        link = Path(tmp) / "ttySIM"
        sim = subprocess.Popen([str(sim_path), "--link", str(link)], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
        serve = None
        try:
            wait_line(sim.stdout, r"^psu-sim: ready ", "psu-sim ready")
            reads = time_psuctl_read(str(psuctl), link, args.reads)

            serve = subprocess.Popen([str(psuctl), "--port", str(link), "serve", "--listen", "127.0.0.1:0"],
                                     stderr=subprocess.PIPE, text=True)
            port = int(wait_line(serve.stderr, r"listening on 127\.0\.0\.1:(\d+)$", "listening").group(1))
            meas = time_queries(port, b"MEAS:VOLT?", args.count)
            idn = time_queries(port, b"*IDN?", args.count)
            before = memory_kib(serve.pid)
            deaf_sent, dropped = abuse(port, 16)
            after = memory_kib(serve.pid)
            time_queries(port, b"*IDN?", 1)   # still serving
        finally:
            stop(serve)
            if sim.stdin:
                sim.stdin.close()
            stop(sim)

    row("psuctl serve: MEAS:VOLT? round trip (one read of the module)", meas,
        f"< {REPLY_CHECK_MS} ms (the window's reply check)")
    row("psuctl serve: *IDN? round trip (server alone, no module)", idn, "< 1 ms")
    row("psuctl read: start to exit (one read of the module)", reads,
        f"< {REPLY_CHECK_MS} ms (the window's reply check)")
    print(f"| psuctl serve: memory before / after 16 MB flood and a non-reading client "
          f"({'dropped' if dropped else 'NOT dropped'} after {deaf_sent / 1024:.0f} KiB of queries) | "
          f"RSS {before['VmRSS'] / 1024:.1f} MiB / {after['VmRSS'] / 1024:.1f} MiB, "
          f"peak {after['VmHWM'] / 1024:.1f} MiB | bounded: peak within 2 MiB of the start, client dropped |")


if __name__ == "__main__":
    sys.exit(main())
