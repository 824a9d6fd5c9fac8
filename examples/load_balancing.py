"""Share jobs among machines so that the busiest machine finishes first.

Nine jobs of known durations go to three identical machines; a machine's load
is the sum of its jobs' durations, and the makespan, the largest load, is to
be as small as possible. The assignment is a partition of the jobs into the
machines: the search moves one job to another machine at a time. Each load
is a sum over the jobs the partition places on that machine, so a move
takes a duration out of one load and adds it to another; the makespan is
the largest load.

Run with:  ./build.sh example load_balancing
"""
import uptarvik

DURATIONS = [9, 8, 7, 6, 5, 4, 3, 3, 2]
MACHINES = 3
STEPS = 5000


def solve(steps=STEPS, seed=1):
    """Minimises the makespan; returns it and the machine of every job."""
    env = uptarvik.Env()
    env.seed(seed)
    jobs = env.partition(numberOfPartitions=MACHINES, numberOfItems=len(DURATIONS))
    durations = env.canvas(DURATIONS).to_1d()
    loads = [env.sum_if(durations, jobs, k) for k in range(MACHINES)]
    makespan = env.max(loads)
    best = env.minimize_det(makespan, steps)
    machines = [int(v.get_value()) for v in jobs.get_variables()]
    env.end()
    return best, machines


def main():
    print(f"Sharing {len(DURATIONS)} jobs among {MACHINES} machines ({STEPS} steps)...")
    best, machines = solve()
    print()
    print(f"Makespan found: {best:g}   (no machine can finish before {-(-sum(DURATIONS) // MACHINES)})")
    for k in range(MACHINES):
        jobs = [d for d, m in zip(DURATIONS, machines) if m == k]
        print(f"Machine {k}: jobs {jobs}, load {sum(jobs)}")


if __name__ == "__main__":
    main()
