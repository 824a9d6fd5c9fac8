"""Hostile calls: None as self, NaN and infinities, huge ranges, FIFOs and devices as paths.

A call that could crash or hang the interpreter runs in a child process with a
timeout. Every case must end in a clean PyExp or TypeError (an operator
returns NotImplemented) within seconds, and the environment must still be
usable afterwards.
"""
import io
import json
import math
import os
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

from uptarvik import Env, PyExp
from support import SANITIZED

TIMEOUT = 20

# The child's model: two variables and a constraint; min x - k is -6. After
# the call it reports the outcome, whether the model and the parameter table
# stayed as they were, and what a short search then reaches.
CHILD = r"""
import json, math, os, sys
import uptarvik
from uptarvik import Env, PyExp
inf, nan = math.inf, math.nan
tmp = sys.argv[2]
env = Env()
x = env.continuous(0, 10, 1.0)
k = env.ordinal(0, 6, 2)
env.enforce_leq(x + k, 12, "cap")

def state():
    return [env.get_number_variables(), env.get_number_constraints(), env.get_parameters()]

def with_memory_limit(call):
    # 256 MiB of address space to spare: a larger allocation fails.
    import resource
    size = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmSize:"))
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (size * 1024 + 2**28, hard))
    try:
        call()
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

before = state()
result = {"outcome": "returned", "message": None}
try:
    exec(sys.argv[1])
except Exception as e:
    result = {"outcome": type(e).__name__, "message": str(e)}
result["unchanged"] = state() == before
result["objective"] = env.minimize_det(x - k, 300)
print("RESULT " + json.dumps(result), flush=True)
"""


def run_child(test, code, *args):
    """Runs code in a fresh interpreter; fails the test on a crash or a hang."""
    what = args[0] if args else "the child"
    try:
        done = subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        done = None
    if done is None:
        test.fail(f"{what}: still running after {TIMEOUT} s")
    test.assertEqual(done.returncode, 0, f"{what}: the child ended with {done.returncode}\n{done.stderr[-3000:]}")
    return done.stdout


def child_result(test, call, tmp):
    out = run_child(test, CHILD, call, tmp)
    lines = [line for line in out.splitlines() if line.startswith("RESULT ")]
    test.assertEqual(len(lines), 1, out[-2000:])
    return json.loads(lines[0][len("RESULT "):])


def interval(kind):
    return f"Error creating {kind} variable: Interval must be finite!\n"


TOO_MANY = "Error creating categorical variable: Interval holds too many integer values to list!\n"
PROBABILITY = "Error in Env::{}: Probabilities must be finite numbers that are not negative!\n"
REPORT = "Error in set_report! The reporting interval must be a finite number that is not negative!\n"
COORDINATION = "Error in Env::set_parallel_coordination_parameters: {}\n"
NON_FINITE = "Error in Parameter Structure! Value {} is {}; every value must be a finite number.\n"

