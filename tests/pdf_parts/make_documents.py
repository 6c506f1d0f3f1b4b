#!/usr/bin/python3
"""Makes the input documents of the document-part cases, seeded and small.

Each case's documents carry one part of a PDF beyond its pages (a form,
page labels, PDF/A metadata, attachments, a structure tree, layers, an
open action, viewer settings, a newer version, encryption, turned pages,
named destinations, a linearized or object-stream file), or a TIFF input
for the TIFF output. Every document mixes pages with text and pages that
are blank (pure white, or light noise), so that blankpage leaves some out
and what refers to those pages has to be pruned. Documents are made by the
tool that makes such a part in practice where Debian has one (reportlab,
pdftk, Ghostscript's pdfmark, img2pdf and ocrmypdf, qpdf, tiffcp), and by
pikepdf where none does it simply (structure tree, layers, open action).

Entry points:
  make_documents.py --out DIR [--seed N] CASE   writes DIR/case.json and the inputs
  make_documents.py --list                      the case names, one a line
  make_case(name, folder, seed) -> dict         the same from Python
case.json: {"case", "inputs" (file names in DIR, in command-line order),
"output" ("out.pdf" or "out.tif"), "blank" (1-based pages of each distinct
input made blank), "made_with"}. Exit 77 with a message naming the missing
Debian packages when a tool the case needs is missing.
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
from pathlib import Path

PAGE_W, PAGE_H = 595, 842  # A4 in points
FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
WORDS = ("invoice ledger account balance quarter report summary paper scanner tray duplex "
         "archive folder record margin column figure table total amount signed dated").split()

# Tool -> Debian package, for the skip message.
PACKAGES = {"pikepdf": "python3-pikepdf", "reportlab": "python3-reportlab", "PIL": "python3-pil",
            "qpdf": "qpdf", "pdftk": "pdftk-java", "gs": "ghostscript", "img2pdf": "img2pdf",
            "ocrmypdf": "ocrmypdf", "tiffcp": "libtiff-tools", FONT_FILE: "fonts-dejavu-core"}


def missing_tools(tools):
    """The tools of the list that cannot be used here (modules, programs, files)."""
    missing = []
    for tool in tools:
        if tool in ("pikepdf", "reportlab", "PIL"):
            try:
                __import__(tool)
            except ImportError:
                missing.append(tool)
        elif tool.startswith("/"):
            if not os.path.exists(tool):
                missing.append(tool)
        elif shutil.which(tool) is None:
            missing.append(tool)
    return missing


def run(*command):
    subprocess.run([str(part) for part in command], check=True, stdout=subprocess.DEVNULL)


# --- pages -------------------------------------------------------------------

def text_lines(rng, count):
    return [" ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 10))).capitalize() for _ in range(count)]


def noise_image(rng, width, height, mode="L"):
    """Light paper noise (values 236..255): a blank page as a scanner sees it."""
    from PIL import Image
    image = Image.new("L", (width, height))
    image.putdata([rng.randint(236, 255) for _ in range(width * height)])
    return image.convert(mode)


def text_image(rng, width, height, mode="L"):
    """A page image of dark text lines on white."""
    from PIL import Image, ImageDraw, ImageFont
    image = Image.new(mode, (width, height), "white")
    draw = ImageDraw.Draw(image)
    font = ImageFont.truetype(FONT_FILE, max(12, height // 60))
    for row, line in enumerate(text_lines(rng, 24)):
        draw.text((width // 10, height // 10 + row * height // 32), line, fill="black", font=font)
    return image


def reportlab_document(path, kinds, rng, on_page=None, info=None):
    """Writes a reportlab PDF with one page per entry of kinds ("text",
    "white", "noise"); on_page(canvas, page_number) adds a case's marks.
    Returns the 1-based numbers of the blank pages."""
    from reportlab.lib.utils import ImageReader
    from reportlab.pdfgen import canvas
    pdf = canvas.Canvas(str(path), pagesize=(PAGE_W, PAGE_H), invariant=1)
    for key, value in (info or {}).items():
        getattr(pdf, "set" + key)(value)
    for number, kind in enumerate(kinds, start=1):
        if kind == "text":
            pdf.setFont("Helvetica", 13)
            for row, line in enumerate(text_lines(rng, 30)):
                pdf.drawString(60, PAGE_H - 80 - row * 22, line)
        elif kind == "noise":
            pdf.drawImage(ImageReader(noise_image(rng, 150, 212)), 0, 0, PAGE_W, PAGE_H)
        if on_page is not None:
            on_page(pdf, number)
        pdf.showPage()
    pdf.save()
    return [n for n, kind in enumerate(kinds, start=1) if kind != "text"]


def page_content(pdf, page, data):
    """Appends raw content (bytes) to a pikepdf page."""
    import pikepdf
    pikepdf.Page(page).contents_add(pikepdf.Stream(pdf, data), prepend=False)


# --- the cases ---------------------------------------------------------------
# Each maker writes its inputs into folder and returns the case's fields.

def make_acroform(folder, rng):
    """Text fields with values, /DA and appearances (reportlab's acroform);
    street and zip put under a parent field address with pikepdf, so that
    a kept and a removed widget share a parent. /NeedAppearances true."""
    import pikepdf
    from reportlab.lib import colors

    def fields(pdf, number):
        form = pdf.acroForm
        plain = dict(borderWidth=0, fillColor=colors.white, borderColor=colors.white, textColor=colors.black)
        if number == 1:
            form.textfield(name="name", value="Ada Lovelace", x=60, y=120, width=220, height=22)
            form.textfield(name="street", value="12 Analytical Row", x=300, y=120, width=220, height=22)
        elif number == 2:  # a white page: empty fields without border or fill
            form.textfield(name="remark", value="", x=60, y=120, width=220, height=22, **plain)
            form.textfield(name="zip", value="", x=300, y=120, width=120, height=22, **plain)
        elif number == 3:
            form.textfield(name="notes", value="kept on page three", x=60, y=120, width=300, height=22)

    plain_file = folder / "plain.pdf"
    blank = reportlab_document(plain_file, ["text", "white", "text", "noise"], rng, on_page=fields)
    with pikepdf.open(plain_file) as pdf:
        form = pdf.Root.AcroForm
        by_name = {str(field.T): field for field in form.Fields}
        parent = pdf.make_indirect(pikepdf.Dictionary(T=pikepdf.String("address"), FT=pikepdf.Name.Tx,
                                                      Kids=pikepdf.Array([by_name["street"], by_name["zip"]])))
        for kid in ("street", "zip"):
            by_name[kid].Parent = parent
        form.Fields = pikepdf.Array([f for f in form.Fields if str(f.T) not in ("street", "zip")] + [parent])
        form.NeedAppearances = True
        pdf.save(folder / "in.pdf")
    plain_file.unlink()
    return dict(inputs=["in.pdf"], blank=[blank], made_with="reportlab acroform; pikepdf (parent field)")


def make_page_labels(folder, rng):
    """Labels i, ii, 1, 2, A-1, A-2 set by pdftk's update_info."""
    blank = reportlab_document(folder / "plain.pdf", ["text", "white", "text", "text", "noise", "text"], rng)
    ranges = [(1, "LowercaseRomanNumerals", ""), (3, "DecimalArabicNumerals", ""), (5, "DecimalArabicNumerals", "A-")]
    lines = []
    for first, style, prefix in ranges:
        lines += ["PageLabelBegin", f"PageLabelNewIndex: {first}", "PageLabelStart: 1", f"PageLabelNumStyle: {style}"]
        if prefix:
            lines.append(f"PageLabelPrefix: {prefix}")
    (folder / "labels.txt").write_text("\n".join(lines) + "\n")
    run("pdftk", folder / "plain.pdf", "update_info_utf8", folder / "labels.txt", "output", folder / "in.pdf")
    return dict(inputs=["in.pdf"], blank=[blank], made_with="reportlab; pdftk update_info (PageLabel*)")


def make_pdfa(folder, rng):
    """Scanned pages (img2pdf) made PDF/A-2b by ocrmypdf, its OCR skipped
    (--tesseract-timeout 0): XMP with pdfaid, an sRGB OutputIntent."""
    kinds = ["text", "white", "noise", "text"]
    names = []
    for number, kind in enumerate(kinds, start=1):
        from PIL import Image
        image = {"text": lambda: text_image(rng, 620, 877), "noise": lambda: noise_image(rng, 620, 877),
                 "white": lambda: Image.new("L", (620, 877), 255)}[kind]()
        names.append(folder / f"page{number}.png")
        image.save(names[-1], dpi=(75, 75))
    run("img2pdf", "--output", folder / "scan.pdf", *names)
    run("ocrmypdf", "--quiet", "--output-type", "pdfa", "--tesseract-timeout", "0", "--optimize", "0",
        folder / "scan.pdf", folder / "in.pdf")
    blank = [n for n, kind in enumerate(kinds, start=1) if kind != "text"]
    return dict(inputs=["in.pdf"], blank=[blank], made_with="PIL pages; img2pdf; ocrmypdf --output-type pdfa")


def make_attachments(folder, rng):
    """Two document attachments (pdftk attach_files: the /EmbeddedFiles name
    tree), one of them also an associated file of the document (/AF, with
    /AFRelationship, added by pikepdf)."""
    import pikepdf
    reportlab_document(folder / "plain.pdf", ["text", "white", "text"], rng)
    (folder / "notes.txt").write_text("\n".join(text_lines(rng, 12)) + "\n")
    (folder / "data.bin").write_bytes(bytes(rng.randrange(256) for _ in range(3000)))
    # Run in the folder: pdftk names each attachment by the path it is given.
    subprocess.run(["pdftk", "plain.pdf", "attach_files", "notes.txt", "data.bin", "output", "attached.pdf"],
                   cwd=folder, check=True)
    with pikepdf.open(folder / "attached.pdf") as pdf:
        entries = pdf.Root.Names.EmbeddedFiles.Names  # [name, file_entry, name, file_entry, ...]
        file_entry = next(entries[i + 1] for i in range(0, len(entries), 2) if str(entries[i]) == "data.bin")
        file_entry.AFRelationship = pikepdf.Name.Data
        pdf.Root.AF = pikepdf.Array([file_entry])
        pdf.save(folder / "in.pdf")
    return dict(inputs=["in.pdf"], blank=[[2]], made_with="reportlab; pdftk attach_files; pikepdf (/AF)")


def make_tagged(folder, rng):
    """A tagged PDF by hand (pikepdf over reportlab pages): every page's
    content one marked-content sequence /P <</MCID 0>>, a P element per page
    under a Document element, a Link element owning a link annotation (OBJR)
    on page 1, the /ParentTree of both, /MarkInfo and /Lang."""
    import pikepdf
    blank = reportlab_document(folder / "plain.pdf", ["text", "white", "text", "noise"], rng)
    with pikepdf.open(folder / "plain.pdf") as pdf:
        root = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.StructTreeRoot))
        document = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.StructElem, S=pikepdf.Name.Document,
                                                        P=root, K=pikepdf.Array()))
        nums = pikepdf.Array()
        for index, page in enumerate(pdf.pages):
            pikepdf.Page(page).contents_add(pikepdf.Stream(pdf, b"/P <</MCID 0>> BDC\n"), prepend=True)
            page_content(pdf, page, b"\nEMC\n")
            page.StructParents = index
            paragraph = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.StructElem, S=pikepdf.Name.P,
                                                             P=document, Pg=page.obj, K=0))
            document.K.append(paragraph)
            nums.extend([index, pikepdf.Array([paragraph])])
        first, third = pdf.pages[0], pdf.pages[2]
        link = pdf.make_indirect(pikepdf.Dictionary(
            Type=pikepdf.Name.Annot, Subtype=pikepdf.Name.Link, Rect=[60, 40, 300, 60], Border=[0, 0, 0],
            Dest=pikepdf.Array([third.obj, pikepdf.Name.Fit]), StructParent=len(pdf.pages)))
        first.Annots = pikepdf.Array([link])
        link_element = pdf.make_indirect(pikepdf.Dictionary(
            Type=pikepdf.Name.StructElem, S=pikepdf.Name.Link, P=document, Pg=first.obj,
            K=pikepdf.Array([pikepdf.Dictionary(Type=pikepdf.Name.OBJR, Obj=link, Pg=first.obj)])))
        document.K.append(link_element)
        nums.extend([len(pdf.pages), link_element])
        root.K = document
        root.ParentTree = pdf.make_indirect(pikepdf.Dictionary(Nums=nums))
        root.ParentTreeNextKey = len(pdf.pages) + 1
        pdf.Root.StructTreeRoot = root
        pdf.Root.MarkInfo = pikepdf.Dictionary(Marked=True)
        pdf.Root.Lang = pikepdf.String("en-GB")
        pdf.save(folder / "in.pdf")
    return dict(inputs=["in.pdf"], blank=[blank], made_with="reportlab; pikepdf (structure tree by hand)")


