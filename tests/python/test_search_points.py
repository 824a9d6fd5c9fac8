"""The points a search visits and leaves: inside every bound."""
import io
import itertools
import os
import tempfile
import unittest
from contextlib import redirect_stdout

from uptarvik import Env, UserEvalTerm


class Recorder(UserEvalTerm):
    """Reads the variables at every evaluation and keeps the extremes seen; adds nothing."""

    def __init__(self, count):
        super().__init__()
        self.low = [float("inf")] * count
        self.high = [float("-inf")] * count

    def evaluate(self, values):
        for i, v in enumerate(values):
            self.low[i] = min(self.low[i], v)
            self.high[i] = max(self.high[i], v)
        return 0.0

    def incremental(self):
        return False


class PointsWithinBoundsTest(unittest.TestCase):
    # Brackets whose two ends differ in magnitude: the line searches' walks
    # end just past lambda 1 and the golden sections just past their
    # brackets, by a share of the width.
    SHAPES = [(-1.0, 0.5), (-1.0 / 3.0, 1.0), (0.1, 1.0), (-1.0, -0.2)]

    def test_every_point_visited_and_installed_lies_within_the_bounds_and_reads_back(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "point.bin")
            for magnitude, (a, b), maximise, steps in itertools.product(
                    (1.0, 1e6, 1e15), self.SHAPES, (True, False), (50, 400)):
                lo, hi = a * magnitude, b * magnitude
                with self.subTest(bounds=(lo, hi), maximise=maximise, steps=steps):
                    env = Env()
                    x = env.continuous(lo, hi, lo + 0.5 * (hi - lo))
                    y = env.continuous(-hi, -lo, -lo)
                    recorder = Recorder(2)
                    seen = env.user_defined_term([x, y], recorder)
                    # ceil pushes against the upper bound from below: the last
                    # step over it would look like a gain.
                    objective = env.ceil(x) - env.ceil(y) + seen
                    with redirect_stdout(io.StringIO()):
                        best = (env.maximize_det if maximise else env.minimize_det)(objective, steps)
                    for i, (low, high) in enumerate([(lo, hi), (-hi, -lo)]):
                        self.assertGreaterEqual(recorder.low[i], low, f"variable {i} evaluated below its bound")
                        self.assertLessEqual(recorder.high[i], high, f"variable {i} evaluated above its bound")
                    point = [x.get_value(), y.get_value()]
                    self.assertTrue(lo <= point[0] <= hi and -hi <= point[1] <= -lo, point)
                    self.assertEqual(best, objective.get_value())
                    # The model reads its own best point back.
                    env.write_solution(path)
                    env.initialize_solution(path)
                    env.end()


if __name__ == "__main__":
    unittest.main()
