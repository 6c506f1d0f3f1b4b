#!/usr/bin/python3
"""Runs the document-part cases: makes each case's documents, runs the
built blankpage on them and checks its output (check_parts.py), honouring
expected_failures.txt (cases that fail on today's blankpage, each with why).

Entry points (run_tests.sh finds Debian's python3 and calls this):
  run_tests.py --blankpage PATH --work DIR [--seed N] [CASE...]
      the cases named, or all; each case's files stay in DIR/CASE.
  run_tests.py --blankpage PATH --work DIR --self-test
      the checks' own test: qpdf's output judged as if blankpage wrote it
      passes every check of the parts qpdf keeps whole, and fails once that
      part is taken out of it; for the parts qpdf leaves pointing at pages
      left out, qpdf's output fails.
  run_tests.py --registered CASE...
      fails unless CASE... (tests/CMakeLists.txt's list) are all the cases.
Exit status: 0 all passed; 1 a case failed, or a listed expected failure
passed (take it out of the list); 77 (CTest's SKIP_RETURN_CODE) when every
case named was skipped: a tool missing, or an expected failure that failed.
"""

import argparse
import subprocess
import sys
import time
import traceback
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import make_documents  # noqa: E402  (after the path is set)

# The programs the checks run -> their Debian package: all of them for a PDF
# output; TIFF outputs need fewer.
CHECK_TOOLS = {"qpdf": "qpdf", "pdftoppm": "poppler-utils", "pdfinfo": "poppler-utils", "pdfdetach": "poppler-utils"}
CHECK_TOOLS_OF = {"tiff_jpeg": [], "tiff_rotation": ["pdftoppm"]}
SKIPPED = 77


def expected_failures():
    """expected_failures.txt: {case: why}; '#' starts a comment."""
    listed = {}
    for line in (HERE / "expected_failures.txt").read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            case, _, why = line.partition(" ")
            listed[case] = why.strip()
    return listed


def missing_packages(case):
    missing = {CHECK_TOOLS[tool] for tool in CHECK_TOOLS_OF.get(case, CHECK_TOOLS)
               if make_documents.missing_tools([tool])}
    try:
        __import__("pikepdf")
        __import__("PIL")
    except ImportError:
        missing.add("python3-pikepdf python3-pil")
    tools = make_documents.CASES[case][1]
    missing |= {make_documents.PACKAGES.get(t, t) for t in make_documents.missing_tools(tools)}
    return sorted(missing)


def run_case(case, blankpage, work, seed, output_from_reference=None):
    """Makes and checks one case; returns "passed", "failed" or "skipped"
    (with the skip's reason) and the results."""
    missing = missing_packages(case)
    if missing:
        return "skipped", f"needs Debian packages missing here: {', '.join(missing)}", []
    import check_parts
    import pikepdf
    folder = work / case
    try:
        make_documents.make_case(case, folder, seed)
        results = check_parts.check_case(folder, blankpage, output_from_reference)
    except (RuntimeError, subprocess.CalledProcessError, pikepdf.PdfError) as error:
        print(f"ERROR: {error}")
        return "failed", str(error), []
    except Exception:  # a fault of the checks themselves: the case fails, the others still run
        traceback.print_exc(file=sys.stdout)
        return "failed", "the checks raised", []
    failed = [name for name, ok, _, _ in results if not ok]
    print(f"{len(results) - len(failed)} of {len(results)} checks passed")
    return ("failed" if failed else "passed"), "", results


def run_cases(cases, blankpage, work, seed):
    listed = expected_failures()
    tally = {"passed": 0, "failed": 0, "skipped": 0, "expected failures": 0}
    for case in cases:
        print(f"=== {case}", flush=True)
        started = time.monotonic()
        outcome, reason, _ = run_case(case, blankpage, work, seed)
        if outcome == "skipped":
            print(f"SKIPPED: {case} {reason}")
        elif case in listed and outcome == "failed":
            print(f"EXPECTED FAILURE: {case} is listed in tests/pdf_parts/expected_failures.txt: {listed[case]}")
            outcome = "skipped"
            tally["expected failures"] += 1
        elif case in listed:
            print(f"FAIL: {case} now passes: take it out of tests/pdf_parts/expected_failures.txt")
            outcome = "failed"
        tally[outcome] += 1
        print(f"--- {case}: {outcome} ({time.monotonic() - started:.1f} s)", flush=True)
    print(f"pdf_parts: {tally['passed']} passed, {tally['failed']} failed, {tally['skipped']} skipped")
    if tally["expected failures"]:
        print(f"({tally['expected failures']} of the skipped are expected failures)")
    if tally["failed"]:
        return 1
    return SKIPPED if tally["passed"] == 0 and tally["skipped"] else 0


