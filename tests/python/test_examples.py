"""The example models reach their known optima."""
import importlib.util
import itertools
import math
import os
import unittest

import uptarvik
from support import quiet

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("UPTARVIK_SOURCE") or os.path.dirname(os.path.dirname(HERE))


def load(name):
    found = importlib.util.spec_from_file_location(name, os.path.join(SOURCE, "examples", name + ".py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class RastriginTest(unittest.TestCase):
    def test_reaches_the_global_minimum(self):
        rastrigin = load("rastrigin")
        for seed in (1, 2, 3):
            with quiet():
                best, point = rastrigin.solve(seed=seed)
            self.assertLess(best, 1e-3, f"seed {seed}")
            self.assertGreaterEqual(best, 0.0)
            self.assertEqual(len(point), rastrigin.DIMENSION)
            # Every coordinate in the central basin, not at a neighbouring local minimum.
            self.assertLess(max(abs(v) for v in point), 0.01, f"seed {seed}")


def best_packing(items, capacity_tenths):
    """The most usefulness within the capacity, tent or tarp but not both, by
    dynamic programming over the weight in tenths of a kilogram."""
    best = 0
    for shelter in ("tent", "tarp"):
        reach = [0] + [None] * capacity_tenths
        for name, weight, use, most in items:
            if name in ("tent", "tarp") and name != shelter:
                continue
            w = round(weight * 10)
            for _ in range(most):
                for c in range(capacity_tenths, w - 1, -1):
                    if reach[c - w] is not None and (reach[c] is None or reach[c - w] + use > reach[c]):
                        reach[c] = reach[c - w] + use
        best = max(best, max(r for r in reach if r is not None))
    return best


class KnapsackTest(unittest.TestCase):
    def test_reaches_the_best_packing(self):
        knapsack = load("knapsack")
        optimum = best_packing(knapsack.ITEMS, round(knapsack.CAPACITY * 10))
        env = uptarvik.Env()
        try:
            count, weight, usefulness = knapsack.build(env)
            with quiet():
                best = env.maximize_det(usefulness, 20000, optimum)
            self.assertEqual(best, optimum)
            self.assertLessEqual(weight.get_value(), knapsack.CAPACITY + 1e-9)
            self.assertLessEqual(count["tent"].get_value() + count["tarp"].get_value(), 1)
        finally:
            env.end()


class TransportTest(unittest.TestCase):
    def brute_force(self, transport):
        """The least total cost over every choice of blocks with enough capacity, read off the model itself."""
        import uptarvik
        env = uptarvik.Env()
        blocks, total, lp, _ = transport.build(env)
        demand = sum(d for _, d in transport.SHOPS)
        costs = {}
        for counts in itertools.product(range(transport.MOST_BLOCKS + 1), repeat=len(blocks)):
            for b, n in zip(blocks, counts):
                b.set_value(n)
            if sum(counts) * transport.BLOCK >= demand:
                self.assertEqual(lp.get_solution_status().get_value(), 1, counts)
                costs[counts] = total.get_value()
        env.end()
        return min(costs.values()), [list(c) for c, v in costs.items() if v == min(costs.values())]

    def test_reaches_the_least_cost(self):
        transport = load("transport")
        least, where = self.brute_force(transport)
        self.assertEqual((least, where), (298.0, [[1, 2, 2]]))
        for seed in (1, 2, 3):
            with quiet():
                best, counts, shipped = transport.solve(seed=seed)
            self.assertAlmostEqual(best, least, places=6, msg=f"seed {seed}")
            self.assertEqual(counts, where[0], f"seed {seed}")
            # The shipments meet every demand from the capacities chosen.
            for s, (_, demand) in enumerate(transport.SHOPS):
                self.assertGreaterEqual(sum(shipped[d, s] for d in range(len(counts))), demand - 1e-9)
            for d, n in enumerate(counts):
                self.assertLessEqual(sum(shipped[d, s] for s in range(len(transport.SHOPS))),
                                     n * transport.BLOCK + 1e-9)


class LoadBalancingTest(unittest.TestCase):
    def test_reaches_the_smallest_makespan(self):
        example = load("load_balancing")
        durations, machines = example.DURATIONS, example.MACHINES
        optimum = min(max(sum(d for d, m in zip(durations, assignment) if m == k) for k in range(machines))
                      for assignment in itertools.product(range(machines), repeat=len(durations)))
        for seed in (1, 2, 3):
            with quiet():
                best, assignment = example.solve(seed=seed)
            self.assertEqual(best, optimum, f"seed {seed}")
            loads = [sum(d for d, m in zip(durations, assignment) if m == k) for k in range(machines)]
            self.assertEqual(max(loads), optimum, f"seed {seed}")


class TspTest(unittest.TestCase):
    def test_reaches_the_shortest_tour_of_the_towns(self):
        tsp = load("tsp")
        points = [(x, y) for _, x, y in tsp.TOWNS]
        table = tsp.distances(points)
        n = len(points)

        def length(tour):
            return sum(table[tour[k]][tour[(k + 1) % n]] for k in range(n))

        # Every tour from the first town; each direction counts once more, harmlessly.
        shortest = min(length((0,) + rest) for rest in itertools.permutations(range(1, n)))
        for seed in (1, 2, 3):
            env = uptarvik.Env()
            try:
                env.seed(seed)
                tour, total = tsp.build(env, points)
                with quiet():
                    best = env.minimize_det(total, 20000, shortest)
                order = tsp.order(tour)
                self.assertEqual(sorted(order), list(range(n)))
                self.assertAlmostEqual(best, shortest, places=9, msg=f"seed {seed}")
                self.assertAlmostEqual(length(order), shortest, places=9, msg=f"seed {seed}")
            finally:
                env.end()


class AssignmentTest(unittest.TestCase):
    def test_reaches_the_optimum_found_by_enumeration(self):
        a = load("assignment")
        jobs, machines = range(len(a.JOBS)), range(len(a.MACHINES))

        def cost(plan):
            return sum(a.COST[j][plan[j]] for j in jobs)

        def feasible(plan):
            return all(sum(a.TIME[j][k] for j in jobs if plan[j] == k) <= a.CAPACITY[k] for k in machines)

        optimum = min(cost(p) for p in itertools.product(machines, repeat=len(jobs)) if feasible(p))
        # The capacities bind: the cheapest machine for every job is not feasible.
        self.assertLess(sum(min(row) for row in a.COST), optimum)
        for seed in (1, 2, 3):
            with quiet():
                best, plan = a.solve(seed=seed)
            self.assertEqual(best, optimum, f"seed {seed}")
            self.assertTrue(feasible(plan), f"seed {seed}")
            self.assertEqual(cost(plan), optimum, f"seed {seed}")


class TradeoffTest(unittest.TestCase):
    @staticmethod
    def best_on_a_grid(weights, weighted):
        """The combined score over a fine grid of premium shares: (best score, its share)."""
        def score(share):
            measures = [share, 1 - share]  # earnings and emissions, 0 fair and 1 excellent
            scores = sum(w * math.sqrt(m) for w, m in zip(weights, measures))
            weakest = min(w * m for w, m in zip(weights, measures)) if weighted else min(measures)
            return 500 * (scores + weakest)
        return max((score(k / 100000), k / 100000) for k in range(100001))

    def test_reaches_the_best_split(self):
        tradeoff = load("tradeoff")
        shares = []
        for factors, weights in ((None, (0.5, 0.5)), ([3.0, 1.0], (0.75, 0.25))):
            with quiet():
                score, share = tradeoff.solve(factors)
            best, best_share = self.best_on_a_grid(weights, factors is not None)
            self.assertAlmostEqual(score, best, delta=1e-3, msg=str(factors))
            self.assertAlmostEqual(share, best_share, delta=1e-3, msg=str(factors))
            shares.append(share)
        # Weighting the earnings moves the split toward the premium product.
        self.assertGreater(shares[1], shares[0] + 0.1)


class NewsvendorTest(unittest.TestCase):
    def test_orders_near_the_critical_fractile(self):
        newsvendor = load("newsvendor")
        best_order, best_profit = newsvendor.best_order()
        self.assertAlmostEqual(best_order, 94.933, places=3)
        for seed in (1, 2, 3):
            env = uptarvik.Env(True)
            try:
                env.seed(seed)
                order, expected_profit = newsvendor.build(env)
                with quiet():
                    found = env.maximize_det(expected_profit, 2000)
                self.assertEqual(found, expected_profit.get_value())
                # The search optimises over a window of 300 scenarios: the best
                # order of a sample of n is its empirical quantile at 0.4, with a
                # standard error of sqrt(0.4 * 0.6) / (density at the optimum *
                # sqrt(n)) = 0.49 / (0.0193 * sqrt(300)) = 1.5 papers; 5 papers is
                # over three standard errors. The profit of one scenario spreads
                # by about 50, so its mean over 1000 scenarios by 1.6; 6 is close
                # to four of those.
                self.assertAlmostEqual(order.get_value(), best_order, delta=5, msg=f"seed {seed}")
                self.assertAlmostEqual(found, best_profit, delta=6, msg=f"seed {seed}")
            finally:
                env.end()


def roughness(readings, smoothing, curve):
    return (sum((y - m) ** 2 for y, m in zip(curve, readings))
            + smoothing * sum((b - a) ** 2 for a, b in zip(curve, curve[1:])))


def smoothest_curve(readings, smoothing):
    """The curve of least roughness, from the normal equations (I + smoothing D'D) y = readings, and its roughness."""
    n = len(readings)
    rows = [[0.0] * n + [m] for m in readings]
    for i in range(n):
        rows[i][i] = 1.0
        for j in (i - 1, i + 1):
            if 0 <= j < n:
                rows[i][i] += smoothing
                rows[i][j] -= smoothing
    for i in range(n):
        for r in range(n):
            if r != i:
                f = rows[r][i] / rows[i][i]
                rows[r] = [x - f * y for x, y in zip(rows[r], rows[i])]
    curve = [rows[i][n] / rows[i][i] for i in range(n)]
    return curve, roughness(readings, smoothing, curve)


class UserTermTest(unittest.TestCase):
    def test_smooths_to_the_least_squares_curve_through_several_changes_at_once(self):
        example = load("user_term")
        changed = []

        class Recording(example.Roughness):
            def inc_evaluate(self, indices, old_values, new_values):
                changed.append(len(indices))
                return super().inc_evaluate(indices, old_values, new_values)

        example.Roughness = Recording  # solve() builds its evaluator by this name
        curve, least = smoothest_curve(example.READINGS, example.SMOOTHING)
        for seed in (1, 2, 3):
            changed.clear()
            with quiet():
                best, found = example.solve(seed=seed)
            # The incremental path ran, with several inputs changed in one update.
            self.assertGreater(sum(1 for k in changed if k >= 3), 10, f"seed {seed}")
            # The value the updates arrived at is the roughness of the curve found, and that is the least.
            self.assertAlmostEqual(best, roughness(example.READINGS, example.SMOOTHING, found), delta=1e-9,
                                   msg=f"seed {seed}")
            self.assertAlmostEqual(best, least, delta=1e-5, msg=f"seed {seed}")
            for hour, (got, want) in enumerate(zip(found, curve)):
                self.assertAlmostEqual(got, want, delta=2e-3, msg=f"seed {seed}, hour {hour}")


if __name__ == "__main__":
    unittest.main()