# Refused where they are given, leaving the environment as it was.
REFUSED = [
    # Bounds: the search would move a variable along an infinite range for ever.
    ("env.continuous(0, inf)", interval("continuous")),
    ("env.continuous(-inf, 0, -1)", interval("continuous")),
    ("env.continuous(-inf, inf)", interval("continuous")),
    ("env.ordinal(0, inf)", interval("ordinal")),
    ("env.ordinal(-inf, 5, 1)", interval("ordinal")),
    ("env.categorical(0, inf)", interval("categorical")),
    # Ranges too large to list.
    ("env.categorical(0, 1e12)", TOO_MANY),
    ("env.categorical(-2**62, 2**62)", TOO_MANY),
    ("env.categorical(0, 1e12, 5)", TOO_MANY),
    # Memory exhaustion anywhere is a refused call too.
    ("with_memory_limit(lambda: env.categorical(0, 1e8))", "Out of memory (std::bad_alloc)\n"),
    ("with_memory_limit(lambda: env.partition(2**31 - 1, 2))", "Out of memory (std::bad_alloc)\n"),
    ("with_memory_limit(lambda: env.packing(2**31 - 1, 2))", "Out of memory (std::bad_alloc)\n"),
    ("with_memory_limit(lambda: env.switch_condition(k, 2**31 - 1))",
     "Error in Env::switch_condition: the size asked for (2147483647) needs more memory than this machine offers!\n"),
    # Search parameters without finite biases would keep a step-limited search going for ever.
    ("env.set_default_parameters([nan] * 15)", PROBABILITY.format("set_default_parameters")),
    ("env.set_default_parameters([0.5] * 14 + [inf])", PROBABILITY.format("set_default_parameters")),
    ("env.set_default_parameters([-0.5] + [0.5] * 14)", PROBABILITY.format("set_default_parameters")),
    ("env.set_parameters([inf] * 191)", NON_FINITE.format(1, "inf")),
    ("env.set_parameters([nan] * 180)", NON_FINITE.format(1, "nan")),
    ("env.set_parameters([1e308] * 191)",
     "Error in Parameter Structure! Value 1 (weight 0 of block 0) is not finite once scaled.\n"),
    ("env.set_parameters([0.0] * 179 + [1e6] + [1000.0] * 11)",
     "Error in Parameter Structure! Value 180 (bias of block 14) is 1e+06; it must not be negative, "
     "nor so large that the bias is infinite.\n"),
    ("env.set_parameters([250.0] * 180 + [1000.0] * 10 + [nan])", NON_FINITE.format(191, "nan")),
    ("env.set_local_improvement_size(nan)", PROBABILITY.format("set_local_improvement_size")),
    ("env.set_global_improvement_size(inf)", PROBABILITY.format("set_global_improvement_size")),
    ("env.set_restart_likelihood(-0.1)", PROBABILITY.format("set_restart_likelihood")),
    ("env.set_exploration_size(0.5, nan)", PROBABILITY.format("set_exploration_size")),
    ("env.set_restart_size(-inf, 0.5)", PROBABILITY.format("set_exploration_size")),
    ("env.set_report(nan)", REPORT),
    ("env.set_report(inf)", REPORT),
    ("env.set_report(-1.0, [x], ['x'])", REPORT),
    ("env.set_parallel_coordination_parameters(nan, 1.0)",
     COORDINATION.format("The coordination interval must be a finite number that is not negative!")),
    ("env.set_parallel_coordination_parameters(-2.0, 1.0)",
     COORDINATION.format("The coordination interval must be a finite number that is not negative!")),
    ("env.set_parallel_coordination_parameters(5.0, inf)",
     COORDINATION.format("The initial coordination time must be a finite number!")),
    # Paths that are not regular files: no blocking open, no endless read.
    ("env.initialize_solution(os.path.join(tmp, 'fifo'))", "Cannot read the solution file {tmp}/fifo: not a regular file\n"),
    ("env.initialize_solution(os.path.join(tmp, 'fifo-link'))",
     "Cannot read the solution file {tmp}/fifo-link: not a regular file\n"),
    ("env.initialize_solution('/dev/urandom')", "Cannot read the solution file /dev/urandom: not a regular file\n"),
    ("env.initialize_solution(tmp)", "Cannot read the solution file {tmp}: not a regular file\n"),
    ("env.set_parameters(os.path.join(tmp, 'fifo'))", "Cannot read parameter file {tmp}/fifo: not a regular file\n"),
    ("env.set_parameters('/dev/urandom')", "Cannot read parameter file /dev/urandom: not a regular file\n"),
    ("env.set_parameters('/dev/zero')", "Cannot read parameter file /dev/zero: not a regular file\n"),
    # Solution files are read whole and checked before the point is kept.
    ("env.initialize_solution(os.path.join(tmp, 'nan.bin'))",
     "Cannot read the solution file {tmp}/nan.bin: value 1 (nan) lies outside the domain of its decision variable "
     "(not finite or out of bounds)\n"),
    ("env.initialize_solution(os.path.join(tmp, 'inf.bin'))",
     "Cannot read the solution file {tmp}/inf.bin: value 2 (inf) lies outside the domain of its decision variable "
     "(not finite or out of bounds)\n"),
    ("env.initialize_solution(os.path.join(tmp, 'outside.bin'))",
     "Cannot read the solution file {tmp}/outside.bin: value 2 (7) lies outside the domain of its decision variable "
     "(not finite or out of bounds)\n"),
]

