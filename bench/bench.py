#!/usr/bin/env python3
"""Times grix against the programs it is measured by, on real photos.

Started by bench/run, which installs what this needs and builds grix and
the programs of bench/ first. Every job runs grix and its reference in
pairs, alternating which goes first, so that drift in the machine's load
hits both alike; the figures are medians over the pairs, with their
interquartile range. Both programs run pinned to the same CPU, after
untimed warm-up runs, and an A/A job (decode-only against itself) shows how
far the machine's noise alone moves a ratio.
"""

import argparse
import dataclasses
import datetime
import os
import platform
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Callable, Optional

MIB = 1024 * 1024


def die(message):
    sys.exit(f"bench: {message}")


# ---------------------------------------------------------------- corpus


def jpeg_frame(path):
    """(width, height, 'progressive' or 'baseline', sampling) from the frame
    header; sampling is e.g. '4:2:0', or the factors when not a usual one."""
    with open(path, "rb") as f:
        if f.read(2) != b"\xff\xd8":
            die(f"{path} is not a JPEG file")
        while True:
            marker = f.read(2)
            if len(marker) < 2 or marker[0] != 0xFF:
                die(f"{path}: no frame header")
            length = int.from_bytes(f.read(2), "big")
            kind = marker[1]
            if kind in (0xC0, 0xC1, 0xC2):
                segment = f.read(length - 2)
                height = int.from_bytes(segment[1:3], "big")
                width = int.from_bytes(segment[3:5], "big")
                factors = [(segment[7 + 3 * c] >> 4, segment[7 + 3 * c] & 15) for c in range(segment[5])]
                return width, height, "progressive" if kind == 0xC2 else "baseline", sampling_name(factors)
            f.seek(length - 2, os.SEEK_CUR)


def image_frame(path):
    """(width, height, kind, detail) of any photo of the corpus: for a JPEG
    as jpeg_frame gives them, for the other formats from their headers
    (kind the format, detail how it is stored)."""
    with open(path, "rb") as f:
        head = f.read(64)
    if head.startswith(b"\x89PNG\r\n\x1a\n"):
        width, height = struct.unpack(">II", head[16:24])
        return width, height, "PNG", "interlaced" if head[28] else "not interlaced"
    if head[:6] in (b"GIF87a", b"GIF89a"):
        width, height = struct.unpack("<HH", head[6:10])
        return width, height, "GIF", gif_interlace(path)
    if head[:4] == b"RIFF" and head[8:12] == b"WEBP":
        chunk = head[12:16]
        if chunk == b"VP8 ":
            width, height = struct.unpack("<HH", head[26:30])
            return width & 0x3FFF, height & 0x3FFF, "WebP", "lossy"
        if chunk == b"VP8L":
            bits = int.from_bytes(head[21:25], "little")
            return (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, "WebP", "lossless"
        if chunk == b"VP8X":
            width = int.from_bytes(head[24:27], "little") + 1
            height = int.from_bytes(head[27:30], "little") + 1
            return width, height, "WebP", "extended"
        die(f"{path}: an unknown WebP chunk")
    return jpeg_frame(path)


def gif_interlace(path):
    """Whether the first image of a GIF is interlaced, from its image
    descriptor (extensions passed over)."""
    data = Path(path).read_bytes()
    at = 13 + (3 * (2 << (data[10] & 7)) if data[10] & 0x80 else 0)
    while data[at] == 0x21:  # an extension: its blocks up to the empty one
        at += 2
        while data[at]:
            at += data[at] + 1
        at += 1
    if data[at] != 0x2C:
        die(f"{path}: no image descriptor")
    return "interlaced" if data[at + 9] & 0x40 else "not interlaced"


def image_format(path):
    with open(path, "rb") as f:
        head = f.read(12)
    if head.startswith(b"\x89PNG"):
        return "PNG"
    if head[:3] == b"GIF":
        return "GIF"
    if head[:4] == b"RIFF" and head[8:12] == b"WEBP":
        return "WebP"
    return "JPEG"


def sampling_name(factors):
    if len(factors) == 1:
        return "gray"
    usual = {((1, 1), (1, 1)): "4:4:4", ((2, 1), (1, 1)): "4:2:2", ((2, 2), (1, 1)): "4:2:0"}
    if all(f == factors[1] for f in factors[2:]):
        name = usual.get((factors[0], factors[1]))
        if name:
            return name
    return " ".join(f"{h}x{v}" for h, v in factors)


class Corpus:
    """Photos from Debian's packages and copies made from them, kept in a
    cache folder outside the repository and made only when missing."""

    def __init__(self, cache: Path):
        self.cache = cache
        cache.mkdir(parents=True, exist_ok=True)

    def debian_file(self, package, name):
        tree = self.cache / package
        if not tree.is_dir():
            with tempfile.TemporaryDirectory(dir=self.cache) as work:
                print(f"bench: fetching Debian package {package}", file=sys.stderr)
                subprocess.run(["apt-get", "download", "-q", package], cwd=work, check=True,
                               stdin=subprocess.DEVNULL)
                debs = list(Path(work).glob(f"{package}_*.deb"))
                if len(debs) != 1:
                    die(f"apt-get download {package} gave {len(debs)} files")
                unpacked = Path(work) / "tree"
                subprocess.run(["dpkg", "-x", str(debs[0]), str(unpacked)], check=True)
                unpacked.rename(tree)
        found = sorted(tree.rglob(name))
        if not found:
            die(f"{name} is not in Debian's {package}")
        return found[0]

    def derived(self, name, make: Callable[[Path], None]):
        """A file made once by make(path) and kept."""
        target = self.cache / name
        if not target.exists():
            partial = target.with_name(target.name + ".part")
            make(partial)
            partial.rename(target)
        return target


def elephants(corpus):
    return corpus.debian_file("mate-backgrounds", "Elephants_5640x3172.jpg")


def elephants_baseline(corpus):
    original = elephants(corpus)
    return corpus.derived(
        "Elephants_5640x3172-baseline.jpg",
        lambda out: subprocess.run(["jpegtran", "-optimize", "-outfile", str(out), str(original)], check=True))


def oriented_elephants(orientation):
    """The baseline elephants with an EXIF block naming an orientation
    inserted after the start of image (the baseline copy has none)."""
    def get(corpus):
        source = elephants_baseline(corpus)
        def make(out):
            entry = struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0)
            block = b"Exif\0\0II*\0" + struct.pack("<IH", 8, 1) + entry + struct.pack("<I", 0)
            data = source.read_bytes()
            out.write_bytes(data[:2] + b"\xff\xe1" + struct.pack(">H", len(block) + 2) + block + data[2:])
        return corpus.derived(f"Elephants_5640x3172-baseline-orientation-{orientation}.jpg", make)
    return get


