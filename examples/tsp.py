"""Find a short round trip through a set of cities.

The order of the visits is one permutation decision; the length of the tour
reads the distance of each leg from a distance table indexed by the cities
at two neighbouring positions, so an exchange of two cities changes only the
legs next to them.

Run with:  ./build.sh example tsp        (100 random cities, 5 CPU seconds)
"""
import math
import random

import uptarvik

# A small instance whose best tour a test checks by trying every tour.
TOWNS = [
    ("Arden", 0, 0), ("Brisk", 12, 3), ("Colm", 20, 10), ("Dunmore", 17, 21),
    ("Eskby", 8, 25), ("Fallow", 1, 17), ("Garth", 6, 9), ("Hythe", 14, 13),
    ("Ivel", 24, 18),
]


def distances(points):
    return [[math.hypot(ax - bx, ay - by) for bx, by in points] for ax, ay in points]


def build(env, points):
    """The model in env: the permutation of visits and the tour length."""
    n = len(points)
    table = env.tensor(distances(points))
    tour = env.permutation(n)
    visit = tour.get_permutation()  # visit[k] is the city at position k
    legs = [env.index([visit[k], visit[(k + 1) % n]], table) for k in range(n)]
    return tour, env.sum(legs)


def order(tour):
    return [round(t.get_value()) for t in tour.get_permutation()]


def random_cities(n, seed):
    rng = random.Random(seed)
    return [(rng.uniform(0, 100), rng.uniform(0, 100)) for _ in range(n)]


def main():
    env = uptarvik.Env()
    points = random_cities(100, seed=7)
    tour, length = build(env, points)
    env.set_report(1.0, [], [])
    print("Touring 100 random cities (5 CPU seconds)...")
    best = env.minimize(length, 5.0)
    print()
    print("Search status:", env.get_status().name)
    print(f"Tour length: {best:.1f}")
    print("Order:", " ".join(str(c) for c in order(tour)))
    env.end()


if __name__ == "__main__":
    main()
