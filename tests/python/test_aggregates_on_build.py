"""Scenario aggregates read their statistic over all scenarios as soon as they are built."""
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
