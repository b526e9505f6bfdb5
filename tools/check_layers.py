#!/usr/bin/env python3
"""tools/check_layers.py [source dir]

Checks every #include of the layer folders against the layer table cmake/layers.txt: a
layer may include itself, the layers its line lists, and what those may include in turn.
Both spellings count ("..." and <...>), and `..` is resolved: a quoted name is looked up
beside the including file first, as the compiler does, then from the source root. An angle
name whose first folder is no layer is a system header. Prints each include that breaks the
table as <file>:<line>, exits 1 when there is one, 2 when the table itself is broken.

The build enforces the same table (each layer sees only its own and its lower layers'
headers); this check names the line, and also catches a relative name the compiler would
find beside the file.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SOURCES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")


class TableError(Exception):
    pass


def read_table(path):
    """The layers in table order, each with every layer it may use (directly or not)."""
    reach = {}
    with open(path, encoding="utf-8") as table:
        for number, text in enumerate(table, 1):
            words = text.split("#", 1)[0].split()
            if not words:
                continue
            layer, uses = words[0], words[1:]
            if layer in reach:
                raise TableError(f"{path}:{number}: {layer} is listed twice")
            allowed = set()
            for used in uses:
                # Only layers listed above: the table cannot hold a cycle.
                if used not in reach:
                    raise TableError(f"{path}:{number}: {layer} uses {used}, which is not listed above it")
                allowed |= {used} | reach[used]
            reach[layer] = allowed
    return reach


def included_folder(root, base, name, quoted):
    """The first folder below the source root of the included file ("..", above the root),
    or None for a name with no folder that is not found beside the including file."""
    if quoted:
        beside = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(beside):
            relative = os.path.relpath(beside, root).replace(os.sep, "/")
            return relative.split("/", 1)[0] if "/" in relative else None
    relative = os.path.normpath(name).replace(os.sep, "/")
    if relative.startswith("../") or relative == "..":
        return ".."
    return relative.split("/", 1)[0] if "/" in relative else None


def check(root):
    """The broken includes, as printable lines, and the number of includes checked."""
    reach = read_table(os.path.join(root, "cmake", "layers.txt"))
    broken = []
    checked = 0
    for layer in reach:
        folder = os.path.join(root, layer)
        if not os.path.isdir(folder):
            raise TableError(f"cmake/layers.txt: no folder {layer}/")
        for base, folders, files in os.walk(folder):
            folders.sort()
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(base, name)
                shown = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, text in enumerate(source, 1):
                        match = INCLUDE.match(text)
                        if not match:
                            continue
                        quoted = match.group(1) is not None
                        name = match.group(1) if quoted else match.group(2)
                        target = included_folder(root, base, name, quoted)
                        if target is None or (not quoted and target not in reach):
                            continue  # generated and system headers
                        checked += 1
                        if target == layer or target in reach[layer]:
                            continue
                        if target == "..":
                            why = "outside the source tree"
                        elif target not in reach:
                            why = "not a layer"
                        else:
                            why = f"{layer} may not use {target}"
                        spelled = f'"{name}"' if quoted else f"<{name}>"
                        broken.append(f"{shown}:{number}: #include {spelled}: {why}")
    return broken, checked


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    try:
        broken, checked = check(root)
    except (TableError, OSError) as error:
        print(f"check_layers: {error}", file=sys.stderr)
        return 2
    for line in broken:
        print(line)
    if broken:
        print(f"check_layers: {len(broken)} of {checked} includes break cmake/layers.txt", file=sys.stderr)
        return 1
    print(f"check_layers: {checked} includes follow cmake/layers.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
