#!/usr/bin/python3
"""A blank-page check as an OpenCV user writes it, for run.sh.

peer_opencv.py FILE...  loads every page in gray (every page of a
multi-page TIFF, one at a time with imreadmulti) in a pool of as many
processes as this process has CPUs, and calls it blank when under 0.1 % of
the pixels inside a 5 % border are darker than 128. Prints
"FILE: page N: blank|content" per page, in input order.
"""

import multiprocessing
import os
import sys

import cv2

DARK_LEVEL = 128
MAX_DARK_SHARE = 0.001
BORDER_SHARE = 0.05


def load_gray(path, page):
    if path.lower().endswith((".tif", ".tiff")):
        ok, pages = cv2.imreadmulti(path, page, 1, flags=cv2.IMREAD_GRAYSCALE)
        return pages[0] if ok and pages else None
    return cv2.imread(path, cv2.IMREAD_GRAYSCALE)


def judge(task):
    path, page = task
    gray = load_gray(path, page)
    if gray is None:
        return "%s: page %d: error" % (path, page + 1)
    height, width = gray.shape
    dy, dx = int(height * BORDER_SHARE), int(width * BORDER_SHARE)
    inner = gray[dy:height - dy, dx:width - dx]
    _, dark = cv2.threshold(inner, DARK_LEVEL - 1, 255, cv2.THRESH_BINARY_INV)
    dark_share = cv2.countNonZero(dark) / inner.size
    return "%s: page %d: %s" % (path, page + 1, "blank" if dark_share < MAX_DARK_SHARE else "content")


def pages_of(path):
    return cv2.imcount(path) if path.lower().endswith((".tif", ".tiff")) else 1


def main():
    tasks = [(path, page) for path in sys.argv[1:] for page in range(pages_of(path))]
    with multiprocessing.Pool(len(os.sched_getaffinity(0))) as pool:
        for line in pool.imap(judge, tasks):
            print(line)


if __name__ == "__main__":
    main()