def shipped(name, sampling):
    """A photo of mate-backgrounds used as shipped, checked to be the
    baseline file of the given subsampling it was chosen as."""
    def get(corpus):
        path = corpus.debian_file("mate-backgrounds", name)
        _, _, kind, found = jpeg_frame(path)
        if (kind, found) != ("baseline", sampling):
            die(f"{name} is {kind} {found}, not baseline {sampling}")
        return path
    return get


def scaled_elephants(scale, progressive):
    """The elephants at scale (djpeg -scale), encoded again by cjpeg the same
    way at every scale, so that time per megapixel compares like with like."""
    def get(corpus):
        original = elephants(corpus)
        kind = "progressive" if progressive else "baseline"
        def make(out):
            ppm = out.with_suffix(".ppm")
            subprocess.run(["djpeg", "-scale", scale, "-outfile", str(ppm), str(original)], check=True)
            options = ["-quality", "90", "-optimize"] + (["-progressive"] if progressive else [])
            subprocess.run(["cjpeg", *options, "-outfile", str(out), str(ppm)], check=True)
            ppm.unlink()
        return corpus.derived(f"Elephants-{scale.replace('/', 'of')}-{kind}.jpg", make)
    return get


def small(corpus):
    """64x48 for enlargement: Wood (2560x1920) decoded at 1/8 and averaged
    over 5x5 blocks."""
    source = shipped("Wood.jpg", "4:2:2")(corpus)
    def make(out):
        decoded = subprocess.run(["djpeg", "-scale", "1/8", "-pnm", str(source)], check=True,
                                 stdout=subprocess.PIPE).stdout
        # "P6\nW H\n255\n", then the samples.
        fields = decoded.split(maxsplit=4)
        if fields[0] != b"P6" or (int(fields[1]), int(fields[2])) != (320, 240):
            die(f"unexpected djpeg output for {source}")
        pixels = fields[4]
        samples = bytearray()
        for y in range(48):
            for x in range(64):
                for c in range(3):
                    total = sum(pixels[((5 * y + dy) * 320 + 5 * x + dx) * 3 + c]
                                for dy in range(5) for dx in range(5))
                    samples.append((total + 12) // 25)
        ppm = out.with_suffix(".ppm")
        ppm.write_bytes(b"P6\n64 48\n255\n" + bytes(samples))
        subprocess.run(["cjpeg", "-quality", "90", "-outfile", str(out), str(ppm)], check=True)
        ppm.unlink()
    return corpus.derived("Wood-64x48.jpg", make)


def one_pixel(corpus):
    def make(out):
        ppm = out.with_suffix(".ppm")
        ppm.write_bytes(b"P6\n1 1\n255\n\x80\x80\x80")
        subprocess.run(["cjpeg", "-outfile", str(out), str(ppm)], check=True)
        ppm.unlink()
    return corpus.derived("1x1.jpg", make)


def elephants_4mp_as(kind):
    """The elephants at 4 MP (djpeg -scale 1/2, 2820x1586) stored in another
    format by Debian's tools: netpbm for PNG and GIF (256 colours chosen by
    pnmquant), cwebp for WebP. The same pixels in every PNG and WebP
    lossless file; the GIF's and the lossy WebP's are their encoders'."""
    commands = {
        "PNG": lambda ppm, png, out: f"pnmtopng {ppm} > {out}",
        "PNG interlaced": lambda ppm, png, out: f"pnmtopng -interlace {ppm} > {out}",
        "GIF": lambda ppm, png, out: f"pnmquant 256 {ppm} 2>/dev/null | pamtogif 2>/dev/null > {out}",
        "WebP lossy": lambda ppm, png, out: f"cwebp -quiet -q 80 {png} -o {out}",
        "WebP lossless": lambda ppm, png, out: f"cwebp -quiet -lossless {png} -o {out}",
    }
    suffix = {"PNG": "png", "PNG interlaced": "interlaced.png", "GIF": "gif", "WebP lossy": "lossy.webp",
              "WebP lossless": "lossless.webp"}

    def get(corpus):
        original = elephants(corpus)
        ppm = corpus.derived("Elephants-1of2.ppm", lambda out: subprocess.run(
            ["djpeg", "-scale", "1/2", "-pnm", "-outfile", str(out), str(original)], check=True))
        png = corpus.derived("Elephants-1of2.png", lambda out: subprocess.run(
            commands["PNG"](shlex.quote(str(ppm)), None, shlex.quote(str(out))), shell=True, check=True))
        if kind == "PNG":
            return png
        return corpus.derived(f"Elephants-1of2.{suffix[kind]}", lambda out: subprocess.run(
            commands[kind](shlex.quote(str(ppm)), shlex.quote(str(png)), shlex.quote(str(out))), shell=True,
            check=True))
    return get


FORMATS = ("PNG", "PNG interlaced", "GIF", "WebP lossy", "WebP lossless")

# Name -> how to get the file.
PHOTOS = {
    "elephants": elephants,
    "elephants-baseline": elephants_baseline,
    "garden": shipped("Garden.jpg", "4:2:0"),
    "wood": shipped("Wood.jpg", "4:2:2"),
    "64x48": small,
    "1x1": one_pixel,
}
ORIENTATIONS = (1, 3, 6)
for orientation in ORIENTATIONS:
    PHOTOS[f"elephants-baseline orientation {orientation}"] = oriented_elephants(orientation)


def portrait(corpus):
    """The 0.3 MP portrait that ships in examples/."""
    return Path(__file__).resolve().parent.parent / "examples" / "grace_hopper.jpg"


def phone_photo(orientation, megapixels=12):
    """12 MP in a phone camera's 4032x3024, cut losslessly from the baseline
    elephants (48 MP: that cut decoded at twice its size and encoded again
    with the same 4:2:2 colour), with an EXIF block naming an orientation."""
    def get(corpus):
        source = elephants_baseline(corpus)
        cut = corpus.derived(
            "Elephants-4032x3024.jpg",
            lambda out: subprocess.run(["jpegtran", "-crop", "4032x3024+0+0", "-outfile", str(out), str(source)],
                                       check=True))
        if megapixels == 48:
            def enlarge(out, small=cut):
                ppm = out.with_suffix(".ppm")
                subprocess.run(["djpeg", "-scale", "2/1", "-outfile", str(ppm), str(small)], check=True)
                subprocess.run(["cjpeg", "-quality", "90", "-sample", "2x1", "-outfile", str(out), str(ppm)],
                               check=True)
                ppm.unlink()
            cut = corpus.derived("Elephants-8064x6048.jpg", enlarge)
        def make(out):
            entry = struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0)
            block = b"Exif\0\0II*\0" + struct.pack("<IH", 8, 1) + entry + struct.pack("<I", 0)
            data = cut.read_bytes()
            out.write_bytes(data[:2] + b"\xff\xe1" + struct.pack(">H", len(block) + 2) + block + data[2:])
        return corpus.derived(f"{cut.stem}-orientation-{orientation}.jpg", make)
    return get


