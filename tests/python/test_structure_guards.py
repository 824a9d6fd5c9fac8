"""Structures under hostile input: a permutation stays a permutation, a partition item stays in the partition,
and a structure build that is refused, runs out of memory or is interrupted leaves nothing behind.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import textwrap
import unittest

from support import SANITIZED, SLOWDOWN, EnvTestCase, quiet, values
from test_hostile_calls import child_result
from uptarvik import Env, PyExp

HERE = os.path.dirname(os.path.abspath(__file__))


def room(where, size, what="the size asked for"):
    return f"Error in {where}: {what} ({size}) needs more memory than this machine offers!\n"


PERMUTATION_NEGATIVE = "Permutation initialization fails!\nThe number of positions must not be negative\n"
PARTITION_NEGATIVE = "Error in Partition Initialization!\nThe number of items must not be negative\n"
CONVEX_NEGATIVE = "Initialization of convex combination fails as the number of weights is negative!\n"
SPLIT_NEGATIVE = "Initialization to Split Distribution fails. The number of parts must not be negative!\n"
SPLIT_NEGATIVE_TOTAL = "Initialization to Split Distribution fails. The total must not be negative!\n"
BIG = 2**31 - 1

# Each in a child interpreter: a clean PyExp within seconds, the model as it
# was, and a search on it afterwards (see test_hostile_calls). The sizes that
# cannot fit run under an address-space limit, so that they are beyond the
# memory on any machine.
REFUSED = [
    ("env.permutation(-1)", PERMUTATION_NEGATIVE),
    ("env.permutation(-1, [[]])", PERMUTATION_NEGATIVE),
    ("env.partition(3, -1)", PARTITION_NEGATIVE),
    ("env.partition(3, -1, [])", PARTITION_NEGATIVE),
    ("env.packing(3, -1)", PARTITION_NEGATIVE),
    ("env.packing(3, -1, [])", PARTITION_NEGATIVE),
    ("env.convex_combination(-1)", CONVEX_NEGATIVE),
    ("env.split_total(-1, 10)", SPLIT_NEGATIVE),
    ("env.split_total(3, -5)", SPLIT_NEGATIVE_TOTAL),
    ("with_memory_limit(lambda: env.permutation(2**31 - 1))", room("Env::permutation", BIG)),
    ("with_memory_limit(lambda: env.permutation(2**31 - 1, []))", room("Env::permutation", BIG)),
    ("with_memory_limit(lambda: env.partition(2, 2**31 - 1))", room("Env::partition", BIG)),
    ("with_memory_limit(lambda: env.packing(1, 2**31 - 1))", room("Env::partition", BIG)),
    ("with_memory_limit(lambda: env.convex_combination(2**31 - 1))", room("Env::convex_combination", BIG)),
    ("with_memory_limit(lambda: env.split_total(2**31 - 1, 5))", room("Env::split_total", BIG)),
    ("with_memory_limit(lambda: env.switch_condition(k, 2**31 - 1))", room("Env::switch_condition", BIG)),
    ("with_memory_limit(lambda: Env(True).set_stochastic_parameters(2**31 - 1, 0.5))",
     room("Env::set_stochastic_parameters", BIG, "the number of scenarios")),
]


class RefusedSizesTest(unittest.TestCase):
    def test_sizes_that_mean_nothing_or_cannot_fit_are_refused_before_the_build(self):
        for call, message in REFUSED:
            with self.subTest(call=call):
                result = child_result(self, call, tempfile.gettempdir())
                self.assertEqual((result["outcome"], result["message"]), ("PyExp", message))
                self.assertTrue(result["unchanged"])
                self.assertAlmostEqual(result["objective"], -6.0, delta=1e-3)

    @unittest.skipIf(SANITIZED, "the sanitizer's shadow memory does not fit under an address-space limit")
    def test_a_distribution_after_a_scenario_count_memory_cannot_hold_is_refused(self):
        # Set under a generous limit, then drawn under a tight one.
        env = Env(True)
        env.set_stochastic_parameters(10**7, 0.5)
        code = textwrap.dedent("""
            import resource, sys
            from uptarvik import Env, PyExp
            env = Env(True)
            env.set_stochastic_parameters(10**7, 0.5)
            soft, hard = resource.getrlimit(resource.RLIMIT_AS)
            resource.setrlimit(resource.RLIMIT_AS, (2**27, hard))
            try:
                env.normal(0, 1)
            except PyExp as e:
                print(str(e), end="")
        """)
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=20)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, room("stochastic data", 10**7, "the number of scenarios"))
        env.end()


class ZeroSizesTest(EnvTestCase):
    def test_a_size_of_zero_builds_the_empty_structure(self):
        e = self.env
        p = e.permutation(0)
        self.assertEqual((p.get_permutation(), p.get_permutation_inverse(), p.get_variables()), ([], [], []))
        self.assertEqual(e.partition(3, 0).get_variables(), [])
        self.assertEqual(e.packing(3, 0).get_variables(), [])
        self.assertEqual(e.convex_combination(0).get_combination(), [])
        whole = e.split_total(0, 10)
        self.assertEqual((values(whole.get_combination()), whole.get_variables()), ([10], []))
        self.assertEqual(e.get_number_variables(), 0)


def is_permutation(p):
    order = [int(v) for v in values(p.get_permutation())]
    inverse = [int(v) for v in values(p.get_permutation_inverse())]
    return sorted(order) == list(range(len(order))) and all(inverse[item] == k for k, item in enumerate(order))


class PermutationPositionTest(unittest.TestCase):
    """Setting a position exchanges items as the search does; a value that names no item is refused."""

    def reversal(self, env, p):
        # The items should run backwards: the optimum is 0.
        n = len(p.get_variables())
        return env.sum([(v - (n - 1 - i)) * (v - (n - 1 - i)) for i, v in enumerate(p.get_variables())])

    def test_a_set_position_takes_the_item_from_the_position_that_held_it(self):
        for stochastic in (False, True):
            with self.subTest(stochastic=stochastic):
                env = Env(stochastic)
                p = env.permutation(4)
                v = p.get_variables()
                v[0].set_value(v[1].get_value())
                self.assertEqual(values(p.get_permutation()), [1, 0, 2, 3])
                self.assertEqual(values(p.get_permutation_inverse()), [1, 0, 2, 3])
                v[3].set_value(1)
                self.assertEqual(values(p.get_permutation()), [3, 0, 2, 1])
                self.assertTrue(is_permutation(p))
                x = env.ordinal(0, 3, 1)
                with quiet():
                    env.minimize_det(x + 0, 300)
                self.assertTrue(is_permutation(p), values(p.get_permutation()))
                with quiet():
                    self.assertEqual(env.minimize_det(self.reversal(env, p), 2000), 0)
                self.assertEqual(values(p.get_permutation()), [3, 2, 1, 0])
                env.end()

    def test_a_value_that_names_no_item_is_refused_and_changes_nothing(self):
        env = Env()
        p = env.permutation([2, 0, 3, 1])
        v = p.get_variables()
        for bad in (99, -1, 4, 1.5, -0.5, 3.0000001, True + 10):
            with self.subTest(value=bad):
                with self.assertRaises(PyExp) as caught:
                    v[0].set_value(bad)
                self.assertIn("A permutation position takes an item of its permutation", str(caught.exception))
                self.assertEqual(values(p.get_permutation()), [2, 0, 3, 1])
                self.assertEqual(values(p.get_permutation_inverse()), [1, 3, 0, 2])
        with quiet():
            self.assertEqual(env.minimize_det(self.reversal(env, p), 2000), 0)
        self.assertTrue(is_permutation(p))
        env.end()

    def test_a_real_number_naming_an_item_is_kept_as_the_integer(self):
        env = Env()
        p = env.permutation(4, [[1], [2], [3], []])
        v = p.get_variables()
        v[3].set_value(2.0)
        self.assertEqual(values(v), [0, 1, 3, 2])
        # The precedences hold the order 0, 1, 2, 3 whatever the positions.
        self.assertEqual(values(p.get_permutation()), [0, 1, 2, 3])
        with quiet():
            env.minimize_det(v[0] + 0, 300)
        self.assertEqual(sorted(values(v)), [0, 1, 2, 3])
        self.assertEqual(values(p.get_permutation()), [0, 1, 2, 3])
        env.end()


class PartitionItemTest(EnvTestCase):
    def test_an_item_takes_only_the_number_of_a_part(self):
        e = self.env
        items = e.partition(3, 4).get_variables()
        packed = e.packing(2, 2).get_variables()
        for item, bad in [(items[0], 7), (items[0], -1), (items[0], 3), (items[1], 1.5), (packed[0], 3)]:
            with self.subTest(value=bad):
                with self.assertRaises(PyExp) as caught:
                    item.set_value(bad)
                self.assertIn("A partition item takes the number of a part", str(caught.exception))
        self.assertEqual(values(items) + values(packed), [0] * 6)
        items[1].set_value(2.0)
        packed[0].set_value(2)  # a packing into two sets has three parts
        self.assertEqual(values(items), [0, 2, 0, 0])
        with quiet():
            self.assertEqual(e.minimize_det(e.sum(items) + e.sum(packed), 300), 0)
        self.assertEqual(values(items) + values(packed), [0] * 6)


class SolutionFileTest(EnvTestCase):
    def write(self, point):
        handle, path = tempfile.mkstemp()
        with os.fdopen(handle, "wb") as f:
            f.write(struct.pack(f"={len(point)}d", *point))
        self.addCleanup(os.unlink, path)
        return path

    def test_a_file_that_repeats_an_item_of_a_permutation_is_refused_as_a_whole(self):
        e = self.env
        p = e.permutation(4)
        x = e.ordinal(0, 9, 1)
        objective = x + e.sum([(v - (3 - i)) * (v - (3 - i)) for i, v in enumerate(p.get_variables())])
        # Every value lies in its variable's domain, yet the positions repeat an item.
        for point in ([1, 1, 1, 1, 5], [0, 2, 2.0000000001, 3, 5]):
            with self.subTest(point=point):
                with quiet(), self.assertRaises(PyExp) as caught:
                    e.initialize_solution(self.write(point))
                self.assertTrue(str(caught.exception).endswith(
                    ": the values of a permutation's positions do not name each of its items once\n"))
        self.assertEqual(values(p.get_variables()), [0, 1, 2, 3])
        with quiet():
            self.assertEqual(e.minimize_det(objective, 2000), 0)
        self.assertTrue(is_permutation(p))
        # A whole permutation is taken, integers within the tolerance too.
        with quiet():
            e.initialize_solution(self.write([2, 0.9999999999, 3, 0, 4]))
            self.assertEqual(e.minimize_det(objective, 2000), 0)
        self.assertTrue(is_permutation(p))


# Builds in a child interpreter, interrupted by SIGINT from another process
# 0.3 s of CPU time in, as Ctrl-C from a terminal would be; then a search on
# the model.
INTERRUPTED_BUILD = textwrap.dedent("""
    import io, json, sys
    from contextlib import redirect_stdout
    import uptarvik
    from support import stopped_call

    # Called through a function: an interrupt escaping eval() of a string
    # would mark the interpreter's exit as interrupted even when caught.
    call = eval("lambda: " + sys.argv[1])
    env = uptarvik.Env()
    x = env.ordinal(0, 5, 4)
    raised, answer = stopped_call(call, 0.3)
    report = {"interrupted": isinstance(raised, KeyboardInterrupt), "answer": answer,
              "variables": env.get_number_variables()}
    with redirect_stdout(io.StringIO()):
        report["best"] = env.minimize_det(x + 0, 300)
    print(json.dumps(report))