def make_optional_content(folder, rng):
    """Two layers (pikepdf over reportlab pages): Marks, off by default,
    draws black blocks over pages 1 to 3 (page 2 is white but for them);
    Notes, on, a grey bar on page 3."""
    import pikepdf
    blank = reportlab_document(folder / "plain.pdf", ["text", "white", "text", "noise"], rng)
    with pikepdf.open(folder / "plain.pdf") as pdf:
        marks = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.OCG, Name=pikepdf.String("Marks")))
        notes = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.OCG, Name=pikepdf.String("Notes")))
        pdf.Root.OCProperties = pikepdf.Dictionary(
            OCGs=pikepdf.Array([marks, notes]),
            D=pikepdf.Dictionary(Name=pikepdf.String("Default"), ON=pikepdf.Array([notes]),
                                 OFF=pikepdf.Array([marks]), Order=pikepdf.Array([notes, marks])))
        for index in range(3):
            page = pdf.pages[index]
            resources = page.obj.get("/Resources")
            if resources is None:
                page.obj.Resources = resources = pikepdf.Dictionary()
            resources.Properties = pikepdf.Dictionary(MC0=marks, MC1=notes)
            page_content(pdf, page, b"\n/OC /MC0 BDC q 0 g 40 60 515 160 re f 120 400 360 200 re f Q EMC\n")
            if index == 2:
                page_content(pdf, page, b"\n/OC /MC1 BDC q 0.3 g 60 770 300 12 re f Q EMC\n")
        pdf.save(folder / "in.pdf")
    return dict(inputs=["in.pdf"], blank=[blank], made_with="reportlab; pikepdf (OCProperties by hand)")


