#!/usr/bin/env python3
"""grix's XHTML pages as a reader sees them, in headless Chromium.

Each page is loaded from a file named *.xhtml, which the browser takes as
application/xhtml+xml and so parses as XML. For every page of the table:
it parses; it shows the characters grix writes as text for the same
options; its cells form a grid (one baseline a line, one left edge a
column); every cell shows the colours its markup gives, and text outside
the spans the page's own text colour; a font draws every character; and in
a screenshot every cell holds only its two colours (half blocks each in
its half). Pages broken on purpose show that each check can fail.

  xhtml_pages_test.py --grix PATH --source DIR [unittest options]

The browser is the first of chromium and chromium-browser on PATH, or the
command GRIX_CHROMIUM names. Exits 77 (a skip) when there is none, unless
CI is set.
"""

import argparse
import collections
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import chromium  # noqa: E402

with open(os.path.join(HERE, "page_probe.js")) as f:
    PAGE_PROBE = f.read()
with open(os.path.join(HERE, "glyph_probe.js")) as f:
    GLYPH_PROBE = f.read()

GRIX = None
PHOTO = None
BROWSER = None

BLACK = "rgb(0, 0, 0)"
WHITE = "rgb(255, 255, 255)"
TRANSPARENT = "rgba(0, 0, 0, 0)"

# Layout positions are in 64ths of a pixel, and a character's box inside a
# run of text is rounded to them: edges that are the same may differ by a
# 64th. A cell out of place is out by a pixel or more.
EDGE = 0.05

# Anti-aliased glyph edges blend a cell's two colours; the blend, per
# channel, stays within this of the straight line between them (seen: 2).
BLEND = 4

# The pages, by name: grix's options (a size and the photo are added).
# A page of the test's own wraps each --html-raw fragment.
PAGES = {
    "plain": ["--html"],
    "colors": ["--html", "--colors"],
    "fill": ["--html", "--fill"],
    "colors-fill": ["--html", "--colors", "--fill"],
    "grayscale-fill": ["--html", "--grayscale", "--fill"],
    "frame": ["--html", "-b"],
    "colors-frame": ["--html", "--colors", "-b"],
    "colors-fill-frame-flipped": ["--html", "--colors", "--fill", "-b", "-x", "-y"],
    "invert": ["--html", "-i"],
    "light-colors-frame": ["--html", "--background=light", "--colors", "-b"],
    "light-bold-off": ["--html", "--background=light", "--html-no-bold", "--html-fontsize=12"],
    "markup-palette-title": ["--html", "--chars= &<>\"'", "--html-title=Tom & Jerry <3> \"'", "-b"],
    "markup-palette-colors": ["--html", "--colors", "--fill", "--chars=<&> ;"],
    "raw-plain-frame": ["--html-raw", "-b", "--chars= &<>"],
    "raw-colors-frame": ["--html-raw", "--colors", "-b", "--chars=<&> ;"],
    "half": ["--html", "--symbols=half"],
    "half-colors": ["--html", "--colors", "--symbols=half"],
    "half-colors-fill-frame": ["--html", "--colors", "--fill", "--symbols=half", "-b"],
    "braille": ["--html", "--symbols=braille"],
    "braille-colors-frame": ["--html", "--colors", "--symbols=braille", "-b"],
}
SIZE = "--size=48x20"

# Options that only shape the markup; without them grix writes the same
# characters as text.
HTML_ONLY = ("--html", "--html-raw", "--html-no-bold")
HTML_ONLY_PREFIXES = ("--html-title=", "--html-fontsize=")

XHTML_DOCTYPE = (
    "<!DOCTYPE html PUBLIC '-//W3C//DTD XHTML 1.0 Strict//EN'  "
    "'http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd'>\n"
)


def raw_page(fragment, doctype=XHTML_DOCTYPE):
    """A minimal page around a fragment: white on black, monospace."""
    return (
        b"<?xml version='1.0' encoding='ISO-8859-1'?>\n"
        + doctype.encode()
        + b"<html xmlns='http://www.w3.org/1999/xhtml' lang='en' xml:lang='en'>\n"
        b"<head><title>fragment</title></head>\n"
        b"<body style='background-color: black; color: white'><pre>"
        + fragment
        + b"</pre></body></html>\n"
    )


def run_grix(args):
    env = {k: v for k, v in os.environ.items() if k != "TERM"}
    return subprocess.run([GRIX] + args, stdin=subprocess.DEVNULL, capture_output=True, env=env)