""")


class InterruptedBuildTest(unittest.TestCase):
    def test_ctrl_c_stops_a_long_build_at_once_and_leaves_nothing(self):
        # Each of these builds runs for seconds, more than two of CPU time
        # after the signal. The answer, which undoes what was built, is
        # timed in CPU time too, which other processes on the cores do not
        # stretch.
        for call in ("env.permutation(5 * 10**6)", "env.permutation(5 * 10**6, [])", "env.partition(2, 5 * 10**6)",
                     "env.convex_combination(2 * 10**6)", "env.split_total(2 * 10**6, 5)",
                     "env.switch_condition(x, 2 * 10**7)"):
            with self.subTest(call=call):
                done = subprocess.run([sys.executable, "-c", INTERRUPTED_BUILD, call], capture_output=True, text=True,
                                      timeout=120, cwd=HERE)
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                report = json.loads(done.stdout.strip().splitlines()[-1])
                self.assertTrue(report["interrupted"], report)
                self.assertLess(report["answer"]["cpu"], 0.7 * SLOWDOWN, report)
                self.assertEqual((report["variables"], report["best"]), (1, 0), report)


# A term builder in a child interpreter, stopped part-way by SIGINT from
# another process or by an address-space limit; the resident memory before
# and after it, and a search on the model under the same limit. The time from
# the signal or the cut to the answer is CPU time, which other processes on
# the cores do not stretch.
STOPPED_TERM_BUILD = textwrap.dedent("""
    import io, json, os, resource, sys
    from contextlib import redirect_stdout
    import uptarvik
    from support import stopped_call

    def resident():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    call = eval("lambda: " + sys.argv[1])
    env = uptarvik.Env()
    x = env.ordinal(0, 10, 1)
    n = env.ordinal(0, 5, 4)
    objective = n + env.abs(x - 3)
    before = resident()
    answer = None
    if sys.argv[2] == "interrupt":
        raised, answer = stopped_call(call, 0.3)
    elif sys.argv[2] == "cut":
        # Another process takes the spare address space away part-way: the
        # build fails at the next block it asks for, however small, and its
        # rollback starts with no memory to spare.
        raised, answer = stopped_call(call, 1.0, "cut")
    else:
        # A quarter of a gigabyte of address space to spare.
        size = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (size * 1024 + 2**28, resource.getrlimit(resource.RLIMIT_AS)[1]))
        try:
            call()
            raised = None
        except uptarvik.PyExp as e:
            raised = e
    outcome = ("returned" if raised is None else "interrupted" if isinstance(raised, KeyboardInterrupt)
               else str(raised) if isinstance(raised, uptarvik.PyExp) else repr(raised))
    report = {"outcome": outcome, "answer": answer, "grown": resident() - before,
              "variables": env.get_number_variables()}
    with redirect_stdout(io.StringIO()):
        report["best"] = env.minimize_det(objective, 300)
    report["fresh"] = objective.get_value() == n.get_value() + abs(x.get_value() - 3)
    print(json.dumps(report))
