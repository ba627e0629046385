#!/usr/bin/env python3
"""ph-web in a real browser: headless Chromium, driven over its DevTools protocol, opens the
search page of a host serving the demo directory and types three letters, and the matches
follow the box without Enter; then, with JavaScript off, it types a query, presses Enter, and
the test reads the result table from the page's DOM, and checks from the accessibility tree
that every control has a name and the table its header cells, that the keyboard's focus shows,
and that text has a contrast of 4.5:1 in both colour schemes. Screenshots at a desktop width and at
375 pixels go to build/tests/. Exit 77 (skipped) only when there is no Chromium.

usage: web_browser_test.py BUILD_DIR SOURCE_DIR
"""
import base64
import html.parser
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

BUILD, SOURCE = sys.argv[1], sys.argv[2]
BIN = os.path.join(BUILD, "bin")
OUT = os.path.join(BUILD, "tests")
DEADLINE = time.monotonic() + 100  # a hang fails the test instead of holding ctest


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, seconds=15):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class WebSocket:
    """Just enough of a WebSocket client for the DevTools protocol: text frames, masked."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                fail("DevTools closed the WebSocket handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n")[0]:
            fail("DevTools refused the WebSocket: " + head.decode(errors="replace"))
        self.pending = head.split(b"\r\n\r\n", 1)[1]

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        header = bytes([0x81])
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _take(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                fail("DevTools closed the WebSocket")
            self.pending += chunk
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def receive(self):
        message = b""
        while True:
            b0, b1 = self._take(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._take(8))[0]
            payload = self._take(n)
            if b0 & 0x0F == 8:
                fail("DevTools closed the WebSocket")
            if b0 & 0x0F in (9, 10):  # ping, pong
                continue
            message += payload
            if b0 & 0x80:
                return json.loads(message.decode())


class Browser:
    def __init__(self, ws):
        self.ws, self.next_id, self.session, self.events = ws, 0, None, []

    def call(self, method, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if self.session:
            message["sessionId"] = self.session
        self.ws.send(json.dumps(message))
        while time.monotonic() < DEADLINE:
            m = self.ws.receive()
            if m.get("id") == self.next_id:
                if "error" in m:
                    fail(f"{method}: {m['error']}")
                return m.get("result", {})
            self.events.append(m)
        fail(f"no answer to {method}")

    def wait_event(self, name):
        while time.monotonic() < DEADLINE:
            for i, e in enumerate(self.events):
                if e.get("method") == name:
                    # Earlier events stay: the policy check reads them at the end.
                    del self.events[i]
                    return e
            self.events.append(self.ws.receive())
        fail(f"no {name}")

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in r:
            fail(f"{expression}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def load(self, url):
        self.call("Page.navigate", url=url)
        self.wait_event("Page.loadEventFired")

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


class TableReader(html.parser.HTMLParser):
    """The header cells and the rows of the page's result table."""

    def __init__(self):
        super().__init__()
        self.heads, self.rows, self.cell, self.in_table = [], [], None, False

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.in_table = True
        elif self.in_table and tag == "tr":
            self.rows.append([])
        elif self.in_table and tag in ("th", "td"):
            self.cell = ""

    def handle_endtag(self, tag):
        if tag == "table":
            self.in_table = False
        elif self.cell is not None and tag in ("th", "td"):
            (self.heads if tag == "th" else self.rows[-1]).append(self.cell.strip())
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


# The WCAG contrast of every element's own text against the background it stands on, as the
# browser computed both; the elements under 4.5:1, as "text: ratio".
CONTRAST = r"""
(() => {
  const rgb = s => (s.match(/[\d.]+/g) || []).map(Number);
  const lum = ([r, g, b]) => [r, g, b].map(c => { c /= 255;
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); })
    .reduce((s, c, i) => s + c * [0.2126, 0.7152, 0.0722][i], 0);
  const background = e => {
    for (; e; e = e.parentElement) {
      const c = rgb(getComputedStyle(e).backgroundColor);
      if (c.length === 3 || (c.length === 4 && c[3] > 0)) return c.slice(0, 3);
    }
    return [255, 255, 255];
  };
  const low = [];
  for (const e of document.querySelectorAll("body *")) {
    const own = [...e.childNodes].some(n => n.nodeType === 3 && n.textContent.trim());
    if (!own || !e.getClientRects().length) continue;
    const f = lum(rgb(getComputedStyle(e).color).slice(0, 3)), b = lum(background(e));
    const ratio = (Math.max(f, b) + 0.05) / (Math.min(f, b) + 0.05);
    if (ratio < 4.5) low.push(e.textContent.trim().slice(0, 30) + ": " + ratio.toFixed(2));
  }
  return low;
})()
"""