def grix_output(args):
    run = run_grix(args + [SIZE, PHOTO])
    if run.returncode != 0:
        raise AssertionError("grix %s failed: %s" % (" ".join(args), run.stderr.decode(errors="replace")))
    return run.stdout


def symbols_missing(options):
    """Why grix cannot make the page yet, or None."""
    for option in options:
        if option.startswith("--symbols="):
            run = run_grix([option, "--width=2", PHOTO])
            if run.returncode != 0:
                said = run.stderr.decode(errors="replace").strip().splitlines()
                return "this grix has no %s (%s)" % (option, said[0] if said else "status %d" % run.returncode)
    return None


def page_bytes(options):
    """grix's page for the options; a fragment inside a page of the test's own."""
    page = grix_output(options)
    return raw_page(page) if "--html-raw" in options else page


def text_lines(options):
    """The lines grix writes as text for the page's options: what a reader
    of the page must see."""
    args = [a for a in options if a not in HTML_ONLY and not a.startswith(HTML_ONLY_PREFIXES)]
    text = re.sub(rb"\x1b\[[0-9;]*m", b"", grix_output(args))
    charset = "utf-8" if any(a.startswith("--symbols=") for a in options) else "latin-1"
    return text.decode(charset).split("\n")[:-1]


def dark_page(options):
    if "--html-raw" in options:
        return True
    dark = True
    for option in options:
        if option in ("-i", "--invert"):
            dark = not dark
        elif option in ("--background=dark", "--background=light"):
            dark = option == "--background=dark"
    return dark


def shown_lines(probe):
    """The block's cells, line by line as laid out; the empty lines at
    either end left out (an XML parser keeps the line feed after "<pre>")."""
    lines = collections.defaultdict(list)
    for cell in probe["cells"]:
        lines[cell["line"]].append(cell)
    rows = [lines.get(k, []) for k in range(max(lines, default=-1) + 1)]
    while rows and not rows[0]:
        rows.pop(0)
    while rows and not rows[-1]:
        rows.pop()
    return rows


def row_text(row):
    return "".join(cell["ch"] for cell in row).replace("\u00a0", " ")


def grid_faults(rows):
    """Where the cells do not form a grid."""
    if not rows:
        return ["the block has no cells"]
    faults = []
    width = len(rows[0])
    kinds = {}
    for y, row in enumerate(rows):
        if len(row) != width:
            faults.append("line %d has %d cells, line 0 has %d" % (y, len(row), width))
            continue
        for cell in row:
            for key in ("baseline", "top", "bottom"):
                if abs(cell[key] - row[0][key]) > EDGE:
                    faults.append(
                        "line %d column %d: %s at %.3f, the line's first cell at %.3f"
                        % (y, cell["column"], key, cell[key], row[0][key])
                    )
                    break
        # Lines of the same markup lay out alike; a line of spans and a run of
        # text round each character's box differently, by up to a 64th of a
        # pixel a cell.
        like = kinds.setdefault(tuple(cell["inSpan"] for cell in row), y)
        for x, cell in enumerate(row):
            for other, slack in ((like, EDGE), (0, EDGE + x / 64)):
                if abs(cell["left"] - rows[other][x]["left"]) > slack:
                    faults.append(
                        "line %d column %d: left edge %.3f, line %d has it at %.3f"
                        % (y, x, cell["left"], other, rows[other][x]["left"])
                    )
                    break
            if x and cell["left"] < row[x - 1]["right"] - EDGE:
                faults.append("line %d column %d overlaps the cell before it" % (y, x))
        if y and rows[y - 1] and row[0]["top"] < rows[y - 1][0]["bottom"] - EDGE:
            faults.append("line %d overlaps the line above it" % y)
    if not faults and len(rows) > 2:
        pitch = rows[1][0]["baseline"] - rows[0][0]["baseline"]
        for y in range(2, len(rows)):
            step = rows[y][0]["baseline"] - rows[y - 1][0]["baseline"]
            if abs(step - pitch) > EDGE:
                faults.append("line %d is %.3f below the line above, line 1 %.3f" % (y, step, pitch))
    return faults[:20]


SPAN_STYLE = re.compile(r"^color:#([0-9a-f]{6});(?: background-color:#([0-9a-f]{6});)?$")


def css_rgb(hex_digits):
    return "rgb(%d, %d, %d)" % tuple(int(hex_digits[i : i + 2], 16) for i in (0, 2, 4))


def where(cell):
    return "line %d column %d (%r)" % (cell["line"], cell["column"], cell["ch"])


