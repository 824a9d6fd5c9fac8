"""Env: the distributions and the stochastic settings."""
import contextlib
import io
import math
import statistics
import unittest

from uptarvik import Env, PyExp

NO_TWIN = "Creating random data for non-stochastic environment!\n"


class StochasticTest(unittest.TestCase):
    def setUp(self):
        self.env = Env(True)
        self.env.set_stochastic_parameters(1000, 0.5)

    def tearDown(self):
        self.env.end()

    def test_values_of_each_distribution(self):
        e = self.env
        in_range = lambda low, high: lambda v: low <= v <= high  # noqa: E731
        cases = [
            ("discrete_uniform", (0, 9), lambda v: v in range(10), 4.5, 0.4),
            ("discrete_uniform", (7, 3), lambda v: v == 7, 7, 0),
            ("continuous_uniform", (0, 1), lambda v: 0 <= v < 1, 0.5, 0.05),
            ("continuous_uniform", (2.0, 2.0), lambda v: v == 2.0, 2.0, 0),
            ("continuous_exponential", (1.0, 0.5, 0.7), in_range(0.5, 0.7), 0.6, 0.1),
            ("discrete_exponential", (0.5, 0.5, 3.7), lambda v: v in (1, 2, 3), 2, 1),
            ("bernoulli", (0.3,), lambda v: v in (0, 1), 0.3, 0.05),
            ("bernoulli", (0,), lambda v: v == 0, 0, 0),
            ("bernoulli", (1,), lambda v: v == 1, 1, 0),
            ("binomial", (0.5, 10), lambda v: v in range(11), 5, 0.3),
            ("poisson", (3.0, 2.5), lambda v: v in (0, 1, 2), 1.5, 1),
            ("normal", (10.0, 2.0), lambda v: math.isfinite(v), 10, 0.3),
            ("normal", (0.0, 1.0, 3.0, 2.0), lambda v: v == 2.0, 2, 0),
            ("gamma", (2.0, 3.0, 1e9), in_range(0, 1e9), 6, 0.6),
            ("chi2", (4.0,), in_range(0, 1e9), 4, 0.4),
            ("triangular", (0.0, 1.0, 1.0), in_range(0, 1), 2 / 3, 0.05),
        ]
        for name, args, holds, mean, tolerance in cases:
            with self.subTest(name=name, args=args):
                values = getattr(e, name)(*args).get_values()
                self.assertEqual(len(values), 1000)
                self.assertTrue(all(holds(v) for v in values))
                self.assertAlmostEqual(statistics.fmean(values), mean, delta=tolerance + 1e-9)

    def test_parameter_errors(self):
        e = self.env
        cases = [
            ("continuous_exponential", (0.0, 0.0, 1.0),
             "Creating continuous expnential distribution: Parameter lamba is too small\n"),
            ("discrete_exponential", (1e-9, 0.0, 1.0),
             "Creating discrete expnential distribution: Parameter lamba is too small\n"),
            ("bernoulli", (1.5,), "Creating Bernoulli distribution: Probability must be in [0,1]!\n"),
            ("bernoulli", (math.nan,), "Creating Bernoulli distribution: Probability must be in [0,1]!\n"),
            ("chi2", (0.0,), "Error creating chi-square distribution. Be sure that degrees of freedom are positive\n"),
            ("triangular", (1.0, 1.0, 1.0), "Error creating triangular distribution. Be sure that mode in [a,b]\n"),
            ("triangular", (0.0, 1.0, 2.0), "Error creating triangular distribution. Be sure that mode in [a,b]\n"),
            ("gamma", (0.0, 1.0, 5.0),
             "Error when creating gamma distribution!\ngamma - shape and scale parameters must be positive!\n"),
            ("categorical_distribution", ([], []), "Creating categorical distribution: Vector of weights is empty!\n"),
            ("categorical_distribution", ([1], []),
             "Creating categorical distribution: Vectors of weights and values cannot be of different dimensions!\n"),
            ("categorical_distribution", ([1, -1], [1, 2]),
             "All weights must be greater or equal zero when creating a categorical distribution!\n"),
            ("categorical_distribution", ([0, 0], [1, 2]),
             "Weights too small when creating categorical distribution!\n"),
        ]
        for name, args, message in cases:
            with self.subTest(name=name, args=args):
                with self.assertRaises(PyExp) as caught:
                    getattr(e, name)(*args)
                self.assertEqual(str(caught.exception), message)

    def test_categorical_overloads(self):
        e = self.env
        self.assertNotIn(20, e.categorical_distribution([1, 0, 1], [10, 20, 30]).get_values())
        # Booleans take the integer forms: the values become 1 and 0.
        flags = e.categorical_distribution(weights=[1, 3], values=[True, False]).get_values()
        self.assertEqual(set(flags), {0, 1})
        self.assertAlmostEqual(statistics.fmean(flags), 0.25, delta=0.06)
        mixed = e.categorical_distribution(values=[1, 2], weights=[1, 0.5]).get_values()
        self.assertAlmostEqual(statistics.fmean(mixed), 4 / 3, delta=0.08)
        with self.assertRaises(TypeError):
            e.categorical_distribution([1], ["a"])

    def test_argument_conversion(self):
        e = self.env
        with self.assertRaises(TypeError):
            e.discrete_uniform(1.5, 3)          # a float never becomes an int
        self.assertEqual(len(e.continuous_uniform(0, 1).get_values()), 1000)
        with self.assertRaises(TypeError):
            e.normal(mean=0.0, stdev=1.0)       # the two-value form has no keywords
        bounded = e.normal(mean=0.0, stdev=1.0, low=-0.5, high=0.5).get_values()
        self.assertTrue(all(-0.5 <= v <= 0.5 for v in bounded))
        # Bounds beyond 32 bits are kept whole.
        wide = e.discrete_uniform(0, 2**40).get_values()
        self.assertGreater(max(wide), 2**39)
        for bad in (None, "1"):
            with self.assertRaises(TypeError):
                e.bernoulli(bad)

    def test_two_value_normal_prints_through_sys_stdout(self):
        # Nothing of the engine prints here, but the call runs under the redirection.
        with contextlib.redirect_stdout(io.StringIO()):
            values = self.env.normal(0, 1).get_values()
        self.assertAlmostEqual(statistics.fmean(values), 0.0, delta=0.15)

    def test_settings(self):
        e = Env(True)
        e.set_stochastic_parameters(50, 0.0)
        self.assertEqual(len(e.bernoulli(0.5).get_values()), 50)
        # Refused once stochastic data exist, and for fewer than one scenario.
        for n, x in [(100, 0.0), (0, 0.0), (-5, 0.5)]:
            with self.assertRaises(PyExp):
                e.set_stochastic_parameters(n, x)
        self.assertEqual(len(e.bernoulli(0.5).get_values()), 50)
        with self.assertRaises(TypeError):
            e.set_stochastic_parameters(n=10, x=0.0)
        e.end()

    def test_deterministic_environment(self):
        e = Env()
        for call in (lambda: e.bernoulli(0.5), lambda: e.normal(0.0, 1.0), lambda: e.discrete_uniform(0, 3)):
            with self.assertRaises(PyExp) as caught:
                call()
            self.assertEqual(str(caught.exception), NO_TWIN)
        e.end()
        with self.assertRaises(PyExp):
            e.bernoulli(0.5)



