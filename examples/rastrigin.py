"""Find the lowest point of the 10-dimensional Rastrigin function.

    f(x) = 10 n + sum_i (x_i^2 - 10 cos(2 pi x_i)),   -5.12 <= x_i <= 5.12

A bowl covered in a grid of local minima, one near every integer point; the
only global minimum is f(0, ..., 0) = 0. The function is built from the
environment's square and cosine terms and minimised with a fixed step budget,
so every run with the same seed finds the same point.

Run with:  ./build.sh example rastrigin
"""
import math

import uptarvik

DIMENSION = 10
BOUND = 5.12
STEPS = 5000


def solve(steps=STEPS, seed=1):
    """Minimises the function; returns the best value and the point found."""
    env = uptarvik.Env()
    env.seed(seed)
    x = [env.continuous(-BOUND, BOUND) for _ in range(DIMENSION)]
    f = 10 * DIMENSION + env.sum([env.sqr(xi) - 10 * env.cos(2 * math.pi * xi) for xi in x])
    best = env.minimize_det(f, steps)
    point = [xi.get_value() for xi in x]
    env.end()
    return best, point


def main():
    print(f"Minimising the {DIMENSION}-dimensional Rastrigin function ({STEPS} steps)...")
    best, point = solve()
    print()
    print(f"Lowest value found: {best:.6g}   (global minimum: 0 at the origin)")
    print("At:", ", ".join(f"{v:+.4f}" for v in point))


if __name__ == "__main__":
    main()