def colour_faults(probe, dark):
    """Cells whose computed colours are not the ones their markup gives, and
    text outside the spans that is not the page's text colour."""
    text, background = (WHITE, BLACK) if dark else (BLACK, WHITE)
    faults = []
    if probe["bodyBackground"] != background:
        faults.append("page background %s, expected %s" % (probe["bodyBackground"], background))
    for cell in probe["cells"]:
        if cell["inSpan"]:
            style = SPAN_STYLE.match(cell["styleAttribute"] or "")
            if not style:
                faults.append("%s: span style %r" % (where(cell), cell["styleAttribute"]))
                continue
            want = (css_rgb(style.group(1)), css_rgb(style.group(2)) if style.group(2) else TRANSPARENT)
            if (cell["color"], cell["background"]) != want:
                faults.append(
                    "%s: shown in %s on %s, its style gives %s on %s"
                    % ((where(cell), cell["color"], cell["background"]) + want)
                )
        elif (cell["color"], cell["background"]) != (text, TRANSPARENT):
            faults.append(
                "%s: text outside the spans in %s on %s, on a %s page"
                % (where(cell), cell["color"], cell["background"], background)
            )
    return faults[:20]


def glyph_faults(probe):
    """Characters that no font of the page draws."""
    fonts = collections.defaultdict(set)
    for cell in probe["cells"]:
        fonts[(cell["fontWeight"], cell["fontFamily"])].add(cell["ch"])
    faults = []
    for (weight, family), characters in sorted(fonts.items()):
        call = "(%s)(%s, %s, %s)" % (GLYPH_PROBE, json.dumps(sorted(characters)), json.dumps(weight), json.dumps(family))
        faults += ["no font draws U+%04X in %s %s" % (ord(ch), weight, family) for ch in BROWSER.evaluate(call)]
    return faults


def rgb(css):
    return tuple(int(v) for v in re.findall(r"\d+", css)[:3])


def off_blend(pixel, a, b):
    """How far, per channel, a pixel is from every blend of colours a and b."""
    span = [a[i] - b[i] for i in range(3)]
    length = sum(s * s for s in span)
    t = 0.0 if length == 0 else sum((pixel[i] - b[i]) * span[i] for i in range(3)) / length
    t = min(1.0, max(0.0, t))
    return max(abs(pixel[i] - (b[i] + t * span[i])) for i in range(3))


def ink(pixel, fg, bg):
    """Where a pixel is between the background (0) and the foreground (1)."""
    span = [fg[i] - bg[i] for i in range(3)]
    return sum((pixel[i] - bg[i]) * span[i] for i in range(3)) / sum(s * s for s in span)


# Characters that draw nothing.
BLANK = (" ", "\u00a0", "\u2800")

# Half blocks: which colour, the character's or the background, fills the
# upper and the lower half of the cell.
HALVES = {"\u2580": ("fg", "bg"), "\u2584": ("bg", "fg"), "\u2588": ("fg", "fg")}
BLOCK_ELEMENTS = range(0x2580, 0x25A0)


