"""Smooth a day of noisy temperature readings with an objective computed in Python.

A thermometer is read every hour, and each reading is off by about a degree.
The smoothed curve y_0 .. y_23 stays near the readings m_h while its hourly
steps stay small:

    sum_h (y_h - m_h)^2  +  SMOOTHING * sum_h (y_h+1 - y_h)^2

The model's decision variables are the 24 smoothed values; the objective is a
user-defined term: a Python object whose `evaluate` the engine calls with the
values. It also says it can update its result from the values that changed
(`incremental` and `inc_evaluate`): a value enters only its own reading and
its two neighbouring steps, so an update that moves a few of the 24 values
recomputes a few pieces instead of all of them. The best curve is known: the
solution of a linear system (the least-squares normal equations).

Run with:  ./build.sh example user_term
"""
import uptarvik

# Degrees Celsius, read at 0:00, 1:00, ..., 23:00.
READINGS = [7.5, 7.3, 6.0, 5.7, 5.3, 6.6, 8.9, 9.4, 11.5, 12.2, 13.9, 15.2,
            14.6, 18.1, 18.3, 18.5, 16.1, 15.5, 15.4, 14.5, 13.9, 12.0, 11.0, 8.4]
SMOOTHING = 2.0
STEPS = 10000


class Roughness(uptarvik.UserEvalTerm):
    """How far a curve strays from the readings, plus how much it jumps."""

    def __init__(self, readings, smoothing):
        super().__init__()      # required: the engine's side of the object
        self.readings = readings
        self.smoothing = smoothing
        self.values = []
        self.total = 0.0

    def around(self, h):
        # The pieces of the sum that read value h: its reading and its steps.
        y = self.values
        part = (y[h] - self.readings[h]) ** 2
        if h > 0:
            part += self.smoothing * (y[h] - y[h - 1]) ** 2
        if h + 1 < len(y):
            part += self.smoothing * (y[h + 1] - y[h]) ** 2
        return part

    def evaluate(self, values):
        # values: the input terms' current values, in the order they were given.
        self.values = list(values)
        y = self.values
        self.total = (sum((v - m) ** 2 for v, m in zip(y, self.readings))
                      + self.smoothing * sum((b - a) ** 2 for a, b in zip(y, y[1:])))
        return self.total

    def inc_evaluate(self, indices, old_values, new_values):
        # The inputs at `indices` moved from the old to the new values since
        # the last call (often several at once). One at a time, each takes its
        # pieces out of the total and puts them back at the new value.
        for h, new in zip(indices, new_values):
            self.total -= self.around(h)
            self.values[h] = new
            self.total += self.around(h)
        return self.total

    def incremental(self):
        return True


def solve(steps=STEPS, seed=1):
    """Smooths the readings; returns the least objective found and the curve."""
    env = uptarvik.Env()
    env.seed(seed)
    env.set_report(1e300)       # no progress lines
    curve = [env.continuous(-50.0, 50.0, m) for m in READINGS]
    objective = env.user_defined_term(curve, Roughness(READINGS, SMOOTHING))
    best = env.minimize_det(objective, steps)
    smoothed = [y.get_value() for y in curve]
    env.end()
    return best, smoothed


def main():
    print(f"Smoothing {len(READINGS)} hourly readings ({STEPS} steps)...")
    best, smoothed = solve()
    for hour, (reading, value) in enumerate(zip(READINGS, smoothed)):
        print(f"{hour:02d}:00  read {reading:5.1f}  smoothed {value:6.2f}")
    print(f"objective {best:.4f}")


if __name__ == "__main__":
    main()
