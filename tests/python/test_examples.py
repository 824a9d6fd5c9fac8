"""The example models reach their known optima."""
import contextlib
import importlib.util
import itertools
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("UPTARVIK_SOURCE") or os.path.dirname(os.path.dirname(HERE))


def load(name):
    found = importlib.util.spec_from_file_location(name, os.path.join(SOURCE, "examples", name + ".py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@contextlib.contextmanager
def quiet():
    """Silences the search's progress lines, which go to file descriptor 1."""
    saved = os.dup(1)
    try:
        with open(os.devnull, "w") as null:
            os.dup2(null.fileno(), 1)
            yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)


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


if __name__ == "__main__":
    unittest.main()