def open_action_document(folder, rng, target, as_action):
    import pikepdf
    blank = reportlab_document(folder / "plain.pdf", ["text", "white", "text"], rng)
    with pikepdf.open(folder / "plain.pdf") as pdf:
        destination = pikepdf.Array([pdf.pages[target - 1].obj, pikepdf.Name.FitH, 800])
        pdf.Root.OpenAction = (pikepdf.Dictionary(S=pikepdf.Name.GoTo, D=destination) if as_action
                               else destination)
        pdf.save(folder / "in.pdf")
    return dict(inputs=["in.pdf"], blank=[blank], open_action_page=target,
                made_with="reportlab; pikepdf (/OpenAction)")


def make_open_action_kept(folder, rng):
    """/OpenAction, a destination array, to page 3 (kept)."""
    return open_action_document(folder, rng, 3, as_action=False)


def make_open_action_removed(folder, rng):
    """/OpenAction, a GoTo action, to page 2 (blank)."""
    return open_action_document(folder, rng, 2, as_action=True)


def make_viewer_settings(folder, rng):
    """/ViewerPreferences from reportlab's setViewerPreference, /PageMode
    and /PageLayout set by pikepdf."""
    import pikepdf

    def preferences(pdf, number):
        if number == 1:
            for key, value in (("HideToolbar", "true"), ("FitWindow", "true"), ("DisplayDocTitle", "true"),
                               ("Direction", "/R2L"), ("PrintScaling", "/None")):
                pdf.setViewerPreference(key, value)

    blank = reportlab_document(folder / "plain.pdf", ["text", "white", "text"], rng, on_page=preferences)
    with pikepdf.open(folder / "plain.pdf") as pdf:
        pdf.Root.PageMode = pikepdf.Name.UseThumbs
        pdf.Root.PageLayout = pikepdf.Name.TwoPageRight
        pdf.save(folder / "in.pdf")
    return dict(inputs=["in.pdf"], blank=[blank],
                made_with="reportlab setViewerPreference; pikepdf (PageMode, PageLayout)")