PHOTOS["portrait"] = portrait
for kind in FORMATS:
    PHOTOS[f"elephants 4 MP {kind}"] = elephants_4mp_as(kind)
PHONE_ORIENTATIONS = (6, 8, 3)
for orientation in PHONE_ORIENTATIONS:
    PHOTOS[f"phone 12 MP orientation {orientation}"] = phone_photo(orientation)
LARGE_PHONE_ORIENTATIONS = (6, 8)
for orientation in LARGE_PHONE_ORIENTATIONS:
    PHOTOS[f"phone 48 MP orientation {orientation}"] = phone_photo(orientation, megapixels=48)
SCALES = {"1 MP": "1/4", "4 MP": "1/2", "16 MP": "1/1"}
for size, scale in SCALES.items():
    for progressive in (False, True):
        PHOTOS[f"elephants {size} {'progressive' if progressive else 'baseline'}"] = \
            scaled_elephants(scale, progressive)

# ---------------------------------------------------------------- jobs


@dataclasses.dataclass
class Programs:
    grix: Path
    decode_only: Path
    measure: Path
    # The CPU every timed command is pinned to.
    cpu: int = 0
    # valgrind, for the instruction counts; None leaves them out.
    valgrind: Optional[str] = None
    # The decode-only program of each other format, by image_format's name.
    decode_only_formats: dict = dataclasses.field(default_factory=dict)

    def decode_only_for(self, photo):
        kind = image_format(photo)
        return self.decode_only if kind == "JPEG" else self.decode_only_formats[kind]