DETERMINISTIC = "Creating a Scenario Aggregator for a deterministic term!\n"


class ScenarioAggregatesTest(unittest.TestCase):
    def setUp(self):
        self.env = Env(True)
        self.env.set_stochastic_parameters(1000, 0.5)

    def tearDown(self):
        self.env.end()

    def test_statistics_over_all_scenarios(self):
        e = self.env
        coin = e.bernoulli(0.3)
        flips = coin.get_values()
        self.assertAlmostEqual(e.aggregate_mean(coin).get_value(), statistics.fmean(flips), places=12)
        self.assertAlmostEqual(e.aggregate_mean(coin).get_value(), 0.3, delta=0.03)
        d = e.discrete_uniform(-4, 5)
        values = d.get_values()
        cases = [
            ("aggregate_min", min(values)),
            ("aggregate_max", max(values)),
            ("aggregate_aav", statistics.fmean(abs(v) for v in values)),
            ("aggregate_variance", statistics.pvariance(values)),
            ("aggregate_sample_variance", statistics.variance(values)),
            ("aggregate_stdev", statistics.pstdev(values)),
        ]
        for name, want in cases:
            with self.subTest(name=name):
                a = getattr(e, name)(d)
                self.assertTrue(a.is_deterministic())
                self.assertAlmostEqual(a.get_value(), want, places=9)

    def test_relative_frequency_thresholds(self):
        e = self.env
        d = e.discrete_uniform(0, 9)
        values = d.get_values()
        share = lambda holds: sum(1 for v in values if holds(v)) / len(values)  # noqa: E731
        cases = [
            ("aggregate_relative_frequency_geq", 3, share(lambda v: v >= 3)),
            ("aggregate_relative_frequency_geq", 2.5, share(lambda v: v >= 2.5)),
            ("aggregate_relative_frequency_geq", True, share(lambda v: v >= 1)),
            ("aggregate_relative_frequency_geq", 0, 1.0),
            ("aggregate_relative_frequency_geq", e.convert(7), share(lambda v: v >= 7)),
            ("aggregate_relative_frequency_leq", 2**70, 1.0),
            ("aggregate_relative_frequency_leq", 4, share(lambda v: v <= 4)),
            ("aggregate_relative_frequency_eq", 5, share(lambda v: v == 5)),
            ("aggregate_relative_frequency_eq", 5.0 + 1e-9, share(lambda v: v == 5)),
        ]
        for name, threshold, want in cases:
            with self.subTest(name=name, threshold=threshold):
                self.assertAlmostEqual(getattr(e, name)(d, threshold).get_value(), want, places=12)
        with self.assertRaises(TypeError) as caught:
            e.aggregate_relative_frequency_geq(d, "3")
        self.assertEqual(str(caught.exception).count("(self: uptarvik.Env, arg0: uptarvik.Term, arg1: "), 5)

    def test_refusals(self):
        e = self.env
        d = e.continuous_uniform(0, 1)
        x = e.continuous(0, 1)
        cases = [
            (lambda: e.aggregate_mean(x), DETERMINISTIC),
            (lambda: e.aggregate_mean(e.aggregate_mean(d)), DETERMINISTIC),
            (lambda: e.aggregate_relative_frequency_geq(x, 0.5), DETERMINISTIC),
            (lambda: e.aggregate_relative_frequency_leq(d, d),
             "Relative frequency for probabilistic variable cannot be assessed using a probabilistic threshold!\n"),
        ]
        for call, message in cases:
            with self.assertRaises(PyExp) as caught:
                call()
            self.assertEqual(str(caught.exception), message)
        with self.assertRaises(TypeError):
            e.aggregate_max(None)

    def test_quantile_and_cvar_edges(self):
        e = self.env
        d = e.continuous_uniform(-1, 1)
        built = [
            (e.aggregate_quantile(d, 1.0, False), lambda v: v[-1]),
            (e.aggregate_quantile(d, 1.0, True), lambda v: v[0]),
            (e.aggregate_quantile(d, 0.0, False), lambda v: v[0]),
            (e.aggregate_quantile(d, 0.5, True), lambda v: v[-501]),
            # A CVaR averages at least two values, and all of them from ratio 1 on.
            (e.aggregate_cvar(d, 0.0, False), lambda v: statistics.fmean(v[:2])),
            (e.aggregate_cvar(d, 0.0, True), lambda v: statistics.fmean(v[-2:])),
            (e.aggregate_cvar(d, 0.01, True), lambda v: statistics.fmean(v[-11:])),
            (e.aggregate_cvar(d, 1.0, False), statistics.fmean),
            (e.aggregate_cvar(d, 1.0, True), statistics.fmean),
        ]
        e.evaluate()
        values = sorted(d.get_values())
        for k, (aggregate, want) in enumerate(built):
            with self.subTest(case=k):
                self.assertTrue(aggregate.is_deterministic())
                self.assertAlmostEqual(aggregate.get_value(), want(values), places=12)

    def test_quantile_and_cvar_of_one_scenario(self):
        e = Env(True)
        try:
            e.set_stochastic_parameters(1, 0.0)
            d = e.continuous_uniform(0, 1)
            built = [getattr(e, name)(d, r, largest) for name in ("aggregate_quantile", "aggregate_cvar")
                     for r in (0.0, 1.0) for largest in (False, True)]
            e.evaluate()
            [only] = d.get_values()
            self.assertEqual([a.get_value() for a in built], [only] * len(built))
        finally:
            e.end()

    def test_quantile_and_cvar_refusals(self):
        e = self.env
        d = e.bernoulli(0.5)
        identical = "Creating Scenario Aggregator for a term that is identical for all futures\n"
        ratio = "Aggregation ratio must be in [0,1]!\n"
        cases = [
            (e.continuous(0, 1), 0.5, identical),
            (e.aggregate_mean(d), 7.0, identical),
            (d, 1.5, ratio),
            (d, -0.25, ratio),
            (d, math.nan, ratio),
            (d, -math.inf, ratio),
        ]
        for name in ("aggregate_quantile", "aggregate_cvar"):
            for target, r, message in cases:
                with self.subTest(name=name, ratio=r), self.assertRaises(PyExp) as caught:
                    getattr(e, name)(target, r, True)
                self.assertEqual(str(caught.exception), message)
            for args in ((d, "0.5", True), (None, 0.5, True), (d, 0.5)):
                with self.subTest(name=name, args=args), self.assertRaises(TypeError):
                    getattr(e, name)(*args)


