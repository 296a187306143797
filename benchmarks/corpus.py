"""The benchmark corpus: the running interpreter's standard library sources.

Real text that nobody here wrote, rebuilt the same way on any machine: the
.py files under the standard library folder (site-packages excluded), in
sorted path order, concatenated. Bytes that are not UTF-8 (a few test files
hold some on purpose) are replaced, so that every tokenizer reads the same
text. The slices are cut at a line end.
"""

import os
import sysconfig

MB = 1_000_000


def stdlib_sources():
    root = sysconfig.get_paths()["stdlib"]
    paths = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [name for name in subfolders if name != "site-packages"]
        paths.extend(os.path.join(folder, name) for name in files if name.endswith(".py"))
    return sorted(paths)


def build_corpus(path):
    with open(path + ".tmp", "wb") as out:
        for source in stdlib_sources():
            with open(source, "rb") as f:
                data = f.read()
            out.write(data.decode("utf-8", "replace").encode("utf-8"))
            if not data.endswith(b"\n"):
                out.write(b"\n")
    os.replace(path + ".tmp", path)


def slice_corpus(full, path, size):
    with open(full, "rb") as f:
        data = f.read(size)
    data = data[: data.rfind(b"\n") + 1]
    with open(path + ".tmp", "wb") as out:
        out.write(data)
    os.replace(path + ".tmp", path)


def corpora(cache, sizes_mb):
    """Returns {name: path} for the full corpus and a slice of each size."""
    folder = os.path.join(cache, "bench-corpus")
    os.makedirs(folder, exist_ok=True)
    full = os.path.join(folder, "stdlib-full.txt")
    if not os.path.exists(full):
        build_corpus(full)
    paths = {}
    for size in sizes_mb:
        path = os.path.join(folder, f"stdlib-{size}mb.txt")
        if not os.path.exists(path):
            slice_corpus(full, path, size * MB)
        paths[f"{size} MB"] = path
    paths[f"{os.path.getsize(full) // MB} MB"] = full
    return paths
