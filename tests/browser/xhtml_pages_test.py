#!/usr/bin/env python3
"""grix's XHTML pages as a reader sees them, in headless Chromium.

Each page is loaded from a file named *.xhtml, which the browser takes as
application/xhtml+xml and so parses as XML. What the page must show comes
from grix's text output for the same options: its characters and, with
colours, each cell's colours in 24-bit colour. For every page of the
table: it parses; it shows those characters; its cells form a grid (one
baseline a line, one left edge a column); every cell is shown in its
colours, text without colours of its own in the page's; a font draws every
character; and in a screenshot every cell holds only its two colours, some
of each (half blocks each in its half). Pages broken on purpose show that
each check can fail.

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
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import chromium  # noqa: E402

with open(os.path.join(HERE, "page_probe.js")) as f:
    PAGE_PROBE = f.read()
with open(os.path.join(HERE, "glyph_probe.js")) as f:
    GLYPH_PROBE = f.read()

GRIX = None
PHOTO = None
BROWSER = None

# The browser draws with these fonts alone (Debian's fonts-dejavu-core),
# not with whatever the machine has at the moment: other fonts change the
# cells' sizes and the glyphs the checks see.
FONTS = "/usr/share/fonts/truetype/dejavu"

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
    "braille-colors": ["--html", "--colors", "--symbols=braille"],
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


def coloured(options):
    return any(a in ("--colors", "--color", "--grayscale") or a.startswith("--colors=") for a in options)


SGR = re.compile(r"\x1b\[([0-9;]*)m|(.)", re.S)


def expected_cells(options):
    """What a reader of the page must see, from the text grix writes for the
    same options (with colours, in 24-bit colour, each cell's colours those
    of its span): lines of (character, colour, background), the colours as
    CSS gives them or None where the page's own apply."""
    args = [a for a in options if a not in HTML_ONLY and not a.startswith(HTML_ONLY_PREFIXES)]
    if coloured(options):
        args.append("--colors=truecolor")
    charset = "utf-8" if any(a.startswith("--symbols=") for a in options) else "latin-1"
    lines = [[]]
    fg = bg = None
    for match in SGR.finditer(grix_output(args).decode(charset)):
        ch = match.group(2)
        if ch == "\n":
            lines.append([])
        elif ch is not None:
            lines[-1].append((ch, fg, bg))
        else:
            codes = [int(c) if c else 0 for c in match.group(1).split(";")]
            while codes:
                code = codes.pop(0)
                if code == 0:
                    fg = bg = None
                elif code in (38, 48) and codes[:1] == [2]:
                    colour = "rgb(%d, %d, %d)" % tuple(codes[1:4])
                    del codes[:4]
                    fg, bg = (colour, bg) if code == 38 else (fg, colour)
                elif code != 1:
                    raise AssertionError("grix %s wrote SGR %s" % (" ".join(args), match.group(1)))
    return lines[:-1]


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
    for y, row in enumerate(rows):
        for cell in row:
            cell["row"] = y
    return rows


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
        # Lines touch: a gap would show the page between rows of filled cells
        # or half blocks.
        if y and rows[y - 1] and abs(row[0]["top"] - rows[y - 1][0]["bottom"]) > EDGE:
            faults.append(
                "line %d starts at %.3f, the line above ends at %.3f" % (y, row[0]["top"], rows[y - 1][0]["bottom"])
            )
    if not faults and len(rows) > 2:
        pitch = rows[1][0]["baseline"] - rows[0][0]["baseline"]
        for y in range(2, len(rows)):
            step = rows[y][0]["baseline"] - rows[y - 1][0]["baseline"]
            if abs(step - pitch) > EDGE:
                faults.append("line %d is %.3f below the line above, line 1 %.3f" % (y, step, pitch))
    return faults[:20]


def where(cell):
    return "line %d column %d (%r)" % (cell.get("row", -1), cell["column"], cell["ch"])


def page_colours(dark):
    """The page's text colour and background."""
    return (WHITE, BLACK) if dark else (BLACK, WHITE)


def as_halves(look):
    """A half-block cell as the glyph "upper half" in its upper and lower
    colours: a space and a full block are that glyph in one colour, which
    grix may write either way."""
    ch, fg, bg = look
    halves = {" ": (bg, bg), "\u2588": (fg, fg), "\u2584": (bg, fg), "\u2580": (fg, bg)}.get(ch)
    return ("\u2580",) + halves if halves else look


def looks(rows, expected, dark, half):
    """Pairs of cells, what the page shows and what grix means, each as
    (character, colour, background), a background that is the page's as
    transparent."""
    text = page_colours(dark)[0]
    pairs = []
    for row, line in zip(rows, expected):
        for cell, (ch, fg, bg) in zip(row, line):
            shown = (cell["ch"].replace("\u00a0", " "), cell["color"], cell["background"])
            wanted = (ch, fg or text, bg or TRANSPARENT)
            if half:
                shown, wanted = as_halves(shown), as_halves(wanted)
            pairs.append((cell, shown, wanted, fg is not None))
    return pairs


