#!/usr/bin/python3
"""Compares blankpage's PDF output with qpdf's, part by part, for one case.

For a case folder made by make_documents.py, runs
  blankpage --json --remove-blank OUT INPUT...
takes the pages it kept from its JSON lines, makes the reference
  qpdf IN --pages IN KEPT [IN KEPT] -- REF.pdf
and checks that every part of the case that REF has, OUT has too, pruned
to OUT's pages, and that nothing in OUT still refers to a page left out.
Every PDF output also gets the common checks: qpdf --check, pdfinfo and
pdfdetach read it, its pages look like REF's (pdftoppm), nothing of a page
left out (the page object, an annotation) is reachable, every destination
leads to one of its pages, every annotation's /P is its own page. TIFF outputs are checked against the
input's pages (compression and size; orientation against pdftoppm).

Entry point: check_parts.py --blankpage PATH CASE_FOLDER
  prints one line per check ("ok" or "FAIL"), exit 0 when all pass, 1 when
  some check fails, 2 when the case could not be run.
"""

import argparse
import json
import shutil
import subprocess
import sys
from pathlib import Path

import pikepdf
from PIL import Image, ImageChops

from pdf_reading import (Array, Dictionary, Name, destination_page, element_page, embedded_file_size,
                         every_destination, field_attribute, inherited, link_destination, marked_content_ids,
                         name_tree, named_destinations, number_tree, outline_items, page_numbers, file_entry_name,
                         stray_objects, struct_elements, terminal_fields, widgets)


class CaseRun:
    """One case: its inputs, blankpage's output and verdicts, qpdf's reference."""

    def __init__(self, folder, blankpage):
        self.folder = Path(folder)
        self.info = json.loads((self.folder / "case.json").read_text())
        self.inputs = [self.folder / name for name in self.info["inputs"]]
        self.out = self.folder / self.info["output"]
        self.ref = self.folder / "ref.pdf"
        self.results = []  # (check, passed, detail, common: one of every PDF output's checks)
        self.common = False
        self._run_blankpage(blankpage)

    def _run_blankpage(self, blankpage):
        self.out.unlink(missing_ok=True)
        done = subprocess.run([blankpage, "--json", "-q", "-f", "--jobs", "1", "--remove-blank", str(self.out)]
                              + [str(p) for p in self.inputs], capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"blankpage exited {done.returncode}: {done.stderr.strip()}")
        records = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
        # Records come in input order, "pages" of them per input.
        self.verdicts = [[] for _ in self.inputs]
        ordinal = 0
        for record in records:
            while len(self.verdicts[ordinal]) == record["pages"]:
                ordinal += 1
            self.verdicts[ordinal].append(record)
        self.kept = [(ordinal, r["page"]) for ordinal, rs in enumerate(self.verdicts) for r in rs if not r["blank"]]
        self.out_index = {place: index for index, place in enumerate(self.kept)}

    def check(self, name, ok, detail=""):
        self.results.append((name, bool(ok), detail, self.common))
        print(f"{'ok  ' if ok else 'FAIL'} {name}{': ' + detail if detail else ''}", flush=True)
        return ok

    def make_reference(self):
        pages = []
        for ordinal, path in enumerate(self.inputs):
            numbers = [str(page) for o, page in self.kept if o == ordinal]
            if numbers:
                pages += [str(path), ",".join(numbers)]
        subprocess.run(["qpdf", str(self.inputs[0]), "--pages"] + pages + ["--", str(self.ref)],
                       check=True, capture_output=True)


def render(path, dpi, tag):
    """pdftoppm's gray pages of path, as PIL images."""
    prefix = path.parent / f"render-{tag}"
    for old in path.parent.glob(f"render-{tag}-*.pgm"):
        old.unlink()
    subprocess.run(["pdftoppm", "-r", str(dpi), "-gray", str(path), str(prefix)], check=True, capture_output=True)
    files = sorted(path.parent.glob(f"render-{tag}-*.pgm"), key=lambda p: int(p.stem.rsplit("-", 1)[1]))
    return [Image.open(f).convert("L") for f in files]


def dark_pixels(image, below=128):
    return sum(1 for value in image.getdata() if value < below)


# --- checks of every PDF output -------------------------------------------------