# Reference name -> (command line for a photo and grix's output, the
# program that must be installed for it, if any).
REFERENCES = {
    # For a photo that is not a JPEG, its format's decode-only program.
    "decode-only": (lambda programs, photo, output: [str(programs.decode_only_for(photo)), str(photo)], None),
    # The peers a user would pick instead, asked for the same 80x24 picture.
    "chafa": (lambda programs, photo, output:
              ["chafa", "--size=80x24", "--symbols=ascii", "-c", "none", str(photo)], "chafa"),
    "img2txt": (lambda programs, photo, output: ["img2txt", "-W", "80", "-H", "24", str(photo)], "img2txt"),
    # The same peer drawing 200x60 half blocks in 24-bit colour, and braille.
    "chafa half": (lambda programs, photo, output:
                   ["chafa", "--size=200x60", "--symbols=half", "-c", "full", str(photo)], "chafa"),
    "chafa braille": (lambda programs, photo, output:
                      ["chafa", "--size=200x60", "--symbols=braille", "-c", "none", str(photo)], "chafa"),
    # Writing the bytes grix wrote, and nothing else.
    "cat": (lambda programs, photo, output: ["cat", str(output)], "cat"),
}


@dataclasses.dataclass
class Job:
    name: str
    photo: str
    grix_args: list
    reference: str = "decode-only"
    # None: no target, the job is there for context.
    max_ratio: Optional[float] = 1.05
    max_extra_mib: Optional[float] = 2.0
    # Report time per megapixel of the photo.
    per_megapixel: bool = False
    # Report output megabytes per second.
    output_rate: bool = False
    # Time decode-only in grix's place: the A/A control.
    control: bool = False
    # Count the instructions of both programs too (with valgrind, when it is
    # there): the measure of progress that a loaded machine does not move.
    counted: bool = False


PHOTO_JOBS = [
    ("80x24 plain", ["--size=80x24"]),
    ("200x60 --colors", ["--size=200x60", "--colors"]),
    ("200x60 --html --colors --fill", ["--size=200x60", "--html", "--colors", "--fill"]),
    ("400x150 plain", ["--size=400x150"]),
]
PHOTO_NAMES = ["elephants", "elephants-baseline", "garden", "wood"]

# The jobs whose instructions are counted too, with their targets: the cell
# update across many cells, the turned images and the 24-bit and 256-colour
# output. (job name, photo) -> most CPU-time ratio.
COUNTED = {
    ("80x24 plain", "garden"): 1.08,
    ("200x60 --colors", "garden"): 1.20,
    ("80x24 plain", "wood"): 1.06,
    ("200x60 --colors", "wood"): 1.15,
    ("80x24 plain", "portrait"): 1.15,
    ("200x60 --html --colors --fill", "portrait"): 1.40,
    ("1000x400 --colors", "garden"): 2.0,
    ("80x24 plain", "elephants-baseline"): 1.03,
    ("200x60 --colors", "elephants-baseline"): 1.05,
    ("4000x2000 --colors=truecolor", "64x48"): 1.3,
    ("4000x2000 --colors=256", "64x48"): 1.3,
}
COUNTED.update({("80 wide --auto-orient", f"phone 12 MP orientation {o}"): 1.15 for o in PHONE_ORIENTATIONS})


def counted_job(name, photo, args, **fields):
    """A job; a counted one gets its own target."""
    limit = COUNTED.get((name, photo))
    if limit is not None and fields.get("reference", "decode-only") in ("decode-only", "cat"):
        fields.update(max_ratio=limit, counted=True)
    return Job(name, photo, args, **fields)


# Noise alone: the same program on both sides must come out at 1.00 ± 0.02.
JOBS = [Job("A/A control", photo, [], control=True, max_ratio=1.02, max_extra_mib=None)
        for photo in ("elephants-baseline", "garden")]