def text_faults(rows, expected, pairs):
    faults = []
    if [len(row) for row in rows] != [len(line) for line in expected]:
        faults.append(
            "lines of %s cells shown, grix wrote lines of %s"
            % (sorted({len(row) for row in rows}), sorted({len(line) for line in expected}))
        )
    faults += ["%s: grix wrote %r" % (where(cell), wanted[0]) for cell, shown, wanted, _ in pairs if shown[0] != wanted[0]]
    return faults[:20]


def colour_faults(probe, pairs, dark):
    """Cells not shown in grix's colours of the cell; text without colours
    of its own must be in the page's."""
    background = page_colours(dark)[1]
    faults = []
    if probe["bodyBackground"] != background:
        faults.append("page background %s, expected %s" % (probe["bodyBackground"], background))
    for cell, shown, wanted, coloured in pairs:
        if cell["inSpan"] != coloured:
            faults.append("%s: %s a span" % (where(cell), "in" if cell["inSpan"] else "not in"))
        elif shown[0] == wanted[0] and shown[1:] != wanted[1:]:
            faults.append("%s: shown in %s on %s, grix gives %s on %s" % ((where(cell),) + shown[1:] + wanted[1:]))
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
BLANK = (" ", "\u2800")

# Half blocks: which colour, the character's or the background, fills the
# upper and the lower half of the cell.
HALVES = {"\u2580": ("fg", "bg"), "\u2584": ("bg", "fg"), "\u2588": ("fg", "fg")}


def dense(ch):
    """Block elements and braille may leave no pixel of the background
    (braille dots at a small size run together)."""
    return 0x2580 <= ord(ch) < 0x25A0 or 0x2800 <= ord(ch) < 0x2900


def screenshot_faults(probe, pairs, dark):
    """Cells whose pixels, in a screenshot, are not blends of the cell's two
    colours (grix's colours of the cell), that show no background or no
    character (where the character's shape has some of each), or whose
    halves are not the colours a half block gives them."""
    cells = probe["cells"]
    if not cells:
        return ["the block has no cells"]
    body = page_colours(dark)[1]
    left = math.floor(min(c["left"] for c in cells))
    top = math.floor(min(c["top"] for c in cells))
    image = BROWSER.screenshot(
        left, top, math.ceil(max(c["right"] for c in cells)) - left, math.ceil(max(c["bottom"] for c in cells)) - top
    )
    faults = []
    for cell, _, (ch, fg, bg), _ in pairs:
        colours = {"fg": body if fg == TRANSPARENT else fg, "bg": body if bg == TRANSPARENT else bg}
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
        if not dense(ch) and fg != bg:
            # How far each pixel is on the way from the background to the
            # character's colour.
            if not any(off_blend(image[y][x], bg, bg) <= BLEND for y in ys for x in xs):
                faults.append("%s: no pixel of the background %s" % (where(cell), bg))
            # Two colours a reader can tell apart: some pixel is more the
            # character's than the background's.
            distinct = max(abs(fg[i] - bg[i]) for i in range(3)) > 4 * BLEND
            if distinct and ch not in BLANK and max(ink(image[y][x], fg, bg) for y in ys for x in xs) < 0.5:
                faults.append("%s: the character is not seen (%s on %s)" % (where(cell), fg, bg))
        halves = HALVES.get(ch)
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
    """One page as the browser showed it, beside what grix means it to show
    (the cells of its text output for the options)."""

    def __init__(self, directory, name, content, options):
        path = os.path.join(directory, name + ".xhtml")
        with open(path, "wb") as f:
            f.write(content)
        BROWSER.navigate("file://" + path)
        dark = dark_page(options)
        expected = expected_cells(options)
        self.probe = BROWSER.evaluate(PAGE_PROBE)
        rows = shown_lines(self.probe)
        pairs = looks(rows, expected, dark, "--symbols=half" in options)
        self.text_faults = text_faults(rows, expected, pairs)
        self.grid_faults = grid_faults(rows)
        self.colour_faults = colour_faults(self.probe, pairs, dark)
        self.glyph_faults = glyph_faults(self.probe)
        self.screenshot_faults = screenshot_faults(self.probe, pairs, dark)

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
    def show(cls, name, content, options):
        return Page(cls.directory.name, name, content, options)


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
                cls.pages[name] = cls.show(name, page_bytes(options), options)

    def each_page(self, check):
        for name, options in PAGES.items():
            with self.subTest(page=name, options=" ".join(options)):
                if name in self.missing:
                    self.skipTest(self.missing[name])
                check(self.pages[name], options)

    def test_pages_parse_as_xhtml(self):
        self.each_page(lambda page, options: self.assertEqual(page.parse_faults(), []))

    def test_pages_show_the_characters_grix_writes(self):
        def check(page, options):
            self.assertEqual(page.text_faults, [])
            for option in options:
                if option.startswith("--html-title="):
                    self.assertEqual(page.probe["title"], option.split("=", 1)[1])

        self.each_page(check)

    def test_cells_form_a_grid(self):
        self.each_page(lambda page, options: self.assertEqual(page.grid_faults, []))

    def test_cells_have_grix_colours(self):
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


