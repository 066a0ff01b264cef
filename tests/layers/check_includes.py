#!/usr/bin/env python3
"""Fails when a source of one layer includes a header of a layer it may not.

The layers, by folder: socket/platform/ <- socket/ <- socket/tls/ <- ftp/ <- app/,
and sftp/ beside ftp/ on socket/ alone (app/ with all its subfolders is one
layer); localfile/ (the local file of a transfer) stands below ftp/ and sftp/
and includes nothing of the others. Each may include its own headers
and those of the layers listed for it below; nothing below app/ includes Qt.
A quoted include is looked up beside the including file first, then as a path
below any layer folder; one found nowhere (a generated or system header) is
not judged. Usage: check_includes.py [source root]
"""
import os
import re
import sys

LAYER_FOLDERS = [  # the longest prefix decides
    ("socket/platform/", "platform"),
    ("socket/tls/", "tls"),
    ("socket/", "socket"),
    ("localfile/", "localfile"),
    ("ftp/", "ftp"),
    ("sftp/", "sftp"),
    ("app/", "app"),
]
MAY_INCLUDE = {
    "platform": {"platform"},
    "socket": {"socket", "platform"},
    "tls": {"tls", "socket"},
    "localfile": {"localfile"},
    "ftp": {"ftp", "tls", "socket", "localfile"},
    "sftp": {"sftp", "socket", "localfile"},
    "app": {"app", "ftp", "sftp", "localfile"},
}
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
QT = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z]*(/[^>]*)?)>")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def layer_of(path):
    for prefix, layer in LAYER_FOLDERS:
        if path.startswith(prefix):
            return layer
    return None


def layer_sources(root):
    found = []
    for prefix, _ in LAYER_FOLDERS:
        top = os.path.join(root, prefix)
        for folder, _, names in os.walk(top):
            for name in names:
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                    if path not in found:
                        found.append(path)
    return sorted(found)


def header_layers(header, including, sources):
    beside = os.path.normpath(os.path.join(os.path.dirname(including), header)).replace(os.sep, "/")
    if beside in sources:
        return {layer_of(beside)}
    suffix = "/" + header
    return {layer_of(s) for s in sources if s.endswith(suffix)}


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    sources = layer_sources(root)
    known = set(sources)
    faults = []
    for source in sources:
        layer = layer_of(source)
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                qt = QT.match(line)
                if qt and layer != "app":
                    faults.append(f"{source}:{number}: includes <{qt.group(1)}>: Qt belongs to app/ only")
                quoted = QUOTED.match(line)
                if not quoted:
                    continue
                header = quoted.group(1)
                layers = header_layers(header, source, known)
                if layers and not (layers & MAY_INCLUDE[layer]):
                    owner = "/".join(sorted(layers))
                    faults.append(f'{source}:{number}: includes "{header}" of the {owner} layer, '
                                  f"which the {layer} layer may not include")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) across the layers", file=sys.stderr)
        return 1
    print(f"{len(sources)} sources, every include within its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