""")


class StoppedTermBuildTest(unittest.TestCase):
    # Each runs for seconds (more than one of CPU time after a signal 0.3 s
    # in) and takes gigabytes when left alone; the lists they are given
    # arrive quickly.
    MATRIX = "env.matrix_multiplication([[x] * 300] * 300, [[n] * 300] * 300)"
    CONVERSION = "env.convert([0.5] * 5_000_000)"

    def run_child(self, call, mode, timeout=120):
        try:
            done = subprocess.run([sys.executable, "-c", STOPPED_TERM_BUILD, call, mode], capture_output=True,
                                  text=True, timeout=timeout, cwd=HERE)
        except subprocess.TimeoutExpired:
            done = None
        if done is None:
            self.fail(f"{call} ({mode}): still running after {timeout} s")
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        return json.loads(done.stdout.strip().splitlines()[-1])

    def check_given_back(self, report):
        # What the build made is gone, its memory too (but for a few megabytes
        # of the interpreter's own), and the model optimises as before. The
        # sanitizer's allocator keeps freed memory in quarantine, so resident
        # memory tells nothing there.
        if not SANITIZED:
            self.assertLess(report["grown"], 2**25, report)
        self.assertEqual((report["variables"], report["best"], report["fresh"]), (2, 0, True), report)

    def test_ctrl_c_stops_a_term_build_and_gives_its_memory_back(self):
        for call in (self.MATRIX, self.CONVERSION):
            with self.subTest(call=call):
                report = self.run_child(call, "interrupt")
                self.assertEqual(report["outcome"], "interrupted", report)
                self.assertLess(report["answer"]["cpu"], 0.7 * SLOWDOWN, report)
                self.check_given_back(report)

    @unittest.skipIf(SANITIZED, "the sanitizer's shadow memory does not fit under an address-space limit")
    def test_a_term_build_out_of_memory_gives_its_memory_back(self):
        for call in (self.MATRIX, self.CONVERSION, "env.float_sorting([x] * 2_000_000)", "env.sum([x] * 5_000_000)"):
            with self.subTest(call=call):
                report = self.run_child(call, "limit")
                self.assertTrue(report["outcome"].startswith("Out of memory"), report)
                self.check_given_back(report)


    @unittest.skipIf(SANITIZED, "the sanitizer's shadow memory does not fit under an address-space limit")
    def test_a_build_out_of_address_space_rolls_back_within_seconds(self):
        # Many composites over the same two operands, whose parent lists then
        # hold millions of links; the limit is cut a second of CPU time in.
        for call in (self.MATRIX, "env.matrix_multiplication([[x] * 2] * 10**4, [[n] * 10**4] * 2)"):
            with self.subTest(call=call):
                report = self.run_child(call, "cut")
                self.assertTrue(report["outcome"].startswith("Out of memory"), report)
                self.assertLess(report["answer"]["cpu"], 2.0, report)
                self.check_given_back(report)


if __name__ == "__main__":
    unittest.main()
