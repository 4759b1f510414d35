#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""psuctl serve announced by mDNS/DNS-SD, in network and mount namespaces
of its own: a private D-Bus system bus and avahi-daemon on it (its files
under a private /run), the server announcing through it, `lxi discover -m`
listing it and python3-zeroconf resolving the four services with their TXT
keys; a loopback-only server announces nothing.
Usage: test_mdns.py PSU_SIM PSUCTL LXI."""
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import lanenv
from lanenv import HOST_A, TIMEOUT_S, check, served, stop, wait_for

SERVICES = ["_scpi-raw._tcp.local.", "_vxi-11._tcp.local.", "_lxi._tcp.local.", "_http._tcp.local."]
TXT_KEYS = {"txtvers", "Manufacturer", "Model", "SerialNumber", "FirmwareVersion"}

DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=v0,v1
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
"""


def daemons(tmp):
    """A private system bus and avahi-daemon on it; their handles and the bus address."""
    # The daemon's pid file and socket in a /run of this namespace's own.
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
    for d in ("/run/avahi-daemon", "/run/lock", "/run/dbus"):
        os.makedirs(d, exist_ok=True)
    socket_path = Path(tmp) / "system_bus_socket"
    (Path(tmp) / "bus.conf").write_text(DBUS_CONFIG.format(socket=socket_path))
    (Path(tmp) / "avahi.conf").write_text(AVAHI_CONFIG)
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={tmp}/bus.conf", "--nofork", "--nopidfile"])
    wait_for("the private bus", lambda: socket_path.exists())
    address = f"unix:path={socket_path}"
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
    avahi = subprocess.Popen(["avahi-daemon", "-f", f"{tmp}/avahi.conf", "--no-drop-root", "--no-chroot",
                              "--no-rlimits", "--no-proc-title"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def avahi_up():
        r = subprocess.run(["dbus-send", f"--bus={address}", "--print-reply", "--dest=org.freedesktop.Avahi", "/",
                            "org.freedesktop.Avahi.Server.GetState"], capture_output=True, text=True)
        return r.returncode == 0 and "int32 2" in r.stdout   # AVAHI_SERVER_RUNNING
    wait_for("avahi-daemon to run", avahi_up, timeout=20)
    return bus, avahi, env


def zeroconf_resolve():
    from zeroconf import Zeroconf, ServiceBrowser
    zc = Zeroconf(interfaces=[HOST_A])
    found = {t: [] for t in SERVICES}

    class Listener:
        def add_service(self, zc, type_, name):
            found[type_].append(name)

        def update_service(self, zc, type_, name):
            pass

        def remove_service(self, zc, type_, name):
            pass

    browsers = [ServiceBrowser(zc, t, Listener()) for t in SERVICES]
    try:
        wait_for("zeroconf to see all four services", lambda: all(found.values()), timeout=15)
        out = {}
        for t, names in found.items():
            info = zc.get_service_info(t, names[0], timeout=5000)
            props = {k.decode(): (v or b"").decode() for k, v in (info.properties or {}).items()}
            out[t] = (info.port, props)
        return out
    finally:
        for b in browsers:
            b.cancel()
        zc.close()


def main():
    lanenv.in_namespace(mounts=True)
    lanenv.network_up()
    sim_path, psuctl_path, lxi = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as tmp:
        bus, avahi, env = daemons(tmp)
        try:
            # Loopback only: nothing to announce.
            with served(sim_path, psuctl_path, ["--listen", "127.0.0.1:5025", "--http", "127.0.0.1:8080"],
                        expect=(r"HTTP listening",), env=env) as s:
                time.sleep(0.5)
            check("loopback-only: no announcement", any("announced" in l for l in s.lines), False)
            with served(sim_path, psuctl_path, ["--listen", "0.0.0.0:5025", "--vxi11", "0.0.0.0", "--http", "0.0.0.0:8080",
                                                "--address", "1,2"],
                        sim_args=["--address", "1,2"],
                        expect=(r"VXI-11 listening", r"HTTP listening", r"announced by mDNS"), env=env) as s:
                r = subprocess.run([lxi, "discover", "--mdns", "--timeout", "3"], capture_output=True, text=True,
                                   timeout=6 * TIMEOUT_S, env=env)
                print(r.stdout)
                check("lxi discover -m lists the server", "DC module 32V 5A" in r.stdout, True)
                services = zeroconf_resolve()
                ports = {"_scpi-raw._tcp.local.": s.raw_port, "_vxi-11._tcp.local.": s.vxi11_port,
                         "_lxi._tcp.local.": s.http_port, "_http._tcp.local.": s.http_port}
                for t, (port, props) in services.items():
                    check(f"{t} port", port, ports[t])
                    check(f"{t} TXT keys", TXT_KEYS <= set(props), True)
                    check(f"{t} SerialNumber", props["SerialNumber"], "1,2")
                    check(f"{t} Model", props["Model"], "DC module 32V 5A")
            # --no-announce: nothing.
            with served(sim_path, psuctl_path, ["--listen", "0.0.0.0:5025", "--http", "0.0.0.0:8080", "--no-announce"],
                        expect=(r"HTTP listening",), env=env) as s:
                time.sleep(0.5)
            check("--no-announce: no announcement", any("announced" in l for l in s.lines), False)
        finally:
            stop(avahi)
            stop(bus)


if __name__ == "__main__":
    main()
