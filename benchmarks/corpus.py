"""The benchmark corpora, rebuilt the same way on any machine.

Source code: the running interpreter's standard library sources, the .py
files under the standard library folder (site-packages excluded), in sorted
path order, concatenated.

English prose: the text sources of manuals that Debian packages ship
(reStructuredText that Sphinx copies beside its HTML, Perl's POD pages,
Vim's help files), markup kept, fetched with apt-get download and read
straight out of the packages: the packages in PROSE_PACKAGES order, the
files of each in sorted path order, each file once. No single package holds
100 MB of prose, so the corpus concatenates several.

Mixed languages: Japanese, Chinese, Russian, German, French, Spanish,
Italian and Polish, from the translated man pages (their troff sources,
decompressed, markup kept) and the plain-text Debian Reference, read the
same way as the prose, the packages in MIXED_PACKAGES order; then its lines
are shuffled in a fixed order, so that every slice holds every language in
about the same shares as the whole.

Bytes that are not UTF-8 are replaced, so that every tokenizer reads the
same text. The slices are cut at a line end.
"""

import glob
import gzip
import hashlib
import io
import os
import subprocess
import sysconfig
import tarfile

MB = 1_000_000

# The first ones give the 10 MB and 30 MB slices: the Python manual, Perl's
# manual pages and Vim's help. 101.5 MB in all in Debian 12.
PROSE_PACKAGES = [
    "python3.11-doc", "perl-doc", "vim-runtime", "linux-doc-6.1", "llvm-15-doc",
    "buildbot-doc", "cinder-doc", "cmake-doc", "designate-doc", "glance-doc", "heat-doc",
    "ironic-doc", "keystone-doc", "manila-doc", "neutron-doc", "nova-doc", "ns3-doc",
    "octavia-doc", "pypy3-doc", "python-astropy-doc", "python-celery-doc", "python-dask-doc",
    "python-flask-doc", "python-hypothesis-doc", "python-kombu-doc",
    "python-openstackclient-doc", "python-pandas-doc", "python-pytest-doc",
    "python-skimage-doc", "python-sklearn-doc", "python-sympy-doc", "python-tornado-doc",
    "python-werkzeug-doc", "python-xarray-doc", "sphinx-doc", "swift-doc",
]

# 77 MB in all in Debian 12.
MIXED_PACKAGES = [
    "manpages-ja", "manpages-ja-dev", "manpages-zh", "manpages-ru", "manpages-ru-dev",
    "manpages-de", "manpages-de-dev", "manpages-fr", "manpages-fr-dev", "manpages-es",
    "manpages-es-dev", "manpages-it", "manpages-it-dev", "manpages-pl", "manpages-pl-dev",
    "debian-reference-ja", "debian-reference-zh-cn", "debian-reference-zh-tw",
    "debian-reference-de", "debian-reference-fr", "debian-reference-es", "debian-reference-it",
]


def is_prose_source(path):
    # The kernel's manual also comes translated.
    if "/translations/" in path:
        return False
    return (("/_sources/" in path and path.endswith(".txt")) or path.endswith(".pod")
            or ("/vim/" in path and "/doc/" in path and path.endswith(".txt")))


def is_translated_source(path):
    return (path.startswith("./usr/share/man/")
            or (path.startswith("./usr/share/debian-reference/") and path.endswith(".txt.gz")))


def stdlib_sources():
    root = sysconfig.get_paths()["stdlib"]
    paths = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [name for name in subfolders if name != "site-packages"]
        paths.extend(os.path.join(folder, name) for name in files if name.endswith(".py"))
    return sorted(paths)


def write_text(out, data):
    out.write(data.decode("utf-8", "replace").encode("utf-8"))
    if not data.endswith(b"\n"):
        out.write(b"\n")


def build_stdlib_corpus(out):
    for source in stdlib_sources():
        with open(source, "rb") as f:
            write_text(out, f.read())


