"""The Python interface as registered: names, order, signatures and docstrings.

The fixture tests/golden/interface.txt lists, for the module and every class,
the attributes in the order the registration made them, the order of dir(),
and the full __doc__ of every method and property, overloads in the order they
are tried. Any change of a docstring, a signature, a keyword, a default, the
order of registration or of the overloads shows as a difference. It was
written by this file's generator mode:

    UPTARVIK_WRITE_GOLDEN=1 python3 -m unittest test_interface

Rewrite it only for a deliberate change of the interface (new registrations).
"""
import difflib
import os
import unittest

import uptarvik

FIXTURE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "golden", "interface.txt")

DOCUMENTED = {"instancemethod", "builtin_function_or_method", "property", "pybind11_static_property"}


def describe(module):
    lines = ["module %s: %r" % (module.__name__, module.__doc__),
             "attributes: " + ", ".join(vars(module))]
    for name, value in vars(module).items():
        if not isinstance(value, type) or value.__module__ != module.__name__:
            continue
        lines += ["", "class %s doc=%r mro=%s" % (name, value.__doc__, ", ".join(b.__name__ for b in value.__mro__)),
                  "  attributes: " + ", ".join(vars(value)),
                  "  dir: " + ", ".join(dir(value))]
        for attribute, member in vars(value).items():
            kind = type(member).__name__
            lines.append("  %s [%s]" % (attribute, kind))
            if kind in DOCUMENTED or attribute == "__init__":
                doc = member.fget.__doc__ if isinstance(member, property) else member.__doc__
                lines += ["    | " + line for line in (doc or "<none>").splitlines()]
    return "\n".join(lines) + "\n"


class InterfaceTest(unittest.TestCase):
    def test_interface_matches_the_recorded_one(self):
        actual = describe(uptarvik)
        if os.environ.get("UPTARVIK_WRITE_GOLDEN"):
            with open(FIXTURE, "w") as f:
                f.write(actual)
            self.skipTest("fixture written")
        with open(FIXTURE) as f:
            expected = f.read()
        if actual != expected:
            diff = difflib.unified_diff(expected.splitlines(), actual.splitlines(), "recorded", "module", lineterm="")
            self.fail("the interface differs from the recorded one:\n" + "\n".join(list(diff)[:80]))


if __name__ == "__main__":
    unittest.main()
