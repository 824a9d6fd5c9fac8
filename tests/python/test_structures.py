"""Env: permutations (with and without precedences), convex combinations and split totals, their accessors,
and searches over them."""
import itertools
import json
import os
import subprocess
import sys
import textwrap
import unittest

from uptarvik import ConvexCombination, Env, Permutation, PyExp
from support import SANITIZED, EnvTestCase, native_output, quiet, values

INIT_REPEAT = "Permutation initialization fails!\nInitialization does nor define a permutation\n"
INIT_RANGE = "Permutation initialization fails!\nAll values must be between 0 and n-1\n"
PRECEDENCE_COUNT = ("Permutation initialization fails!\n"
                    "Precedences must hold one list of successors for each of the n items\n")
PRECEDENCE_RANGE = "Permutation initialization fails!\nAll successors must be between 0 and n-1\n"
PRECEDENCE_CYCLE = "Permutation initialization fails!\nPrecedences must not form a cycle\n"
CONVEX_RANGE = "Initialization of convex combination fails as initialization vector contains values outisde of [0,1]!\n"
CONVEX_SUM = "Initialization of convex combination fails as initialization vector does not sum to 1!\n"
SPLIT_RANGE = ("Initialization of convex combination fails as initialization vector contains values outisde of "
               "[0,total]!\n")
SPLIT_SUM = "Initialization to Split Distribution fails. Sum if init values must sum to given total!"

# Six jobs: processing times and weights.
TIMES = [3, 1, 4, 2, 5, 2]
WEIGHTS = [2, 5, 1, 3, 4, 1]
# Job a must finish before each job of PRECEDENCES[a].
PRECEDENCES = [[], [], [1], [], [], [3, 4]]


def weighted_completion(order):
    total, finish = 0, 0
    for job in order:
        finish += TIMES[job]
        total += WEIGHTS[job] * finish
    return total


def respects(order, precedences):
    at = {job: k for k, job in enumerate(order)}
    return all(at[a] < at[b] for a, successors in enumerate(precedences) for b in successors)


def completion_objective(env, position):
    """Sum of w_j C_j with C_j = p_j + the times of the jobs placed before j; position[j] is job j's place."""
    n = len(TIMES)
    total = []
    for j in range(n):
        before = [env.if_(position[i] < position[j], TIMES[i], 0) for i in range(n) if i != j]
        total.append(WEIGHTS[j] * (sum_terms(before) + TIMES[j]))
    return sum_terms(total)


def sum_terms(terms):
    total = terms[0]
    for t in terms[1:]:
        total = total + t
    return total


