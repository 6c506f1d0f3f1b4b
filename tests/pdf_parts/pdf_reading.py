"""Reading the parts of a PDF with pikepdf, for check_parts.py.

Entry points:
  page_numbers(pdf) -> {objgen: 0-based index}       the pages of the page tree
  inherited(page, key)                               a page attribute, inherited from the page tree
  destination_page(pdf, destination)                 the page object a destination (array, name,
                                                     action) leads to, or None
  every_destination(pdf) -> [(where, destination)]   each destination of the outline, links,
                                                     /OpenAction and the named destinations
  stray_objects(pdf) -> [path]                       page objects reachable from the trailer that
                                                     are not in the page tree, and annotations on
                                                     none of its pages, by the path found
  terminal_fields(pdf) -> {name: field}              form fields by fully qualified name
  number_tree(node) -> {int: object}; name_tree(node) -> {str: object}
  struct_elements(root) -> [element]                 the structure tree's elements, depth first
  marked_content_ids(pdf, page) -> set of MCIDs      of the page's content
"""

import pikepdf

Name, Array, Dictionary, String = pikepdf.Name, pikepdf.Array, pikepdf.Dictionary, pikepdf.String


def page_numbers(pdf):
    return {page.obj.objgen: index for index, page in enumerate(pdf.pages)}


def inherited(page, key):
    node, hops = page, 0
    while node is not None and hops < 64:
        if key in node:
            return node[key]
        node, hops = node.get("/Parent"), hops + 1
    return None


def _tree(node, leaf_key, depth=0):
    entries = []
    if node is None or depth > 32:
        return entries
    leaves = node.get(leaf_key)
    if leaves is not None:
        entries += [(leaves[i], leaves[i + 1]) for i in range(0, len(leaves) - 1, 2)]
    for kid in node.get("/Kids", []):
        entries += _tree(kid, leaf_key, depth + 1)
    return entries


def number_tree(node):
    return {int(key): value for key, value in _tree(node, "/Nums")}


def name_tree(node):
    return {str(key): value for key, value in _tree(node, "/Names")}


def named_destinations(pdf):
    """Named destinations: the /Names /Dests tree and the older /Dests dictionary."""
    names = {}
    old = pdf.Root.get("/Dests")
    if isinstance(old, Dictionary):
        names.update({key[1:]: value for key, value in old.items()})
    tree = pdf.Root.get("/Names", {}).get("/Dests")
    if tree is not None:
        names.update(name_tree(tree))
    return names


def destination_page(pdf, destination, names=None):
    """The page object destination leads to: an explicit destination, a
    name, a dictionary with /D, or a GoTo action; None when it leads to no
    page object (a name not defined, a page number, a malformed array)."""
    for _ in range(8):
        if isinstance(destination, Dictionary):
            if destination.get("/S") not in (None, Name.GoTo):
                return None
            destination = destination.get("/D")
        elif isinstance(destination, (String, Name)):
            key = str(destination) if isinstance(destination, String) else str(destination)[1:]
            destination = (names if names is not None else named_destinations(pdf)).get(key)
        elif isinstance(destination, Array):
            if len(destination) == 0 or not isinstance(destination[0], Dictionary):
                return None
            return destination[0]
        else:
            return None
    return None


def outline_items(pdf):
    items, seen = [], set()
    outlines = pdf.Root.get("/Outlines")
    stack = [outlines.get("/First")] if outlines is not None else []
    while stack:
        item = stack.pop()
        if item is None or item.objgen in seen:
            continue
        seen.add(item.objgen)
        items.append(item)
        stack += [item.get("/Next"), item.get("/First")]
    return items


def link_destination(annotation):
    """A link annotation's destination: /Dest, else its GoTo action, else None."""
    if "/Dest" in annotation:
        return annotation.Dest
    action = annotation.get("/A")
    if action is not None and action.get("/S") == Name.GoTo:
        return action
    return None


def every_destination(pdf):
    places = []
    for item in outline_items(pdf):
        target = item.get("/Dest", item.get("/A"))
        if target is not None and (not isinstance(target, Dictionary) or target.get("/S") == Name.GoTo):
            places.append((f"outline item {item.get('/Title')}", target))
    for index, page in enumerate(pdf.pages):
        for annotation in page.obj.get("/Annots", []):
            if annotation.get("/Subtype") == Name.Link and link_destination(annotation) is not None:
                places.append((f"link on page {index + 1}", link_destination(annotation)))
    if "/OpenAction" in pdf.Root:
        action = pdf.Root.OpenAction
        if not isinstance(action, Dictionary) or action.get("/S") == Name.GoTo:
            places.append(("/OpenAction", action))
    for name, value in named_destinations(pdf).items():
        places.append((f"named destination {name}", value))
    return places


