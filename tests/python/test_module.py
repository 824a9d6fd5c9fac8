"""Import of the extension module: doc, exception type, enums and the interpreter check."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

import uptarvik


STATUS = [("optimal", 6), ("unoptimized", 0), ("infeasibleProblem", 2), ("infeasibleSolution", 3),
          ("malformed", 1), ("bounded", 5), ("timeout", 4)]
AGGREGATORS = ["And", "Max", "Mean", "Min", "Norm_1", "Average_Absolute_Value", "Norm_2", "RMSV", "Or",
               "Product", "Sample_Variance", "Geometric_Mean", "STDEV", "Sum", "Variance", "ArgMax", "ArgMin"]


class ModuleTest(unittest.TestCase):
    def test_doc_and_exception(self):
        self.assertEqual(uptarvik.__doc__, "Quindarel Tarvik Optimization System")
        self.assertTrue(issubclass(uptarvik.PyExp, Exception))
        self.assertEqual(uptarvik.PyExp.__name__, "PyExp")
        self.assertEqual(uptarvik.PyExp.__module__, "uptarvik")

    def test_enum_members_codes_and_module_attributes(self):
        cases = [(uptarvik.StatusType, [n for n, _ in STATUS], [c for _, c in STATUS]),
                 (uptarvik.AggregatorType, AGGREGATORS, list(range(len(AGGREGATORS))))]
        for enum, names, codes in cases:
            with self.subTest(enum=enum.__name__):
                self.assertEqual(list(enum.__members__), names)
                for name, code in zip(names, codes):
                    member = enum.__members__[name]
                    self.assertEqual(int(member), code)
                    self.assertEqual(member.value, code)
                    self.assertEqual(member.name, name)
                    self.assertEqual(member, code)
                    self.assertIs(getattr(uptarvik, name), member)
                    self.assertEqual(enum(code), member)
                    self.assertEqual(str(member), f"{enum.__name__}.{name}")
                    self.assertEqual(repr(member), f"<{enum.__name__}.{name}: {code}>")

    def test_enum_comparisons(self):
        self.assertEqual(uptarvik.optimal, 6)
        self.assertNotEqual(uptarvik.optimal, None)
        self.assertNotEqual(uptarvik.optimal, uptarvik.timeout)
        self.assertEqual(int(uptarvik.timeout), 4)
        self.assertEqual(hash(uptarvik.Sum), 13)
        self.assertEqual(uptarvik.StatusType(99).name, "???")


def _other_pythons():
    root = subprocess.run(["pyenv", "root"], capture_output=True, text=True).stdout.strip() \
        if shutil.which("pyenv") else os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    found = {}
    for minor in ("3.11", "3.13"):
        paths = sorted(glob.glob(os.path.join(root, "versions", minor + "*", "bin", "python" + minor)))
        if paths:
            found[minor] = paths[-1]
    return found


class InterpreterCheckTest(unittest.TestCase):
    """The same shared object refuses to load into another interpreter."""

    def _import_under(self, python):
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(uptarvik.__file__, os.path.join(tmp, "uptarvik.so"))
            # A sanitized build loads only with the sanitizer runtimes preloaded.
            passed = {name: os.environ[name] for name in ("LD_PRELOAD", "ASAN_OPTIONS") if name in os.environ}
            return subprocess.run([python, "-c", "import uptarvik"], cwd=tmp, capture_output=True, text=True,
                                  env={"PATH": os.environ.get("PATH", ""), **passed})

    def test_other_versions_refused(self):
        pythons = _other_pythons()
        if not pythons:
            self.skipTest("no CPython 3.11 or 3.13 on this machine")
        for minor, python in pythons.items():
            with self.subTest(minor=minor):
                result = self._import_under(python)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("ImportError", result.stderr)
                if minor == "3.11":
                    self.assertRegex(result.stderr,
                                     r"Python version mismatch: module was compiled for Python 3\.12, "
                                     r"but the interpreter version is incompatible: 3\.11\.\d+")


if __name__ == "__main__":
    unittest.main()