def check_common(run, out, ref):
    """The checks of every PDF output: read by qpdf and Poppler, its pages
    REF's, and nothing in it leading to a page left out."""
    qpdf = subprocess.run(["qpdf", "--check", "--password=", str(run.out)], capture_output=True, text=True)
    run.check("qpdf --check of OUT: no error or warning", qpdf.returncode == 0,
              "" if qpdf.returncode == 0 else qpdf.stdout.strip().splitlines()[-1] + " " + qpdf.stderr.strip()[:300])
    for tool in (["pdfinfo"], ["pdfdetach", "-list"]):
        done = subprocess.run(tool + [str(run.out)], capture_output=True, text=True)
        run.check(f"{tool[0]} reads OUT", done.returncode == 0, done.stderr.strip()[:200])
    run.check("OUT has the kept pages", len(out.pages) == len(run.kept) == len(ref.pages),
              f"OUT {len(out.pages)}, kept {len(run.kept)}, REF {len(ref.pages)}")
    out_images, ref_images = render(run.out, 20, "out"), render(run.ref, 20, "ref")
    differing = []
    for index, (a, b) in enumerate(zip(out_images, ref_images)):
        if a.size != b.size:
            differing.append(f"page {index + 1}: {a.size} against {b.size}")
        else:
            changed = sum(1 for v in ImageChops.difference(a, b).getdata() if v > 64)
            if changed > a.size[0] * a.size[1] // 100:
                differing.append(f"page {index + 1}: {changed} pixels differ")
    run.check("OUT's pages look like REF's (pdftoppm, 20 dpi)", not differing and len(out_images) == len(ref_images),
              "; ".join(differing))
    strays = stray_objects(out)
    run.check("nothing of the pages left out is reachable in OUT (pages, annotations)", not strays,
              ", ".join(strays[:5]))
    pages, names = page_numbers(out), named_destinations(out)
    lost = []
    for where, destination in every_destination(out):
        page = destination_page(out, destination, names)
        if page is None or page.objgen not in pages:
            lost.append(where)
    run.check("every destination of OUT leads to a page of OUT", not lost, ", ".join(lost[:8]))
    wrong = [f"page {index + 1} annotation {annotation.get('/Subtype')}"
             for index, page in enumerate(out.pages) for annotation in page.obj.get("/Annots", [])
             if "/P" in annotation and annotation.P.objgen != page.obj.objgen]
    run.check("every annotation's /P is the page it is on", not wrong, ", ".join(wrong[:8]))


# --- the parts ------------------------------------------------------------------

def annotations_on_pages(pdf):
    return {a.objgen for page in pdf.pages for a in page.obj.get("/Annots", [])}


def check_acroform(run, out, ref, sources):
    source = sources[0]
    ref_fields, out_fields = terminal_fields(ref), terminal_fields(out)
    if not run.check("OUT has /AcroForm", "/AcroForm" in out.Root):
        return
    for key in ("/NeedAppearances", "/DA"):
        run.check(f"/AcroForm {key} as the input's", out.Root.AcroForm.get(key) == source.Root.AcroForm.get(key),
                  f"OUT {out.Root.AcroForm.get(key)!r}, input {source.Root.AcroForm.get(key)!r}")
    run.check("/AcroForm /DR has the input's fonts", set(out.Root.AcroForm.get("/DR", {}).get("/Font", {}).keys())
              >= set(source.Root.AcroForm.get("/DR", {}).get("/Font", {}).keys()))
    on_ref_pages = annotations_on_pages(ref)
    expected = {name: field for name, field in ref_fields.items()
                if any(w.objgen in on_ref_pages for w in widgets(field))}
    for name, field in sorted(expected.items()):
        mine = out_fields.get(name)
        if not run.check(f"field {name} is in OUT's form", mine is not None):
            continue
        run.check(f"field {name}: value", mine.get("/V") == field.get("/V"), f"{mine.get('/V')!r}")
        run.check(f"field {name}: /DA", field_attribute(mine, "/DA") == field_attribute(field, "/DA"))
        ref_ap = [w.get("/AP", {}).get("/N") for w in widgets(field)]
        out_ap = [w.get("/AP", {}).get("/N") for w in widgets(mine)]
        run.check(f"field {name}: appearance streams as REF's",
                  [a.read_bytes() if a is not None else None for a in out_ap] ==
                  [a.read_bytes() if a is not None else None for a in ref_ap])
    on_page = annotations_on_pages(out)
    orphans = [name for name, field in out_fields.items() if any(w.objgen not in on_page for w in widgets(field))]
    run.check("every widget of OUT's fields is on a page of OUT", not orphans, ", ".join(orphans))
    in_form = {w.objgen for field in out_fields.values() for w in widgets(field)}
    loose = [f"page {i + 1}" for i, p in enumerate(out.pages) for a in p.obj.get("/Annots", [])
             if a.get("/Subtype") == Name.Widget and a.objgen not in in_form]
    run.check("every widget on OUT's pages is a field of OUT's form", not loose, ", ".join(loose))


