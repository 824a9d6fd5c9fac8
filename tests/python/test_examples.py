"""The example models reach their known optima."""
import contextlib
import importlib.util
import math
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


if __name__ == "__main__":
    unittest.main()
