#!/usr/bin/python3
"""A blank-page check as a Pillow and numpy user writes it, for run.sh.

peer_pillow.py FILE...  loads every page (every frame of a multi-page
TIFF) in a pool of as many processes as this process has CPUs, makes it
8-bit gray, and calls it blank when under 0.1 % of the pixels inside a 5 %
border are darker than 128. Prints "FILE: page N: blank|content" per page,
in input order.
"""

import multiprocessing
import os
import sys

import numpy as np
from PIL import Image

DARK_LEVEL = 128
MAX_DARK_SHARE = 0.001
BORDER_SHARE = 0.05


def judge(task):
    path, frame = task
    with Image.open(path) as image:
        image.seek(frame)
        gray = np.asarray(image.convert("L"))
    height, width = gray.shape
    dy, dx = int(height * BORDER_SHARE), int(width * BORDER_SHARE)
    inner = gray[dy:height - dy, dx:width - dx]
    dark_share = np.count_nonzero(inner < DARK_LEVEL) / inner.size
    return "%s: page %d: %s" % (path, frame + 1, "blank" if dark_share < MAX_DARK_SHARE else "content")


def frames_of(path):
    with Image.open(path) as image:
        return getattr(image, "n_frames", 1)


def main():
    tasks = [(path, frame) for path in sys.argv[1:] for frame in range(frames_of(path))]
    with multiprocessing.Pool(len(os.sched_getaffinity(0))) as pool:
        for line in pool.imap(judge, tasks):
            print(line)


if __name__ == "__main__":
    main()