def check_page_labels(run, out, ref, sources):
    if not run.check("OUT has /PageLabels", "/PageLabels" in out.Root):
        return
    want = [sources[ordinal].pages[page - 1].label for ordinal, page in run.kept]
    have = [page.label for page in out.pages]
    run.check("each page's label is its input page's", want == have, f"OUT {have}, wanted {want}")


def check_pdfa(run, out, ref, sources):
    source = sources[0]
    if not run.check("OUT has /Metadata (XMP)", "/Metadata" in out.Root):
        return
    mine, theirs = out.open_metadata(), source.open_metadata()
    for key in ("pdfaid:part", "pdfaid:conformance"):
        run.check(f"XMP {key} as the input's", mine.get(key) == theirs.get(key) is not None,
                  f"OUT {mine.get(key)!r}, input {theirs.get(key)!r}")
    intents, wanted = out.Root.get("/OutputIntents", []), source.Root.get("/OutputIntents", [])
    run.check("/OutputIntents as the input's (subtype and profile)",
              [(i.get("/S"), i.DestOutputProfile.read_bytes()) for i in intents] ==
              [(i.get("/S"), i.DestOutputProfile.read_bytes()) for i in wanted],
              f"OUT has {len(intents)}, input {len(wanted)}")


def embedded_files(pdf):
    tree = pdf.Root.get("/Names", {}).get("/EmbeddedFiles")
    return {name: embedded_file_size(file_entry) for name, file_entry in (name_tree(tree) if tree is not None else {}).items()}


def detached_names(path):
    done = subprocess.run(["pdfdetach", "-list", str(path)], capture_output=True, text=True)
    return sorted(line.split(": ", 1)[1] for line in done.stdout.splitlines()[1:] if ": " in line)


def check_attachments(run, out, ref, sources):
    run.check("/EmbeddedFiles by name and size as REF's", embedded_files(out) == embedded_files(ref),
              f"OUT {embedded_files(out)}, REF {embedded_files(ref)}")
    af = [(file_entry_name(s), s.get("/AFRelationship"), embedded_file_size(s)) for s in out.Root.get("/AF", [])]
    want = [(file_entry_name(s), s.get("/AFRelationship"), embedded_file_size(s)) for s in ref.Root.get("/AF", [])]
    run.check("/AF as REF's (name, relationship, size)", af == want, f"OUT {af}, REF {want}")
    run.check("pdfdetach -list names REF's attachments", detached_names(run.out) == detached_names(run.ref),
              f"OUT {detached_names(run.out)}, REF {detached_names(run.ref)}")


