"""Pack a camping rucksack.

Each item may be packed a few times (integer decision variables). The
rucksack holds at most 15 kg, and one shelter is enough: the tent or the tarp,
not both. Maximise the total usefulness.

Run with:  ./build.sh example knapsack
"""
import uptarvik

CAPACITY = 15.0  # kg

# name, weight in kg, usefulness, most copies worth taking
ITEMS = [
    ("tent",           4.2, 40, 1),
    ("tarp",           1.1, 18, 1),
    ("sleeping bag",   1.9, 30, 1),
    ("stove",          0.9, 16, 1),
    ("fuel can",       0.4,  6, 3),
    ("water bottle",   1.0, 12, 3),
    ("ration pack",    0.6,  9, 6),
    ("rain jacket",    0.5, 10, 1),
    ("first-aid kit",  0.3,  9, 1),
    ("headlamp",       0.1,  5, 2),
    ("book",           0.7,  3, 2),
    ("camera",         1.2,  7, 1),
]


def build(env):
    """The model in env: the count of each item, the total weight and usefulness."""
    # How many of each item to pack.
    count = {name: env.ordinal(0, most) for name, _, _, most in ITEMS}

    weight = env.sum([w * count[name] for name, w, _, _ in ITEMS])
    usefulness = env.sum([u * count[name] for name, _, u, _ in ITEMS])

    env.enforce_leq(weight, CAPACITY, "rucksack capacity")
    env.enforce_leq(count["tent"] + count["tarp"], 1, "one shelter")
    return count, weight, usefulness


def main():
    env = uptarvik.Env()
    count, weight, usefulness = build(env)

    # A progress line every half CPU second, with the current weight beside it.
    env.set_report(0.5, [weight], ["weight"])

    print("Packing the rucksack (3 CPU seconds)...")
    best = env.maximize(usefulness, 3.0)

    print()
    print("Search status:", env.get_status().name)
    print(f"Usefulness: {best:.0f}    weight: {weight.get_value():.1f} kg of {CAPACITY:.0f} kg")
    for name, w, u, _ in ITEMS:
        n = round(count[name].get_value())
        if n:
            print(f"  {n} x {name:<14} {n * w:4.1f} kg   usefulness {n * u}")
    env.end()


if __name__ == "__main__":
    main()