def stray_objects(pdf, limit=20):
    """Paths from the trailer to page objects (/Type /Page) that are not
    pages of the page tree, and to annotations (a /Subtype and a /Rect) in
    no page's /Annots: what still refers to a page left out, or to what was
    on it."""
    pages = set(page_numbers(pdf))
    annotations = {a.objgen for page in pdf.pages for a in page.obj.get("/Annots", [])}
    found, seen = [], set()
    stack = [(pdf.trailer, "trailer")]
    while stack and len(found) < limit:
        node, path = stack.pop()
        if node.is_indirect:
            if node.objgen in seen:
                continue
            seen.add(node.objgen)
        if isinstance(node, pikepdf.Stream):
            node = node.stream_dict
        if isinstance(node, Dictionary):
            if node.get("/Type") == Name.Page and node.is_indirect and node.objgen not in pages:
                found.append(path)
                continue
            if "/Subtype" in node and "/Rect" in node and node.objgen not in annotations:
                found.append(f"{path} (a {node.Subtype} annotation)")
            for key in node.keys():
                value = node.get(key)
                if isinstance(value, (Dictionary, Array, pikepdf.Stream)):
                    stack.append((value, path + key))
        elif isinstance(node, Array):
            for index, value in enumerate(node):
                if isinstance(value, (Dictionary, Array, pikepdf.Stream)):
                    stack.append((value, f"{path}[{index}]"))
    return found


def field_name(field):
    parts, node, hops = [], field, 0
    while node is not None and hops < 64:
        if "/T" in node:
            parts.append(str(node.T))
        node, hops = node.get("/Parent"), hops + 1
    return ".".join(reversed(parts))


def field_attribute(field, key):
    return inherited(field, key)


def terminal_fields(pdf):
    """The form's terminal fields by fully qualified name; each field's
    widgets are the field itself or its kids without /T."""
    form = pdf.Root.get("/AcroForm")
    fields, stack, seen = {}, list(form.get("/Fields", [])) if form is not None else [], set()
    while stack:
        field = stack.pop()
        if field.objgen in seen:
            continue
        seen.add(field.objgen)
        named_kids = [kid for kid in field.get("/Kids", []) if "/T" in kid]
        if named_kids:
            stack += named_kids
        else:
            fields[field_name(field)] = field
    return fields


def widgets(field):
    kids = field.get("/Kids")
    return list(kids) if kids is not None else [field]


def struct_elements(root):
    """The structure elements under root (/K), depth first."""
    elements, seen = [], set()
    stack = [root.get("/K")]
    while stack:
        node = stack.pop()
        if isinstance(node, Array):
            stack += list(node)
        elif isinstance(node, Dictionary) and node.get("/Type") not in (Name.MCR, Name.OBJR):
            if node.is_indirect:
                if node.objgen in seen:
                    continue
                seen.add(node.objgen)
            if "/S" in node:
                elements.append(node)
                stack.append(node.get("/K"))
    return elements


def element_page(element):
    """An element's page: its /Pg, else its nearest ancestor's."""
    node, hops = element, 0
    while isinstance(node, Dictionary) and hops < 64:
        if "/Pg" in node:
            return node.Pg
        node, hops = node.get("/P"), hops + 1
    return None


def marked_content_ids(pdf, page):
    ids = set()
    for operands, operator in pikepdf.parse_content_stream(page):
        if str(operator) in ("BDC", "DP") and len(operands) == 2 and isinstance(operands[1], Dictionary):
            if "/MCID" in operands[1]:
                ids.add(int(operands[1].MCID))
    return ids


def embedded_file_size(file_entry):
    """The length of a file specification's embedded file, decoded; None without one."""
    embedded = file_entry.get("/EF", {}).get("/UF", file_entry.get("/EF", {}).get("/F"))
    return None if embedded is None else len(embedded.read_bytes())


def file_entry_name(file_entry):
    return str(file_entry.get("/UF", file_entry.get("/F", "")))