def make_pdf_version(folder, rng):
    """A PDF 2.0 file (qpdf --force-version=2.0)."""
    blank = reportlab_document(folder / "plain.pdf", ["text", "white", "text"], rng)
    run("qpdf", "--force-version=2.0", folder / "plain.pdf", folder / "in.pdf")
    return dict(inputs=["in.pdf"], blank=[blank], made_with="reportlab; qpdf --force-version=2.0")


def make_encrypted(folder, rng):
    """AES-256 (R6) with an empty user password, changes not allowed
    (qpdf --encrypt "" owner 256 --modify=none)."""
    blank = reportlab_document(folder / "plain.pdf", ["text", "white", "text", "noise"], rng)
    run("qpdf", "--encrypt", "", "owner", "256", "--modify=none", "--", folder / "plain.pdf", folder / "in.pdf")
    return dict(inputs=["in.pdf"], blank=[blank], made_with="reportlab; qpdf --encrypt '' owner 256")


def rotated_document(folder, rng, path):
    """Pages: 1 text with /Rotate 90; 2 white; 3 a text image placed turned
    by 90 degrees (its content's matrix); 4 noise and 5 text inheriting
    /Rotate 270 from the page tree's root."""
    import pikepdf
    from reportlab.lib.utils import ImageReader

    def turned_image(pdf, number):
        if number == 3:
            pdf.saveState()
            pdf.translate(PAGE_W, 0)
            pdf.rotate(90)
            pdf.drawImage(ImageReader(text_image(rng, 842, 595)), 0, 0, PAGE_H, PAGE_W)
            pdf.restoreState()

    kinds = ["text", "white", "white", "noise", "text"]  # page 3 gets its image from turned_image
    reportlab_document(folder / "plain.pdf", kinds, rng, on_page=turned_image)
    with pikepdf.open(folder / "plain.pdf") as pdf:
        pages = [page.obj for page in pdf.pages]
        for page, rotate in zip(pages, (90, 0, 0, None, None)):
            if rotate is None:
                del page["/Rotate"]  # reportlab gives every page one
            else:
                page.Rotate = rotate
        # Set after the last use of pdf.pages, which would push it down to the pages.
        pdf.Root.Pages.Rotate = 270
        pdf.save(path)
    return [2, 4]