class PermutationTest(EnvTestCase):
    def test_lists_of_the_forms(self):
        e = self.env
        p = e.permutation(5)
        self.assertEqual(values(p.get_permutation()), [0, 1, 2, 3, 4])
        self.assertEqual(len(p.get_variables()), 5)
        self.assertEqual(len(p.get_permutation_inverse()), 5)
        q = e.permutation([2, 0, 1], transitionLevel=0.9)
        self.assertEqual(values(q.get_permutation()), [2, 0, 1])
        self.assertEqual(values(q.get_permutation_inverse()), [1, 2, 0])
        self.assertEqual([q.get_permutation_inverse(i).get_value() for i in range(3)], [1, 2, 0])
        self.assertEqual([q.get_variable(i).get_value() for i in range(3)], [2, 0, 1])
        # A number as second argument is the transition level, a list of lists the precedences.
        self.assertEqual(values(e.permutation(3, 0.5).get_permutation()), [0, 1, 2])
        r = e.permutation([2, 0, 1], [[2], [], []])
        self.assertEqual(values(r.get_variables()), [2, 0, 1])
        self.assertEqual(values(r.get_permutation()), [0, 2, 1])
        self.assertEqual(values(r.get_permutation_inverse()), [0, 2, 1])
        self.assertEqual(values(e.permutation(5, []).get_permutation()), [0, 1, 2, 3, 4])
        self.assertEqual(values(e.permutation(numberOfPositions=4, precedences=[[], [], [], [0]],
                                              transitionLevel=0.2).get_permutation()), [1, 2, 3, 0])
        # One position: the constant 0 and no variable; none: three empty lists.
        one = e.permutation([0])
        self.assertEqual(values(one.get_permutation()), [0])
        self.assertEqual(values(one.get_permutation_inverse()), [0])
        self.assertEqual(one.get_variables(), [])
        empty = e.permutation([])
        self.assertEqual((empty.get_permutation(), empty.get_permutation_inverse(), empty.get_variables()),
                         ([], [], []))
        self.assertEqual(e.get_number_variables(), 5 + 3 + 3 + 3 + 5 + 4)

    def test_refusals(self):
        e = self.env
        cases = [
            (lambda: e.permutation([0, 0, 1]), INIT_REPEAT),
            (lambda: e.permutation([1, 1, 0]), INIT_REPEAT),
            (lambda: e.permutation([0, 3, 1]), INIT_RANGE),
            (lambda: e.permutation([1]), INIT_RANGE),
            (lambda: e.permutation(3, [[1], [2]]), PRECEDENCE_COUNT),
            (lambda: e.permutation(3, [[1], [3], []]), PRECEDENCE_RANGE),
            (lambda: e.permutation([0, 1, 2], [[-1], [], []]), PRECEDENCE_RANGE),
            (lambda: e.permutation(3, [[1], [2], [0]]), PRECEDENCE_CYCLE),
            (lambda: e.permutation(3, [[0], [], []]), PRECEDENCE_CYCLE),
        ]
        for call, message in cases:
            with self.assertRaises(PyExp) as caught:
                call()
            self.assertEqual(str(caught.exception), message)
        self.assertEqual(e.get_number_variables(), 0)
        for call in (lambda: e.permutation(3, [[None], [], []]), lambda: e.permutation([0, 1.5]),
                     lambda: e.permutation(None), lambda: e.permutation(3, index=0)):
            self.assertRaises(TypeError, call)
        self.assertRaises(TypeError, Permutation)

    def test_accessor_indices_are_checked(self):
        p = self.env.permutation(3)
        for method, index in [("get_permutation", 3), ("get_permutation", -1), ("get_permutation_inverse", 3),
                              ("get_variable", 2**31 - 1), ("get_variable", -2**31)]:
            with self.assertRaises(PyExp) as caught:
                getattr(p, method)(index)
            self.assertEqual(str(caught.exception),
                             f"Error in Permutation::{method}: index {index} is outside the list of 3 terms!\n")
        self.assertRaises(TypeError, p.get_variable, 2**31)
        self.assertRaises(TypeError, lambda: p.get_permutation(index=0))   # positional only
        self.assertRaises(PyExp, self.env.permutation(1).get_variable, 0)
        # Repeated calls hand out handles on the same terms.
        self.assertEqual(p.get_permutation(1).get_value(), p.get_permutation()[1].get_value())

    def test_handle_after_end(self):
        env = Env()
        p = env.permutation(3)
        env.end()
        with self.assertRaises(PyExp) as caught:
            p.get_permutation()
        self.assertIn("environment has ended", str(caught.exception))


class SequencingTest(unittest.TestCase):
    """Weighted completion time of six jobs over a permutation; the optimum is brute-forced."""

    def solve(self, precedences, seed):
        env = Env()
        env.seed(seed)
        p = env.permutation(len(TIMES), precedences) if precedences else env.permutation(len(TIMES))
        objective = completion_objective(env, p.get_permutation_inverse())
        with quiet():
            best = env.minimize_det(objective, 4000)
        order = [int(v) for v in values(p.get_permutation())]
        env.end()
        return best, order

    def test_reaches_the_brute_forced_optimum(self):
        optimum = min(weighted_completion(order) for order in itertools.permutations(range(len(TIMES))))
        for seed in (1, 2, 3):
            best, order = self.solve(None, seed)
            self.assertEqual(best, optimum, f"seed {seed}")
            self.assertEqual(weighted_completion(order), optimum)

    def test_precedences_hold_at_the_optimum(self):
        feasible = [order for order in itertools.permutations(range(len(TIMES))) if respects(order, PRECEDENCES)]
        optimum = min(weighted_completion(order) for order in feasible)
        self.assertGreater(optimum, min(weighted_completion(o) for o in itertools.permutations(range(len(TIMES)))))
        for seed in (1, 2):
            best, order = self.solve(PRECEDENCES, seed)
            self.assertEqual(best, optimum, f"seed {seed}")
            self.assertTrue(respects(order, PRECEDENCES))

    def test_no_visited_order_breaks_a_precedence(self):
        # The search maximises the number of broken precedences of the order the model
        # reads: the best it ever sees is 0, so every order it visited kept them all.
        # Without precedences the same count reaches all 3.
        for precedences, most in [(PRECEDENCES, 0), ([], 3)]:
            env = Env()
            at = env.permutation(len(TIMES), precedences).get_permutation_inverse()
            broken = sum_terms([env.if_(at[a] > at[b], 1, 0) for a, successors in enumerate(PRECEDENCES)
                                for b in successors])
            with quiet():
                self.assertEqual(env.maximize_det(broken, 3000), most)
            env.end()