# Values at the edge that still mean something: accepted, and the search ends.
ACCEPTED = [
    "env.set_parallel_coordination_parameters(5.0, -1.0)",   # -1: the default first-coordination time
    "env.set_parallel_coordination_parameters(0.0, 0.0)",
    "env.set_report(0.0)",
    "env.set_default_parameters([0.0] * 15)",
    "env.set_default_parameters([1.0] * 15 + [nan])",          # entries past the fifteenth are ignored
    "env.set_parameters(env.get_parameters() + [1000.0] * 11)",
    "env.categorical(-inf, inf, [1, 5, 9])",                   # the bounds only filter the listed values
    "env.initialize_solution(os.path.join(tmp, 'edge.bin'))",
    # Finite but extreme: every counted move is shut off, yet the stepped search still ends.
    "env.set_parameters([1e3 if i % 12 == 11 else 0.0 for i in range(180)])",
    "env.set_parameters([1e10] * 180)",
]


class ChildCaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        tmp = cls.tmp = cls.dir.name
        os.mkfifo(os.path.join(tmp, "fifo"))
        os.symlink(os.path.join(tmp, "fifo"), os.path.join(tmp, "fifo-link"))
        for name, point in [("nan.bin", (math.nan, 2.0)), ("inf.bin", (1.0, math.inf)), ("outside.bin", (1.0, 7.0)),
                            ("edge.bin", (10.00000005, 6.0))]:
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(struct.pack("=2d", *point))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_refused_calls_leave_the_environment_usable(self):
        for call, message in REFUSED:
            with self.subTest(call=call):
                if SANITIZED and "with_memory_limit" in call:
                    self.skipTest("runs out of memory on purpose")
                result = child_result(self, call, self.tmp)
                self.assertEqual(result["outcome"], "PyExp")
                self.assertEqual(result["message"], message.format(tmp=self.tmp))
                self.assertTrue(result["unchanged"])
                self.assertAlmostEqual(result["objective"], -6.0, delta=1e-3)

    def test_edge_values_that_mean_something(self):
        for call in ACCEPTED:
            with self.subTest(call=call):
                result = child_result(self, call, self.tmp)
                self.assertEqual(result["outcome"], "returned", result["message"])
                self.assertTrue(math.isfinite(result["objective"]))


# ---- None as self ----

# Every method (and property getter) of every class of the module, called
# with None as self and arguments of the types its signature names, in one
# child: the first crash names its method. A binary operator may also refuse
# by returning NotImplemented.
NONE_SELF = r"""
import re, sys, tempfile, os, uptarvik
env = uptarvik.Env()
term = env.continuous(0, 1)
SAMPLES = {"uptarvik.Env": env, "uptarvik.Term": term, "uptarvik.Constraint": env.leq(term, 1),
           "uptarvik.Tensor": env.tensor([1]), "uptarvik.Canvas": env.canvas([term]), "list": [[term]],
           "uptarvik.StatusType": uptarvik.optimal, "uptarvik.AggregatorType": uptarvik.Sum,
           "int": 1, "float": 0.5, "bool": True, "str": os.path.join(tempfile.mkdtemp(), "f"),
           "object": 1, "handle": 1, "uptarvik.Partition": env.partition(2, 1),
           "uptarvik.SwitchCondition": env.switch_condition(term, 1), "uptarvik.IntervalCondition": env.interval_condition(term),
           "uptarvik.Sorting": env.float_sorting([term]), "Callable[[List[float]], float]": sum}
SIGNATURE = re.compile(r"^(?:\d+\. )?(\w*)\((.*)\) -> .*$")   # a property getter has no name

def sample(annotation):
    if annotation.startswith("List["):
        return [sample(annotation[5:-1])]
    if "::" in annotation:          # a native type without a Python class: nothing can be passed
        return None
    if annotation not in SAMPLES:
        raise SystemExit("no sample argument of type " + annotation)
    return SAMPLES[annotation]

def parameters(text):
    parts, depth, current = [], 0, ""
    for c in text:
        if c in "[(":
            depth += 1
        elif c in "])":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
    return [p.split(": ", 1)[1].split(" = ")[0] for p in parts + [current.strip()] if ": " in p]

def methods():
    for cls in sorted((v for v in vars(uptarvik).values() if isinstance(v, type) and v.__module__ == "uptarvik"
                       and not issubclass(v, BaseException)), key=lambda c: c.__name__):
        for name, member in sorted(vars(cls).items()):
            if type(member).__name__ == "pybind11_static_property":    # read from the class, not an instance
                continue
            function = member.fget if isinstance(member, property) else member
            if type(function).__name__ not in ("instancemethod", "builtin_function_or_method"):
                continue
            for line in (function.__doc__ or "").splitlines():
                match = SIGNATURE.match(line.strip())
                if match:
                    yield cls, cls.__name__ + "." + name, function, parameters(match.group(2))[1:]

# With the argument "uninitialised", self is an instance made by __new__ alone
# (the methods that initialise one are left out), and the message is shown.
uninitialised = sys.argv[1:] == ["uninitialised"]
count = 0
for cls, label, function, types in methods():
    if uninitialised and label.split(".")[1] in ("__init__", "__setstate__"):
        continue
    print("CALL " + label + " " + ", ".join(types), flush=True)
    try:
        result = function(cls.__new__(cls) if uninitialised else None, *[sample(t) for t in types])
        print("RETURNED " + repr(result), flush=True)
    except Exception as e:
        print("RAISED " + type(e).__name__ + (": " + str(e) if uninitialised else ""), flush=True)
    count += 1
print("DONE %d" % count, flush=True)
"""

