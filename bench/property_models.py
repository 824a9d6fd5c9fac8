"""The randomised differential check of tests/python/test_property_models.py
over many seeds, with a shortened reproduction of each fault it finds.

    PYTHONPATH=build python3.12 bench/property_models.py [--first 0] [--count 1000] [--steps 14] [--quiet]
        [--avoid transient,raise,unfreeze,readback,"failed search",bounds]

Each seed builds a random model and runs its steps; a seed that shows a fault
prints the fault, the model's recipe and the fewest of its steps that still
show it (replayable with test_property_models.replay(recipe, actions)).
The last line counts the seeds with a fault.
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

import test_property_models as P  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--first", type=int, default=0, help="the first seed")
    parser.add_argument("--count", type=int, default=1000, help="how many seeds")
    parser.add_argument("--steps", type=int, default=14, help="steps per model")
    parser.add_argument("--quiet", action="store_true", help="one line per fault, no reproduction")
    parser.add_argument("--avoid", default="", help="comma-separated: transient, raise, unfreeze, readback, "
                                                    "failed search, bounds (to look past known faults)")
    args = parser.parse_args()
    P.AVOID.update(a.strip() for a in args.avoid.split(",") if a.strip())
    started = time.time()
    failed = 0
    for seed in range(args.first, args.first + args.count):
        faults, recipe, actions = P.run_seed(seed, args.steps)
        if not faults:
            continue
        failed += 1
        print(faults[0], flush=True)
        if args.quiet:
            continue
        for i, node in enumerate(recipe):
            print(f"    {i}: {node}")
        shortest = P.minimise(recipe, actions)
        print(f"    actions: {shortest!r}")
        print(f"    then: {P.replay(recipe, shortest)[:1]}", flush=True)
    print(f"{failed} of {args.count} seeds show a fault ({time.time() - started:.1f} s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
