"""Fit a parabola to measurements with an objective computed in Python.

A ball is thrown upwards and its height is measured every half second:

    height(t) = a + b t + c t^2

The model's decision variables are the three coefficients; the objective, the
sum of the squared differences between the parabola and the measurements, is
a user-defined term: a Python object whose `evaluate` the engine calls with
the coefficients' values. It also says it can update its value from the
coefficients that changed (`incremental` and `inc_evaluate`), which spares
most of the work when a search move changes one of them. The best fit is
known: the least-squares solution.

Run with:  ./build.sh example user_term
"""
import uptarvik

# (seconds, metres): heights of a throw at 15 m/s from 2 m, read with errors.
MEASUREMENTS = [(0.0, 2.3), (0.5, 8.1), (1.0, 11.9), (1.5, 13.6), (2.0, 12.8),
                (2.5, 9.7), (3.0, 4.4), (3.5, -2.1)]
STEPS = 20000


class SquaredErrors(uptarvik.UserEvalTerm):
    """The sum of squared errors of the parabola whose coefficients it is given."""

    def __init__(self, measurements):
        super().__init__()      # required: the engine's side of the object
        self.times = [t for t, _ in measurements]
        self.heights = [h for _, h in measurements]
        self.errors = []

    def evaluate(self, values):
        # values: the input terms' current values, in the order they were given.
        a, b, c = values
        self.errors = [a + b * t + c * t * t - h for t, h in zip(self.times, self.heights)]
        return sum(e * e for e in self.errors)

    def inc_evaluate(self, indices, old_values, new_values):
        # The inputs at `indices` moved from the old to the new values since
        # the last call; coefficient k scales t^k.
        for k, before, after in zip(indices, old_values, new_values):
            self.errors = [e + (after - before) * t ** k for e, t in zip(self.errors, self.times)]
        return sum(e * e for e in self.errors)

    def incremental(self):
        return True


def solve(steps=STEPS, seed=1):
    """Fits the parabola; returns the least sum of squared errors found and (a, b, c)."""
    env = uptarvik.Env()
    env.seed(seed)
    env.set_report(1e300)       # no progress lines
    coefficients = [env.continuous(-100.0, 100.0, 0.0) for _ in range(3)]
    objective = env.user_defined_term(coefficients, SquaredErrors(MEASUREMENTS))
    best = env.minimize_det(objective, steps)
    fit = [x.get_value() for x in coefficients]
    env.end()
    return best, fit


def main():
    print(f"Fitting a parabola to {len(MEASUREMENTS)} measurements ({STEPS} steps)...")
    best, (a, b, c) = solve()
    print(f"height(t) = {a:.3f} + {b:.3f} t {c:+.3f} t^2   (sum of squared errors {best:.4f})")


if __name__ == "__main__":
    main()
