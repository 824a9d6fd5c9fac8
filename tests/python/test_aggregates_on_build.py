"""Scenario aggregates read their statistic over all scenarios as soon as they are built."""
import math
import statistics
import unittest

from uptarvik import Env, UserEvalTerm
from support import quiet


class Mean(UserEvalTerm):
    def evaluate(self, values):
        return sum(values) / len(values)

    def incremental(self):
        return False


def stochastic_env(seed=None, n=1000, x=0.5):
    env = Env(True)
    env.set_stochastic_parameters(n, x)
    if seed is not None:
        env.seed(seed)
    return env


class ReadRightAfterBuildingTest(unittest.TestCase):
    def setUp(self):
        self.env = stochastic_env()

    def tearDown(self):
        self.env.end()

    def test_statistics_before_any_evaluation(self):
        e = self.env
        coin = e.bernoulli(0.3)
        # Nothing has evaluated the scenarios yet: no get_values, no evaluate.
        built = {
            "mean": e.aggregate_mean(coin),
            "max": e.aggregate_max(coin),
            "min": e.aggregate_min(coin),
            "geq": e.aggregate_relative_frequency_geq(coin, 1),
            "leq": e.aggregate_relative_frequency_leq(coin, 0),
            "eq": e.aggregate_relative_frequency_eq(coin, 1.0),
            "quantile": e.aggregate_quantile(coin, 0.9, False),
        }
        doubled = built["mean"] * 2    # built over an aggregate, at the level above it
        read = {name: term.get_value() for name, term in built.items()}
        self.assertAlmostEqual(read["mean"], 0.3, delta=0.03)
        self.assertAlmostEqual(doubled.get_value(), 2 * read["mean"], places=12)
        flips = coin.get_values()
        self.assertEqual(len(flips), 1000)
        share = statistics.fmean(flips)
        expected = {"mean": share, "max": 1.0, "min": 0.0, "geq": share, "leq": 1 - share, "eq": share,
                    "quantile": 1.0}
        for name, value in expected.items():
            with self.subTest(name):
                self.assertAlmostEqual(read[name], value, places=12)
        self.assertTrue(built["mean"].status_ok())

    def test_nested_aggregate_before_any_evaluation(self):
        e = self.env
        d = e.discrete_uniform(0, 9)
        spread = d - e.aggregate_mean(d)    # a stochastic term one level up
        worst = e.aggregate_max(spread).get_value()
        values = d.get_values()
        self.assertAlmostEqual(worst, max(values) - statistics.fmean(values), places=9)

    def test_user_defined_function_gets_the_stores_values(self):
        e = self.env
        coin = e.bernoulli(0.3)
        seen = []

        def share(values):
            seen.append(list(values))
            return sum(values) / len(values)

        m = e.aggregate_user_defined(coin, share, Mean())
        self.assertEqual(len(seen), 1)
        self.assertEqual(len(seen[0]), 1000)
        self.assertEqual(sorted(seen[0]), sorted(coin.get_values()))
        self.assertAlmostEqual(m.get_value(), statistics.fmean(seen[0]), places=12)


# Every scenario aggregate, by name.
SCENARIO_AGGREGATES = {
    "mean": lambda e, t: e.aggregate_mean(t),
    "min": lambda e, t: e.aggregate_min(t),
    "max": lambda e, t: e.aggregate_max(t),
    "aav": lambda e, t: e.aggregate_aav(t),
    "rmsv": lambda e, t: e.aggregate_rmsv(t),
    "geometric mean": lambda e, t: e.aggregate_geometric_mean(t),
    "variance": lambda e, t: e.aggregate_variance(t),
    "sample variance": lambda e, t: e.aggregate_sample_variance(t),
    "stdev": lambda e, t: e.aggregate_stdev(t),
    "quantile": lambda e, t: e.aggregate_quantile(t, 0.3, False),
    "quantile from the top": lambda e, t: e.aggregate_quantile(t, 0.3, True),
    "cvar": lambda e, t: e.aggregate_cvar(t, 0.2, False),
    "cvar from the top": lambda e, t: e.aggregate_cvar(t, 0.2, True),
    "frequency geq": lambda e, t: e.aggregate_relative_frequency_geq(t, 21.0),
    "frequency leq": lambda e, t: e.aggregate_relative_frequency_leq(t, 21.0),
    "frequency eq": lambda e, t: e.aggregate_relative_frequency_eq(t, 21.0),
    "user defined": lambda e, t: e.aggregate_user_defined(t, lambda v: sum(v) / len(v), Mean()),
}