class ConvexCombinationTest(EnvTestCase):
    def test_forms_and_small_sizes(self):
        e = self.env
        c = e.convex_combination([0.2, 0.3, 0.5])
        self.assertEqual(values(c.get_variables()), [0.2, 0.3, 0.5])
        self.assertEqual([round(v, 12) for v in values(c.get_combination())], [0.2, 0.3, 0.5])
        self.assertEqual(len(e.convex_combination(3).get_variables()), 3)
        self.assertEqual(len(e.convex_combination(size=4).get_combination()), 4)
        self.assertEqual(values(e.convex_combination(init=[1, 0, 0]).get_combination()), [1, 0, 0])
        two = e.convex_combination([0.5, 0.5])
        self.assertEqual(len(two.get_variables()), 1)
        self.assertEqual(values(two.get_combination()), [0.5, 0.5])
        one = e.convex_combination(1)
        self.assertEqual(values(one.get_combination()), [1])
        self.assertEqual(one.get_variables(), [])
        self.assertEqual(e.convex_combination(0).get_combination(), [])
        self.assertEqual(values(e.split_total([3, 3, 4], 10).get_combination()), [3, 3, 4])
        self.assertEqual(values(e.split_total([3, 2], 5).get_combination()), [3, 2])
        self.assertEqual(sum(values(e.split_total(3, 10).get_combination())), 10)
        self.assertEqual(sum(values(e.split_total(size=5, total=2**40).get_combination())), 2**40)
        self.assertEqual(values(e.split_total(1, 7).get_combination()), [7])
        self.assertEqual(values(e.split_total(0, 7).get_combination()), [7])
        # A zero total starts from equal fractions, not from 0 / 0.
        zero = e.split_total([0, 0, 0], 0)
        self.assertEqual(values(zero.get_combination()), [0, 0, 0])
        self.assertEqual([round(v, 12) for v in values(zero.get_variables())], [round(1 / 3, 12)] * 3)
        self.assertTrue(all(t.status_ok() for t in zero.get_combination()))

    def test_refusals(self):
        e = self.env
        cases = [
            (lambda: e.convex_combination([0.5, 0.2]), "convex init sum -> 0.7\n", CONVEX_SUM),
            (lambda: e.convex_combination([0.5, 0.502]), "convex init sum -> 1.002\n", CONVEX_SUM),
            (lambda: e.convex_combination([]), "convex init sum -> 0\n", CONVEX_SUM),
            (lambda: e.convex_combination([1.2, -0.2]), "convex init val -> 1.2\n", CONVEX_RANGE),
            (lambda: e.convex_combination([float("nan"), 1.0]), "convex init val -> nan\n", CONVEX_RANGE),
            (lambda: e.split_total([3, 3], 5), "", SPLIT_SUM),
            (lambda: e.split_total([3, 3, 3], 10), "", SPLIT_SUM),
            (lambda: e.split_total([6, -1], 5), "", SPLIT_RANGE),
            (lambda: e.split_total([-1, 11], 10), "", SPLIT_RANGE),
        ]
        for call, output, message in cases:
            printed, raised = native_output(call)
            self.assertIsInstance(raised, PyExp)
            self.assertEqual(str(raised), message)
            self.assertEqual(printed, output)
        self.assertEqual(e.get_number_variables(), 0)
        for call in (lambda: e.convex_combination(None), lambda: e.convex_combination([0.5, None]),
                     lambda: e.split_total(3, 2**63), lambda: e.split_total(2**31, 5), lambda: e.split_total(3.0, 5)):
            self.assertRaises(TypeError, call)
        self.assertRaises(TypeError, ConvexCombination)
        c = e.convex_combination(3)
        for method, index, size in [("get_combination", 3, 3), ("get_variable", -1, 3)]:
            with self.assertRaises(PyExp) as caught:
                getattr(c, method)(index)
            self.assertEqual(str(caught.exception),
                             f"Error in ConvexCombination::{method}: index {index} is outside the list of {size} terms!\n")

    def test_search_over_weights_and_parts(self):
        e = self.env
        target = [0.1, 0.2, 0.3, 0.4]
        w = e.convex_combination(4).get_combination()
        parts = e.split_total(3, 12).get_combination()
        wanted = [2, 7, 3]
        error = sum_terms([e.sqr(wi - t) for wi, t in zip(w, target)] +
                          [e.abs(p - k) for p, k in zip(parts, wanted)])
        with quiet():
            best = e.minimize_det(error, 6000)
        self.assertLess(best, 1e-6)
        self.assertAlmostEqual(sum(values(w)), 1.0, places=12)
        for got, t in zip(values(w), target):
            self.assertAlmostEqual(got, t, places=3)
        self.assertEqual(values(parts), wanted)