# What each program costs before it decodes anything (its libraries).
JOBS += [Job("start-up", "1x1", ["--size=80x24"], max_ratio=None, max_extra_mib=None)]
JOBS += [counted_job(name, photo, args) for name, args in PHOTO_JOBS for photo in PHOTO_NAMES]
JOBS += [counted_job(name, "portrait", args) for name, args in PHOTO_JOBS if (name, "portrait") in COUNTED]
JOBS += [counted_job("1000x400 --colors", "garden", ["--size=1000x400", "--colors"])]
# Faster than either peer, with less memory: ratio below 1, extra below 0.
JOBS += [Job("80x24 plain", photo, ["--size=80x24"], reference=peer, max_ratio=1.0, max_extra_mib=0.0)
         for peer in ("chafa", "img2txt") for photo in PHOTO_NAMES]
# The time ratio to cat writing the same bytes is the inverse rate ratio.
JOBS += [counted_job(f"4000x2000 {name}", "64x48", ["--size=4000x2000", *args], reference="cat", max_ratio=3.0,
             max_extra_mib=None, output_rate=True)
         for name, args in (("plain", []), ("--colors", ["--colors"]), ("--colors=truecolor", ["--colors=truecolor"]),
                            ("--colors=256", ["--colors=256"]), ("--html --colors", ["--html", "--colors"]))]
# Half blocks and braille: a grid two or eight times the cells, on the 4 MP
# photo; beside the peer drawing the same symbols, for context.
SYMBOL_JOBS = [
    ("200x60 --symbols=half", ["--size=200x60", "--symbols=half"], None),
    ("200x60 --symbols=half --colors=truecolor", ["--size=200x60", "--symbols=half", "--colors=truecolor"],
     "chafa half"),
    ("200x60 --symbols=braille", ["--size=200x60", "--symbols=braille"], "chafa braille"),
    ("200x60 --symbols=braille --dither", ["--size=200x60", "--symbols=braille", "--dither"], None),
]
COUNTED.update({(name, "elephants 4 MP baseline"): 1.3 for name, _, _ in SYMBOL_JOBS})
JOBS += [counted_job(name, "elephants 4 MP baseline", args) for name, args, _ in SYMBOL_JOBS]
JOBS += [Job(name, "elephants 4 MP baseline", args, reference=peer, max_ratio=None, max_extra_mib=None)
         for name, args, peer in SYMBOL_JOBS if peer]
# The opt-in DCT-domain scaling, for context: it changes the output.
JOBS += [Job(f"{name} --fast-decode", photo, [*args, "--fast-decode"], max_ratio=None)
         for name, args in PHOTO_JOBS[:2] for photo in ("elephants", "elephants-baseline")]
# --auto-orient, for its memory: rows of one line for orientation 3, the
# decoded image for 6, nothing for 1; and on a phone camera's 12 MP, with
# targets for time and memory.
JOBS += [Job("80 wide --auto-orient", f"elephants-baseline orientation {orientation}", ["--width=80", "--auto-orient"],
             max_ratio=None, max_extra_mib=None)
         for orientation in ORIENTATIONS]
JOBS += [counted_job("80 wide --auto-orient", f"phone 12 MP orientation {orientation}", ["--width=80", "--auto-orient"],
             max_extra_mib=4.0)
         for orientation in PHONE_ORIENTATIONS]
JOBS += [Job("80 wide --auto-orient", f"phone 48 MP orientation {orientation}", ["--width=80", "--auto-orient"],
             max_ratio=1.15, max_extra_mib=4.0)
         for orientation in LARGE_PHONE_ORIENTATIONS]
# Flat time per megapixel; flat memory for baseline files, while progressive
# ones need the decoder's whole-image coefficient buffer (decode-only too).
JOBS += [Job("80x24 plain, scaling", f"elephants {size} {kind}", ["--size=80x24"], per_megapixel=True)
         for kind in ("baseline", "progressive") for size in SCALES]
# The other formats, a 4 MP photo in each: CPU time against the same library
# calls with the rows thrown away, peak memory against the same, with an
# A/A control of their own; and the peers on the same PNGs.
COUNTED.update({("80x24 plain", f"elephants 4 MP {kind}"): 1.10 for kind in FORMATS})
JOBS += [Job("A/A control", f"elephants 4 MP {kind}", [], control=True, max_ratio=1.02, max_extra_mib=None)
         for kind in ("PNG", "GIF")]
JOBS += [counted_job("80x24 plain", f"elephants 4 MP {kind}", ["--size=80x24"]) for kind in FORMATS]
JOBS += [Job("80x24 plain", f"elephants 4 MP {kind}", ["--size=80x24"], reference=peer, max_ratio=1.0,
             max_extra_mib=0.0)
         for peer in ("chafa", "img2txt") for kind in ("PNG", "PNG interlaced")]
assert len({(j.name, j.photo) for j in JOBS if j.counted}) == len(COUNTED), "a counted job has no entry in JOBS"

@dataclasses.dataclass
class Sample:
    seconds: float
    cpu_seconds: float  # user + system
    max_rss: int  # bytes
    stdout_bytes: int