def screenshot_faults(probe, dark):
    """Cells whose pixels, in a screenshot, are not blends of the cell's two
    colours (as its markup gives them), that show no background (where the
    character's shape leaves some), or whose halves are not the colours a
    half block gives them."""
    cells = probe["cells"]
    if not cells:
        return ["the block has no cells"]
    text, body = (WHITE, BLACK) if dark else (BLACK, WHITE)
    left = math.floor(min(c["left"] for c in cells))
    top = math.floor(min(c["top"] for c in cells))
    image = BROWSER.screenshot(
        left, top, math.ceil(max(c["right"] for c in cells)) - left, math.ceil(max(c["bottom"] for c in cells)) - top
    )
    faults = []
    for cell in cells:
        if cell["inSpan"]:
            style = SPAN_STYLE.match(cell["styleAttribute"] or "")
            if not style:
                continue  # a colour fault
            colours = {"fg": css_rgb(style.group(1)), "bg": css_rgb(style.group(2) or "") if style.group(2) else body}
        else:
            colours = {"fg": text, "bg": body}
        colours = {k: rgb(v) for k, v in colours.items()}
        fg, bg = colours["fg"], colours["bg"]
        # The cell's whole pixels, less one at each edge, which blend with the
        # neighbours.
        xs = range(math.ceil(cell["left"]) + 1 - left, math.floor(cell["right"]) - 1 - left)
        ys = range(math.ceil(cell["top"]) + 1 - top, math.floor(cell["bottom"]) - 1 - top)
        worst = max(((off_blend(image[y][x], fg, bg), x, y) for y in ys for x in xs), default=None)
        if worst is None:
            faults.append("%s: no whole pixel" % where(cell))
            continue
        if worst[0] > BLEND:
            x, y = worst[1], worst[2]
            faults.append(
                "%s: pixel %s at (%d, %d) of the cell, not a blend of %s and %s"
                % (where(cell), image[y][x], x - xs.start, y - ys.start, fg, bg)
            )
            continue
        if ord(cell["ch"]) not in BLOCK_ELEMENTS and fg != bg:
            # How far each pixel is on the way from the background to the
            # character's colour.
            if not any(off_blend(image[y][x], bg, bg) <= BLEND for y in ys for x in xs):
                faults.append("%s: no pixel of the background %s" % (where(cell), bg))
            # Two colours a reader can tell apart: some pixel is more the
            # character's than the background's.
            distinct = max(abs(fg[i] - bg[i]) for i in range(3)) > 4 * BLEND
            if distinct and cell["ch"] not in BLANK and max(ink(image[y][x], fg, bg) for y in ys for x in xs) < 0.5:
                faults.append("%s: the character is not seen (%s on %s)" % (where(cell), fg, bg))
        halves = HALVES.get(cell["ch"])
        if halves:
            # Every pixel row of the cell, its edges included: a gap between
            # lines shows the wrong colour at the top or the bottom.
            rows = range(math.ceil(cell["top"]) - top, math.floor(cell["bottom"]) - top)
            x = int((cell["left"] + cell["right"]) / 2) - left
            n = len(rows)
            for k, y in enumerate(rows):
                if 0.4 * n <= k < 0.6 * n:
                    continue
                want = colours[halves[0] if k < n / 2 else halves[1]]
                if off_blend(image[y][x], want, want) > BLEND:
                    faults.append(
                        "%s: pixel row %d of %d is %s, its half should be %s" % (where(cell), k, n, image[y][x], want)
                    )
                    break
    return faults[:20]


class Page:
    """One page as the browser showed it."""

    def __init__(self, directory, name, content, dark):
        path = os.path.join(directory, name + ".xhtml")
        with open(path, "wb") as f:
            f.write(content)
        BROWSER.navigate("file://" + path)
        self.dark = dark
        self.probe = BROWSER.evaluate(PAGE_PROBE)
        self.rows = shown_lines(self.probe)
        self.grid_faults = grid_faults(self.rows)
        self.colour_faults = colour_faults(self.probe, dark)
        self.glyph_faults = glyph_faults(self.probe)
        self.screenshot_faults = screenshot_faults(self.probe, dark)

    def parse_faults(self):
        probe = self.probe
        faults = ["parse error: " + e for e in probe["parseErrors"]]
        if probe["contentType"] != "application/xhtml+xml":
            faults.append("read as " + probe["contentType"])
        if probe["namespace"] != "http://www.w3.org/1999/xhtml":
            faults.append("root element in namespace %r" % probe["namespace"])
        faults += ["a %s element inside the block" % e for e in probe["elements"]]
        return faults


class Browsed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory(prefix="grix-pages-")

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    @classmethod
    def show(cls, name, content, dark=True):
        return Page(cls.directory.name, name, content, dark)


