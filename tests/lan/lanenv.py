# SPDX-License-Identifier: GPL-3.0-or-later
"""What the LAN tests share: a network namespace of their own (the test
re-runs itself under `unshare -n`, with the loopback up and a veth pair
10.99.0.1 <-> 10.99.0.2, so port 111, broadcasts and mDNS stay inside it),
psu-sim on a fresh pseudo-terminal and psuctl serve in front of it, each
stopped through its handle however the test ends; every wait is bounded."""
import contextlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "cli"))
import servedsim  # noqa: E402  (the client tests' own, shared)
from servedsim import check, stop  # noqa: E402

TIMEOUT_S = 10
SKIP = 77          # ctest's SKIP_RETURN_CODE: no namespace may be made here
NETNS_FLAG = "PSU_LAN_NETNS"
HOST_A = "10.99.0.1"
HOST_B = "10.99.0.2"


def in_namespace(mounts=False):
    """Re-runs the test in a new network namespace (and mount namespace when
    mounts: a private /run for a daemon's files); returns only inside it."""
    if os.environ.get(NETNS_FLAG) == "1":
        return
    unshare = shutil.which("unshare")
    flags = ["-n", "-m", "--propagation", "private"] if mounts else ["-n"]
    if not unshare or subprocess.run([unshare, *flags, "true"], capture_output=True).returncode != 0:
        print("SKIP: cannot make a network namespace (unshare -n needs root)")
        sys.exit(SKIP)
    env = dict(os.environ, **{NETNS_FLAG: "1"})
    r = subprocess.run([unshare, *flags, sys.executable, "-B", *sys.argv], env=env)
    sys.exit(r.returncode)


def network_up():
    ip = shutil.which("ip") or "/usr/sbin/ip"
    for cmd in (["link", "set", "lo", "up"],
                ["link", "add", "v0", "type", "veth", "peer", "name", "v1"],
                ["addr", "add", HOST_A + "/24", "dev", "v0"],
                ["addr", "add", HOST_B + "/24", "dev", "v1"],
                ["link", "set", "v0", "up"],
                ["link", "set", "v1", "up"]):
        subprocess.run([ip, *cmd], check=True)


def wait_line(stream, pattern, what, lines=None):
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        line = stream.readline()
        if not line:
            break
        if lines is not None:
            lines.append(line.rstrip("\n"))
        m = re.search(pattern, line)
        if m:
            return m
    raise SystemExit(f"no {what} line (seen: {lines})")


def wait_for(what, predicate, timeout=TIMEOUT_S):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise SystemExit(f"timed out waiting for {what}")


class Served(servedsim.Served):
    """A running psu-sim and psuctl serve: ports from serve's own lines, the simulator's log."""

    def __init__(self, sim, serve, log, tmp, lines):
        super().__init__(sim, log, None)
        self.serve = serve
        self.tmp = tmp
        self.lines = lines
        self.raw_port = None
        self.vxi11_port = None
        self.http_port = None

    def token(self):
        return (Path(self.tmp) / "state" / "psuctl" / "http-token").read_text().strip()

    def rss_kib(self):
        for line in Path(f"/proc/{self.serve.pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        return 0

    def alive(self):
        return self.serve.poll() is None


@contextlib.contextmanager
def served(sim_path, psuctl_path, serve_args=(), sim_args=(), expect=("HTTP listening",), env=None):
    """serve_args go after `serve` (and after --poll 0: without the background
    poll, so that the frames on the wire are the commands' own; a test that
    wants the poll gives --poll itself, the last one counts); expect: serve's
    lines to wait for after its raw socket listens."""
    with tempfile.TemporaryDirectory() as tmp:
        link = Path(tmp) / "ttySIM"
        log = Path(tmp) / "ttySIM.log"
        sim = subprocess.Popen([sim_path, "--link", str(link), "--log", str(log), *sim_args],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        serve = None
        lines = []
        try:
            wait_line(sim.stdout, r"^psu-sim: ready ", "psu-sim ready")
            env = dict(env or os.environ, XDG_STATE_HOME=str(Path(tmp) / "state"))
            serve = subprocess.Popen([psuctl_path, "--port", str(link), "serve", "--poll", "0", *serve_args],
                                     stderr=subprocess.PIPE, text=True, env=env)
            s = Served(sim, serve, log, tmp, lines)
            s.raw_port = int(wait_line(serve.stderr, r"SCPI server listening on \S+:(\d+)$", "listening", lines).group(1))
            for e in expect:
                m = wait_line(serve.stderr, e, e, lines)
                if "VXI-11 listening" in e:
                    s.vxi11_port = int(re.search(r":(\d+) \(abort", m.string).group(1))
                if "HTTP listening" in e:
                    s.http_port = int(re.search(r":(\d+) \(token", m.string).group(1))
            yield s
        finally:
            status = stop(serve) if serve else None
            if serve and serve.stderr:
                lines.extend(serve.stderr.read().splitlines())   # what it said after the lines waited for
            if sim.stdin:
                sim.stdin.close()
            stop(sim)
            print("serve said:\n  " + "\n  ".join(lines))
        check("psuctl serve exit status on SIGTERM", status, 0)


def rpc_call(xid, prog, vers, proc, args=b""):
    import struct
    return struct.pack(">10I", xid, 0, 2, prog, vers, proc, 0, 0, 0, 0) + args


def record(payload, last=True):
    import struct
    return struct.pack(">I", (0x80000000 if last else 0) | len(payload)) + payload


def connect(host, port):
    s = socket.create_connection((host, port), timeout=TIMEOUT_S)
    s.settimeout(TIMEOUT_S)
    return s


def recv_exact(s, n):
    """n bytes from s, or None when the peer closes first."""
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def recv_record(s):
    """One record-marked RPC record (a single fragment), or None when the peer closes."""
    import struct
    head = recv_exact(s, 4)
    if head is None:
        return None
    return recv_exact(s, struct.unpack(">I", head)[0] & 0x7FFFFFFF)
