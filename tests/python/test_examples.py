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


if __name__ == "__main__":
    unittest.main()