class XhtmlPages(Browsed):
    """Every page of the table, loaded once; each test reads what it showed."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pages = {}
        cls.missing = {}
        for name, options in PAGES.items():
            reason = symbols_missing(options)
            if reason:
                cls.missing[name] = reason
            else:
                cls.pages[name] = cls.show(name, page_bytes(options), dark_page(options))

    def each_page(self, check):
        for name, options in PAGES.items():
            with self.subTest(page=name, options=" ".join(options)):
                if name in self.missing:
                    self.skipTest(self.missing[name])
                check(self.pages[name], options)

    def test_pages_parse_as_xhtml(self):
        self.each_page(lambda page, options: self.assertEqual(page.parse_faults(), []))

    def test_pages_show_the_text_grix_means(self):
        def check(page, options):
            self.assertEqual([row_text(row) for row in page.rows], text_lines(options))
            for option in options:
                if option.startswith("--html-title="):
                    self.assertEqual(page.probe["title"], option.split("=", 1)[1])

        self.each_page(check)

    def test_cells_form_a_grid(self):
        self.each_page(lambda page, options: self.assertEqual(page.grid_faults, []))

    def test_cells_have_the_colours_of_their_markup(self):
        self.each_page(lambda page, options: self.assertEqual(page.colour_faults, []))

    def test_fonts_draw_every_character(self):
        self.each_page(lambda page, options: self.assertEqual(page.glyph_faults, []))

    def test_screenshot_shows_the_cell_colours(self):
        self.each_page(lambda page, options: self.assertEqual(page.screenshot_faults, []))


def edited(content, old, new, count=1):
    if old not in content:
        raise AssertionError("%r is not in the page" % old)
    return content.replace(old, new, count)


def with_style(content, rules):
    return edited(content, b"</style>", rules + b"\n</style>")


class ChecksSeeFaults(Browsed):
    """Pages broken on purpose: each check finds its fault."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.colour = grix_output(["--html", "--colors", "--fill"])
        cls.plain = grix_output(["--html", "-b"])

    def test_a_broken_document_does_not_parse(self):
        fragment = grix_output(["--html-raw", "--colors"])
        cases = {
            # Without the XHTML document type the browser knows no &nbsp;.
            "no document type": raw_page(fragment, doctype=""),
            "a bare ampersand": edited(self.colour, b"<pre>\n", b"<pre>\n&"),
        }
        for name, content in cases.items():
            with self.subTest(name):
                self.assertTrue(any("parse error" in f for f in self.show(name, content).parse_faults()))

    def test_a_wrong_colour_is_seen(self):
        # Each case with whether a screenshot shows it too.
        cases = {
            "seven digits": (edited(self.colour, b"<span style='color:#", b"<span style='color:#0"), False),
            "a style sheet over a span": (with_style(self.colour, b"span:nth-child(7) { color: #123456 !important; }"), True),
            "no backgrounds": (with_style(self.colour, b"span { background-color: transparent !important; }"), True),
        }
        for name, (content, seen) in cases.items():
            with self.subTest(name):
                page = self.show(name, content)
                self.assertNotEqual(page.colour_faults, [])
                if seen:
                    self.assertNotEqual(page.screenshot_faults, [])
        with self.subTest("a frame on a coloured page without a text colour"):
            framed = grix_output(["--html", "--colors", "-b"])
            page = self.show("frame", edited(framed, b"   color: white;\n", b""))
            self.assertIn("text outside the spans in rgb(0, 0, 0)", " ".join(page.colour_faults))
            self.assertNotEqual(page.screenshot_faults, [])

    def test_a_cell_out_of_line_is_seen(self):
        cases = {
            "one span raised": with_style(self.colour, b"span:nth-child(60) { vertical-align: 1px; }"),
            "one span wider": with_style(self.colour, b"span:nth-child(60) { letter-spacing: 1px; }"),
            "one row a cell short": re.sub(rb"<br/><span[^>]*>[^<]*</span>", b"<br/>", self.colour, count=1),
            "a frame line a character longer": edited(self.plain, b"+\n", b"-+\n"),
            "an empty line between rows": edited(self.plain, b"|\n", b"|\n\n"),
            "one line taller": with_style(self.colour, b"span:nth-child(100) { line-height: 2; }"),
        }
        for name, content in cases.items():
            with self.subTest(name):
                self.assertNotEqual(self.show(name, content).grid_faults, [])

    def test_a_character_without_a_glyph_is_seen(self):
        # U+0378 is unassigned: no font has it.
        page = self.show("no glyph", edited(self.colour, b"<span style='color:#", b"&#x378;<span style='color:#"))
        self.assertEqual(len(page.glyph_faults), 1, page.glyph_faults)
        self.assertIn("U+0378", page.glyph_faults[0])

    def test_what_covers_the_picture_is_seen(self):
        cover = b"<div style='position: absolute; left: 40px; top: 40px; width: 20px; height: 20px; background: #ff00ff'></div>\n"
        page = self.show("covered", edited(self.colour, b"</body>", cover + b"</body>"))
        self.assertEqual(page.colour_faults, [])
        self.assertNotEqual(page.screenshot_faults, [])


def main():
    global GRIX, PHOTO, BROWSER
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--grix", required=True)
    parser.add_argument("--source", required=True)
    args, rest = parser.parse_known_args()
    GRIX = os.path.abspath(args.grix)
    PHOTO = os.path.join(os.path.abspath(args.source), "examples", "grace_hopper.jpg")
    command = chromium.find_chromium()
    if not command:
        if os.environ.get("CI", "false") not in ("", "false"):
            print("Chromium is not installed, and CI must run this test", file=sys.stderr)
            return 1
        # In the form in which scripts/quickstart reports skipped tests.
        print("[ RUN      ] XhtmlPages.InChromium\nxhtml_pages_test.py: Skipped\nChromium is not installed")
        return 77
    BROWSER = chromium.Chromium(command)
    try:
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    finally:
        BROWSER.close()
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
