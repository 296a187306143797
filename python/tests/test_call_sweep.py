"""No call from Python may crash the interpreter: every callable attribute of
the module, its types, their instances and instances made by __new__ alone,
called with a table of argument shapes. The calls run in child processes,
which inherit the environment (sanitizer runtimes included); a Python
exception is a pass, a child that does not finish is a failure."""

import json
import os
import subprocess
import sys

import pytest

from call_sweep import OWNERS, SHAPES

CHILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "call_sweep.py")

# Calls left out, with the reason why the module cannot guard them.
EXCLUDED = {
    ("TokenizerModel", "__base__"): "pybind11's own base type aborts when instantiated itself",
    ("TokenizerMode", "__base__"): "pybind11's own base type aborts when instantiated itself",
}


def run_child(args, stdin, cwd):
    return subprocess.run(
        [sys.executable, CHILD] + args, input=stdin, capture_output=True, text=True, cwd=cwd, timeout=900
    )


def finished(result):
    return result.returncode == 0 and result.stdout.endswith("done\n")


def dying_groups(calls, cwd):
    """Bisects calls down to the smallest groups whose child does not
    finish, as (calls, the child's result); normally single calls."""
    result = run_child([], json.dumps(calls), cwd)
    if finished(result):
        return []
    if len(calls) == 1:
        return [(calls, result)]
    half = len(calls) // 2
    return dying_groups(calls[:half], cwd) + dying_groups(calls[half:], cwd) or [(calls, result)]


def describe(group):
    calls, result = group
    report = "\n    ".join(result.stderr.strip().splitlines()[:30])
    named = "; ".join("%s.%s(%s)" % tuple(call) for call in calls)
    return "%s\n    exit %d:\n    %s" % (named, result.returncode, report)


@pytest.mark.parametrize("owner", list(OWNERS))
def test_no_call_crashes(owner, tmp_path):
    listed = run_child(["list", owner], "", str(tmp_path))
    assert listed.returncode == 0, listed.stderr
    attributes = json.loads(listed.stdout)
    # The way in of the first crash this sweep found; an empty list means
    # the listing broke, not that all is well.
    assert "__reduce_ex__" in attributes
    calls = [
        [owner, name, shape] for name in attributes if (owner, name) not in EXCLUDED for shape in SHAPES
    ]
    dying = dying_groups(calls, str(tmp_path))
    assert not dying, "calls that crash the interpreter:\n" + "\n".join(map(describe, dying))