def check_tagged(run, out, ref, sources):
    source = sources[0]
    run.check("/MarkInfo /Marked true", out.Root.get("/MarkInfo", {}).get("/Marked") is True)
    run.check("/Lang as the input's", out.Root.get("/Lang") == source.Root.get("/Lang"), f"{out.Root.get('/Lang')!r}")
    if not run.check("OUT has /StructTreeRoot", "/StructTreeRoot" in out.Root):
        return
    root = out.Root.StructTreeRoot
    pages, elements = page_numbers(out), struct_elements(root)
    element_ids = {e.objgen for e in elements}
    annotations = {a.objgen: index for index, p in enumerate(out.pages) for a in p.obj.get("/Annots", [])}
    outside, covered = [], set()
    for element in elements:
        page = element_page(element)
        kids = element.get("/K")
        kids = list(kids) if isinstance(kids, Array) else [kids]
        for kid in kids:
            if isinstance(kid, int) or (isinstance(kid, Dictionary) and kid.get("/Type") == Name.MCR):
                kid_page = kid.get("/Pg", page) if isinstance(kid, Dictionary) else page
                mcid = int(kid.MCID) if isinstance(kid, Dictionary) else int(kid)
                if kid_page is None or kid_page.objgen not in pages:
                    outside.append(f"{element.S} MCID {mcid}")
                else:
                    covered.add((pages[kid_page.objgen], mcid))
            elif isinstance(kid, Dictionary) and kid.get("/Type") == Name.OBJR:
                if kid.Obj.objgen not in annotations:
                    outside.append(f"{element.S} OBJR to an object on no page of OUT")
        if "/Pg" in element and element.Pg.objgen not in pages:
            outside.append(f"{element.S} /Pg")
    run.check("structure elements refer only to pages of OUT", not outside, ", ".join(outside[:8]))
    content = {(index, mcid) for index, page in enumerate(out.pages) for mcid in marked_content_ids(out, page)}
    run.check("every marked content of OUT's pages is in the structure tree", content <= covered,
              f"missing {sorted(content - covered)}")
    parents = number_tree(root.get("/ParentTree"))
    faults = []
    for index, page in enumerate(out.pages):
        if "/StructParents" not in page.obj:
            faults.append(f"page {index + 1} has no /StructParents")
            continue
        entry = parents.get(int(page.obj.StructParents))
        for mcid in marked_content_ids(out, page):
            held = entry[mcid] if isinstance(entry, Array) and mcid < len(entry) else None
            if not isinstance(held, Dictionary) or held.objgen not in element_ids or \
                    element_page(held) is None or element_page(held).objgen != page.obj.objgen:
                faults.append(f"page {index + 1} MCID {mcid}")
        for annotation in page.obj.get("/Annots", []):
            if "/StructParent" in annotation:
                held = parents.get(int(annotation.StructParent))
                if not isinstance(held, Dictionary) or held.objgen not in element_ids:
                    faults.append(f"page {index + 1} annotation /StructParent {int(annotation.StructParent)}")
    run.check("/ParentTree agrees with the pages' /StructParents", not faults, ", ".join(faults[:8]))
    used = [int(p.obj.StructParents) for p in out.pages if "/StructParents" in p.obj]
    run.check("/ParentTreeNextKey above every key",
              int(root.get("/ParentTreeNextKey", 0)) > max(used + list(parents), default=-1))