def measure(programs, command, stdout=None):
    counted = [f"--stdout={stdout}"] if stdout else []
    # measure runs on the pinned CPU too, so the command inherits it.
    result = subprocess.run(["taskset", "-c", str(programs.cpu), str(programs.measure), *counted, *command],
                            stdout=subprocess.PIPE, text=True)
    if result.returncode != 0:
        die(f"{' '.join(command)} ended with status {result.returncode}")
    seconds, cpu_seconds, rss_kib, out_bytes = result.stdout.split()
    return Sample(float(seconds), float(cpu_seconds), int(rss_kib) * 1024, int(out_bytes))


def count_instructions(programs, command, stdout=None):
    """The instructions a command executes, from valgrind's cachegrind with
    its cache simulation off; None without valgrind."""
    if not programs.valgrind:
        return None
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    try:
        result = subprocess.run([programs.valgrind, "--tool=cachegrind", "--cache-sim=no",
                                 "--cachegrind-out-file=/dev/null", *command],
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE, text=True)
    finally:
        if stdout:
            out.close()
    # The timed runs have passed, so a failure here is valgrind's or the
    # machine's (memory, say): the job keeps its times, without a count.
    if result.returncode == 0:
        for line in result.stderr.splitlines():
            if "I refs:" in line or "I   refs:" in line:
                return int(line.split(":", 1)[1].replace(",", ""))
    lines = result.stderr.splitlines()
    print(f"bench: no instruction count for {' '.join(command)} (status {result.returncode}): "
          f"{lines[-1] if lines else ''}", file=sys.stderr)
    return None


@dataclasses.dataclass
class Result:
    job: Job
    photo: Path
    grix: list
    reference: list
    # Instructions of one run of each, for the counted jobs.
    grix_instructions: Optional[int] = None
    reference_instructions: Optional[int] = None

    @property
    def grix_seconds(self):
        return statistics.median(s.seconds for s in self.grix)

    @property
    def reference_seconds(self):
        return statistics.median(s.seconds for s in self.reference)

    @property
    def ratios(self):
        return [g.seconds / r.seconds for g, r in zip(self.grix, self.reference)]

    @property
    def cpu_ratios(self):
        """Less sensitive than the wall-time ratio to waiting for a core on
        a busy machine; the ratio the targets are about."""
        return [g.cpu_seconds / r.cpu_seconds for g, r in zip(self.grix, self.reference) if r.cpu_seconds > 0]

    @property
    def ratio(self):
        return statistics.median(self.ratios)

    @property
    def cpu_ratio(self):
        return statistics.median(self.cpu_ratios) if self.cpu_ratios else float("nan")

    @property
    def grix_rss(self):
        return max(s.max_rss for s in self.grix)

    @property
    def reference_rss(self):
        return max(s.max_rss for s in self.reference)

    @property
    def extra_mib(self):
        return (self.grix_rss - self.reference_rss) / MIB

    @property
    def verdict(self):
        checks = []
        if self.job.control:
            checks.append(abs(self.cpu_ratio - 1) <= self.job.max_ratio - 1)
        elif self.job.max_ratio is not None:
            checks.append(self.cpu_ratio <= self.job.max_ratio)
        if self.job.max_extra_mib is not None:
            checks.append(self.extra_mib <= self.job.max_extra_mib)
        if not checks:
            return ""
        return "ok" if all(checks) else "MISSED"


    # Set by run_job: grix's output size and the photo's size.
    output_bytes: int = 0
    megapixels: float = 0.0

    @property
    def detail(self):
        """Time per megapixel or output rate, for the jobs that ask."""
        if self.job.per_megapixel:
            return (f"{self.grix_seconds * 1e3 / self.megapixels:.1f} vs "
                    f"{self.reference_seconds * 1e3 / self.megapixels:.1f} ms/MP")
        if self.job.output_rate:
            return (f"{self.output_bytes / 1e6:.1f} MB: {self.output_bytes / 1e6 / self.grix_seconds:.0f} vs "
                    f"{self.output_bytes / 1e6 / self.reference_seconds:.0f} MB/s")
        return ""


def reference_available(job):
    program = REFERENCES[job.reference][1]
    return program is None or shutil.which(program) is not None


def quartiles(values):
    if len(values) < 2:
        return values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[2]


def scratch_dir():
    """A folder in memory where the system has one, so that the jobs that
    write much pay for a real file without waiting for a disk."""
    shm = Path("/dev/shm")
    return str(shm) if shm.is_dir() and os.access(shm, os.W_OK) else None