def search_briefly(env, profit):
    with quiet():
        env.minimize_det(env.aggregate_mean(profit), 30)


# What may have happened to the operand's store before the aggregate is built.
PRELUDES = {
    "nothing": lambda env, x, profit: None,
    "an aggregate read": lambda env, x, profit: env.aggregate_mean(profit).get_value(),
    "its values read": lambda env, x, profit: profit.get_values(),
    "an evaluation": lambda env, x, profit: (env.aggregate_mean(profit), env.evaluate()),
    "a change": lambda env, x, profit: (env.aggregate_mean(profit).get_value(), x.set_value(3.0)),
    "a search": lambda env, x, profit: search_briefly(env, profit),
}


class BuildOrderTest(unittest.TestCase):
    def test_an_aggregate_reads_the_same_whatever_came_before_it(self):
        def profit_model(x_value):
            env = stochastic_env(seed=3, n=200)
            x = env.continuous(0, 4, x_value)
            rounded = env.round(env.normal(10.0, 2.0))    # ties, for the frequencies
            return env, x, x * rounded + 1

        for prelude_name, prelude in PRELUDES.items():
            for name, build in SCENARIO_AGGREGATES.items():
                with self.subTest(prelude=prelude_name, aggregate=name):
                    env, x, profit = profit_model(2.0)
                    prelude(env, x, profit)
                    term = build(env, profit)
                    value, ok = term.get_value(), term.status_ok()
                    fresh_env, _, fresh_profit = profit_model(x.get_value())
                    fresh = build(fresh_env, fresh_profit)
                    # A store holds the scenarios in evaluation order, which
                    # the window changes: sums may differ in the last digits.
                    self.assertTrue(math.isclose(value, fresh.get_value(), rel_tol=1e-12), (value, fresh.get_value()))
                    self.assertEqual(ok, fresh.status_ok())
                    env.end()
                    fresh_env.end()


class Share(UserEvalTerm):
    def evaluate(self, values):
        return sum(values) / len(values)

    def incremental(self):
        return False


def newsvendor(env, early):
    """A kiosk's order against uncertain demand and price. `early`: None, or
    whether to read the aggregates built between the two distributions."""
    demand = env.discrete_uniform(20, 60)
    before = None
    if early is not None:
        mean = env.aggregate_mean(demand)
        share = env.aggregate_user_defined(demand, lambda v: sum(v) / len(v), Share())
        if early:
            before = (mean.get_value(), share.get_value())
    price = env.continuous_uniform(4.5, 5.5)
    order = env.ordinal(0, 80, 10)
    profit = price * env.min([order, demand]) - 3 * order
    expected = env.aggregate_mean(profit)
    env.enforce_geq(env.aggregate_quantile(profit, 0.1, False), -40, "risk")
    with quiet():
        best = env.maximize_det(expected, 400)
    return before, (price.get_values(), best, order.get_value(), env.get_number_evaluations(), env.get_status())


class DrawsUnchangedTest(unittest.TestCase):
    def test_building_and_reading_aggregates_draws_nothing(self):
        runs = []
        for early in (None, False, True):
            env = stochastic_env(seed=41, n=600, x=0.0)
            runs.append(newsvendor(env, early))
            env.end()
        (_, plain), (_, built), (before, read) = runs
        # The later distribution takes the same draws, and the search finds the same.
        self.assertEqual(built, plain)
        self.assertEqual(read, plain)
        # The reading was over all scenarios, not the placeholder.
        self.assertAlmostEqual(before[0], 40.0, delta=1.0)
        self.assertAlmostEqual(before[1], before[0], places=9)


if __name__ == "__main__":
    unittest.main()
