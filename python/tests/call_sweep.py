"""The child process of the call sweep (test_call_sweep.py).

`call_sweep.py list OWNER` prints the callable attributes of an owner as a
JSON list. `call_sweep.py` alone reads a JSON list of calls [owner,
attribute, argument shape] from stdin, makes each call on a fresh owner and
prints "done" at the end: a Python exception ends only its own call, so only
a crash keeps "done" from being printed."""

import json
import sys

import lexorin
from lexorin import TokenizerMode, TokenizerModel


def half_made_model():
    return TokenizerModel.__new__(TokenizerModel)


def half_made_mode():
    return TokenizerMode.__new__(TokenizerMode)


# Each key is the Python expression that the value makes, so that a call
# reads as what it is: OWNER.ATTRIBUTE(SHAPE).
OWNERS = {
    "lexorin": lambda: lexorin,
    "TokenizerModel": lambda: TokenizerModel,
    "TokenizerModel()": TokenizerModel,
    "TokenizerModel.__new__(TokenizerModel)": half_made_model,
    "TokenizerMode": lambda: TokenizerMode,
    "TokenizerMode.BPE": lambda: TokenizerMode.BPE,
    "TokenizerMode.__new__(TokenizerMode)": half_made_mode,
}

SHAPES = {
    "": lambda: (),
    "None": lambda: (None,),
    "0": lambda: (0,),
    "-1": lambda: (-1,),
    "2**64": lambda: (2**64,),
    "''": lambda: ("",),
    "b''": lambda: (b"",),
    "[]": lambda: ([],),
    "object()": lambda: (object(),),
    "TokenizerModel.__new__(TokenizerModel)": lambda: (half_made_model(),),
    "TokenizerMode.__new__(TokenizerMode)": lambda: (half_made_mode(),),
    "TokenizerMode.BPE": lambda: (TokenizerMode.BPE,),
    "'a', 'b'": lambda: ("a", "b"),
}

ACCESSORS = ("fget", "fset", "fdel")


def callable_attributes(owner):
    """Every callable reachable as an attribute of owner, its metaclass's
    included, and the accessors of the properties that a type defines, as
    "name.fget" and the like."""
    found = []
    for name in sorted(set(dir(owner)) | set(dir(type(owner)))):
        try:
            value = getattr(owner, name)
        except Exception:
            continue
        if callable(value):
            found.append(name)
    if isinstance(owner, type):
        for name, value in vars(owner).items():
            if isinstance(value, property):
                found += [name + "." + a for a in ACCESSORS if getattr(value, a) is not None]
    return found


def attribute(owner, path):
    name, _, accessor = path.partition(".")
    if accessor:
        return getattr(vars(owner)[name], accessor)
    return getattr(owner, name)


def run(calls):
    for owner, path, shape in calls:
        try:
            attribute(OWNERS[owner](), path)(*SHAPES[shape]())
        except BaseException:
            pass


if __name__ == "__main__":
    if sys.argv[1:2] == ["list"]:
        print(json.dumps(callable_attributes(OWNERS[sys.argv[2]]())))
    else:
        run(json.load(sys.stdin))
        print("done")