# Runs in a child process: builds a permutation of 10**5 positions, under an
# address-space limit when one is given (in MB above what the process already
# maps; the search on a small model in the same environment follows), and
# prints what happened.
LARGE_PERMUTATION_CHILD = textwrap.dedent("""
    import json, resource, sys
    sys.path.insert(0, sys.argv[1])
    from test_structures import completion_objective, TIMES
    from support import quiet
    from uptarvik import Env

    def mapped_kb():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1])

    headroom = int(sys.argv[2])
    env = Env()
    env.seed(1)
    error = ""
    if headroom > 0:
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (mapped_kb() * 1024 + headroom * 2**20, hard))
    try:
        env.permutation(10**5)
    except Exception as e:
        error = str(e)
    if headroom > 0:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    built = env.get_number_variables()
    best = None
    if headroom > 0:
        p = env.permutation(len(TIMES))
        with quiet():
            best = env.minimize_det(completion_objective(env, p.get_permutation_inverse()), 4000)
    print(json.dumps({"error": error, "built": built, "best": best, "peak_kb": peak,
                      "variables": env.get_number_variables()}))
    env.end()
""")


def run_large_permutation(headroom_mb):
    done = subprocess.run([sys.executable, "-c", LARGE_PERMUTATION_CHILD, os.path.dirname(os.path.abspath(__file__)),
                           str(headroom_mb)], capture_output=True, text=True, timeout=300)
    return done


class LargePermutationTest(unittest.TestCase):
    """A permutation of 10**5 positions: memory linear in n, and a build that runs out of memory leaves nothing."""

    def optimum(self):
        return min(weighted_completion(order) for order in itertools.permutations(range(len(TIMES))))

    def test_builds_in_linear_memory(self):
        done = run_large_permutation(0)
        self.assertEqual(done.returncode, 0, done.stderr)
        result = json.loads(done.stdout.strip().splitlines()[-1])
        self.assertEqual((result["error"], result["built"]), ("", 10**5))
        # Two lists of n values per position took 16 * n**2 bytes: 160 GB here.
        self.assertLess(result["peak_kb"], 500 * 1024)

    @unittest.skipIf(SANITIZED, "runs out of memory on purpose")
    def test_out_of_memory_part_way_leaves_a_usable_environment(self):
        # A limit far below the positions' objects is refused before the build;
        # one closer to it fails part-way. Both leave nothing behind.
        errors = []
        for headroom_mb in (8, 32, 48, 64):
            done = run_large_permutation(headroom_mb)
            # A crash shows as a signal in the exit status.
            self.assertEqual(done.returncode, 0, f"{headroom_mb} MB: {done.stderr}")
            result = json.loads(done.stdout.strip().splitlines()[-1])
            errors.append(result["error"])
            self.assertRegex(result["error"], "Out of memory|needs more memory than this machine offers", headroom_mb)
            self.assertEqual((result["built"], result["variables"]), (0, len(TIMES)), headroom_mb)
            self.assertEqual(result["best"], self.optimum(), headroom_mb)
        self.assertTrue(any("Out of memory" in e for e in errors), errors)


if __name__ == "__main__":
    unittest.main()