def run_job(job, programs, corpus, pairs, warmups):
    photo = PHOTOS[job.photo](corpus)
    width, height, _, _ = image_frame(photo)
    if job.control:
        grix = [str(programs.decode_only_for(photo)), str(photo)]
    else:
        grix = [str(programs.grix), *job.grix_args, str(photo)]
    with tempfile.TemporaryDirectory(dir=scratch_dir()) as work:
        # grix's output, for its size and for cat to read.
        output = Path(work) / "output"
        first = measure(programs, grix, stdout=output)
        reference = REFERENCES[job.reference][0](programs, photo, output)
        # Where writing costs nothing (/dev/null) cat would still pay for
        # reading; both write a real file in memory instead.
        written = str(Path(work) / "written") if job.output_rate else None
        # Untimed runs: the files in the page cache, the CPU's clock up.
        for _ in range(warmups):
            measure(programs, grix, stdout=written)
            measure(programs, reference, stdout=written)
        result = Result(job, photo, [], [], output_bytes=first.stdout_bytes, megapixels=width * height / 1e6)
        for i in range(pairs):
            order = [(grix, result.grix), (reference, result.reference)]
            if i % 2:
                order.reverse()
            for command, samples in order:
                samples.append(measure(programs, command, stdout=written))
        if job.counted:
            result.grix_instructions = count_instructions(programs, grix, stdout=written)
            result.reference_instructions = count_instructions(programs, reference, stdout=written)
    return result


# ---------------------------------------------------------------- report


def machine_description():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = "unknown"
    try:
        with open("/proc/meminfo") as f:
            kib = int(f.readline().split()[1])
            memory = f"{kib / MIB:.0f} GiB"
    except (OSError, ValueError, IndexError):
        pass
    return {
        "CPU": model,
        "cores": str(os.cpu_count()),
        "memory": memory,
        "kernel": platform.release(),
        "libjpeg-turbo": package_version("libjpeg62-turbo"),
        "compiler": first_line(["c++", "--version"]),
        "load average at start": " ".join(f"{x:.1f}" for x in os.getloadavg()),
    }


def package_version(package):
    return first_line(["dpkg-query", "-W", "-f=${Version}", package])


def first_line(command):
    try:
        out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        return out.splitlines()[0] if out else "unknown"
    except OSError:
        return "unknown"


def describe_photo(path):
    width, height, kind, sampling = image_frame(path)
    return f"{path.name} ({width}x{height}, {width * height / 1e6:.1f} MP, {kind}, {sampling})"


def table(results):
    rows = [
        "| job | photo | grix ms | reference | reference ms | wall ratio [IQR] | CPU-time ratio [IQR] (target) "
        "| grix peak MiB | reference peak MiB | extra MiB (target) | per MP / output rate "
        "| instructions: grix / reference (ratio) | |",
        "|---|---|---:|---|---:|---:|---:|---:|---:|---:|---|---:|---|",
    ]
    for r in results:
        _, _, kind, sampling = image_frame(r.photo)
        program = "decode-only" if r.job.control else "grix"
        ratio_target = (f" (1 ± {r.job.max_ratio - 1:.2f})" if r.job.control
                        else target(r.job.max_ratio, '.2f'))
        rows.append(
            f"| {r.job.name} | {r.job.photo} ({kind}, {sampling}) | {r.grix_seconds * 1e3:.1f}"
            f"{'' if program == 'grix' else ' (' + program + ')'} | {r.job.reference} "
            f"| {r.reference_seconds * 1e3:.1f} | {r.ratio:.3f} {spread(r.ratios)} "
            f"| {r.cpu_ratio:.3f} {spread(r.cpu_ratios)}{ratio_target} "
            f"| {r.grix_rss / MIB:.2f} | {r.reference_rss / MIB:.2f} "
            f"| {r.extra_mib:+.2f}{target(r.job.max_extra_mib, 'g')} | {r.detail} | {instructions(r)} | {r.verdict} |")
    return "\n".join(rows)


def instructions(result):
    if result.grix_instructions is None or not result.reference_instructions:
        return ""
    g, ref = result.grix_instructions, result.reference_instructions
    if result.job.output_rate:
        # cat's work is the kernel's, which valgrind does not see: grix's
        # count per byte written says more.
        return f"{g / 1e6:.1f} M, {g / result.output_bytes:.2f} per output byte"
    return f"{g / 1e6:.1f} M / {ref / 1e6:.1f} M ({g / ref:.3f})"


def spread(values):
    if not values:
        return ""
    low, high = quartiles(values)
    return f"[{low:.3f}–{high:.3f}]"


def target(limit, form):
    return "" if limit is None else f" (≤ {limit:{form}})"


