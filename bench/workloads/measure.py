#!/usr/bin/python3
"""Runs blankpage, the decode-only floor and the peer tools on the workloads
that gen_pages.py made, interleaved, and prints a table per workload.

Entry point (run.sh calls it, under taskset when asked):
  measure.py --gen DIR --out DIR --blankpage PATH --decode-only PATH
             [--reps N] [--only W1,W3] [--report] [--prepare-cost]
Each repetition runs every tool of a workload once, in a fixed order
(A B C A B C ...). A run's wall time is taken around the process; its CPU
time is user + system of the process and every descendant it waited for
(wait4's rusage). The CPUs are those of this process's affinity mask, and
every tool is told to use that many (GNU parallel -j, pool sizes); nothing
assumes the machine's core count. Outputs of the last repetition are kept
in --out to count the pages each tool judged and called blank; the earlier
ones go to /dev/null.
"""

import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CONVERT = "/usr/bin/convert"  # ImageMagick's; /usr/local/bin may hold another
FORMAT_NAMES = {
    "g4-tiff-multi": "CCITT G4 1-bit TIFF",
    "g4-tiff": "CCITT G4 1-bit TIFF",
    "jpeg": "colour JPEG (quality 85)",
    "png-gray": "8-bit gray PNG",
    "pdf-jpeg": "PDF of JPEG page images",
    "pdf-g4": "PDF of G4 page images",
}


class Tool:
    """One way of judging (or only decoding) a workload's pages."""

    def __init__(self, name, argv, peer=True, note=None, accept_any_status=False, decisions="stdout-blank"):
        self.name = name
        self.argv = argv
        self.peer = peer
        self.note = note
        self.accept_any_status = accept_any_status
        self.decisions = decisions  # how its output tells pages and verdicts
        self.walls, self.cpus, self.faults, self.failure = [], [], [], None
        self.pages_out, self.blank_out = None, None
        self.blank_missed, self.content_as_blank = None, None  # against truth.tsv, blankpage's lines only


def cpu_list():
    """This process's CPUs as taskset writes them: 0-3,8."""
    ranges = []
    for cpu in sorted(os.sched_getaffinity(0)):
        if ranges and ranges[-1][1] == cpu - 1:
            ranges[-1][1] = cpu
        else:
            ranges.append([cpu, cpu])
    return ",".join(str(a) if a == b else "%d-%d" % (a, b) for a, b in ranges)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def busy_cpu_seconds():
    """CPU time spent busy since boot by every process: (on this process's CPUs, on the other CPUs)."""
    mine, others = 0.0, 0.0
    affinity = os.sched_getaffinity(0)
    with open("/proc/stat") as f:
        for line in f:
            name, *values = line.split()
            if not name.startswith("cpu") or name == "cpu":
                continue
            fields = [int(v) for v in values[:8]]  # user nice system idle iowait irq softirq steal
            busy = (sum(fields) - fields[3] - fields[4]) / os.sysconf("SC_CLK_TCK")
            if int(name[3:]) in affinity:
                mine += busy
            else:
                others += busy
    return mine, others


def warm_cache(paths):
    for path in paths:
        with open(path, "rb") as f:
            while f.read(1 << 22):
                pass


def have(program):
    return shutil.which(program) is not None