def check_accessibility(b, url):
    """From Chromium's accessibility tree: every control has a name, the results table has
    its header cells; the keyboard's focus shows; text has a contrast of 4.5:1 or more in the
    light and the dark scheme."""
    b.load(url)
    b.call("Accessibility.enable")
    nodes = [n for n in b.call("Accessibility.getFullAXTree")["nodes"] if not n.get("ignored")]
    role = lambda n: n.get("role", {}).get("value")
    controls = [n for n in nodes if role(n) in ("textbox", "searchbox", "button", "checkbox",
                                                "link", "combobox", "DisclosureTriangle")]
    unnamed = [role(n) for n in controls if not n.get("name", {}).get("value", "").strip()]
    if not controls or unnamed:
        fail(f"controls without a name: {unnamed} (of {len(controls)})")
    if "searchbox" not in [role(n) for n in controls]:
        fail("the search box is not a named searchbox")
    heads = [n for n in nodes if role(n) == "columnheader"]
    if not heads or "table" not in [role(n) for n in nodes]:
        fail(f"the results are no table with header cells ({len(heads)} headers)")
    for n in heads:
        if not n.get("name", {}).get("value"):
            fail("a header cell without a name")
    # Tab from the box to the button: the focus ring shows.
    b.evaluate("document.getElementById('q').focus()")
    for kind in ("keyDown", "keyUp"):
        b.call("Input.dispatchKeyEvent", type=kind, key="Tab", code="Tab", windowsVirtualKeyCode=9,
               nativeVirtualKeyCode=9)
    ring = b.evaluate("(() => { const s = getComputedStyle(document.activeElement);"
                      " return [document.activeElement.tagName, s.outlineStyle, s.outlineWidth]; })()")
    if ring[0] != "BUTTON" or ring[1] == "none" or ring[2] in ("0px", ""):
        fail(f"the keyboard's focus does not show: {ring}")
    for scheme in ("light", "dark"):
        b.call("Emulation.setEmulatedMedia", features=[{"name": "prefers-color-scheme", "value": scheme}])
        low = b.evaluate(CONTRAST)
        if low:
            fail(f"text under 4.5:1 in the {scheme} scheme: {low}")
    b.call("Emulation.setEmulatedMedia", features=[])


def wait_focus(b):
    # The page focuses its box itself; a loaded machine may apply that after the load event.
    focus_by = time.monotonic() + 20
    while b.evaluate("document.activeElement && document.activeElement.id") != "q":
        if time.monotonic() > focus_by:
            fail("the search box has no focus")
        time.sleep(0.05)