BINARY_OPERATORS = {"__" + op + "__" for op in
                    ["add", "sub", "mul", "truediv", "mod", "xor", "le", "lt", "ge", "gt", "eq", "ne"]} | \
                   {"__r" + op + "__" for op in ["add", "sub", "mul", "truediv", "mod", "xor"]}


class NoneSelfTest(unittest.TestCase):
    def test_every_method_refuses_none_as_self(self):
        out = run_child(self, NONE_SELF)
        lines = out.splitlines()
        self.assertTrue(lines and lines[-1].startswith("DONE"), out[-2000:])
        self.assertGreater(int(lines[-1].split()[1]), 250)    # every overload of every class was reached
        called = set()
        for call, outcome in zip(lines[0:-1:2], lines[1:-1:2]):
            label = call.split()[1]
            called.add(label)
            with self.subTest(call=call):
                if label.split(".")[1] in BINARY_OPERATORS:
                    self.assertIn(outcome, ["RETURNED NotImplemented", "RAISED TypeError"])
                else:
                    self.assertEqual(outcome, "RAISED TypeError")
        for label in ["Env.version", "Env.end", "Env.write_solution", "Env.and_", "Env.leq", "Term.get_value",
                      "Term.__neg__", "Term.is_deterministic", "StatusType.__str__", "StatusType.name"]:
            self.assertIn(label, called)


# ---- In-process cases: refusals that cannot crash or hang ----

class ConstantsAndValuesTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()
        self.x = self.env.continuous(0, 10, 1.0)
        self.k = self.env.ordinal(0, 6, 2)
        self.env.enforce_leq(self.x + self.k, 12, "cap")

    def tearDown(self):
        self.env.end()

    def test_relations_refuse_non_finite_constants(self):
        # x <= inf would hold and x == -inf never; both are refused as NaN is, for all six relations alike.
        env, x = self.env, self.x
        for name in ["leq", "lt", "geq", "gt", "eq", "neq"]:
            for method in [getattr(env, name), getattr(env, "enforce_" + name)]:
                for constant in [math.nan, math.inf, -math.inf]:
                    for side, args in [("right", (x, constant)), ("left", (constant, x))]:
                        with self.subTest(method=method.__name__, constant=constant, side=side):
                            with self.assertRaises(PyExp) as caught:
                                method(*args)
                            self.assertEqual(str(caught.exception), f"Error in Env::{method.__name__}: "
                                                                    "Constraint constants must be finite numbers!\n")
        self.assertEqual(env.get_number_constraints(), 1)
        env.enforce_geq(x, -5.0)                             # a finite constant is taken
        with redirect_stdout(io.StringIO()):
            self.assertAlmostEqual(env.minimize_det(x - self.k, 300), -6.0, delta=1e-3)

    def test_set_value_refuses_non_finite_values(self):
        for value in [math.nan, math.inf, -math.inf]:
            for evaluate in [True, False]:
                with self.subTest(value=value, evaluate=evaluate):
                    with self.assertRaises(PyExp) as caught:
                        self.x.set_value(value, evaluate)
                    self.assertEqual(str(caught.exception), "Error in Term::set_value: Value must be a finite number!\n")
                    self.assertEqual(self.x.get_value(), 1.0)
        with redirect_stdout(io.StringIO()):
            self.assertAlmostEqual(self.env.minimize_det(self.x - self.k, 300), -6.0, delta=1e-3)