def download_package(package, folder):
    """The package's .deb, fetched into folder."""
    # As root, apt would warn that its sandbox user cannot write to folder.
    command = ["apt-get", "download", "-qq", "-o", "APT::Sandbox::User=root", package]
    if subprocess.run(command, cwd=folder).returncode != 0:
        # A fresh machine has no package lists yet.
        subprocess.run(["apt-get", "update", "-qq"], check=True)
        subprocess.run(command, cwd=folder, check=True)
    return glob.glob(os.path.join(folder, package + "_*.deb"))[0]


def package_sources(deb, wanted):
    """{path: bytes} of the package's files that wanted(path) takes, gzipped
    ones decompressed."""
    unpack = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
    sources = {}
    with tarfile.open(fileobj=unpack.stdout, mode="r|") as archive:
        for member in archive:
            if member.isfile() and wanted(member.name):
                data = archive.extractfile(member).read()
                sources[member.name] = gzip.decompress(data) if member.name.endswith(".gz") else data
    unpack.stdout.close()
    if unpack.wait() != 0:
        raise RuntimeError(f"cannot unpack {deb}")
    return sources


def package_texts(packages, wanted, folder):
    """The wanted files of the packages, fetched into folder, in package order,
    the files of each in sorted path order."""
    os.makedirs(folder, exist_ok=True)
    for package in packages:
        deb = download_package(package, folder)
        sources = package_sources(deb, wanted)
        os.remove(deb)
        for path in sorted(sources):
            yield sources[path]


def build_prose_corpus(out):
    for data in package_texts(PROSE_PACKAGES, is_prose_source,
                              os.path.join(os.path.dirname(out.name), "debs")):
        write_text(out, data)


def shuffled(lines):
    """The lines in an order fixed by a hash of each one's number: the same on
    every machine, which random.shuffle does not promise across Python versions."""
    def key(number):
        return hashlib.blake2b(number.to_bytes(8, "little"), digest_size=8).digest()
    return [lines[number] for number in sorted(range(len(lines)), key=key)]


def build_mixed_corpus(out):
    text = io.BytesIO()
    for data in package_texts(MIXED_PACKAGES, is_translated_source,
                              os.path.join(os.path.dirname(out.name), "debs")):
        write_text(text, data)
    # Every file ends with a line end, so the last piece is empty.
    for line in shuffled(text.getvalue().split(b"\n")[:-1]):
        out.write(line + b"\n")


def slice_corpus(full, path, size):
    with open(full, "rb") as f:
        data = f.read(size)
    data = data[: data.rfind(b"\n") + 1]
    with open(path + ".tmp", "wb") as out:
        out.write(data)
    os.replace(path + ".tmp", path)


def built_corpora(cache, name, build, sizes_mb):
    """Returns {size name: path} for a slice of each size and the full corpus."""
    folder = os.path.join(cache, "bench-corpus")
    os.makedirs(folder, exist_ok=True)
    full = os.path.join(folder, f"{name}-full.txt")
    if not os.path.exists(full):
        with open(full + ".tmp", "wb") as out:
            build(out)
        os.replace(full + ".tmp", full)
    paths = {}
    for size in sizes_mb:
        path = os.path.join(folder, f"{name}-{size}mb.txt")
        if not os.path.exists(path):
            slice_corpus(full, path, size * MB)
        paths[f"{size} MB"] = path
    paths[f"{os.path.getsize(full) // MB} MB"] = full
    return paths


def corpora(cache, sizes_mb):
    """The standard library sources: {size name: path}, the full corpus too."""
    return built_corpora(cache, "stdlib", build_stdlib_corpus, sizes_mb)


def prose_corpora(cache, sizes_mb):
    """The English prose: {size name: path}, the full corpus too."""
    return built_corpora(cache, "prose", build_prose_corpus, sizes_mb)


def mixed_corpora(cache, sizes_mb):
    """The mixed-language text: {size name: path}, the full corpus too."""
    return built_corpora(cache, "mixed", build_mixed_corpus, sizes_mb)