def main():
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("SKIP: Chromium is not installed (Debian package chromium; scripts/install-deps brings it)")
        return 77
    scratch = tempfile.mkdtemp(prefix="corvane-web-browser-")
    procs = []
    try:
        # The demo directory, served by the real host.
        ph_port, web_port = free_port(), free_port()
        subprocess.run([os.path.join(BIN, "abook"), "import", os.path.join(scratch, "people.abk"),
                        os.path.join(SOURCE, "examples/demo/people.csv")], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(scratch, "CORVANE.INI"), "w") as f:
            f.write(f"[CorvaneH]\nInterface : 127.0.0.1\nPort : {ph_port}\nAddressbook : people.abk\n")
        log = open(os.path.join(scratch, "processes.log"), "w")
        procs.append(subprocess.Popen([os.path.join(BIN, "corvane-host"), "--settings", scratch],
                                      stdout=log, stderr=log))
        if not wait_port(ph_port):
            fail("the host did not serve")
        procs.append(subprocess.Popen([os.path.join(BIN, "ph-web"), "--listen", f"127.0.0.1:{web_port}",
                                       "--server", f"127.0.0.1:{ph_port}", "--title", "Springfield College"],
                                      stdout=log, stderr=log))
        if not wait_port(web_port):
            fail("ph-web did not serve")

        # A fresh profile; DevTools on a port the browser picks and writes into the profile.
        profile = os.path.join(scratch, "profile")
        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--hide-scrollbars", f"--user-data-dir={profile}", "--remote-debugging-port=0",
                "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        chrome_log = open(os.path.join(scratch, "chromium.log"), "w")
        procs.append(subprocess.Popen(args, stdout=chrome_log, stderr=chrome_log, start_new_session=True))
        active = os.path.join(profile, "DevToolsActivePort")
        while not os.path.exists(active) or len(open(active).read().split("\n")) < 2:
            if time.monotonic() > DEADLINE - 60 or procs[-1].poll() is not None:
                fail("Chromium did not open DevTools:\n" + open(os.path.join(scratch, "chromium.log")).read())
            time.sleep(0.1)
        port_text, path = open(active).read().split("\n")[:2]
        b = Browser(WebSocket(int(port_text), path))
        target = b.call("Target.createTarget", url="about:blank")["targetId"]
        b.session = b.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            b.call(domain + ".enable")

        b.call("Emulation.setDeviceMetricsOverride", width=1280, height=860, deviceScaleFactor=1, mobile=False)
        base = f"http://127.0.0.1:{web_port}/"

        # Search as you type: three letters and no Enter, and the matches follow the box in the
        # same page, with the address in step.
        b.load(base)
        wait_focus(b)
        b.evaluate("window.stayed = true")
        b.call("Input.insertText", text="smi")
        typed_by = time.monotonic() + 20
        while not b.evaluate("document.querySelectorAll('table.results tbody tr').length > 0"):
            if time.monotonic() > typed_by:
                fail("typing 'smi' showed no matches: " + str(b.evaluate("document.body.innerText")))
            time.sleep(0.05)
        if not b.evaluate("window.stayed === true"):
            fail("typing loaded another page instead of updating this one")
        live_search = b.evaluate("location.search")
        if live_search != "?q=smi":
            fail(f"while typing the address is {live_search!r}, not ?q=smi")
        if "Alice Smith" not in b.evaluate("document.querySelector('table.results').innerText"):
            fail("the live results lack Alice Smith")

        # Without JavaScript the page is whole: the same box searches on Enter.
        b.call("Emulation.setScriptExecutionDisabled", value=True)
        b.load(base)
        if "Springfield College" not in b.evaluate("document.title"):
            fail("title: " + str(b.evaluate("document.title")))
        # Type into the box the page focused itself, and press Enter.
        wait_focus(b)
        b.call("Input.insertText", text="smith")
        for kind in ("keyDown", "keyUp"):
            b.call("Input.dispatchKeyEvent", type=kind, key="Enter", code="Enter", windowsVirtualKeyCode=13,
                   nativeVirtualKeyCode=13, **({"text": "\r"} if kind == "keyDown" else {}))
        b.wait_event("Page.loadEventFired")
        search = b.evaluate("location.search")
        if search != "?q=smith":
            fail(f"Enter led to {search!r}, not ?q=smith")

        root = b.call("DOM.getDocument")["root"]["nodeId"]
        reader = TableReader()
        reader.feed(b.call("DOM.getOuterHTML", nodeId=root)["outerHTML"])
        names = [row[0] for row in reader.rows if row]
        expected = ["Alice Smith", "John Smith", "Marian Smith-Okafor", "Peter Goldsmith"]
        if names[: len(expected)] != expected or reader.heads[:2] != ["Name", "Department"]:
            fail(f"result table: heads {reader.heads}, names {names}")
        if "Fax" not in reader.heads or any(len(row) != len(reader.heads) for row in reader.rows[1:]):
            fail(f"result table shape: {reader.heads} {reader.rows}")
        os.makedirs(OUT, exist_ok=True)
        b.screenshot(os.path.join(OUT, "web-desktop.png"))
        b.call("Emulation.setScriptExecutionDisabled", value=False)
        check_accessibility(b, base + "?q=smith")

        # A phone's width: one column, nothing wider than the screen.
        b.call("Emulation.setDeviceMetricsOverride", width=375, height=812, deviceScaleFactor=1, mobile=True)
        b.load(base + "?q=smith&return=name&return=department&return=phone&return=email")
        width = b.evaluate("document.documentElement.scrollWidth")
        display = b.evaluate("getComputedStyle(document.querySelector('td')).display")
        if width > 375 or display == "table-cell":
            fail(f"at 375 px the page is {width} px wide and its cells are {display}")
        b.screenshot(os.path.join(OUT, "web-phone.png"))

        # Nothing on the page broke the Content-Security-Policy (a script or an inline style).
        b.call("Runtime.evaluate", expression="1")
        refused = [e for e in b.events if e.get("method") == "Log.entryAdded"
                   and "Content Security Policy" in e["params"]["entry"].get("text", "")]
        if refused:
            fail(f"the policy refused: {refused}")
        b.call("Browser.close")
        print("browser: typed three letters and saw the matches; without JavaScript typed a query,"
              " pressed Enter, read the table of", len(reader.rows) - 1,
              "matches; screenshots in", OUT)
        return 0
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                try:
                    if p is procs[-1] and len(procs) == 3:
                        os.killpg(p.pid, signal.SIGTERM)
                    else:
                        p.terminate()
                except ProcessLookupError:
                    pass
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
