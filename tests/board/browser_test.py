#!/usr/bin/python3
"""The spectator board in a real browser (headless chromium through chromedriver and selenium).

Starts the program under test (the command after "--"; "{port}" in it becomes a free loopback
port, the same for both runs), reads the address to open from the first line of its output that
starts with http, and checks: the page shows every lane; a shot fired through the program's
standard input ("shot LANE X Y SCORE") appears on its own tile within 1 s; after the program is
stopped the page says it is reconnecting, and once the program runs again on the same port the
page shows the server's state again and takes new shots. Screenshots at 1920x1080 (English) and
at a phone's 390x844 (Russian) go to --artifacts.

Exit 77 (skipped) when chromium, chromedriver or selenium is missing.
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import urllib.request

try:
    from selenium.common.exceptions import StaleElementReferenceException
except ImportError:  # no selenium: main() says so and skips
    StaleElementReferenceException = Exception

SKIP = 77
CHROMEDRIVER = "/usr/bin/chromedriver"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, condition, timeout):
    """Polls condition() until it is true or the time is up; returns the seconds it took."""
    start = time.monotonic()
    while True:
        value = condition()
        if value:
            return time.monotonic() - start
        if time.monotonic() - start > timeout:
            raise AssertionError(f"not within {timeout} s: {what}")
        time.sleep(0.02)


class Program:
    """The program under test: started, fed shots on its standard input, stopped."""

    def __init__(self, command):
        self.command = command
        self.process = None
        self.url = None

    def start(self):
        self.process = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                raise AssertionError(f"{self.command[0]} ended before printing its address")
            found = re.search(r"https?://\S+", line)
            if found:
                self.url = found.group(0)
                return
        raise AssertionError("no address printed")

    def shot(self, lane, x, y, score):
        """Fires a shot; returns the score its tile is to show."""
        self.process.stdin.write(f"shot {lane} {x} {y} {score}\n")
        self.process.stdin.flush()
        return score

    def stop(self):
        if self.process and self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()

    def api(self, path):
        with urllib.request.urlopen(self.url.rstrip("/") + path, timeout=5) as answer:
            return json.load(answer)


class EngineProgram(Program):
    """quorvalix-cli range with its board, against 8 simulated targets that stay up while the
    program is stopped and started again (on the same results store, so the match is restored)."""

    def __init__(self, cli, sim, workdir, board_port):
        os.makedirs(workdir, exist_ok=True)
        self.sim = subprocess.Popen([sim, "--bind", "127.0.0.1", "--port", "0", "--tcp-port", "0", "--udp-port", "0",
                                     "--count", "8", "--fw", "17", "--quit-on-eof"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        listening = json.loads(self.sim.stdout.readline())
        self.sim_lanes = {t["lane"]: t["target"] for t in listening["links"]}
        start_list = os.path.join(workdir, "start-list.csv")
        with open(start_list, "w", encoding="utf-8") as f:
            f.write("lane;bib;name;club;event\n")
            for lane in range(1, 9):
                f.write(f"{lane};{100 + lane};Стрелок {lane};Club;{'AR60' if lane <= 4 else 'AP60'}\n")
        super().__init__([cli, "range", "--board", f"127.0.0.1:{board_port}", "--broadcast", "127.255.255.255",
                          "--port", str(listening["port"]), "--seconds", "1", "--start-list", start_list,
                          "--results", os.path.join(workdir, "range.sqlite")])
        self.steps_sent = False

    def start(self):
        super().start()
        wait_until("every lane live", lambda: all(l["link"] == "live" for l in self.api("/api/lanes")["lanes"]), 20)
        if not self.steps_sent:
            self.process.stdin.write("prepare\nsighting\nmatch\n")
            self.process.stdin.flush()
            self.steps_sent = True
            time.sleep(1)

    def shot(self, lane, x, y, score):
        before = [l for l in self.api("/api/lanes")["lanes"] if l["lane"] == lane][0]["fired"]
        self.sim.stdin.write(f"@{self.sim_lanes[lane]} shot-json {x} {y}\n")
        self.sim.stdin.flush()
        wait_until(f"lane {lane}'s shot in the engine",
                   lambda: [l for l in self.api("/api/lanes")["lanes"] if l["lane"] == lane][0]["fired"] > before, 1.0)
        return [l for l in self.api("/api/lanes")["lanes"] if l["lane"] == lane][0]["lastShot"]["score"]

    def end(self):
        self.stop()
        self.sim.kill()
        self.sim.wait()


def browser(webdriver, Service, lang):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1920,1080", f"--lang={lang}"):
        options.add_argument(arg)
    options.add_experimental_option("prefs", {"intl.accept_languages": lang})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def viewport(driver, width, height, mobile):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})


def tiles(driver, By):
    return driver.find_elements(By.CSS_SELECTOR, "#lanes .tile")


def tile_text(driver, By, lane, part):
    """The text of one part of a lane's tile: "last" (the last shot's score) or "name"."""
    selector = {"last": ".figures .last", "name": ".who .name"}[part]
    found = driver.find_elements(By.CSS_SELECTOR, f'#lanes .tile[data-lane="{lane}"] {selector}')
    try:
        return found[0].text if found else None
    except StaleElementReferenceException:
        return None  # the tile was drawn anew meanwhile: the caller asks again


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--engine", nargs=3, metavar=("CLI", "SIM", "WORKDIR"),
                        help="test quorvalix-cli range --board against pirox-sim instead of a command")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command and not args.engine:
        parser.error("the program under test goes after --, or give --engine")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
    except ImportError:
        print("SKIP: python3-selenium is not installed")
        return SKIP
    if not shutil.which("chromium") or not os.access(CHROMEDRIVER, os.X_OK):
        print("SKIP: chromium or chromium-driver is not installed")
        return SKIP

    port = free_port()
    os.makedirs(args.artifacts, exist_ok=True)
    if args.engine:
        cli, sim, workdir = args.engine
        shutil.rmtree(workdir, ignore_errors=True)
        program = EngineProgram(cli, sim, workdir, port)
    else:
        program = Program([a.replace("{port}", str(port)) for a in command])
    driver = None
    try:
        program.start()
        lanes = len(program.api("/api/lanes")["lanes"])
        assert lanes > 0, "the program serves no lanes"

        driver = browser(webdriver, Service, "en-US")
        viewport(driver, 1920, 1080, False)
        driver.get(program.url)
        wait_until(f"{lanes} tiles and a live feed",
                   lambda: len(tiles(driver, By)) == lanes and driver.find_element(By.TAG_NAME, "body").get_attribute("data-link") == "live",
                   15)
        print(f"page shows {lanes} lanes")

        # A shot on lane 3 appears on lane 3's tile, and on no other.
        holes_before = len(driver.find_elements(By.CSS_SELECTOR, '#lanes .tile[data-lane="3"] circle.hole'))
        fired = time.monotonic()
        score = program.shot(3, 1.5, -2.0, "10.7")
        wait_until("the shot on lane 3's tile",
                   lambda: tile_text(driver, By, 3, "last") == score and len(
                       driver.find_elements(By.CSS_SELECTOR, '#lanes .tile[data-lane="3"] circle.hole')) == holes_before + 1,
                   1.0)
        took = time.monotonic() - fired
        assert took <= 1.0, f"the shot took {took:.2f} s to reach its tile"
        print(f"shot shown after {took * 1000:.0f} ms")
        others = [lane for lane in range(1, lanes + 1) if lane != 3 and tile_text(driver, By, lane, "last") == score]
        assert not others, f"the shot also shows on lanes {others}"
        assert driver.find_elements(By.CSS_SELECTOR, ".results table tr"), "no ranking table"
        driver.save_screenshot(os.path.join(args.artifacts, "board-1920.png" if not args.engine else "range-board-1920.png"))

        # The program stops: the page says so; it runs again on the same port: the page catches up.
        program.stop()
        wait_until("the page to say it is reconnecting",
                   lambda: driver.find_element(By.TAG_NAME, "body").get_attribute("data-link") == "reconnecting", 10)
        program.start()
        served = program.api("/api/lanes")["lanes"]
        wait_until("the page to show the restarted server's state",
                   lambda: driver.find_element(By.TAG_NAME, "body").get_attribute("data-link") == "live" and all(
                       tile_text(driver, By, l["lane"], "last") == (l["lastShot"]["score"] if l.get("lastShot") else "–")
                       and tile_text(driver, By, l["lane"], "name") == l.get("name", "")
                       for l in served) and len(tiles(driver, By)) == len(served),
                   15)
        fired = time.monotonic()
        score = program.shot(5, -1.0, 0.5, "9.9")
        wait_until("a shot after the restart on lane 5's tile", lambda: tile_text(driver, By, 5, "last") == score, 1.0)
        took = time.monotonic() - fired
        assert took <= 1.0, f"the shot after the restart took {took:.2f} s to reach its tile"
        print(f"reconnected; shot after restart shown after {took * 1000:.0f} ms")
        driver.quit()

        # A phone in Russian: one column, Russian texts.
        driver = browser(webdriver, Service, "ru-RU")
        viewport(driver, 390, 844, True)
        driver.get(program.url)
        wait_until("the phone page", lambda: len(tiles(driver, By)) == len(served), 15)
        title = driver.find_element(By.ID, "title").text
        assert "Стрельбище" in title, f"the page is not in Russian: {title!r}"
        columns = {t.location["x"] for t in tiles(driver, By)}
        assert len(columns) == 1, f"the phone layout has {len(columns)} columns"
        driver.save_screenshot(os.path.join(args.artifacts, "board-phone.png" if not args.engine else "range-board-phone.png"))
        print("phone layout: one column, Russian")
    finally:
        if driver:
            driver.quit()
        program.stop()
        if args.engine:
            program.end()
    print("browser test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