# --- the checks' own test ---------------------------------------------------------

def spoiled(change):
    """An output maker: qpdf's output with change(pdf) made to it by pikepdf."""
    def write(ref, out):
        import pikepdf
        with pikepdf.open(ref) as pdf:
            keep_version = change(pdf)
            pdf.save(out, force_version=keep_version)
    return write


def delete(*keys):
    def change(pdf):
        for key in keys:
            del pdf.Root[key]
    return change


def first_page_unturned(pdf):
    pdf.pages[0].obj.Rotate = 0


def without_first_page_annotations(pdf):
    del pdf.pages[0].obj["/Annots"]


def without_title(pdf):
    del pdf.docinfo["/Title"]


# Cases whose part qpdf keeps whole -> how to take it out again.
SPOILERS = {
    "page_labels": delete("/PageLabels"),
    "pdfa": delete("/OutputIntents"),
    "attachments": delete("/AF"),
    "optional_content": delete("/OCProperties"),
    "open_action_kept": delete("/OpenAction"),
    "viewer_settings": delete("/ViewerPreferences"),
    "pdf_version": lambda pdf: "1.7",
    "encrypted": lambda pdf: None,  # saved without encryption
    "rotation": first_page_unturned,
    "attachment_annotation": without_first_page_annotations,
    "document_info": without_title,
}
# Cases whose part qpdf leaves pointing at pages left out, and so fails.
QPDF_LEAVES_DANGLING = ["acroform", "tagged", "open_action_removed", "named_destinations", "same_file_twice"]


def self_test(blankpage, work, seed):
    import shutil
    faults, skipped = [], 0
    for case in list(SPOILERS) + QPDF_LEAVES_DANGLING:
        for spoil in ([False, True] if case in SPOILERS else [False]):
            should = ("some check of its part should fail" if spoil or case in QPDF_LEAVES_DANGLING
                      else "all should pass")
            print(f"=== {case}: qpdf's output{', its part taken out' if spoil else ''} ({should})", flush=True)
            maker = spoiled(SPOILERS[case]) if spoil else shutil.copyfile
            outcome, reason, results = run_case(case, blankpage, work, seed, maker)
            if outcome == "skipped":
                print(f"SKIPPED: {reason}")
                skipped += 1
                continue
            part_failed = any(not ok for _, ok, _, common in results if not common)
            if case in SPOILERS and not spoil and outcome != "passed":
                faults.append(f"{case}: qpdf's output fails")
            elif (spoil or case in QPDF_LEAVES_DANGLING) and not part_failed:
                faults.append(f"{case}: no check of its part fails on {'the spoilt' if spoil else 'qpdf'}'s output")
    for fault in faults:
        print(f"FAIL: {fault}")
    print(f"pdf_parts self-test: {'no fault' if not faults else f'{len(faults)} faults'}, {skipped} runs skipped")
    return 1 if faults else (SKIPPED if skipped else 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--blankpage")
    parser.add_argument("--work", type=Path)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("--registered", action="store_true")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    if args.registered:
        known = list(make_documents.CASES)
        ok = sorted(args.cases) == sorted(known)
        print("the registered cases are all the cases" if ok else
              f"FAIL: registered {sorted(args.cases)}, the cases are {sorted(known)}")
        unknown = set(expected_failures()) - set(known)
        if unknown:
            print(f"FAIL: expected_failures.txt names no case: {sorted(unknown)}")
        return 0 if ok and not unknown else 1
    if not args.blankpage or not args.work:
        parser.error("--blankpage and --work are needed")
    args.work.mkdir(parents=True, exist_ok=True)
    if args.self_test:
        return self_test(args.blankpage, args.work / "self-test", args.seed)
    unknown = [case for case in args.cases if case not in make_documents.CASES]
    if unknown:
        parser.error(f"no such case: {', '.join(unknown)}")
    return run_cases(args.cases or list(make_documents.CASES), args.blankpage, args.work, args.seed)


if __name__ == "__main__":
    sys.exit(main())