class ParameterRoundTripTest(unittest.TestCase):
    """What get_parameters returns, with the 11 feature scales, loads back: blocks of probability 1 included."""

    def test_round_trip(self):
        tuned = Env()
        tuned.set_restart_likelihood(1.0)
        tuned.set_local_improvement_size(0.0)
        tuned.set_exploration_size(0.3, 0.999)
        for source in [Env(), tuned]:
            with self.subTest(source=source is tuned and "tuned" or "fresh"):
                saved = source.get_parameters()
                self.assertIn(0.0, [saved[i] for i in range(11, 180, 12)])   # a block of probability 1
                loaded = Env()
                loaded.set_parameters(saved + [1000.0] * 11)
                self.assertEqual(loaded.get_parameters(), saved)
                x = loaded.continuous(0, 10, 1.0)
                with redirect_stdout(io.StringIO()):
                    self.assertAlmostEqual(loaded.minimize_det(x, 300), 0.0, delta=1e-3)
                loaded.end()
            source.end()


class WriteSolutionTest(unittest.TestCase):
    """Only a regular file is replaced; its permission bits stay, a new file gets 0666 less the umask."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.env = Env()
        self.env.continuous(0, 10, 2.5)

    def tearDown(self):
        self.env.end()
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def test_nodes_that_are_not_regular_files_are_refused(self):
        os.mkfifo(self.path("fifo"))
        os.mkdir(self.path("dir"))
        nodes = [("fifo", stat.S_ISFIFO), ("dir", stat.S_ISDIR)]
        try:    # a device node needs privileges; /dev/null itself is never put at risk
            os.mknod(self.path("null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            nodes.append(("null", stat.S_ISCHR))
        except PermissionError:
            pass
        for name, kind in nodes:
            with self.subTest(node=name):
                with self.assertRaises(PyExp) as caught:
                    self.env.write_solution(self.path(name))
                self.assertEqual(str(caught.exception),
                                 f"Cannot write the solution file {self.path(name)}: not a regular file\n")
                self.assertTrue(kind(os.lstat(self.path(name)).st_mode))
        self.assertEqual(sorted(os.listdir(self.tmp.name)), sorted(n for n, _ in nodes))   # no temporary left

    def test_symbolic_link_is_replaced_and_its_target_kept(self):
        with open(self.path("target"), "wb") as f:
            f.write(b"old")
        os.symlink(self.path("target"), self.path("link"))
        os.symlink(self.path("fifo"), self.path("fifo-link"))
        os.mkfifo(self.path("fifo"))
        for link in ["link", "fifo-link"]:
            self.env.write_solution(self.path(link))
            self.assertFalse(os.path.islink(self.path(link)))
            with open(self.path(link), "rb") as f:
                self.assertEqual(struct.unpack("=d", f.read()), (2.5,))
        with open(self.path("target"), "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode))

    def test_permission_bits(self):
        existing = self.path("existing.bin")
        with open(existing, "wb") as f:
            f.write(b"x")
        for mode in [0o644, 0o640, 0o600, 0o444]:
            with self.subTest(existing=oct(mode)):
                os.chmod(existing, mode)
                self.env.write_solution(existing)
                self.assertEqual(stat.S_IMODE(os.stat(existing).st_mode), mode)
        for mask in [0o022, 0o077, 0o002]:
            with self.subTest(umask=oct(mask)):
                new = self.path("new%o.bin" % mask)
                previous = os.umask(mask)
                try:
                    self.env.write_solution(new)
                finally:
                    os.umask(previous)
                self.assertEqual(stat.S_IMODE(os.stat(new).st_mode), 0o666 & ~mask)


if __name__ == "__main__":
    unittest.main()