def make_rotation(folder, rng):
    blank = rotated_document(folder, rng, folder / "in.pdf")
    return dict(inputs=["in.pdf"], blank=[blank], made_with="reportlab (turned image); pikepdf (/Rotate)")


def make_attachment_annotation(folder, rng):
    """File-attachment annotations (pdftk attach_files ... to_page): kept.txt
    on page 1, removed.txt on page 2 (white but for the annotation, which
    is hidden: /F 2, set by pikepdf, so that the page stays blank)."""
    import pikepdf
    reportlab_document(folder / "plain.pdf", ["text", "white", "text"], rng)
    (folder / "kept.txt").write_text("\n".join(text_lines(rng, 6)) + "\n")
    (folder / "removed.txt").write_text("\n".join(text_lines(rng, 9)) + "\n")
    for source, attached, page, made in (("plain.pdf", "kept.txt", "1", "a.pdf"),
                                         ("a.pdf", "removed.txt", "2", "b.pdf")):
        subprocess.run(["pdftk", source, "attach_files", attached, "to_page", page, "output", made],
                       cwd=folder, check=True)
    with pikepdf.open(folder / "b.pdf") as pdf:
        for annotation in pdf.pages[1].obj.Annots:
            annotation.F = 2
        pdf.save(folder / "in.pdf")
    return dict(inputs=["in.pdf"], blank=[[2]], made_with="reportlab; pdftk attach_files to_page; pikepdf (/F)")


