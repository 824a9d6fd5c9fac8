"""Order newspapers for tomorrow.

A kiosk buys papers at 3 and sells them at 5; unsold papers are worthless.
Tomorrow's demand is uncertain: normally distributed with mean 100 and
standard deviation 20. How many papers should the kiosk order to make the
most profit on average?

Every scenario of the demand gives its own sales, min(order, demand), and
profit; the model maximises the profit's mean over the scenarios. The answer
is known: order the demand's quantile at the ratio (price - cost) / price.

Run with:  ./build.sh example newsvendor
"""
from statistics import NormalDist

import uptarvik

PRICE = 5.0
COST = 3.0
MEAN_DEMAND = 100.0
DEMAND_SPREAD = 20.0
SCENARIOS = 1000


def best_order():
    """The order that maximises the expected profit, and that profit."""
    demand = NormalDist(MEAN_DEMAND, DEMAND_SPREAD)
    q = demand.inv_cdf((PRICE - COST) / PRICE)
    z = (q - MEAN_DEMAND) / DEMAND_SPREAD
    standard = NormalDist()
    # Expected sales: the mean demand less the expected shortfall below q.
    sales = MEAN_DEMAND - DEMAND_SPREAD * (standard.pdf(z) - z * (1 - standard.cdf(z)))
    return q, PRICE * sales - COST * q


def build(env):
    """The model in env: the order, and the profit's mean over the scenarios."""
    env.set_stochastic_parameters(SCENARIOS, 0.0)
    order = env.continuous(0.0, 2 * MEAN_DEMAND)
    demand = env.normal(MEAN_DEMAND, DEMAND_SPREAD)
    sales = env.min([order, demand])
    profit = PRICE * sales - COST * order
    return order, env.aggregate_mean(profit)


def main():
    env = uptarvik.Env(True)
    order, expected_profit = build(env)

    print(f"Choosing the order over {SCENARIOS} demand scenarios...")
    env.maximize_det(expected_profit, 2000)

    q, profit = best_order()
    print()
    print("Search status:", env.get_status().name)
    print(f"Order {order.get_value():6.1f} papers, expected profit {expected_profit.get_value():6.1f}")
    print(f"Known best: {q:6.1f} papers, expected profit {profit:6.1f}")
    env.end()


if __name__ == "__main__":
    main()
