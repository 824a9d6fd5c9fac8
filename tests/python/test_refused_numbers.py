"""Numbers that would poison a model are refused where they are given.

Each family's calls run in a child interpreter with a timeout (one of them
once never returned). Every case must end in PyExp within seconds and leave
the environment exactly as it was: a seeded draw and a seeded search after
the call give what they give in an untouched environment.
"""
import json
import math
import subprocess
import sys
import unittest

from uptarvik import Env, PyExp, Term

TIMEOUT = 60

CHILD = r"""
import json, math, sys, time
import uptarvik
from uptarvik import Env, Term
inf, nan = math.inf, math.nan

class Samples(uptarvik.UserDistribution):
    def __init__(self, bad):
        super().__init__()
        self.bad = bad
    def sample_n(self, n):
        return [0.5] * (n - 1) + [self.bad]

class Vectors(uptarvik.UserVectorDistribution):
    def sample_n(self, n):
        return [[i, 2.0 * i] for i in range(n - 1)] + [[1.0, inf]]

def model():
    env = Env(True)
    env.set_stochastic_parameters(200, 0.5)
    x = env.continuous(0, 10, 7.0)
    s = env.continuous_uniform(0, 1)
    objective = (x - 3) * (x - 3) + env.aggregate_mean(s * x)
    env.enforce_leq(x, 9, "cap")
    one = env.convert(1.0)
    return env, x, s, objective, one

def after(env, objective):
    env.seed(5)
    drawn = env.discrete_uniform(0, 10**6).get_values()[:20]
    env.seed(7)
    result = env.minimize_det(objective, 300)
    return [env.get_number_variables(), env.get_number_constraints(), drawn, result, env.get_number_evaluations()]

env, x, s, objective, one = model()
print("REFERENCE " + json.dumps(after(env, objective)), flush=True)
for code in json.loads(sys.argv[1]):
    env, x, s, objective, one = model()
    print("START " + code, flush=True)
    start = time.monotonic()
    try:
        exec(code)
        outcome, message = "returned", None
    except Exception as e:
        outcome, message = type(e).__name__, str(e)
    seconds = time.monotonic() - start
    print("CASE " + json.dumps({"code": code, "outcome": outcome, "message": message, "seconds": seconds,
                                "after": after(env, objective)}), flush=True)
"""


def run_family(test, cases):
    """Runs the calls of cases in one child; returns (reference, {code: report})."""
    codes = [code for code, _ in cases]
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(codes)], capture_output=True, text=True,
                              timeout=TIMEOUT)
    except subprocess.TimeoutExpired as e:
        started = [line for line in (e.stdout or b"").decode().splitlines() if line.startswith("START ")]
        test.fail(f"still running after {TIMEOUT} s: {started[-1] if started else 'the model'}")
    test.assertEqual(done.returncode, 0, done.stderr[-3000:])
    lines = done.stdout.splitlines()
    reference = json.loads(next(line for line in lines if line.startswith("REFERENCE "))[len("REFERENCE "):])
    reports = [json.loads(line[len("CASE "):]) for line in lines if line.startswith("CASE ")]
    return reference, {r["code"]: r for r in reports}


def check_family(test, cases):
    reference, reports = run_family(test, cases)
    test.assertTrue(math.isfinite(reference[3]))
    for code, message in cases:
        with test.subTest(call=code):
            r = reports[code]
            test.assertEqual((r["outcome"], r["message"]), ("PyExp", message))
            test.assertLess(r["seconds"], 5.0)
            test.assertEqual(r["after"], reference)


DISTRIBUTIONS = [
    ("env.normal(nan, 1)", "Creating normal distribution: mean and standard deviation must be finite!\n"),
    ("env.normal(0, inf)", "Creating normal distribution: mean and standard deviation must be finite!\n"),
    ("env.normal(-inf, 1, 0, 1)", "Creating normal distribution: mean and standard deviation must be finite!\n"),
    ("env.normal(0, 1, nan, 1)", "Creating normal distribution: the bounds must be numbers!\n"),
    ("env.normal(0, 1, 0, nan)", "Creating normal distribution: the bounds must be numbers!\n"),
    ("env.poisson(5, nan)", "Creating Poisson distribution: the mean must be finite and the upper bound a number!\n"),
    ("env.poisson(inf, 3)", "Creating Poisson distribution: the mean must be finite and the upper bound a number!\n"),
    ("env.chi2(inf)", "Creating chi-square distribution: the degrees of freedom must be finite!\n"),
    ("env.gamma(1, 1, nan)",
     "Creating gamma distribution: shape and scale must be finite and the upper bound a number!\n"),
    ("env.gamma(1, inf, 5)",
     "Creating gamma distribution: shape and scale must be finite and the upper bound a number!\n"),
    ("env.binomial(nan, 3)", "Creating binomial distribution: the probability must be a number!\n"),
    # The library's draws never end from 2^31 - 1 trials on.
    ("env.binomial(0.5, 2**31 - 1)", "Creating binomial distribution: the number of trials must be below 2147483647!\n"),
    ("env.binomial(0.5, 2**40)", "Creating binomial distribution: the number of trials must be below 2147483647!\n"),
    ("env.triangular(-inf, inf, 0)",
     "Creating triangular distribution: a, b, the mode and the width b - a must be finite!\n"),
    ("env.triangular(-1e308, 1e308, 0)",
     "Creating triangular distribution: a, b, the mode and the width b - a must be finite!\n"),
    ("env.continuous_uniform(-1e308, 1e308)",
     "Creating continuous uniform distribution: the bounds and their distance must be finite!\n"),
    ("env.continuous_uniform(0, nan)",
     "Creating continuous uniform distribution: the bounds and their distance must be finite!\n"),
    ("env.continuous_exponential(1, nan, 1)", "Creating exponential distribution: the bounds must be numbers!\n"),
    ("env.discrete_exponential(1, 0, nan)", "Creating exponential distribution: the bounds must be numbers!\n"),
    # Finite parameters whose values would not be.
    ("env.normal(0, 1e308)", "Creating normal distribution: its parameters give values that are not finite!\n"),
    ("env.gamma(1, 1e308, inf)", "Creating gamma distribution: its parameters give values that are not finite!\n"),
    ("env.triangular(0, 1e308, 1e308)",
     "Creating triangular distribution: its parameters give values that are not finite!\n"),
    ("env.categorical_distribution([1, 1], [1.0, nan])",
     "Creating categorical distribution: every value must be finite!\n"),
    ("env.categorical_distribution([1.0, 1.0], [inf, 2.0])",
     "Creating categorical distribution: every value must be finite!\n"),
    ("env.categorical_distribution([inf, 1.0], [1, 2])",
     "Creating categorical distribution: the weights must have a finite sum!\n"),
    ("env.user_distribution(Samples(nan))",
     "UserDistribution.sample_n returned nan in sample 199; every value must be a finite number\n"),
    ("env.user_distribution(Samples(-inf))",
     "UserDistribution.sample_n returned -inf in sample 199; every value must be a finite number\n"),
    ("env.user_vector_distribution(Vectors())",
     "UserVectorDistribution.sample_n returned inf in sample 199; every value must be a finite number\n"),
]