def check_optional_content(run, out, ref, sources):
    out_images, ref_images = render(run.out, 50, "out50"), render(run.ref, 50, "ref50")
    counts = [(dark_pixels(a), dark_pixels(b)) for a, b in zip(out_images, ref_images)]
    run.check("hidden layer stays hidden: dark pixels per page as REF's (pdftoppm, 50 dpi)",
              all(abs(a - b) <= max(20, b // 50) for a, b in counts), f"OUT, REF: {counts}")
    if not run.check("OUT has /OCProperties", "/OCProperties" in out.Root):
        return

    def names(pdf, key):
        return sorted(str(g.Name) for g in pdf.Root.OCProperties.D.get(key, []))

    for key in ("/ON", "/OFF"):
        run.check(f"default configuration {key} as REF's", names(out, key) == names(ref, key),
                  f"OUT {names(out, key)}, REF {names(ref, key)}")
    groups = {g.objgen for g in out.Root.OCProperties.OCGs}
    unknown = [f"page {i + 1} {k}" for i, p in enumerate(out.pages)
               for k, g in p.obj.get("/Resources", {}).get("/Properties", {}).items()
               if g.get("/Type") == Name.OCG and g.objgen not in groups]
    run.check("every layer OUT's pages use is one of its /OCGs", not unknown, ", ".join(unknown))


def check_open_action(run, out, ref, sources):
    target = run.info["open_action_page"]
    if (0, target) not in run.out_index:
        run.check("no /OpenAction: its page was left out", "/OpenAction" not in out.Root,
                  f"{out.Root.get('/OpenAction')!r}")
        return
    if not run.check("OUT has /OpenAction", "/OpenAction" in out.Root):
        return
    page = destination_page(out, out.Root.OpenAction)
    pages = page_numbers(out)
    run.check("/OpenAction leads to the page it led to in the input",
              page is not None and pages.get(page.objgen) == run.out_index[(0, target)])

    def view(action):  # what follows the page in the destination: /FitH 800
        destination = action.D if isinstance(action, Dictionary) else action
        return [str(v) for v in list(destination)[1:]] if isinstance(destination, Array) else None

    run.check("/OpenAction's view as the input's", view(out.Root.OpenAction) == view(sources[0].Root.OpenAction),
              f"OUT {view(out.Root.OpenAction)}, input {view(sources[0].Root.OpenAction)}")


def check_viewer_settings(run, out, ref, sources):
    for key in ("/PageMode", "/PageLayout"):
        run.check(f"{key} as REF's", out.Root.get(key) == ref.Root.get(key), f"OUT {out.Root.get(key)!r}")
    mine, theirs = out.Root.get("/ViewerPreferences", Dictionary()), ref.Root.ViewerPreferences
    run.check("/ViewerPreferences as REF's", {k: str(mine.get(k)) for k in mine.keys()} ==
              {k: str(theirs.get(k)) for k in theirs.keys()}, f"OUT {dict(mine.items()) if mine else {}}")


def check_pdf_version(run, out, ref, sources):
    source = sources[0]

    def version(pdf):
        return tuple(int(n) for n in pdf.pdf_version.split("."))
    run.check("OUT's version at least the input's", version(out) >= version(source),
              f"OUT {out.pdf_version}, input {source.pdf_version}")


def check_encrypted(run, out, ref, sources):
    source = sources[0]
    if not run.check("OUT is encrypted", out.is_encrypted):
        return
    mine, theirs = out.encryption, source.encryption
    run.check("OUT's encryption is AES-256 (R6, V5) as the input's",
              (mine.R, mine.V, mine.bits, str(mine.stream_method), str(mine.string_method)) ==
              (theirs.R, theirs.V, theirs.bits, str(theirs.stream_method), str(theirs.string_method)),
              f"OUT R{mine.R} V{mine.V} {mine.bits} bits {mine.stream_method}")
    run.check("OUT's permissions as the input's", out.allow == source.allow, f"{out.allow}")
    done = subprocess.run(["pdfinfo", "-upw", "", str(run.out)], capture_output=True, text=True)
    encrypted = [line for line in done.stdout.splitlines() if line.startswith("Encrypted")]
    run.check("OUT opens with an empty user password (pdfinfo)", done.returncode == 0 and "AES-256" in done.stdout,
              " ".join(encrypted) or done.stderr.strip()[:200])


def check_rotation(run, out, ref, sources):
    def numbers(value):  # a number or an array of numbers, as a list of floats; None when missing
        if value is None:
            return None
        return [float(v) for v in value] if isinstance(value, Array) else [float(value)]

    faults = []
    for index, (mine, theirs) in enumerate(zip(out.pages, ref.pages)):
        for key in ("/Rotate", "/MediaBox", "/CropBox"):
            a, b = numbers(inherited(mine.obj, key)), numbers(inherited(theirs.obj, key))
            if a != b:
                faults.append(f"page {index + 1} {key}: {a} against {b}")
    run.check("each page's /Rotate, /MediaBox and /CropBox as REF's (inherited ones too)", not faults,
              "; ".join(faults))


def check_attachment_annotation(run, out, ref, sources):
    def attached(pdf):
        return [sorted((file_entry_name(a.FS), embedded_file_size(a.FS)) for a in p.obj.get("/Annots", [])
                       if a.get("/Subtype") == Name.FileAttachment) for p in pdf.pages]
    run.check("file-attachment annotations per page as REF's", attached(out) == attached(ref),
              f"OUT {attached(out)}, REF {attached(ref)}")
    run.check("pdfdetach -list names REF's attachments", detached_names(run.out) == detached_names(run.ref),
              f"OUT {detached_names(run.out)}, REF {detached_names(run.ref)}")


def input_links(source):
    """For each input page (1-based): the 1-based target pages of its links."""
    pages, names = page_numbers(source), named_destinations(source)
    links = {}
    for index, page in enumerate(source.pages):
        for annotation in page.obj.get("/Annots", []):
            if annotation.get("/Subtype") == Name.Link and link_destination(annotation) is not None:
                target = destination_page(source, link_destination(annotation), names)
                links.setdefault(index + 1, []).append(pages[target.objgen] + 1)
    return links


def check_links(run, out, ref, sources):
    """Links to kept pages lead to their copy in OUT, from every copy of an
    input given more than once; links to pages left out are gone."""
    source = sources[0]
    pages, names, links = page_numbers(out), named_destinations(out), input_links(source)

    def target(destination):  # the 1-based OUT page a destination leads to, 0 for none
        page = destination_page(out, destination, names)
        return pages.get(page.objgen, -1) + 1 if page is not None else 0

    faults = []
    for index, (ordinal, number) in enumerate(run.kept):
        want = sorted(run.out_index[(ordinal, t)] + 1 for t in links.get(number, []) if (ordinal, t) in run.out_index)
        have = sorted(target(link_destination(a)) for a in out.pages[index].obj.get("/Annots", [])
                      if a.get("/Subtype") == Name.Link and link_destination(a) is not None)
        if want != have:
            faults.append(f"OUT page {index + 1} (copy {ordinal + 1} page {number}): links to pages {have}, "
                          f"wanted {want} (0: leads to no page)")
    run.check("each link leads to the kept page it led to, in its own copy", not faults, "; ".join(faults))
    if len(run.inputs) == 1:
        titles = {str(item.Title): pages.get(getattr(destination_page(out, item.get("/Dest", item.get("/A")), names),
                                                     "objgen", None)) for item in outline_items(out)}
        source_names = named_destinations(source)
        source_pages = page_numbers(source)
        want = {}
        for item in outline_items(source):
            page = destination_page(source, item.get("/Dest", item.get("/A")), source_names)
            if (0, source_pages[page.objgen] + 1) in run.out_index:
                want[str(item.Title)] = run.out_index[(0, source_pages[page.objgen] + 1)]
        run.check("outline items of kept pages lead to them, no others stay", titles == want,
                  f"OUT {titles}, wanted {want} (0-based pages; None: leads to no page)")


def check_document_info(run, out, ref, sources):
    keys = ("/Title", "/Author", "/Subject", "/Keywords")
    mine = {k: str(out.docinfo.get(k)) for k in keys}
    theirs = {k: str(ref.docinfo.get(k)) for k in keys}
    run.check("/Info title, author, subject, keywords as REF's", mine == theirs, f"OUT {mine}")


# --- TIFF outputs ---------------------------------------------------------------

# TIFF Orientation (274) -> the PIL transpose that shows the page upright.
ORIENTATION_TRANSPOSE = {2: Image.Transpose.FLIP_LEFT_RIGHT, 3: Image.Transpose.ROTATE_180,
                         4: Image.Transpose.FLIP_TOP_BOTTOM, 5: Image.Transpose.TRANSPOSE,
                         6: Image.Transpose.ROTATE_270, 7: Image.Transpose.TRANSVERSE, 8: Image.Transpose.ROTATE_90}


def tiff_pages(path):
    """Each page's compression tag, its stored bytes (strips or tiles, and
    JPEG tables), size and gray image as shown (its Orientation applied)."""
    with Image.open(path) as image:
        pages = []
        for index in range(image.n_frames):
            image.seek(index)
            tags = image.tag_v2
            sizes = tags.get(279) or tags.get(325) or ()
            pages.append(dict(compression=tags.get(259), bytes=sum(sizes) + len(tags.get(347, b"")),
                              size=image.size, image=upright(image.convert("L"), tags.get(274, 1))))
        return pages


def upright(image, orientation):
    transpose = ORIENTATION_TRANSPOSE.get(orientation)
    return image.transpose(transpose) if transpose is not None else image


def check_tiff_jpeg(run):
    source, written = tiff_pages(run.inputs[0]), tiff_pages(run.out)
    if not run.check("OUT has the kept pages", len(written) == len(run.kept)):
        return
    for (ordinal, number), page in zip(run.kept, written):
        original = source[number - 1]
        run.check(f"page {number}: JPEG compression kept", page["compression"] == 7 == original["compression"],
                  f"compression {page['compression']}")
        run.check(f"page {number}: size within 2 % of the input page's",
                  abs(page["bytes"] - original["bytes"]) <= original["bytes"] * 0.02,
                  f"{page['bytes']} bytes against {original['bytes']}")


def check_tiff_rotation(run):
    written = tiff_pages(run.out)
    if not run.check("OUT has the kept pages", len(written) == len(run.kept)):
        return
    for (ordinal, number), page in zip(run.kept, written):
        rendered = Image.open(render_page(run, number, 50)).convert("L")
        turned = (page["image"].size[0] > page["image"].size[1]) == (rendered.size[0] > rendered.size[1])
        distances = {angle: mean_difference(rendered, page["image"].rotate(angle, expand=True).resize(rendered.size))
                     for angle in (0, 90, 180, 270)}
        best = min(distances, key=distances.get)
        run.check(f"page {number}: turned as pdftoppm shows it", turned and best == 0,
                  f"OUT {page['size']}, pdftoppm {rendered.size}, closest at {best} degrees")


def render_page(run, number, dpi):
    prefix = run.folder / f"page{number}"
    subprocess.run(["pdftoppm", "-r", str(dpi), "-gray", "-singlefile", "-f", str(number), "-l", str(number),
                    str(run.inputs[0]), str(prefix)], check=True, capture_output=True)
    return prefix.with_suffix(".pgm")


def mean_difference(a, b):
    values = list(ImageChops.difference(a, b).getdata())
    return sum(values) / max(1, len(values))


# case -> the checks of its part (besides the common ones)
PDF_CHECKS = {
    "acroform": check_acroform, "page_labels": check_page_labels, "pdfa": check_pdfa,
    "attachments": check_attachments, "tagged": check_tagged, "optional_content": check_optional_content,
    "open_action_kept": check_open_action, "open_action_removed": check_open_action,
    "viewer_settings": check_viewer_settings, "pdf_version": check_pdf_version, "encrypted": check_encrypted,
    "rotation": check_rotation, "attachment_annotation": check_attachment_annotation,
    "named_destinations": check_links, "same_file_twice": check_links, "linearized": check_links,
    "object_streams": check_links, "document_info": check_document_info,
}
TIFF_CHECKS = {"tiff_jpeg": check_tiff_jpeg, "tiff_rotation": check_tiff_rotation}


def check_case(folder, blankpage, output_from_reference=None):
    """Runs and checks the case in folder; returns [(check, passed, detail, common)].
    output_from_reference(ref_path, out_path), when given, writes the output
    judged from qpdf's reference instead of blankpage's (the checks' own
    test). Raises RuntimeError when the case cannot be run."""
    run = CaseRun(folder, blankpage)
    made_blank = run.info["blank"]
    for ordinal, verdicts in enumerate(run.verdicts):
        judged = [r["page"] for r in verdicts if r["blank"]]
        wanted = made_blank[min(ordinal, len(made_blank) - 1)]
        if judged != wanted:
            raise RuntimeError(f"the documents do not test pruning: blankpage found pages {judged} of input "
                               f"{ordinal + 1} blank, made blank {wanted}")
    name = run.info["case"]
    if not run.out.exists():
        run.check("OUT written", False)
    elif name in TIFF_CHECKS:
        TIFF_CHECKS[name](run)
    else:
        run.make_reference()
        if output_from_reference is not None:
            output_from_reference(run.ref, run.out)
        with pikepdf.open(run.out, password="") as out, pikepdf.open(run.ref) as ref:
            sources = [pikepdf.open(path) for path in run.inputs]
            run.common = True
            check_common(run, out, ref)
            run.common = False
            PDF_CHECKS[name](run, out, ref, sources)
    return run.results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--blankpage", required=True)
    parser.add_argument("--qpdf-as-output", action="store_true",
                        help="judge qpdf's output instead of blankpage's (to see what the checks find in it)")
    parser.add_argument("folder", type=Path)
    args = parser.parse_args()
    try:
        results = check_case(args.folder, args.blankpage, shutil.copyfile if args.qpdf_as_output else None)
    except (RuntimeError, subprocess.CalledProcessError, pikepdf.PdfError) as error:
        print(f"ERROR: {error}")
        return 2
    failed = [name for name, ok, _, _ in results if not ok]
    print(f"{len(results) - len(failed)} of {len(results)} checks passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