NAMED_DESTINATION_MARKS = """
[/Page 1 /Dest /intro /View [/XYZ null null null] /DEST pdfmark
[/Page 2 /Dest /blank /View [/Fit] /DEST pdfmark
[/Page 3 /Dest /results /View [/FitH 700] /DEST pdfmark
[/SrcPg 1 /Rect [60 40 300 60] /Border [0 0 0] /Dest /results /Subtype /Link /ANN pdfmark
[/SrcPg 1 /Rect [320 40 540 60] /Border [0 0 0] /Dest /blank /Subtype /Link /ANN pdfmark
[/SrcPg 3 /Rect [60 40 300 60] /Border [0 0 0] /Action << /S /GoTo /D (intro) >> /Subtype /Link /ANN pdfmark
[/SrcPg 3 /Rect [320 40 540 60] /Border [0 0 0] /Dest /results /Subtype /Link /ANN pdfmark
[/SrcPg 3 /Rect [60 70 300 90] /Border [0 0 0] /Page 4 /View [/Fit] /Subtype /Link /ANN pdfmark
[/SrcPg 3 /Rect [320 70 540 90] /Border [0 0 0] /Page 1 /View [/Fit] /Subtype /Link /ANN pdfmark
[/Title (Introduction) /Dest /intro /OUT pdfmark
[/Title (Blank) /Dest /blank /OUT pdfmark
[/Title (Results) /Dest /results /OUT pdfmark
"""


def named_destination_document(folder, rng, path):
    """Named destinations (a /Names /Dests tree), links to them by /Dest and
    by GoTo actions, and outline items, from Ghostscript's pdfmark over
    reportlab pages: 1 text, 2 white, 3 text, 4 noise."""
    reportlab_document(folder / "pages.pdf", ["text", "white", "text", "noise"], rng)
    (folder / "marks.ps").write_text(NAMED_DESTINATION_MARKS)
    run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-o", path,
        folder / "pages.pdf", folder / "marks.ps")
    return [2, 4]


def make_named_destinations(folder, rng):
    blank = named_destination_document(folder, rng, folder / "in.pdf")
    return dict(inputs=["in.pdf"], blank=[blank], made_with="reportlab; Ghostscript pdfmark")


def make_same_file_twice(folder, rng):
    """The named-destination document given twice on the command line."""
    blank = named_destination_document(folder, rng, folder / "in.pdf")
    return dict(inputs=["in.pdf", "in.pdf"], blank=[blank], made_with="reportlab; Ghostscript pdfmark")


def make_linearized(folder, rng):
    blank = named_destination_document(folder, rng, folder / "plain.pdf")
    run("qpdf", "--linearize", folder / "plain.pdf", folder / "in.pdf")
    return dict(inputs=["in.pdf"], blank=[blank], made_with="reportlab; Ghostscript pdfmark; qpdf --linearize")


def make_object_streams(folder, rng):
    blank = named_destination_document(folder, rng, folder / "plain.pdf")
    run("qpdf", "--object-streams=generate", folder / "plain.pdf", folder / "in.pdf")
    return dict(inputs=["in.pdf"], blank=[blank],
                made_with="reportlab; Ghostscript pdfmark; qpdf --object-streams=generate")


def make_document_info(folder, rng):
    """The /Info dictionary's title, author, subject and keywords (reportlab)."""
    info = dict(Title="Quarterly ledger", Author="Accounts office", Subject="Scanned records",
                Keywords="ledger, scan")
    blank = reportlab_document(folder / "in.pdf", ["text", "white", "text"], rng, info=info)
    return dict(inputs=["in.pdf"], blank=[blank], made_with="reportlab (setTitle, setAuthor, ...)")