FREQUENCIES = [
    ("env.aggregate_relative_frequency_leq(s, nan)", "A relative frequency needs a threshold that is a number!\n"),
    ("env.aggregate_relative_frequency_geq(s, nan)", "A relative frequency needs a threshold that is a number!\n"),
    ("env.aggregate_relative_frequency_eq(s, float('nan'))",
     "A relative frequency needs a threshold that is a number!\n"),
]

TRANSITION = "Permutation initialization fails!\nThe transition level must be a number in [0,1]\n"
PERMUTATIONS = [
    ("env.permutation(3, transitionLevel=nan)", TRANSITION),
    ("env.permutation(3, transitionLevel=1.5)", TRANSITION),
    ("env.permutation(3, -1.0)", TRANSITION),
    ("env.permutation([2, 0, 1], transitionLevel=inf)", TRANSITION),
    ("env.permutation(3, [[1], [], []], nan)", TRANSITION),
    ("env.permutation(3, [[], [], []], 2.0)", TRANSITION),
]

CONDITIONS = [
    ("env.lp([one, one], [one, one, one, one], [one, one], [[one, one]], True, Term())",
     "Error in Env::lp: Term is empty!\n"),
    ("env.equation_system([[one]], [[one]], Term())", "Error in Env::equation_system: Term is empty!\n"),
    ("env.equation_system([one], [0], [0], [[one]], Term())", "Error in Env::equation_system: Term is empty!\n"),
]


class RefusedNumbersTest(unittest.TestCase):
    def test_distributions(self):
        check_family(self, DISTRIBUTIONS)

    def test_relative_frequency_thresholds(self):
        check_family(self, FREQUENCIES)

    def test_permutation_transition_levels(self):
        check_family(self, PERMUTATIONS)

    def test_empty_conditions_of_lp_and_equation_systems(self):
        check_family(self, CONDITIONS)


class EdgesThatMeanSomethingTest(unittest.TestCase):
    """What the distributions do with reversed or negative bounds, and bounds at infinity."""

    def setUp(self):
        self.env = Env(True)
        self.env.set_stochastic_parameters(500, 0.5)

    def tearDown(self):
        self.env.end()

    def test_reversed_and_negative_bounds(self):
        e = self.env
        cases = [
            (lambda: e.discrete_uniform(5, 1), {5}),             # low, without drawing
            (lambda: e.continuous_uniform(1, 0), {1.0}),
            (lambda: e.poisson(5, -1), {-1.0}),                   # every count capped at floor(upper)
            (lambda: e.gamma(1, 1, -5), {-5.0}),                  # clamped to [0, upper]: upper wins
            (lambda: e.normal(0, 1, 2, 1), {1.0}),                # low above high: high everywhere
        ]
        for build, wanted in cases:
            with self.subTest(wanted=wanted):
                self.assertEqual(set(build().get_values()), wanted)

    def test_infinite_bounds_are_no_bounds(self):
        e = self.env
        for term in [e.poisson(5, math.inf), e.gamma(2, 1, math.inf), e.normal(0, 1, -math.inf, math.inf),
                     e.continuous_exponential(1.0, -math.inf, math.inf)]:
            values = term.get_values()
            self.assertTrue(all(math.isfinite(v) for v in values))
            self.assertGreater(len(set(values)), 10)
        for level in (0.0, 1.0):
            p = e.permutation(4, transitionLevel=level)
            self.assertEqual([t.get_value() for t in p.get_permutation()], [0, 1, 2, 3])


class EndedEnvironmentTest(unittest.TestCase):
    def test_matrix_transpose_after_end(self):
        env = Env()
        rows = [[env.convert(1.0), env.convert(2.0)]]
        env.end()
        for matrix in (rows, []):
            with self.assertRaises(PyExp) as caught:
                env.matrix_transpose(matrix)
            self.assertEqual(str(caught.exception), "Error in Env::matrix_transpose: the environment has ended!\n")


if __name__ == "__main__":
    unittest.main()