def python_has(python, module):
    return subprocess.run([python, "-c", "import " + module], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def tools_for(manifest, args, cpus, out_dir):
    """The tools that can read this workload, and notes on those that cannot."""
    fmt, files = manifest["format"], manifest["files"]
    jobs = str(cpus)
    tools, skipped = [], []
    tools.append(Tool("blankpage", [args.blankpage] + files, peer=False))
    if args.prepare_cost:
        # The default run (pages prepared) against the pages judged as scanned, and nothing else.
        tools.append(Tool("blankpage --prepare=none", [args.blankpage, "--prepare=none"] + files, peer=False))
        return tools, [("decode-only and the peers", "--prepare-cost times blankpage alone")]
    if args.report and manifest["workload"] == "W1":
        report = os.path.join(out_dir, "report.html")
        tools.append(Tool("blankpage --report", [args.blankpage, "--report", report, "-f"] + files, peer=False))
    tools.append(Tool("decode-only", [args.decode_only] + files, peer=False, decisions="lines"))
    if fmt.startswith("pdf-"):
        for name, why in [("exactimage", "empty-page reads no PDF"),
                          ("ImageMagick mean", "Debian's ImageMagick policy refuses PDF; see pdftoppm+ImageMagick"),
                          ("Pillow+numpy", "Pillow reads no PDF"), ("OpenCV", "OpenCV reads no PDF")]:
            skipped.append((name, why))
        if have("pdftoppm") and have("parallel"):
            pdf = files[0]
            render = "pdftoppm -r %d -gray -f {} -l {} %s | %s - -format '%%[fx:mean]\\n' info:" % (
                manifest["dpi"], shlex.quote(pdf), CONVERT)
            tools.append(Tool("pdftoppm+ImageMagick", ["parallel", "-j", jobs, render, ":::"] +
                              [str(p) for p in range(1, manifest["pages"] + 1)], decisions="lines",
                              note="one page per run: pdftoppm -r %d -gray -f N -l N | convert - mean" % manifest["dpi"]))
        else:
            skipped.append(("pdftoppm+ImageMagick", "pdftoppm or GNU parallel missing (run.sh --install)"))
        return tools, skipped

    skipped.append(("pdftoppm+ImageMagick", "for PDF inputs only"))
    multi = fmt == "g4-tiff-multi"
    if have("empty-page") and have("parallel"):
        pages = manifest["single_page_files"] if multi else files
        tools.append(Tool("exactimage" + ("*" if multi else ""), ["parallel", "-j", jobs, "empty-page", "-i", "{}",
                                                                   ":::"] + pages,
                          accept_any_status=True, decisions="exactimage",
                          note="on the same pages as one-page G4 files: empty-page reads a file's first page only"
                          if multi else None))
    else:
        skipped.append(("exactimage", "empty-page or GNU parallel missing (run.sh --install)"))
    if os.access(CONVERT, os.X_OK) and have("parallel"):
        if multi:
            # A whole 20-page file overflows ImageMagick's default pixel cache; users go page by page.
            per_file = len(manifest["single_page_files"]) // len(files)
            inputs = ["%s[%d]" % (f, i) for f in files for i in range(per_file)]
        else:
            inputs = files
        tools.append(Tool("ImageMagick mean" + ("*" if multi else ""),
                          ["parallel", "-q", "-j", jobs, CONVERT, "{}", "-format", "%[fx:mean]\\n", "info:", ":::"] + inputs,
                          decisions="lines",
                          note="convert FILE[i] per page: a 20-page file at once overflows ImageMagick's default "
                          "pixel cache (cache resources exhausted)" if multi else None))
    else:
        skipped.append(("ImageMagick mean", "ImageMagick or GNU parallel missing (run.sh --install)"))
    for name, script, module in [("Pillow+numpy", "peer_pillow.py", "PIL, numpy"),
                                 ("OpenCV", "peer_opencv.py", "cv2")]:
        if python_has(args.python, module):
            tools.append(Tool(name, [args.python, os.path.join(HERE, script)] + files))
        else:
            skipped.append((name, "%s lacks %s (run.sh --install)" % (args.python, module)))
    return tools, skipped


def run_once(tool, out_dir, keep_output):
    """Runs tool once; returns (wall s, CPU s, minor page faults, exit status, stem of its output files)."""
    stem = os.path.join(out_dir, tool.name.replace(" ", "_").replace("*", "").replace("+", "_"))
    stdout = open(stem + ".out", "wb") if keep_output else open(os.devnull, "wb")
    stderr = open(stem + ".err", "wb")
    try:
        start = time.perf_counter()
        child = subprocess.Popen(tool.argv, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
    finally:
        stdout.close()
        stderr.close()
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt, child.returncode, stem


def read_truth(manifest):
    """{(file, page): True when made blank} from the workload's truth.tsv, or None."""
    path = os.path.join(os.path.dirname(manifest["files"][0]), "truth.tsv")
    if not os.path.exists(path):
        return None
    truth = {}
    with open(path) as f:
        for line in f:
            name, page, label = line.rstrip("\n").split("\t")
            truth[(name, int(page))] = label == "blank"
    return truth


def count_output(tool, stem, truth=None):
    with open(stem + ".out", errors="replace") as f:
        out = f.read().splitlines()
    if tool.decisions == "stdout-blank":
        tool.pages_out = len(out)
        tool.blank_out = sum(1 for line in out if line.endswith(": blank"))
        if truth is not None:
            # "FILE: page N: blank" or "...: content", " (uncertain)" after either.
            tool.blank_missed, tool.content_as_blank = 0, 0
            for line in out:
                name, _, rest = line.rpartition(": page ")
                number, _, verdict = rest.partition(": ")
                blank = verdict.split(" ")[0] == "blank"
                made_blank = truth.get((name, int(number)))
                tool.blank_missed += made_blank is True and not blank
                tool.content_as_blank += made_blank is False and blank
    elif tool.decisions == "lines":
        tool.pages_out = len(out)
    elif tool.decisions == "exactimage":
        with open(stem + ".err", errors="replace") as f:
            err = f.read().splitlines()
        tool.pages_out = sum(1 for line in err if line in ("empty", "non-empty"))
        tool.blank_out = sum(1 for line in err if line == "empty")


def median(values):
    return statistics.median(values) if values else float("nan")


def describe(manifest):
    fmt, dpi, pages, files = manifest["format"], manifest["dpi"], manifest["pages"], len(manifest["files"])
    where = "%d file%s" % (files, "" if files == 1 else "s")
    if fmt == "g4-tiff-multi":
        where = "%d files of %d pages" % (files, pages // files)
    elif fmt.startswith("pdf-"):
        where = "one %d-page PDF" % pages
    return "%d page%s, %s, %d dpi A4, %s (%d made blank)" % (pages, "" if pages == 1 else "s", FORMAT_NAMES[fmt], dpi,
                                                             where, manifest["blank_pages"])


def table(manifest, tools, skipped, reps, cpus, load_start, load_end, others):
    lines = ["== %s: %s" % (manifest["workload"], describe(manifest)),
             "   %d repetitions, interleaved; %d CPUs (affinity %s); load average %s at start, %s at end" %
             (reps, cpus, cpu_list(), load_start, load_end),
             "   other processes meanwhile: %.0f CPU s on these CPUs, %.0f CPU s on the others, in %.0f s" % others,
             "   %-22s %9s %17s %9s %9s %7s %6s %12s" % ("tool", "wall s", "(min - max)", "CPU s", "pages/s", "pages",
                                                     "blank", "faults/page")]
    for tool in tools:
        if tool.failure:
            lines.append("   %-22s FAILED: %s" % (tool.name, tool.failure))
            continue
        wall, cpu = median(tool.walls), median(tool.cpus)
        lines.append("   %-22s %9.3f %17s %9.2f %9.1f %7s %6s %12.0f" % (
            tool.name, wall, "(%.3f - %.3f)" % (min(tool.walls), max(tool.walls)), cpu, manifest["pages"] / wall,
            "-" if tool.pages_out is None else tool.pages_out, "-" if tool.blank_out is None else tool.blank_out,
            median(tool.faults) / manifest["pages"]))
    for tool in tools:
        if tool.blank_missed is not None:
            lines.append("   %s: %d of the %d pages made blank kept, %d content pages judged blank" %
                         (tool.name, tool.blank_missed, manifest["blank_pages"], tool.content_as_blank))
    for tool in tools:
        if tool.note:
            lines.append("   %s: %s" % (tool.name, tool.note))
    for name, why in skipped:
        lines.append("   skipped %s: %s" % (name, why))
    ok = {t.name: t for t in tools if not t.failure and t.walls}
    summary = {}
    blankpage = ok.get("blankpage")
    peers = [t for t in tools if t.peer and t.name in ok]
    if blankpage and peers:
        best = min(peers, key=lambda t: median(t.walls))
        summary["best_peer"] = best.name
        summary["vs_best_peer_wall"] = median(blankpage.walls) / median(best.walls)
        lines.append("   blankpage / best peer (%s) wall: %.3f" % (best.name, summary["vs_best_peer_wall"]))
    decode = ok.get("decode-only")
    if blankpage and decode:
        summary["vs_decode_wall"] = median(blankpage.walls) / median(decode.walls)
        summary["vs_decode_cpu"] = median(blankpage.cpus) / median(decode.cpus)
        lines.append("   blankpage / decode-only: wall %.3f, CPU %.3f" % (summary["vs_decode_wall"],
                                                                        summary["vs_decode_cpu"]))
    unprepared = ok.get("blankpage --prepare=none")
    if blankpage and unprepared:
        summary["prepare_wall"] = median(blankpage.walls) / median(unprepared.walls)
        summary["prepare_cpu"] = median(blankpage.cpus) / median(unprepared.cpus)
        lines.append("   blankpage / blankpage --prepare=none: wall %.3f, CPU %.3f" % (summary["prepare_wall"],
                                                                                      summary["prepare_cpu"]))
    report = ok.get("blankpage --report")
    if blankpage and report:
        summary["report_wall"] = median(report.walls) / median(blankpage.walls)
        summary["report_cpu"] = median(report.cpus) / median(blankpage.cpus)
        lines.append("   blankpage --report / blankpage: wall %.3f, CPU %.3f" % (summary["report_wall"],
                                                                               summary["report_cpu"]))
    return lines, summary


def run_workload(manifest, args, cpus):
    out_dir = os.path.join(args.out, manifest["workload"])
    os.makedirs(out_dir, exist_ok=True)
    tools, skipped = tools_for(manifest, args, cpus, out_dir)
    truth = read_truth(manifest)
    warm_cache(manifest["files"] + (manifest.get("single_page_files") or []))
    load_start = load_average()
    busy_start, wall_start = busy_cpu_seconds(), time.perf_counter()
    for rep in range(args.reps):
        for tool in tools:
            if tool.failure:
                continue
            wall, cpu, faults, status, stem = run_once(tool, out_dir, keep_output=(rep == args.reps - 1))
            if status != 0 and not tool.accept_any_status:
                tool.failure = "exit status %d (see %s.err)" % (status, stem)
                continue
            tool.walls.append(wall)
            tool.cpus.append(cpu)
            tool.faults.append(faults)
            if rep == args.reps - 1:
                count_output(tool, stem, truth)
        print("   %s: repetition %d of %d done" % (manifest["workload"], rep + 1, args.reps), file=sys.stderr,
              flush=True)
    load_end = load_average()
    # What the machine spent beyond our runs: other users' work, the noise in these numbers.
    elapsed = time.perf_counter() - wall_start
    busy_end = busy_cpu_seconds()
    others_here = max(0.0, busy_end[0] - busy_start[0] - sum(sum(t.cpus) for t in tools))
    others_elsewhere = busy_end[1] - busy_start[1]
    others = (others_here, others_elsewhere, elapsed)
    lines, summary = table(manifest, tools, skipped, args.reps, cpus, load_start, load_end, others)
    raw = {"workload": manifest["workload"], "cpus": cpus, "affinity": cpu_list(), "load_start": load_start,
           "load_end": load_end, "other_cpu_s_here": others_here,
           "other_cpu_s_elsewhere": others_elsewhere, "elapsed_s": elapsed, "summary": summary,
           "tools": {t.name: {"walls": t.walls, "cpus": t.cpus, "faults": t.faults, "failure": t.failure,
                              "pages": t.pages_out, "blank": t.blank_out, "blank_missed": t.blank_missed,
                              "content_as_blank": t.content_as_blank} for t in tools}}
    return lines, raw


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--gen", required=True, help="the folder gen_pages.py wrote")
    parser.add_argument("--out", required=True, help="where outputs and results go")
    parser.add_argument("--blankpage", required=True)
    parser.add_argument("--decode-only", required=True)
    parser.add_argument("--python", default="/usr/bin/python3")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--only", default="")
    parser.add_argument("--report", action="store_true", help="also blankpage --report on W1")
    parser.add_argument("--prepare-cost", action="store_true",
                        help="only blankpage and blankpage --prepare=none, and their ratio")
    args = parser.parse_args()

    manifests = []
    for name in sorted(os.listdir(args.gen)):
        path = os.path.join(args.gen, name, "manifest.json")
        if os.path.exists(path) and (not args.only or any(name == w or name.startswith(w + "-")
                                                          for w in args.only.split(","))):
            with open(path) as f:
                manifests.append(json.load(f))
    if not manifests:
        sys.exit("measure: no workload in %s matches --only %s" % (args.gen, args.only))
    cpus = len(os.sched_getaffinity(0))
    started = time.time()
    all_lines, all_raw = [], []
    for manifest in manifests:
        print("measuring %s..." % manifest["workload"], file=sys.stderr, flush=True)
        lines, raw = run_workload(manifest, args, cpus)
        print("\n".join(lines) + "\n", flush=True)
        all_lines += lines + [""]
        all_raw.append(raw)
    all_lines.append("measured in %.0f s" % (time.time() - started))
    print(all_lines[-1])
    stamp = time.strftime("%Y%m%d-%H%M%S")
    results = os.path.join(args.out, "results")
    os.makedirs(results, exist_ok=True)
    with open(os.path.join(results, stamp + ".txt"), "w") as f:
        f.write("\n".join(all_lines) + "\n")
    with open(os.path.join(results, stamp + ".json"), "w") as f:
        json.dump(all_raw, f, indent=1)
    print("results: %s.{txt,json}" % os.path.join(results, stamp), file=sys.stderr)


if __name__ == "__main__":
    main()