FILL = ["--html", "--colors", "--fill"]
FRAME = ["--html", "-b"]


class ChecksSeeFaults(Browsed):
    """Pages broken on purpose: each check finds its fault."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.fill = grix_output(FILL)
        cls.frame = grix_output(FRAME)

    def test_a_broken_document_does_not_parse(self):
        raw = ["--html-raw", "--colors"]
        cases = {
            # Without the XHTML document type the browser knows no &nbsp;.
            "no document type": (raw_page(grix_output(raw), doctype=""), raw),
            "a bare ampersand": (edited(self.fill, b"<pre>\n", b"<pre>\n&"), FILL),
        }
        for name, (content, options) in cases.items():
            with self.subTest(name):
                faults = self.show(name, content, options).parse_faults()
                self.assertTrue(any("parse error" in f for f in faults), faults)

    def test_a_wrong_colour_is_seen(self):
        framed = ["--html", "--colors", "-b"]
        cases = {
            # In a light span, where the default black that replaces it shows.
            "seven digits": (re.sub(rb"<span style='color:#(?=[c-f])", b"\\g<0>0", self.fill, count=1), FILL),
            "a style sheet over a span": (
                with_style(self.fill, b"span:nth-child(7) { color: #123456 !important; }"), FILL),
            "backgrounds left out": (
                with_style(self.fill, b"span { background-color: transparent !important; }"), FILL),
            # Spans with their colours and a frame without: the browser's default.
            "a frame on a coloured page without a text colour": (
                edited(grix_output(framed), b"   color: white;\n", b""), framed),
        }
        for name, (content, options) in cases.items():
            with self.subTest(name):
                page = self.show(name, content, options)
                self.assertNotEqual(page.colour_faults, [])
                self.assertNotEqual(page.screenshot_faults, [])

    def test_a_cell_out_of_line_is_seen(self):
        cases = {
            "one span raised": (with_style(self.fill, b"span:nth-child(60) { vertical-align: 1px; }"), FILL),
            "one span wider": (with_style(self.fill, b"span:nth-child(60) { letter-spacing: 1px; }"), FILL),
            "one line taller": (with_style(self.fill, b"span:nth-child(100) { line-height: 2; }"), FILL),
            "one row a cell short": (re.sub(rb"<br/><span[^>]*>[^<]*</span>", b"<br/>", self.fill, count=1), FILL),
            "a frame line a character longer": (edited(self.frame, b"+\n", b"-+\n"), FRAME),
            "an empty line between rows": (edited(self.frame, b"|\n", b"|\n\n"), FRAME),
        }
        for name, (content, options) in cases.items():
            with self.subTest(name):
                self.assertNotEqual(self.show(name, content, options).grid_faults, [])

    def test_a_character_without_a_glyph_is_seen(self):
        # U+0378 is unassigned: no font has it.
        page = self.show("no glyph", edited(self.fill, b"<span style='color:#", b"&#x378;<span style='color:#"), FILL)
        self.assertEqual(len(page.glyph_faults), 1, page.glyph_faults)
        self.assertIn("U+0378", page.glyph_faults[0])

    def test_what_covers_the_picture_is_seen(self):
        cover = b"<div style='position: absolute; left: 40px; top: 40px; width: 20px; height: 20px; background: #f0f'></div>\n"
        page = self.show("covered", edited(self.fill, b"</body>", cover + b"</body>"), FILL)
        self.assertEqual(page.colour_faults, [])
        self.assertNotEqual(page.screenshot_faults, [])


HALF = ["--html", "--colors", "--symbols=half"]
BRAILLE = ["--html", "--colors", "--symbols=braille"]


class SymbolChecksSeeFaults(Browsed):
    """Half-block and braille pages broken on purpose."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.missing = symbols_missing(HALF) or symbols_missing(BRAILLE)
        if not cls.missing:
            cls.half = grix_output(HALF)
            cls.braille = grix_output(BRAILLE)

    def setUp(self):
        if self.missing:
            self.skipTest(self.missing)

    def test_half_block_lines_apart_are_seen(self):
        page = self.show("half apart", with_style(self.half, b"pre { line-height: 1.5; }"), HALF)
        self.assertTrue(any("the line above ends" in f for f in page.grid_faults), page.grid_faults)

    def test_half_blocks_upside_down_are_seen(self):
        page = self.show("half upside down", self.half.replace(b"&#9600;", b"&#9604;"), HALF)
        self.assertNotEqual(page.colour_faults, [])
        self.assertTrue(any("its half should be" in f for f in page.screenshot_faults), page.screenshot_faults)

    def test_braille_without_a_glyph_is_seen(self):
        broken = re.sub(rb"&#10[0-9]{3};", b"&#888;", self.braille, count=1)
        faults = self.show("braille", broken, BRAILLE).glyph_faults
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("U+0378", faults[0])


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
    BROWSER = chromium.Chromium(command, fonts=FONTS if os.path.isdir(FONTS) else None)
    try:
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    finally:
        BROWSER.close()
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
