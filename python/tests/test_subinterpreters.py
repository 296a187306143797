"""Importing the module into a sub-interpreter ends, in every interpreter
version: refused with ImportError where the module cannot run there, loaded
and working in a legacy sub-interpreter of a regular build from 3.12 on."""

import importlib.util
import os
import subprocess
import sys
import sysconfig

import pytest

import lexorin

REFUSAL = "ImportError: module lexorin does not support loading in subinterpreters"
WORKS = "encoded: ['the', '<unk>']"

# Before 3.12 the module refuses every sub-interpreter itself; from 3.12 on the
# interpreter holds isolated ones to the module's declaration and, in a
# free-threaded build, legacy ones too.
LEGACY_LOADS = sys.version_info >= (3, 12) and not sysconfig.get_config_var("Py_GIL_DISABLED")

HAS_SUBINTERPRETERS = any(importlib.util.find_spec(name) for name in ("_interpreters", "_xxsubinterpreters"))

# Runs in the sub-interpreter: reports its outcome through a file, so that the
# report reads the same whatever each version's API makes of an exception.
SUBINTERPRETER_CODE = """
import sys
sys.path.insert(0, {module_dir!r})
try:
    import lexorin
except ImportError as error:
    outcome = "%s: %s" % (type(error).__name__, error)
else:
    model = lexorin.TokenizerModel()
    model.train_from_textfile({training_file!r})
    outcome = "encoded: %s" % model.encode_as_tokens("the dog")
with open({outcome_file!r}, "w") as file:
    file.write(outcome)
"""

# Runs in a child process, so that a hang fails the test by its time limit
# rather than stopping the run. Arguments: the kind of sub-interpreter,
# whether the main interpreter imports the module first, the module's folder,
# the training file and the code to run in the sub-interpreter. Afterwards
# the main interpreter's module encodes with a model of its own.
CHILD = """
import sys
kind, main_first, module_dir, training_file, code = sys.argv[1:]
sys.path.insert(0, module_dir)
if main_first == "yes":
    import lexorin

try:
    import _interpreters as interpreters
except ImportError:
    import _xxsubinterpreters as interpreters
if hasattr(interpreters, "exec"):
    interp = interpreters.create(kind)
    failure = interpreters.exec(interp, code)
    if failure is not None:
        sys.exit(failure.formatted)
else:
    options = {"isolated": kind == "isolated"} if sys.version_info >= (3, 9) else {}
    interp = interpreters.create(**options)
    interpreters.run_string(interp, code)
interpreters.destroy(interp)

import lexorin
model = lexorin.TokenizerModel()
model.train_from_textfile(training_file)
print(model.encode_as_tokens("the cat"))
"""


@pytest.mark.skipif(not HAS_SUBINTERPRETERS, reason="this interpreter has no sub-interpreter API")
@pytest.mark.parametrize("main_first", [False, True], ids=["subinterpreter-first", "main-first"])
@pytest.mark.parametrize(
    "kind, expected",
    [
        ("isolated", REFUSAL),
        ("legacy", WORKS if LEGACY_LOADS else REFUSAL),
    ],
    ids=["isolated", "legacy"],
)
def test_import_into_a_subinterpreter_ends(tmp_path, kind, expected, main_first):
    if kind == "isolated" and sys.version_info < (3, 9):
        pytest.skip("3.8 makes sub-interpreters of one kind, tested as legacy")
    module_dir = os.path.dirname(lexorin.__file__)
    training_file = tmp_path / "train.txt"
    training_file.write_text("the cat sat on the mat\n")
    outcome_file = tmp_path / "outcome.txt"
    code = SUBINTERPRETER_CODE.format(
        module_dir=module_dir, training_file=str(training_file), outcome_file=str(outcome_file)
    )
    argv = [sys.executable, "-c", CHILD, kind, "yes" if main_first else "no", module_dir, str(training_file), code]
    try:
        result = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("the import into a sub-interpreter did not end within a minute")
    assert result.returncode == 0, result.stderr
    assert outcome_file.read_text() == expected
    assert result.stdout.splitlines() == ["['the', 'cat']"]
