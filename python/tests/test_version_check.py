"""A build made for one interpreter version refuses to load into another."""

import importlib.machinery
import importlib.util
import os
import re
import sys

import pytest

# Paths of lexorin builds made for other interpreters, set by scripts/test_all.sh.
FOREIGN_BUILDS = [path for path in os.environ.get("LEXORIN_FOREIGN_MODULES", "").split(os.pathsep) if path]


def build_version(path):
    """The major.minor version a build was made for, from its file name (cpython-312 -> 3.12)."""
    major, minor = re.search(r"\.cpython-(\d)(\d+)", os.path.basename(path)).groups()
    return "%s.%s" % (major, minor)


@pytest.mark.skipif(not FOREIGN_BUILDS, reason="no foreign builds given in LEXORIN_FOREIGN_MODULES")
@pytest.mark.parametrize("path", FOREIGN_BUILDS)
def test_foreign_build_is_refused_with_the_mismatch_message(path):
    version = build_version(path)
    assert version != "%d.%d" % sys.version_info[:2]
    loader = importlib.machinery.ExtensionFileLoader("lexorin", path)
    spec = importlib.util.spec_from_file_location("lexorin", path, loader=loader)

    # The interpreter binds every symbol at load time by default, and a build for
    # another version may name a function that this one lacks: bind lazily so that
    # the load reaches the module's entry function and its version check.
    flags = sys.getdlopenflags()
    sys.setdlopenflags(os.RTLD_LAZY)
    try:
        with pytest.raises(ImportError) as refused:
            importlib.util.module_from_spec(spec)
    finally:
        sys.setdlopenflags(flags)

    assert str(refused.value) == (
        "Python version mismatch: module was compiled for Python %s, "
        "but the interpreter version is incompatible: %s." % (version, sys.version)
    )
