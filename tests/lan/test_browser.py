#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The live page in a real browser (Debian's chromium and chromium-driver
through python3-selenium, headless), in a network namespace of its own:
the readings follow the simulator's load as the line reads them, a set with
the token puts its frame on the wire (the simulator's log), one without it
is refused and sends nothing, and a page of another origin cannot set
anything even with the token. Usage: test_browser.py PSU_SIM PSUCTL [SHOT.png]."""
import http.server
import socket
import sys
import threading
import time

import lanenv
from lanenv import TIMEOUT_S, check, connect, served

SET_1A_5V = "01 10 00 00 00 02 04 00 64 01 F4 B2 67"
T0 = time.monotonic()


def stage(what):
    print(f"[{time.monotonic() - T0:6.2f} s] {what}", flush=True)
OTHER_ORIGIN = ("127.0.0.2", 8000)


class Reader(threading.Thread):
    """A client that reads the module every 200 ms, as the background poll would."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.running = True

    def run(self):
        s = connect("127.0.0.1", self.port)
        while self.running:
            s.sendall(b"MEAS:VOLT?\n")
            s.recv(100)
            time.sleep(0.2)
        s.close()


def raw(port, line):
    s = connect("127.0.0.1", port)
    s.sendall((line + "\n").encode())
    if "?" in line:
        s.recv(100)
    s.close()


def other_origin_page(target, token):
    """A page of another site that tries to set 9 V on the instrument with the stolen token."""
    page = f"""<!DOCTYPE html><html><body><script>
fetch("{target}/api/control", {{method: "POST", mode: "no-cors",
  headers: {{"Content-Type": "application/x-www-form-urlencoded"}},
  body: "token={token}&channel=1&op=volt&value=9"}}).then(() => document.title = "sent", () => document.title = "failed");
fetch("{target}/api/control", {{method: "POST", headers: {{"X-PSU-Token": "{token}",
  "Content-Type": "application/x-www-form-urlencoded"}}, body: "channel=1&op=volt&value=9"}})
  .then(() => document.body.dataset.second = "answered", () => document.body.dataset.second = "blocked");
</script></body></html>""".encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        timeout = 2   # a connection the browser opens ahead and never uses does not hold the server

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(OTHER_ORIGIN, Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    lanenv.in_namespace()
    lanenv.network_up()
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    sim_path, psuctl_path = sys.argv[1:3]
    shot = sys.argv[3] if len(sys.argv) > 3 else None
    with served(sim_path, psuctl_path, ["--listen", "127.0.0.1:5025", "--http", "127.0.0.1:8080", "--vxi11", "none",
                                        "--no-announce"]) as s:
        raw(s.raw_port, "VOLT 12;CURR 1;OUTP ON")
        reader = Reader(s.raw_port)
        reader.start()
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1100,900",
                  "--no-first-run", "--disable-extensions", "--disable-background-networking"):
            options.add_argument(a)
        stage("starting chromium")
        driver = webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)
        try:
            stage("chromium up")
            base = f"http://127.0.0.1:{s.http_port}"
            driver.get(base + "/live")
            wait = WebDriverWait(driver, TIMEOUT_S)
            # Read in one step in the page: each event redraws the channels, so an element found may be gone a moment later.
            text = lambda id_: driver.execute_script(
                "const e = document.getElementById(arguments[0]); return e ? e.textContent : '';", id_)
            try:
                wait.until(lambda d: text("CH1-vout") == "12.00 V")
            except Exception:
                print("page:", driver.find_element(By.TAG_NAME, "body").text[:600])
                for entry in driver.get_log("browser"):
                    print("console:", entry)
                raise
            check("live page: CH1 output at 24 ohm", text("CH1-vout"), "12.00 V")
            s.sim_command("load 6")   # 1.00 A into 6 ohm: 6 V
            wait.until(lambda d: text("CH1-vout") == "6.00 V")
            check("live page follows the load, no reload", text("CH1-vout"), "6.00 V")
            check("live page: constant current now", text("CH1-output"), "ON (CC)")
            drawn = driver.execute_script(
                "const c = document.getElementById('CH1-trend'); const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                "let n = 0; for (let k = 3; k < d.length; k += 4) if (d[k]) n++; return n;")
            check("the trend is drawn", drawn > 100, True)
            # A set without the token: refused, nothing on the wire.
            before = len(s.frames())
            driver.find_element(By.ID, "volt").send_keys("5")
            driver.find_element(By.ID, "setVolt").click()
            wait.until(lambda d: text("result").startswith("Refused"))
            time.sleep(0.3)
            check("set without the token refused", text("result"), "Refused: a control without the right token")
            check("... and nothing of it on the wire", SET_1A_5V in s.frames()[before:], False)
            # With the token: its frame goes on the wire.
            driver.find_element(By.ID, "token").send_keys(s.token())
            driver.find_element(By.ID, "setVolt").click()
            wait.until(lambda d: text("result").startswith("OK"))
            check("set with the token", text("result"), "OK: done")
            check("its frame on the wire (the simulator's log)", SET_1A_5V in s.frames()[before:], True)
            if shot:
                time.sleep(0.5)
                driver.save_screenshot(shot)
            # Another origin, with the token: the browser sends one, the server refuses it; the other never leaves.
            other = other_origin_page(base, s.token())
            before = len(s.frames())
            driver.get(f"http://{OTHER_ORIGIN[0]}:{OTHER_ORIGIN[1]}/")
            wait.until(lambda d: d.title in ("sent", "failed"))
            wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-second") in ("answered", "blocked"))
            check("a cross-origin request with the token's header: blocked by the browser",
                  driver.find_element(By.TAG_NAME, "body").get_attribute("data-second"), "blocked")
            time.sleep(0.5)
            check("nothing from the other origin reached the wire",
                  [f for f in s.frames()[before:] if f.startswith("01 10")], [])
            other.shutdown()
        finally:
            stage("quitting chromium")
            driver.quit()
            stage("chromium gone")
            reader.running = False
            reader.join(TIMEOUT_S)


if __name__ == "__main__":
    main()
