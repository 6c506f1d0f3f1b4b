#!/usr/bin/python3
"""Makes the scanned-page workloads of run.sh, seeded and deterministic.

Every page is synthetic but built like a scan: paper of a slightly uneven
tone with sensor noise, text set in a serif font with ink that bleeds a
little, a slight skew, and on some pages tables, signatures, stamps and
dust. About one page in five is blank: paper, noise, dust specks, now and
then a fibre, the faint mirror image of a back page showing through, or a
narrow scanner shadow at an edge. Sizes are A4 at the workload's resolution.

Entry point: gen_pages.py --out DIR --seed N [--only W1,W3] [--jobs N]
  Writes DIR/<workload>/ with the page files, files.txt (the inputs, in
  order), truth.tsv (file, page, blank|content: how each page was made) and
  manifest.json; a workload whose manifest.json already exists for the same
  seed and generator version is kept as it is (the cache).
Workloads: W1 (G4 TIFF, 50 files of 20 pages, and the same pages one file
each in W1/pages/), W2 (colour JPEG), W3 (8-bit gray PNG), W4-jpeg and
W4-g4 (one PDF each, images embedded as they are by img2pdf), W5-g4 and
W5-jpeg (600 dpi), W6 (one G4 page).
"""

import argparse
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

GENERATOR_VERSION = 2
A4_MM = (210.0, 297.0)
BLANK_SHARE = 0.2
FONT_DIR = "/usr/share/fonts/truetype/dejavu"
FONTS = ["DejaVuSerif.ttf", "DejaVuSans.ttf", "DejaVuSerifCondensed.ttf"]
BOLD_FONTS = ["DejaVuSerif-Bold.ttf", "DejaVuSans-Bold.ttf"]
CONVERT = "/usr/bin/convert"  # ImageMagick's; /usr/local/bin may hold another

# name: (format, dpi, pages, pages per file, how its pages are drawn)
WORKLOADS = {
    "W1": ("g4-tiff-multi", 300, 1000, 20),
    "W2": ("jpeg", 300, 300, 1),
    "W3": ("png-gray", 300, 300, 1),
    "W4-jpeg": ("pdf-jpeg", 300, 200, 200),
    "W4-g4": ("pdf-g4", 300, 200, 200),
    "W5-g4": ("g4-tiff", 600, 20, 1),
    "W5-jpeg": ("jpeg", 600, 20, 1),
    "W6": ("g4-tiff", 300, 1, 1),
}
WORKLOAD_IDS = {name: index + 1 for index, name in enumerate(WORKLOADS)}


def mm_to_px(mm, dpi):
    return int(round(mm / 25.4 * dpi))


def random_word(rng):
    letters = "etaoinshrdlucmfwypvbgkqjxz"
    weights = np.array([12, 9, 8, 8, 7, 7, 6, 6, 4, 4, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, .2, .2, .2, .1])
    length = int(rng.choice([1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 12]))
    word = "".join(rng.choice(list(letters), size=length, p=weights / weights.sum()))
    if rng.random() < 0.12:
        word = word.capitalize()
    if rng.random() < 0.08:
        word += rng.choice([",", ".", ";", ":"])
    return word


def text_line(rng, font, width_px):
    """Words until the line is full, as a justified-looking ragged line."""
    words = []
    while True:
        candidate = " ".join(words + [random_word(rng)])
        if font.getlength(candidate) > width_px:
            return " ".join(words) if words else candidate
        words.append(candidate.split(" ")[-1])


def draw_text_block(rng, draw, dpi, box, sparse):
    """Paragraphs of text into box (left, top, right, bottom) of the ink layer."""
    left, top, right, bottom = box
    size_px = int(rng.uniform(10, 12) / 72 * dpi)
    font = ImageFont.truetype(os.path.join(FONT_DIR, rng.choice(FONTS)), size_px)
    bold = ImageFont.truetype(os.path.join(FONT_DIR, rng.choice(BOLD_FONTS)), int(size_px * 1.4))
    leading = int(size_px * rng.uniform(1.25, 1.5))
    y = top
    if rng.random() < 0.7:  # a heading
        draw.text((left, y), text_line(rng, bold, (right - left) * rng.uniform(0.3, 0.7)), font=bold, fill=255)
        y += int(leading * 2.2)
    lines_left = int(rng.integers(3, 9)) if sparse else 10**6
    while y + leading < bottom and lines_left > 0:
        paragraph = int(rng.integers(3, 12))
        for line in range(paragraph):
            if y + leading >= bottom or lines_left <= 0:
                break
            indent = int(size_px * 2) if line == 0 else 0
            width = right - left - indent
            if line == paragraph - 1:
                width = int(width * rng.uniform(0.2, 0.9))
            draw.text((left + indent, y), text_line(rng, font, width), font=font, fill=255)
            y += leading
            lines_left -= 1
        y += leading // 2
    return y


