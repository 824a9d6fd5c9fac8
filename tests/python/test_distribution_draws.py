"""Exact candidate draws of the distributions on the process-wide generator,
against a reference written here from the raw 32-bit outputs of a Mersenne
Twister seeded with one integer; and where the vector distribution's warning
goes."""
import contextlib
import io
import math
import random
import unittest

from uptarvik import Env, UserVectorDistribution
from support import captured_fd1

MASK = 0xFFFFFFFF
N = 1000    # scenarios, and the candidate count of every distribution here


def raw_outputs(seed):
    """The generator's outputs after seeding with one integer: the published
    initialisation recurrence, then Python's own twister from that state."""
    state = [seed & MASK]
    for i in range(1, 624):
        state.append((1812433253 * (state[-1] ^ (state[-1] >> 30)) + i) & MASK)
    twister = random.Random()
    twister.setstate((3, tuple(state) + (624,), None))
    while True:
        yield twister.getrandbits(32)


class Reference:
    """Candidates drawn the way each distribution is specified."""

    def __init__(self, seed):
        self.outputs = raw_outputs(seed)

    def u(self):
        return next(self.outputs) / 2**32

    def uniform_int(self, low, high):
        span = (high - low) & MASK
        if span == 0:
            return low
        bucket = MASK // (span + 1) + (1 if MASK % (span + 1) == span else 0)
        while True:
            v = next(self.outputs) // bucket
            if v <= span:
                return low + v

    def draw(self, name, *args):
        return [getattr(self, name)(*args) for _ in range(N)]

    def bernoulli(self, p):
        return 1 if p > self.u() else 0

    def discrete_uniform(self, low, high):
        return self.uniform_int(low, high)

    def continuous_uniform(self, low, high):
        while True:
            v = low + self.u() * (high - low)
            if v < high:
                return v

    def continuous_exponential(self, rate, low, high):
        return min(max(-math.log(1.0 - self.u()) / rate, low), high)

    def discrete_exponential(self, rate, low, high):
        v = math.floor(-math.log(1.0 - self.u()) / rate)
        return min(max(v, math.ceil(low)), math.floor(high))

    def triangular(self, a, b, mode):
        u = self.u()
        if (mode - a) / (b - a) > u:
            return a + math.sqrt(u * (b - a) * (mode - a))
        return b - math.sqrt((1.0 - u) * (b - a) * (b - mode))

    def categorical_distribution(self, weights, values):
        total = sum(weights)
        cumulative = [weights[0] / total]
        for w in weights[1:]:
            cumulative.append(cumulative[-1] + w * (1 / total))
        u = self.u()
        return values[next((i for i, c in enumerate(cumulative) if u < c), len(values) - 1)]


class ProcessGeneratorDrawsTest(unittest.TestCase):
    def test_reference_generator(self):
        # The published first output of the twister seeded with 5489.
        self.assertEqual(next(raw_outputs(5489)), 3499211612)

    def test_candidates_are_the_specified_draws(self):
        # With as many scenarios as candidates every candidate lands in one
        # scenario: the sorted scenario values are the sorted candidates,
        # whatever the stratified arrangement does with them.
        cases = [
            ("bernoulli", (0.3,)),
            ("discrete_uniform", (-4, 9)),
            ("discrete_uniform", (0, 999999)),
            ("continuous_uniform", (-2.0, 3.5)),
            ("continuous_exponential", (0.5, 0.25, 6.0)),
            ("discrete_exponential", (0.3, 0.5, 9.5)),
            ("triangular", (1.0, 4.0, 1.5)),
            ("categorical_distribution", ([1, 3, 0, 2], [10, 20, 30, 40])),
            ("categorical_distribution", ([0.2, 0.5, 0.3], [1.5, -2.5, 7.25])),
        ]
        for seed, (name, args) in enumerate(cases, start=101):
            with self.subTest(name=name, args=args):
                env = Env(True)
                try:
                    env.set_stochastic_parameters(N, 0.0)
                    env.seed(seed)
                    values = getattr(env, name)(*args).get_values()
                finally:
                    env.end()
                expected = sorted(float(v) for v in Reference(seed).draw(name, *args))
                self.assertEqual(len(values), N)
                # The first difference only: a diff of two long lists takes minutes.
                first = next(((i, a, b) for i, (a, b) in enumerate(zip(sorted(values), expected)) if a != b), None)
                self.assertIsNone(first, "(rank, drawn, specified)")


class Rows(UserVectorDistribution):
    def __init__(self, rows):
        super().__init__()
        self.rows = rows

    def sample_n(self, n):
        return [self.rows(i) for i in range(n)]


class VectorDistributionTest(unittest.TestCase):
    def setUp(self):
        self.env = Env(True)
        self.env.set_stochastic_parameters(N, 0.0)

    def tearDown(self):
        self.env.end()

    def test_no_variance_warning_goes_to_the_process_output(self):
        lines, python_side = [], io.StringIO()
        with captured_fd1(lines, keepends=True), contextlib.redirect_stdout(python_side):
            flat = self.env.user_vector_distribution(Rows(lambda i: [1.0, 2.0]))
        self.assertEqual("".join(lines), "Warning: Data has no variance!\n")
        self.assertEqual(python_side.getvalue(), "")
        self.assertEqual([set(t.get_values()) for t in flat], [{1.0}, {2.0}])


if __name__ == "__main__":
    unittest.main()