class RankedObjectiveTest(unittest.TestCase):
    """The search pursues the window copy: min over x of the worst distances to a die is at its middle."""

    def test_search_reaches_the_known_optimum(self):
        for name, ratio, largest in (("aggregate_quantile", 1.0, False), ("aggregate_cvar", 0.05, True)):
            with self.subTest(name=name):
                e = Env(True)
                try:
                    e.set_stochastic_parameters(1000, 0.5)
                    x = e.continuous(0, 20, 15.0)
                    d = e.discrete_uniform(0, 9)
                    # Both statistics pick |x - d| at d = 0 or d = 9: at best 4.5, at x = 4.5.
                    worst = getattr(e, name)(e.abs(x - d), ratio, largest)
                    with contextlib.redirect_stdout(io.StringIO()):
                        found = e.minimize_det(worst, 3000)
                    self.assertAlmostEqual(found, worst.get_value(), places=9)
                    self.assertAlmostEqual(x.get_value(), 4.5, delta=0.05)
                    self.assertAlmostEqual(worst.get_value(), 4.5, delta=0.05)
                finally:
                    e.end()


class FrozenTermsTest(unittest.TestCase):
    """A frozen term keeps its value through scenario reads and searches; unfreezing re-evaluates it.

    With a window of 150 scenarios, 150 fits the window, 200 and 450 are
    evaluated partly in the window and partly one by one, 1000 one by one.
    """

    def test_frozen_terms_keep_their_values(self):
        for count in (150, 200, 450, 1000):
            for read_first in (True, False):
                with self.subTest(count=count, read_first=read_first):
                    e = Env(True)
                    try:
                        e.set_stochastic_parameters(count, 0.5)
                        x = e.continuous(0, 1, 1.0)
                        noise = e.normal(0.0, 2.0) - x
                        low = e.min([x])  # deterministic
                        mean = e.aggregate_mean(noise)  # deterministic, over random data
                        shifted = noise + 1.0  # stochastic: its values are known after a read
                        spread = shifted.get_values() if read_first else None
                        kept = (low.get_value(), mean.get_value())
                        e.freeze_terms([low, mean] + ([shifted] if read_first else []))
                        x.set_value(0.5)
                        noise.get_values()
                        self.assertEqual((low.get_value(), mean.get_value()), kept)
                        if read_first:
                            self.assertEqual(shifted.get_values(), spread)
                        # The search sees the frozen mean too: its objective is the one reported.
                        objective = mean + (x - 0.25) * (x - 0.25) * 100
                        with contextlib.redirect_stdout(io.StringIO()):
                            found = e.minimize_det(objective, 300)
                        self.assertEqual((low.get_value(), mean.get_value()), kept)
                        if read_first:
                            self.assertEqual(shifted.get_values(), spread)
                        self.assertAlmostEqual(found, objective.get_value(), places=9)
                        self.assertAlmostEqual(found, kept[1] + (x.get_value() - 0.25) ** 2 * 100, places=4)
                        e.unfreeze_terms([low, mean, shifted])  # a term that is not frozen stays as it is
                        self.assertEqual(low.get_value(), x.get_value())
                        self.assertAlmostEqual(mean.get_value(), statistics.fmean(noise.get_values()), places=9)
                        fresh = sorted(v + 1.0 for v in noise.get_values())
                        for got, want in zip(sorted(shifted.get_values()), fresh, strict=True):
                            self.assertAlmostEqual(got, want, places=9)
                    finally:
                        e.end()

    def test_frozen_term_of_a_deterministic_environment(self):
        e = Env()
        try:
            x = e.continuous(0, 1, 1.0)
            low = e.min([x])
            e.freeze_term(low)
            x.set_value(0.5)
            with contextlib.redirect_stdout(io.StringIO()):
                e.minimize_det(low + (x - 0.25) * (x - 0.25), 200)
            self.assertEqual(low.get_value(), 1.0)
            e.unfreeze_term(low)
            self.assertEqual(low.get_value(), x.get_value())
        finally:
            e.end()


if __name__ == "__main__":
    unittest.main()