def draw_table(rng, draw, dpi, box):
    left, top, right, bottom = box
    rows, cols = int(rng.integers(6, 20)), int(rng.integers(3, 7))
    row_px = int(dpi * rng.uniform(0.3, 0.45))
    bottom = min(bottom, top + rows * row_px)
    rule_px = max(1, int(dpi / 150))
    size_px = int(9 / 72 * dpi)
    font = ImageFont.truetype(os.path.join(FONT_DIR, "DejaVuSans.ttf"), size_px)
    xs = np.linspace(left, right, cols + 1).astype(int)
    for y in range(top, bottom + 1, row_px):
        draw.line([(left, y), (right, y)], fill=255, width=rule_px)
    for x in xs:
        draw.line([(x, top), (x, bottom)], fill=255, width=rule_px)
    for y in range(top, bottom - row_px + 1, row_px):
        for c in range(cols):
            cell = xs[c + 1] - xs[c] - size_px
            draw.text((xs[c] + size_px // 2, y + row_px // 5), text_line(rng, font, cell * rng.uniform(0.3, 1)),
                      font=font, fill=255)
    return bottom


def draw_signature(rng, draw, dpi, x, y):
    """A scribble of joined loops, as a pen signature."""
    points = []
    for t in np.linspace(0, 1, 160):
        points.append((x + t * dpi * rng.uniform(1.2, 1.4) + np.sin(t * 40) * dpi * 0.05,
                       y + np.cos(t * 37 + rng.random()) * dpi * 0.12 * (1 - t * 0.5)))
    draw.line(points, fill=255, width=max(2, int(dpi / 100)), joint="curve")


def draw_specks(rng, draw, dpi, width, height):
    """Dust: small dark dots, sometimes a hair-thin fibre."""
    for _ in range(int(rng.integers(0, 40))):
        x, y = rng.uniform(0, width), rng.uniform(0, height)
        r = rng.uniform(0.4, 2.5) * dpi / 300
        draw.ellipse([x - r, y - r, x + r, y + r], fill=int(rng.integers(120, 256)))
    if rng.random() < 0.25:
        x, y = rng.uniform(0, width), rng.uniform(0, height)
        angle, length = rng.uniform(0, np.pi), mm_to_px(rng.uniform(2, 8), dpi)
        steps = np.linspace(0, 1, 20)
        curve = [(x + s * length * np.cos(angle + s), y + s * length * np.sin(angle + s)) for s in steps]
        draw.line(curve, fill=int(rng.integers(60, 160)), width=max(1, int(dpi / 300)))


def ink_layers(rng, dpi, width, height, blank):
    """(black ink, colour ink, show-through) layers, 0..1 floats, and the colour ink's RGB."""
    ink = Image.new("L", (width, height), 0)
    pen = Image.new("L", (width, height), 0)
    draw, pen_draw = ImageDraw.Draw(ink), ImageDraw.Draw(pen)
    margin_x, margin_y = mm_to_px(rng.uniform(18, 30), dpi), mm_to_px(rng.uniform(15, 28), dpi)
    box = (margin_x, margin_y, width - margin_x, height - margin_y)
    pen_rgb = (30, 50, 150)
    show_through = None
    if blank:
        if rng.random() < 0.35:  # the back of a printed page, seen through the paper
            back = Image.new("L", (width, height), 0)
            draw_text_block(rng, ImageDraw.Draw(back), dpi, box, sparse=False)
            back = back.transpose(Image.Transpose.FLIP_LEFT_RIGHT).filter(ImageFilter.GaussianBlur(2.0 * dpi / 300))
            show_through = np.asarray(back, np.float32) * (rng.uniform(0.02, 0.05) / 255)
    else:
        kind = rng.choice(["text", "text", "text", "sparse", "table"])
        if kind == "table":
            y = draw_table(rng, draw, dpi, (box[0], box[1] + mm_to_px(30, dpi), box[2], box[3]))
            draw_text_block(rng, draw, dpi, (box[0], box[1], box[2], box[1] + mm_to_px(25, dpi)), sparse=True)
            if y + mm_to_px(30, dpi) < box[3]:
                draw_text_block(rng, draw, dpi, (box[0], y + mm_to_px(10, dpi), box[2], box[3]), sparse=True)
        else:
            y = draw_text_block(rng, draw, dpi, box, sparse=(kind == "sparse"))
            if kind == "sparse" and rng.random() < 0.7:
                draw_signature(rng, pen_draw, dpi, box[0] + mm_to_px(10, dpi), y + mm_to_px(15, dpi))
        if rng.random() < 0.15:  # a rubber stamp
            pen_rgb = (185, 40, 45)
            x, y = rng.uniform(box[0], box[2] - dpi * 1.6), rng.uniform(box[1], box[3] - dpi * 0.8)
            pen_draw.rectangle([x, y, x + dpi * 1.5, y + dpi * 0.6], outline=200, width=max(2, int(dpi / 60)))
            stamp_font = ImageFont.truetype(os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf"), int(dpi * 0.25))
            pen_draw.text((x + dpi * 0.12, y + dpi * 0.15), "RECEIVED", font=stamp_font, fill=170)
        if rng.random() < 0.8:  # the page number
            font = ImageFont.truetype(os.path.join(FONT_DIR, "DejaVuSerif.ttf"), int(10 / 72 * dpi))
            draw.text((width // 2, height - margin_y // 2), str(int(rng.integers(1, 300))), font=font, fill=255)
        angle = rng.uniform(-0.6, 0.6)  # skew of the sheet on the glass
        ink = ink.rotate(angle, resample=Image.Resampling.BILINEAR)
        pen = pen.rotate(angle, resample=Image.Resampling.BILINEAR)
    draw_specks(rng, ImageDraw.Draw(ink), dpi, width, height)
    if rng.random() < 0.1:  # the scanner lid's shadow along one edge
        shadow_px = mm_to_px(rng.uniform(0.3, 1.5), dpi)
        edge = ImageDraw.Draw(ink)
        side = int(rng.integers(0, 4))
        level = int(rng.integers(90, 200))
        rects = [[0, 0, shadow_px, height], [width - shadow_px, 0, width, height], [0, 0, width, shadow_px],
                 [0, height - shadow_px, width, height]]
        edge.rectangle(rects[side], fill=level)
    blur = 0.6 * dpi / 300
    ink = np.asarray(ink.filter(ImageFilter.GaussianBlur(blur)), np.float32) / 255
    pen = np.asarray(pen.filter(ImageFilter.GaussianBlur(blur)), np.float32) / 255
    return ink, pen, show_through, pen_rgb


def page_pixels(seed_words, dpi, blank, colour):
    """One page: a uint8 array, HxW (gray) or HxWx3 (colour)."""
    rng = np.random.default_rng(seed_words)
    width, height = mm_to_px(A4_MM[0], dpi), mm_to_px(A4_MM[1], dpi)
    ink, pen, show_through, pen_rgb = ink_layers(rng, dpi, width, height, blank)
    # Paper: a tone that drifts across the sheet, and the sensor's noise.
    tone = rng.uniform(232, 248)
    yy = np.linspace(-1, 1, height, dtype=np.float32)[:, None]
    xx = np.linspace(-1, 1, width, dtype=np.float32)[None, :]
    shading = tone + rng.uniform(-3, 3) * xx + rng.uniform(-3, 3) * yy
    sigma = rng.uniform(2.0, 4.0)
    ink_strength = rng.uniform(0.8, 0.95)
    ink_level = rng.uniform(15, 45)
    tints = [1.0, 1.0, 1.0] if not colour else [1.0, rng.uniform(0.985, 1.0), rng.uniform(0.95, 0.99)]
    black = np.array([ink_level, ink_level, ink_level * 1.1])
    channels = []
    common = rng.standard_normal((height, width), dtype=np.float32) * sigma
    for c in range(3 if colour else 1):
        paper = shading * tints[c] + common
        if colour:
            paper += rng.standard_normal((height, width), dtype=np.float32) * (sigma * 0.5)
        if show_through is not None:
            paper -= show_through * paper
        a = ink * ink_strength
        value = paper * (1 - a) + black[c] * a
        value = value * (1 - pen) + (pen_rgb[c] if colour else np.mean(pen_rgb)) * pen
        channels.append(np.clip(value + 0.5, 0, 255).astype(np.uint8))
    return np.stack(channels, axis=-1) if colour else channels[0]


def write_page(task):
    """Draws page task and writes it; returns (path, blank)."""
    path, kind, dpi, seed_words, blank = task
    if kind == "jpeg":
        Image.fromarray(page_pixels(seed_words, dpi, blank, colour=True)).save(path, quality=85, dpi=(dpi, dpi))
    elif kind == "png-gray":
        Image.fromarray(page_pixels(seed_words, dpi, blank, colour=False)).save(path, dpi=(dpi, dpi))
    elif kind == "g4":
        gray = page_pixels(seed_words, dpi, blank, colour=False)
        # A scanner's bilevel mode: a fixed threshold; written as scanners do, min-is-white G4, one strip.
        with tempfile.NamedTemporaryFile(suffix=".pbm", dir=os.path.dirname(path)) as pbm:
            Image.fromarray(gray >= 128).save(pbm.name)
            subprocess.run([CONVERT, pbm.name, "-compress", "Group4", "-density", str(dpi), "-units",
                            "PixelsPerInch", "-define", "tiff:rows-per-strip=%d" % gray.shape[0], path], check=True)
    else:
        raise ValueError(kind)
    return path, blank


def page_plan(seed, name, count, blank_share=BLANK_SHARE):
    """Per page: its seed words and whether it is blank, from the workload's seed."""
    rng = np.random.default_rng([seed, WORKLOAD_IDS[name]])
    blanks = rng.random(count) < blank_share
    if name == "W6":
        blanks[:] = False
    return [([seed, WORKLOAD_IDS[name], index], bool(blanks[index])) for index in range(count)]


def build(out_dir, seed, name, pool):
    fmt, dpi, pages, per_file = WORKLOADS[name]
    folder = os.path.join(out_dir, name)
    manifest_path = os.path.join(folder, "manifest.json")
    stamp = {"generator": GENERATOR_VERSION, "seed": seed, "workload": name}
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            manifest = json.load(f)
        if all(manifest.get(k) == v for k, v in stamp.items()):
            print("gen: %s kept from %s" % (name, folder), file=sys.stderr)
            return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    plan = page_plan(seed, name, pages)
    page_kind = {"g4-tiff-multi": "g4", "g4-tiff": "g4", "pdf-g4": "g4", "jpeg": "jpeg", "pdf-jpeg": "jpeg",
                 "png-gray": "png-gray"}[fmt]
    suffix = {"g4": ".tif", "jpeg": ".jpg", "png-gray": ".png"}[page_kind]
    page_dir = os.path.join(folder, "pages") if fmt in ("g4-tiff-multi", "pdf-g4", "pdf-jpeg") else folder
    os.makedirs(page_dir, exist_ok=True)
    tasks = [(os.path.join(page_dir, "page-%04d%s" % (i + 1, suffix)), page_kind, dpi, words, blank)
             for i, (words, blank) in enumerate(plan)]
    print("gen: %s: %d pages (%s, %d dpi)..." % (name, pages, fmt, dpi), file=sys.stderr, flush=True)
    written = pool.map(write_page, tasks, chunksize=1)
    page_files = [path for path, _ in written]
    truth = []  # (file, page, blank)
    if fmt == "g4-tiff-multi":
        files = []
        for start in range(0, pages, per_file):
            doc = os.path.join(folder, "doc-%02d.tif" % (start // per_file + 1))
            subprocess.run(["tiffcp"] + page_files[start:start + per_file] + [doc], check=True)
            files.append(doc)
            truth += [(doc, i + 1, written[start + i][1]) for i in range(min(per_file, pages - start))]
    elif fmt.startswith("pdf-"):
        doc = os.path.join(folder, "doc.pdf")
        subprocess.run(["img2pdf", "--nodate", "--engine", "internal", "-o", doc] + page_files, check=True)
        shutil.rmtree(page_dir)  # the PDF holds the very same bytes
        files = [doc]
        truth = [(doc, i + 1, blank) for i, (_, blank) in enumerate(written)]
    else:
        files = page_files
        truth = [(path, 1, blank) for path, blank in written]
    with open(os.path.join(folder, "files.txt"), "w") as f:
        f.write("".join(path + "\n" for path in files))
    with open(os.path.join(folder, "truth.tsv"), "w") as f:
        f.write("".join("%s\t%d\t%s\n" % (path, page, "blank" if blank else "content") for path, page, blank in truth))
    manifest = dict(stamp, format=fmt, dpi=dpi, pages=pages, files=files, blank_pages=sum(b for _, _, b in truth),
                    single_page_files=page_files if fmt == "g4-tiff-multi" else None)
    with open(manifest_path + ".tmp", "w") as f:
        json.dump(manifest, f, indent=1)
    os.rename(manifest_path + ".tmp", manifest_path)  # the cache holds only finished workloads


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", default=",".join(WORKLOADS))
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    args = parser.parse_args()
    names = [n for n in WORKLOADS if any(n == w or n.startswith(w + "-") for w in args.only.split(","))]
    if not names:
        parser.error("no workload matches --only %s" % args.only)
    os.makedirs(args.out, exist_ok=True)
    for name in names:
        dpi = WORKLOADS[name][1]
        # A 600-dpi colour page takes about 1 GB while it is drawn.
        jobs = max(1, min(args.jobs, 8 if dpi > 300 else args.jobs))
        with multiprocessing.Pool(jobs) as pool:
            build(os.path.abspath(args.out), args.seed, name, pool)


if __name__ == "__main__":
    main()
