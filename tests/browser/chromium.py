"""Headless Chromium driven through its DevTools protocol over a pipe.

The browser reads commands from descriptor 3 and answers on descriptor 4,
each message a JSON text ended by a NUL byte, so no port is opened at all.
Everything here is the Python standard library.
"""

import base64
import json
import os
import select
import shutil
import struct
import subprocess
import tempfile
import zlib
from xml.sax.saxutils import escape

# Generous: the machine may be busy building. Only a browser that hangs
# reaches it, and nothing is judged by how long an answer takes.
ANSWER_WAIT = 180.0


def find_chromium():
    """The browser's command, or None when it is not installed."""
    named = os.environ.get("GRIX_CHROMIUM")
    if named:
        return shutil.which(named)
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class BrowserError(Exception):
    pass


class Chromium:
    """One browser with one page; navigate(), evaluate(), screenshot()."""

    def __init__(self, command, fonts=None, width=1000, height=800):
        """fonts: a folder of fonts to draw with instead of the machine's."""
        self.profile = tempfile.mkdtemp(prefix="grix-chromium-")
        env = dict(os.environ)
        if fonts:
            env["FONTCONFIG_FILE"] = self._font_config(fonts)
        args = [
            command,
            "--headless",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--user-data-dir=" + self.profile,
            "--remote-debugging-pipe",
            # No host name resolves: the pages need none, and nothing leaves
            # the machine even if something asked.
            "--host-resolver-rules=MAP * ~NOTFOUND",
            # Screenshots carry the page's own sRGB values.
            "--force-color-profile=srgb",
            "--hide-scrollbars",
            "--mute-audio",
            "--window-size=%d,%d" % (width, height),
        ]
        # The sandbox needs user namespaces that root is refused.
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        args.append("about:blank")

        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()
        self._log = open(os.path.join(self.profile, "browser.log"), "w+b")

        def descriptors():
            os.dup2(to_browser_read, 3)
            os.dup2(from_browser_write, 4)

        self.process = subprocess.Popen(
            args,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=self._log,
            stderr=self._log,
            pass_fds=(3, 4),
            preexec_fn=descriptors,
        )
        os.close(to_browser_read)
        os.close(from_browser_write)
        self._buffer = b""
        self._next_id = 0
        self._events = []
        self.session = None
        try:
            target = self.call("Target.createTarget", {"url": "about:blank"})
            self.session = self.call(
                "Target.attachToTarget", {"targetId": target["targetId"], "flatten": True}
            )["sessionId"]
            self.call("Page.enable")
            self.call("Runtime.enable")
            self.call(
                "Emulation.setDeviceMetricsOverride",
                {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False},
            )
        except Exception:
            self.close()
            raise

    def _font_config(self, fonts):
        """A fontconfig file that knows only the fonts of one folder, with
        the system's rules (the generic families among them)."""
        path = os.path.join(self.profile, "fonts.conf")
        with open(path, "w") as f:
            f.write(
                '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n'
                "  <dir>%s</dir>\n  <cachedir>%s</cachedir>\n"
                '  <include ignore_missing="yes">/etc/fonts/conf.d</include>\n</fontconfig>\n'
                % (escape(fonts), escape(os.path.join(self.profile, "font-cache")))
            )
        return path

    def log_tail(self, size=3000):
        self._log.flush()
        self._log.seek(0)
        return self._log.read().decode("utf-8", "replace")[-size:]

    def _read_message(self):
        while b"\0" not in self._buffer:
            ready, _, _ = select.select([self._from_browser], [], [], ANSWER_WAIT)
            if not ready:
                raise BrowserError("Chromium gave no answer for %d s\n%s" % (ANSWER_WAIT, self.log_tail()))
            chunk = os.read(self._from_browser, 1 << 20)
            if not chunk:
                raise BrowserError("Chromium closed its pipe\n" + self.log_tail())
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, browser_wide=False):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if self.session and not browser_wide:
            message["sessionId"] = self.session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        while True:
            answer = self._read_message()
            if answer.get("id") == self._next_id:
                if "error" in answer:
                    raise BrowserError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})
            if "method" in answer:
                self._events.append(answer)

    def wait_for_event(self, method):
        while True:
            for i, event in enumerate(self._events):
                if event["method"] == method and event.get("sessionId") == self.session:
                    del self._events[i]
                    return event.get("params", {})
            self._events.append(self._read_message())

    def navigate(self, url):
        self._events.clear()
        result = self.call("Page.navigate", {"url": url})
        if result.get("errorText"):
            raise BrowserError("loading %s: %s" % (url, result["errorText"]))
        self.wait_for_event("Page.loadEventFired")

    def evaluate(self, expression):
        """The value of a JavaScript expression (a promise is awaited)."""
        result = self.call(
            "Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True}
        )
        if "exceptionDetails" in result:
            raise BrowserError("script failed: %s" % json.dumps(result["exceptionDetails"])[:2000])
        return result["result"].get("value")

    def screenshot(self, left, top, width, height):
        """A part of the page as rows of (red, green, blue) tuples, one per
        CSS pixel, the first for the pixel at (left, top)."""
        clip = {"x": left, "y": top, "width": width, "height": height, "scale": 1}
        data = self.call("Page.captureScreenshot", {"format": "png", "clip": clip})["data"]
        return decode_png(base64.b64decode(data))

    def close(self):
        if self.process.poll() is None:
            try:
                self.call("Browser.close", browser_wide=True)
            except (BrowserError, OSError):
                pass
            try:
                self.process.wait(timeout=ANSWER_WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        self._log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


def decode_png(data):
    """Rows of RGB tuples from an 8-bit, non-interlaced RGB or RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise BrowserError("screenshot is not a PNG")
    pos = 8
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if depth != 8 or colour not in (2, 6) or interlace:
        raise BrowserError("unexpected PNG form: depth %d, colour type %d" % (depth, colour))
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompress(idat)
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1 : start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 255
            elif kind == 4:
                corner = previous[i - channels] if i >= channels else 0
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + predictor) & 255
        rows.append([tuple(line[x * channels : x * channels + 3]) for x in range(width)])
        previous = line
    return rows