def results_markdown(results, machine, pairs, revision, note, cpu, warmups):
    lines = [
        "# Benchmark results",
        "",
        "Written by `bench/run`. Times are medians of wall time over paired, interleaved runs, "
        f"every command pinned to CPU {cpu} after {warmups} untimed warm-up runs of each; "
        "the ratio is the median of the per-pair ratios grix ÷ reference, the CPU-time ratio the "
        "same for user + system time, each with the interquartile range of the per-pair ratios "
        "in brackets. The targets are about the CPU-time ratio. The A/A control times decode-only "
        "against itself: how far noise alone moves a ratio. The jobs against cat write a file in "
        "memory (tmpfs), the others /dev/null. Peak memory is the largest resident size (maximum "
        "RSS) seen over the runs. Instructions, where counted, are those of one run of each "
        "program under valgrind's cachegrind (the machine's load does not move them).",
        "",
        f"- date: {datetime.date.today().isoformat()}",
        f"- grix revision: {revision}",
        f"- pairs per job: {pairs}",
    ]
    lines += [f"- {key}: {value}" for key, value in machine.items()]
    if note:
        lines.append(f"- note: {note}")
    lines += ["", "Photos:", ""]
    seen = []
    for r in results:
        if r.photo not in seen:
            seen.append(r.photo)
            lines.append(f"- {r.job.photo}: {describe_photo(r.photo)}")
    lines += ["", table(results), ""]
    return "\n".join(lines)


def git_revision(repo):
    head = first_line(["git", "-C", str(repo), "rev-parse", "--short", "HEAD"])
    if head == "unknown":
        return head
    # Status 1 is "differs"; anything else says nothing about it.
    dirty = subprocess.run(["git", "-C", str(repo), "diff", "--quiet", "HEAD", "--", "src"],
                           stderr=subprocess.DEVNULL).returncode == 1
    return head + (" with uncommitted changes in src/" if dirty else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, required=True, help="the release build tree with bench/ built")
    parser.add_argument("--cache", type=Path, required=True, help="where the photos are kept")
    parser.add_argument("--pairs", type=int, default=11, help="paired runs per job (at least 5)")
    parser.add_argument("--only", help="run only the jobs whose name or photo contains this text (or one of "
                        "several, separated by commas)")
    parser.add_argument("--results", type=Path, help="write the Markdown report here")
    parser.add_argument("--grix", type=Path, help="time this grix instead of the one in the build tree")
    parser.add_argument("--cpu", type=int, help="the CPU to pin every command to (default: the last one)")
    parser.add_argument("--warmups", type=int, default=2, help="untimed runs of each program before a job")
    parser.add_argument("--note", help="a line for the report, e.g. what else the machine was doing")
    parser.add_argument("--no-instructions", action="store_true", help="leave out the instruction counts")
    parser.add_argument("--counted", action="store_true",
                        help="run only the jobs whose instructions are counted, and the A/A controls")
    args = parser.parse_args()
    if args.pairs < 5:
        die("--pairs must be at least 5")

    cpu = args.cpu if args.cpu is not None else max(os.sched_getaffinity(0))
    valgrind = None if args.no_instructions else shutil.which("valgrind")
    bench_dir = args.build / "bench"
    programs = Programs(args.grix or args.build / "grix", bench_dir / "decode_only", bench_dir / "measure", cpu,
                        valgrind, {kind: bench_dir / f"decode_only_{kind.lower()}" for kind in ("PNG", "GIF", "WebP")})
    if not valgrind and not args.no_instructions:
        print("bench: valgrind is not installed; no instruction counts", file=sys.stderr)
    for program in (programs.grix, programs.decode_only, programs.measure, *programs.decode_only_formats.values()):
        if not os.access(program, os.X_OK):
            die(f"{program} is not built")
    for tool in ("apt-get", "dpkg", "jpegtran", "cjpeg", "djpeg", "taskset", "pnmtopng", "pnmquant", "pamtogif", "cwebp"):
        if not shutil.which(tool):
            die(f"{tool} is missing")

    corpus = Corpus(args.cache)
    wanted = args.only.split(",") if args.only else []
    jobs = [j for j in JOBS if not wanted or any(w in j.name or w in j.photo or w == j.reference for w in wanted)]
    if args.counted:
        jobs = [j for j in jobs if j.counted or j.control]
    for reference in sorted({j.reference for j in jobs if not reference_available(j)}):
        print(f"bench: {REFERENCES[reference][1]} is not installed; its jobs are left out", file=sys.stderr)
    jobs = [j for j in jobs if reference_available(j)]
    machine = machine_description()
    results = []
    for job in jobs:
        print(f"bench: {job.name} on {job.photo} ...", file=sys.stderr, flush=True)
        result = run_job(job, programs, corpus, args.pairs, args.warmups)
        ratios = sorted(result.cpu_ratios)
        print(f"bench:   CPU-time ratio {result.cpu_ratio:.3f} {spread(ratios)}, from {ratios[0]:.3f} "
              f"to {ratios[-1]:.3f}", file=sys.stderr)
        if result.grix_instructions is not None:
            print(f"bench:   instructions {instructions(result)}", file=sys.stderr)
        results.append(result)

    print(table(results))
    if args.results:
        repo = Path(__file__).resolve().parent.parent
        revision = git_revision(repo) if args.grix is None else "a grix given with --grix"
        args.results.write_text(results_markdown(results, machine, args.pairs, revision, args.note, cpu,
                                                 args.warmups))
        print(f"bench: wrote {args.results}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
