"""Split a factory's week between two products: earn much, emit little.

The premium product earns 100 per unit of capacity and emits 8; the basic one
earns 40 and emits 2. Any earnings of 40 are fair and 100 excellent; emissions
of 8 are fair and 2 excellent. No split is excellent at both, so the two
objectives are traded against each other: first with equal weights, then with
earnings counting three times as much as emissions, which moves the split
toward the premium product.

Run with:  ./build.sh example tradeoff
"""
import uptarvik

STEPS = 3000


def solve(factors=None, steps=STEPS, seed=1):
    """Returns the combined score reached (1000 = both excellent) and the premium share found."""
    env = uptarvik.Env()
    env.seed(seed)
    premium = env.continuous(0, 1, 0.5)  # share of the week given to the premium product
    earnings = 100 * premium + 40 * (1 - premium)
    emissions = 8 * premium + 2 * (1 - premium)
    objectives, fair, excellent, maximise = [earnings, emissions], [40, 8], [100, 2], [True, False]
    if factors is None:
        score = env.multi_objective_det(objectives, fair, excellent, maximise, steps)
    else:
        score = env.multi_objective_det(objectives, fair, excellent, maximise, factors, steps)
    share = premium.get_value()
    env.end()
    return score, share


def main():
    for label, factors in (("equal weights", None), ("earnings x3", [3.0, 1.0])):
        score, share = solve(factors)
        print(f"{label:14s} premium share {share:.3f}   earnings {40 + 60 * share:6.1f}   "
              f"emissions {2 + 6 * share:4.2f}   score {score:6.1f}")


if __name__ == "__main__":
    main()