def make_tiff_jpeg(folder, rng):
    """A JPEG-compressed multi-page TIFF (tiffcp -c jpeg from PIL pages)."""
    kinds = ["text", "white", "text", "noise"]
    from PIL import Image
    pages = [{"text": lambda: text_image(rng, 850, 1100, "RGB"), "noise": lambda: noise_image(rng, 850, 1100, "RGB"),
              "white": lambda: Image.new("RGB", (850, 1100), "white")}[kind]() for kind in kinds]
    pages[0].save(folder / "plain.tif", save_all=True, append_images=pages[1:], dpi=(100, 100))
    run("tiffcp", "-c", "jpeg:90", "-r", "16", folder / "plain.tif", folder / "in.tif")
    blank = [n for n, kind in enumerate(kinds, start=1) if kind != "text"]
    return dict(inputs=["in.tif"], output="out.tif", blank=[blank], made_with="PIL pages; tiffcp -c jpeg")


def make_tiff_rotation(folder, rng):
    """The turned-page PDF of the rotation case, its pages written to a TIFF."""
    blank = rotated_document(folder, rng, folder / "in.pdf")
    return dict(inputs=["in.pdf"], output="out.tif", blank=[blank],
                made_with="reportlab (turned image); pikepdf (/Rotate)")


BASE = ["pikepdf", "reportlab", "PIL", "qpdf"]
# name -> (maker, tools it needs)
CASES = {
    "acroform": (make_acroform, BASE),
    "page_labels": (make_page_labels, BASE + ["pdftk"]),
    "pdfa": (make_pdfa, BASE + ["img2pdf", "ocrmypdf", "gs", FONT_FILE]),
    "attachments": (make_attachments, BASE + ["pdftk"]),
    "tagged": (make_tagged, BASE),
    "optional_content": (make_optional_content, BASE),
    "open_action_kept": (make_open_action_kept, BASE),
    "open_action_removed": (make_open_action_removed, BASE),
    "viewer_settings": (make_viewer_settings, BASE),
    "pdf_version": (make_pdf_version, BASE),
    "encrypted": (make_encrypted, BASE),
    "rotation": (make_rotation, BASE + [FONT_FILE]),
    "attachment_annotation": (make_attachment_annotation, BASE + ["pdftk"]),
    "named_destinations": (make_named_destinations, BASE + ["gs"]),
    "same_file_twice": (make_same_file_twice, BASE + ["gs"]),
    "linearized": (make_linearized, BASE + ["gs"]),
    "object_streams": (make_object_streams, BASE + ["gs"]),
    "document_info": (make_document_info, BASE),
    "tiff_jpeg": (make_tiff_jpeg, ["PIL", "tiffcp", FONT_FILE]),
    "tiff_rotation": (make_tiff_rotation, BASE + [FONT_FILE]),
}


class MissingTools(Exception):
    pass


def make_case(name, folder, seed=1):
    """Makes case name's documents in folder (made anew); returns case.json's
    fields. Raises MissingTools naming the Debian packages to install."""
    maker, tools = CASES[name]
    missing = missing_tools(tools)
    if missing:
        raise MissingTools(", ".join(sorted({PACKAGES.get(tool, tool) for tool in missing})))
    folder = Path(folder)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    rng = random.Random(f"{name}:{seed}")
    case = dict(case=name, output="out.pdf", seed=seed)
    case.update(maker(folder, rng))
    (folder / "case.json").write_text(json.dumps(case, indent=1) + "\n")
    return case


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", type=Path)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("case", nargs="?", choices=sorted(CASES))
    args = parser.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    if args.out is None or args.case is None:
        parser.error("--out DIR and a CASE are needed")
    try:
        case = make_case(args.case, args.out, args.seed)
    except MissingTools as missing:
        print(f"SKIPPED: {args.case} needs Debian packages missing here: {missing}")
        return 77
    print(f"made {args.case}: {', '.join(sorted(set(case['inputs'])))} ({case['made_with']})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
