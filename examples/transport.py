"""Size three depots and ship their goods to four shops at the least total cost.

Each depot is built in whole blocks of 10 tonnes of weekly capacity, and a
block costs rent. Given the capacities, the cheapest way to meet every shop's
demand is a linear programme (a transport problem); its optimum is a term of
the model, re-solved from its last basis whenever the search changes a
capacity. The search chooses the numbers of blocks (integer variables) that
make rent plus transport cheapest.

Run with:  ./build.sh example transport
"""
import itertools

import uptarvik

BLOCK = 10.0      # tonnes of weekly capacity per block
MOST_BLOCKS = 4
INFINITY = 1e20   # a bound this large is no bound
STEPS = 2000

# depot, weekly rent per block
DEPOTS = [("North", 30.0), ("Harbour", 20.0), ("East", 35.0)]
# shop, weekly demand in tonnes
SHOPS = [("Mill Lane", 12.0), ("Old Town", 9.0), ("Riverside", 15.0), ("Station", 7.0)]
# transport cost per tonne, depot by shop
COST = [
    [4.0, 6.0, 9.0, 5.0],
    [7.0, 3.0, 5.0, 8.0],
    [6.0, 8.0, 3.0, 4.0],
]


def build(env):
    """The model: the block counts, the total weekly cost and the LP."""
    def constant(v):
        return env.continuous(v, v)

    blocks = [env.ordinal(0, MOST_BLOCKS, MOST_BLOCKS) for _ in DEPOTS]
    zero, one, inf = constant(0.0), constant(1.0), constant(INFINITY)

    # Column (d, s): tonnes shipped from depot d to shop s, at least 0.
    routes = list(itertools.product(range(len(DEPOTS)), range(len(SHOPS))))
    costs = [constant(COST[d][s]) for d, s in routes]
    column_bounds = [b for _ in routes for b in (zero, inf)]
    # A depot ships at most its capacity; a shop receives at least its demand.
    row_bounds, matrix = [], []
    for d in range(len(DEPOTS)):
        row_bounds += [constant(-INFINITY), blocks[d] * BLOCK]
        matrix.append([one if route[0] == d else zero for route in routes])
    for s, (_, demand) in enumerate(SHOPS):
        row_bounds += [constant(demand), inf]
        matrix.append([one if route[1] == s else zero for route in routes])
    transport = env.lp(costs, column_bounds, row_bounds, matrix, False)

    rent = sum(rent * b for (_, rent), b in zip(DEPOTS, blocks))
    total = rent + transport.get_objective()
    # Enough capacity for every shop keeps the transport problem feasible.
    env.enforce_geq(sum(blocks) * BLOCK, sum(demand for _, demand in SHOPS), "capacity for all demand")
    return blocks, total, transport, routes


def solve(steps=STEPS, seed=1):
    """Minimises the weekly cost; returns it, the block counts and the shipments."""
    env = uptarvik.Env()
    env.seed(seed)
    blocks, total, transport, routes = build(env)
    best = env.minimize_det(total, steps)
    counts = [round(b.get_value()) for b in blocks]
    shipped = {route: x.get_value() for route, x in zip(routes, transport.get_solution())}
    env.end()
    return best, counts, shipped


def main():
    print(f"Sizing {len(DEPOTS)} depots for {len(SHOPS)} shops ({STEPS} steps)...")
    best, counts, shipped = solve()
    print()
    print(f"Weekly cost: {best:.2f}")
    for d, (depot, rent) in enumerate(DEPOTS):
        print(f"  {depot:<8} {counts[d]} blocks ({counts[d] * BLOCK:.0f} t, rent {counts[d] * rent:.0f})")
        for s, (shop, _) in enumerate(SHOPS):
            if shipped[d, s] > 1e-9:
                print(f"      {shipped[d, s]:5.1f} t to {shop}")


if __name__ == "__main__":
    main()
