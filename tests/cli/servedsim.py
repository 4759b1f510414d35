# SPDX-License-Identifier: GPL-3.0-or-later
"""What the client tests of psuctl serve share: psu-sim on a fresh
pseudo-terminal and psuctl serve on a free loopback port in front of it,
both stopped through their handles however the test ends; every wait has a
timeout."""
import contextlib
import re
import subprocess
import tempfile
import time
from pathlib import Path

TIMEOUT_S = 10


def wait_line(stream, pattern, what):
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        line = stream.readline()
        if not line:
            break
        m = re.search(pattern, line)
        if m:
            return m
    raise SystemExit(f"no {what} line")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            return process.wait(TIMEOUT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(TIMEOUT_S)
    return process.returncode


def check(what, got, want):
    if got != want:
        raise SystemExit(f"{what}: got {got!r}, want {want!r}")
    print(f"ok {what}: {got!r}")


def queued_errors(ask):
    """Every error in the server's queue, oldest first, as (code, text),
    read with ask("SYST:ERR?") until 0; empties the queue."""
    errors = []
    for _ in range(20):
        code, text = ask("SYST:ERR?").strip().split(",", 1)
        if int(code) == 0:
            break
        errors.append((int(code), text.strip('"')))
    return errors


class Served:
    """The running pair: port, the simulator's request log, and its console."""

    def __init__(self, sim, log, port):
        self.sim = sim
        self.log = log
        self.port = port
        self.exit_status = None

    def frames(self):
        return self.log.read_text().splitlines()

    def sim_command(self, line):
        self.sim.stdin.write(line + "\n")
        self.sim.stdin.flush()
        wait_line(self.sim.stdout, r"^(ok|error)", f"psu-sim answer to {line!r}")


@contextlib.contextmanager
def served(sim_path, psuctl_path, serve_args=("--poll", "0"), sim_args=()):
    """The pair; by default without the background poll, so that the
    simulator's log holds exactly the requests of the test's commands."""
    with tempfile.TemporaryDirectory() as tmp:
        link = Path(tmp) / "ttySIM"
        log = Path(tmp) / "ttySIM.log"
        sim = subprocess.Popen([sim_path, "--link", str(link), "--log", str(log), *sim_args],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        serve = None
        try:
            wait_line(sim.stdout, r"^psu-sim: ready ", "psu-sim ready")
            serve = subprocess.Popen([psuctl_path, "--port", str(link), "serve", "--listen", "127.0.0.1:0",
                                      *serve_args], stderr=subprocess.PIPE, text=True)
            port = int(wait_line(serve.stderr, r"listening on 127\.0\.0\.1:(\d+)$", "listening").group(1))
            s = Served(sim, log, port)
            yield s
        finally:
            status = stop(serve) if serve else None
            if sim.stdin:
                sim.stdin.close()
            stop(sim)
        check("psuctl serve exit status on SIGTERM", status, 0)
