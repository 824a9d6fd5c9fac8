"""Randomised differential check: every term of a random model equals a fresh
build of the same model at the same variable values.

A model is a recipe (a list of nodes), so that it can be built again in a new
environment. Each seed builds one, then changes variables (alone, in batches,
by amounts below the propagation threshold, through huge transients), freezes
and unfreezes terms, lets a user term's callback raise once and runs short
step-limited searches; after every step each term's value and status must match
a fresh build evaluated once. Values carry the rounding the engine allows: a
change below 1e-8 is not passed on, and values within 1e-7 tie in extremes and
orderings. So a value that differs from the fresh build is accepted only when
the term, rebuilt alone over the operand values it sees, gives it again
(allowing each operand the unannounced drift); a position is compared by the
value it points at. After each search every variable lies within its bounds
and the point reads back through a solution file. LP statuses are checked
against a table of programmes whose status is known.

A model over random data (a recipe that starts with a "scenarios" node) is
built under a seed of the process's generator and compared as built: some of
its terms are read while it grows, which must not change what they read.

The seeds and small cases below run under ctest; bench/property_models.py runs
many more seeds and shortens the steps of each fault it finds.
"""
import math
import os
import random
import tempfile
import unittest

from uptarvik import Env, PyExp, UserEvalTerm, UserEvalVector
from support import quiet


# ---------------------------------------------------------------- evaluators

class SumOfSquares(UserEvalTerm):
    def evaluate(self, values):
        return sum(v * v for v in values)

    def incremental(self):
        return False


class RunningSum(UserEvalTerm):
    """Incremental: keeps the operand values it was told between calls."""

    def __init__(self):
        super().__init__()
        self.values = []

    def evaluate(self, values):
        self.values = list(values)
        return math.fsum(self.values)

    def inc_evaluate(self, indices, old, new):
        for i, v in zip(indices, new):
            self.values[i] = v
        return math.fsum(self.values)

    def incremental(self):
        return True


class Flaky(UserEvalTerm):
    """Raises while fail is set; the model asks it again once it is cleared."""

    def __init__(self):
        super().__init__()
        self.fail = False

    def evaluate(self, values):
        if self.fail:
            raise ValueError("flaky evaluator")
        return max(values) - min(values)

    def incremental(self):
        return False


class SumAndMax(UserEvalVector):
    def recompute(self, values):
        return [sum(values), max(values)]

    def incremental(self):
        return 0


EVALUATORS = {"squares": SumOfSquares, "running": RunningSum, "flaky": Flaky}


# ---------------------------------------------------------------- the forms

UNARY = ["abs", "sqr", "sqrt", "exp", "log", "min_0", "max_0", "sin", "cos", "ceil", "floor", "round", "trunc",
         "norm_cdf", "neg", "not"]
BINARY = ["+", "-", "*", "/", "%", "^", "<", "<=", ">", ">=", "==", "!=", "eucl", "round_div", "round_mod"]
AGGREGATES = ["sum", "prod", "min", "max", "argmin", "argmax", "mean", "and_", "or_", "variance", "sample_variance",
              "standard_deviation", "norm1", "norm2", "geometric_mean", "rmsv", "average_absolute_value"]
CONDITIONAL = [a.rstrip("_") + "_if" for a in AGGREGATES]
POSITIONAL = {"argmin", "argmax", "argmin_if", "argmax_if"}
SCENARIO_AGGREGATES = ["aggregate_mean", "aggregate_quantile", "aggregate_cvar", "aggregate_min", "aggregate_max",
                       "aggregate_variance", "aggregate_stdev", "aggregate_aav", "aggregate_relative_frequency_geq"]

BINARY_OPS = {
    "+": lambda a, b: a + b, "-": lambda a, b: a - b, "*": lambda a, b: a * b, "/": lambda a, b: a / b,
    "%": lambda a, b: a % b, "^": lambda a, b: a ^ b, "<": lambda a, b: a < b, "<=": lambda a, b: a <= b,
    ">": lambda a, b: a > b, ">=": lambda a, b: a >= b, "==": lambda a, b: a == b, "!=": lambda a, b: a != b,
}


class Node:
    """One step of a recipe: a form, its operands (refs (node, output)) and parameters."""

    def __init__(self, form, ops=(), **params):
        self.form = form
        self.ops = list(ops)
        self.params = params

    def __repr__(self):     # as it is written, so that a reproduction can be pasted
        return f"Node({self.form!r}, {self.ops!r}, **{self.params!r})"


VARIABLE_FORMS = {"continuous", "ordinal", "categorical", "partition"}
STOCHASTIC_FORMS = {"normal", "discrete_uniform"}
OBJECT_FORMS = {"partition", "switch", "interval"}


def build_node(env, node, ops, objs):
    """Builds one node; returns (outputs, the object it makes or None, roles).
    A role is None for a value, ("pos", k) for a position into the node's
    operands from k on, ("inv", 0) for a rank among its sorted operands, or
    ("rest", top) for an output of a partial sorting beyond its top, which
    nothing fixes."""
    f, p = node.form, node.params
    if f == "continuous":
        return [env.continuous(p["lo"], p["hi"], p["value"])], None, [None]
    if f == "ordinal":
        return [env.ordinal(p["lo"], p["hi"], p["value"])], None, [None]
    if f == "categorical":
        return [env.categorical(p["lo"], p["hi"], p["allowed"], p["value"])], None, [None]
    if f == "partition":
        part = env.partition(p["parts"], p["items"], p["value"])
        return list(part.get_variables()), part, [None] * p["items"]
    if f == "const":
        return [env.convert(p["value"])], None, [None]
    if f == "scenarios":
        return [], None, []
    if f == "normal":
        return [env.normal(p["mean"], p["deviation"])], None, [None]
    if f == "discrete_uniform":
        return [env.discrete_uniform(p["low"], p["high"])], None, [None]
    if f in SCENARIO_AGGREGATES:
        return [getattr(env, f)(ops[0], *p.get("args", ()))], None, [None]
    if f == "switch":
        return [], env.switch_condition(ops[0], p["cases"]), []
    if f == "interval":
        return [], env.interval_condition(ops[0]), []
    if f in UNARY:
        a = ops[0]
        if f == "neg":
            return [-a], None, [None]
        if f == "not":
            return [a.not_()], None, [None]
        return [getattr(env, f)(a)], None, [None]
    if f in BINARY_OPS:
        return [BINARY_OPS[f](ops[0], ops[1])], None, [None]
    if f in ("eucl", "round_div", "round_mod", "power"):
        return [getattr(env, f)(ops[0], ops[1])], None, [None]
    if f in AGGREGATES:
        return [getattr(env, f)(ops)], None, [("pos", 0) if f in POSITIONAL else None]
    if f in CONDITIONAL:
        role = [("pos", 0) if f in POSITIONAL else None]
        kind = p["by"]
        if kind == "partition":
            return [getattr(env, f)(ops, objs[p["cond"]], p["part"])], None, role
        if kind == "switch":
            return [getattr(env, f)(ops, [objs[c] for c in p["cond"]], p["cases"])], None, role
        return [getattr(env, f)(ops, [objs[c] for c in p["cond"]], p["lower"], p["upper"])], None, role
    if f == "if":
        return [env.if_(ops[0], ops[1], ops[2])], None, [None]
    if f in ("ith_smallest_value", "ith_largest_value"):
        build = getattr(env, f)
        if "rank" in p:
            return list(build(p["rank"], ops)), None, [None, ("pos", 0)]
        return list(build(ops[0], ops[1:])), None, [None, ("pos", 1)]
    if f == "cvar":
        return list(env.cvar(ops[1:], ops[0], p["maximize"])), None, [None, ("pos", 1)]
    if f in ("float_sorting", "int_sorting", "partial_sorting"):
        n = len(ops)
        s = env.partial_sorting(ops, p["top"], p["maximize"]) if f == "partial_sorting" else getattr(env, f)(ops)
        outs = list(s.get()) + list(s.get_permutation()) + list(s.get_permutation_inverse())
        top = p.get("top", n)
        rest = [("rest", top)] * (n - top)
        roles = [None] * top + rest + [("pos", 0)] * top + rest + ([("inv", 0)] * n if top == n else [("rest", top)] * n)
        return outs, s, roles
    if f == "scalar_product":
        n = p["n"]
        return [env.scalar_product(ops[:n], ops[n:])], None, [None]
    if f == "tensor":
        t = env.tensor(p["data"])
        at = t[ops[0]] if len(ops) == 1 else t[ops]
        return [at], None, [None]
    if f == "term_tensor":
        return [env.tensor(ops[1:])[ops[0]]], None, [None]
    if f == "user":
        ev = EVALUATORS[p["evaluator"]]()
        return [env.user_defined_term(ops, ev)], ev, [None]
    if f == "user_vector":
        return list(env.user_defined_vector(ops, SumAndMax(), 2)), None, [None, None]
    raise AssertionError(f"unknown form {f}")


def new_env(recipe):
    """The environment a recipe is built in: a stochastic one when the recipe
    starts with a "scenarios" node, whose draws repeat under its seed."""
    if recipe and recipe[0].form == "scenarios":
        env = Env(True)
        env.seed(recipe[0].params["seed"])
        env.set_stochastic_parameters(recipe[0].params["count"], recipe[0].params.get("window", 1.0))
        return env
    return Env()


class Model:
    """A recipe built in one environment."""

    def __init__(self, recipe):
        self.recipe = recipe
        self.env = new_env(recipe)
        self.outs, self.objs, self.roles = [], [], []
        self.implied = {}
        self.start_read = False     # whether a solution file was read back as the next start
        for node in recipe:
            ops = [self.outs[i][k] for i, k in node.ops]
            outs, obj, roles = build_node(self.env, node, ops, self.objs)
            if node.params.get("peek"):     # read while the model grows; a fresh build does not
                for t in outs:
                    read(t)
            self.outs.append(outs)
            self.objs.append(obj)
            self.roles.append(roles)

    def end(self):
        self.env.end()


def fresh_model(recipe, values, frozen):
    """The recipe built anew with the variables at values; every frozen output
    reaches the nodes above it as a constant of its frozen value."""
    env = new_env(recipe)
    outs, objs = [], []
    for i, node in enumerate(recipe):
        if node.form in VARIABLE_FORMS:
            node = Node(node.form, node.ops, **dict(node.params, value=values[i]))
        built, obj, _ = build_node(env, node, [outs[a][b] for a, b in node.ops], objs)
        built = [env.convert(frozen[(i, k)]) if (i, k) in frozen and node.form not in VARIABLE_FORMS else t
                 for k, t in enumerate(built)]
        outs.append(built)
        objs.append(obj)
    env.evaluate()
    return env, outs


# ---------------------------------------------------------------- comparison

def read(t):
    """(value, status); an undefined term has no value to read, a term over
    random data reads as the mean of its scenario values."""
    ok = t.status_ok()
    if not ok:
        return None, ok
    if not t.is_deterministic():
        values = t.get_values()
        return math.fsum(values) / max(1, len(values)), ok
    return t.get_value(), ok


def close(a, b, scale=0.0):
    if a is None or b is None:
        return a is b
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    if math.isinf(a) or math.isinf(b):
        return a == b
    return abs(a - b) <= 1e-6 * max(1.0, abs(a), abs(b), scale)


DRIFT = 1e-8   # the most an operand may stray from the value its parents were told

VARIANCES = {"variance", "sample_variance", "variance_if", "sample_variance_if"}
DEVIATIONS = {"standard_deviation", "standard_deviation_if", "norm2", "norm2_if", "rmsv", "rmsv_if"}
SUMS = {"sum", "sum_if", "mean", "mean_if", "norm1", "norm1_if", "average_absolute_value",
        "average_absolute_value_if"}


def spread_scale(node, seen):
    """Running sums round relative to the magnitudes summed (1e-8 of them),
    not to their total: the variance family keeps sums of values and squares,
    whose error a variance carries and a root carries as its root."""
    finite = [v for v in seen if v is not None and math.isfinite(v)]
    if node.form in SUMS:
        return 1e-2 * sum(abs(v) for v in finite)
    if node.form == "scalar_product":
        n = node.params["n"]
        return 1e-2 * sum(abs(a * b) for a, b in zip(seen[:n], seen[n:]) if a is not None and b is not None)
    if node.form not in VARIANCES | DEVIATIONS:
        return 0.0
    sums = sum(v * v + abs(v) for v in finite)
    return 1e-2 * sums if node.form in VARIANCES else 1e2 * math.sqrt(sums)     # 1e-8 of them, or its root


def alone(node, objs_recipe, operand_values, ints):
    """The node rebuilt alone over constants; returns its outputs' readings."""
    env = Env()
    try:
        objs = {}
        # An undefined operand is a constant whose value is undefined.
        consts = [env.sqrt(env.convert(-1.0)) if v is None else
                  env.convert(int(v) if ints and float(v).is_integer() and abs(v) < 2 ** 53 else v)
                  for v in operand_values]
        for index, (obj_node, obj_operand) in objs_recipe.items():
            if obj_node.form == "partition":
                objs[index] = build_node(env, obj_node, [], {})[1]
            else:
                operand = env.sqrt(env.convert(-1.0)) if obj_operand is None else env.convert(obj_operand)
                objs[index] = build_node(env, obj_node, [operand], {})[1]
        outs, _, _ = build_node(env, node, consts, objs)
        env.evaluate()
        return [read(t) for t in outs]
    finally:
        env.end()


def explained(model, i, k, got):
    """Whether the node gives got when rebuilt over the operand values it sees
    (each operand allowed to lie up to DRIFT from them)."""
    node = model.recipe[i]
    if node.form in SCENARIO_AGGREGATES:
        return False    # its operand varies by scenario: no constant stands for it
    seen = [read(model.outs[a][b])[0] for a, b in node.ops]
    if not all(v is None or math.isfinite(v) for v in seen):
        return False
    objs_recipe = {}
    for index in ([node.params["cond"]] if isinstance(node.params.get("cond"), int) else node.params.get("cond", [])):
        obj_node = model.recipe[index]
        if obj_node.form == "partition":
            values = [int(v.get_value()) for v in model.outs[index]]
            objs_recipe[index] = (Node("partition", **dict(obj_node.params, value=values)), None)
        else:
            a, b = obj_node.ops[0]
            objs_recipe[index] = (obj_node, read(model.outs[a][b])[0])
    for variant in condition_variants(node, objs_recipe):
        for ints in (False, True):
            if explained_by(node, variant, seen, ints, k, got):
                return True
    return False


def condition_variants(node, objs_recipe):
    """The interval conditions as the node may have seen them. A condition
    value within 1e-7 of a bound (or within DRIFT of it) may count either
    way: registration widens the interval by 1e-7, a rebuild does not, and
    an incremental walk depends on the direction of the move."""
    choices = []
    for j, index in enumerate(node.params["cond"] if node.params.get("by") == "interval" else []):
        obj_node, v = objs_recipe[index]
        lower, upper = node.params["lower"][j], node.params["upper"][j]
        # An undefined or infinite condition value places its member by a
        # number that depends on the path that made it.
        unknown = v is None or not math.isfinite(v)
        if lower <= upper and (unknown or lower - 1.2e-7 <= v <= lower + 2 * DRIFT or
                               upper - 2 * DRIFT <= v <= upper + 1.2e-7):
            inside = lower if unknown else min(upper, max(lower, v))
            choices.append([(index, (obj_node, inside)), (index, (obj_node, lower - 1.0))])
    variants = [dict(objs_recipe)]
    for choice in choices:
        variants = [v | {index: entry} for v in variants for index, entry in choice]
    return variants


def explained_by(node, objs_recipe, seen, ints, k, got):
    base = alone(node, objs_recipe, seen, ints)[k]
    if base[1] == got[1] and close(base[0], got[0]):
        return True
    spread = 0.0
    for j in range(len(seen)):
        if seen[j] is None:
            continue
        # The value its parents were told may lie anywhere within DRIFT: try
        # both ends, and the integer (zero, say) when one lies that close.
        told = [seen[j] + DRIFT, seen[j] - DRIFT]
        if 0 < abs(seen[j] - round(seen[j])) < DRIFT:
            told.append(float(round(seen[j])))
        for value in told:
            moved = list(seen)
            moved[j] = value
            other = alone(node, objs_recipe, moved, ints)[k]
            if other[1] == got[1] and close(other[0], got[0]):
                return True
            if other[0] is not None and base[0] is not None and math.isfinite(other[0]) and \
                    math.isfinite(base[0]):
                spread += abs(other[0] - base[0])
    return base[1] == got[1] and got[0] is not None and base[0] is not None and math.isfinite(base[0]) and \
        abs(base[0] - got[0]) <= 1e-6 * (1 + abs(got[0])) + spread


def mismatches(model, frozen):
    """Every output that differs from a fresh build, as text."""
    outside = out_of_bounds(model)
    if outside:
        return outside      # a fresh build refuses such a point
    values = {}
    for i, node in enumerate(model.recipe):
        if node.form in VARIABLE_FORMS:
            vals = [t.get_value() for t in model.outs[i]]
            values[i] = [int(v) for v in vals] if node.form == "partition" else \
                (int(vals[0]) if node.form in ("ordinal", "categorical") else vals[0])
    # Every term is read before anything reads the scenario values of a term
    # over random data, which evaluates the scenarios again.
    compared = [i for i, node in enumerate(model.recipe) if node.form not in VARIABLE_FORMS and
                node.form != "const" and model.outs[i] and model.outs[i][0].is_deterministic()]
    readings = {(i, k): read(t) for i in compared for k, t in enumerate(model.outs[i])}
    env, fresh = fresh_model(model.recipe, values, frozen)
    found = []
    try:
        for i in compared:
            node = model.recipe[i]
            for k, role in enumerate(model.roles[i]):
                got, want = readings[(i, k)], read(fresh[i][k])
                if (i, k) in frozen:
                    if got[0] != frozen[(i, k)] and not (got[0] is not None and math.isnan(got[0]) and
                                                         math.isnan(frozen[(i, k)])):
                        found.append(f"node {i} {node} output {k}: frozen at {frozen[(i, k)]!r}, reads {got[0]!r}")
                    continue
                seen = [read(model.outs[a][b])[0] for a, b in node.ops]
                anew = [read(fresh[a][b])[0] for a, b in node.ops]
                if role is None:
                    if got[1] == want[1] and close(got[0], want[0], spread_scale(node, seen)):
                        continue
                    # The number an undefined operand holds depends on the path
                    # that made it, and so may the value and (through a number
                    # that is not finite, say) the status of the terms above it.
                    if None in seen or (got[1] == want[1] and None in anew):
                        continue
                    if explained(model, i, k, got):
                        continue
                elif position_matches(model, fresh, i, role, got, want) or explained(model, i, k, got):
                    continue
                found.append(f"node {i} {node} output {k}: reads {got!r}, a fresh build {want!r} "
                             f"(operands {seen!r}, in the fresh build {anew!r})")
    finally:
        env.end()
    return found


def position_matches(model, fresh, i, role, got, want):
    """A position agrees when the values it points at agree (ties may pick either)."""
    kind, first = role
    if kind == "rest":
        return True
    if got[1] != want[1]:
        return False
    if got[0] == want[0]:
        return True
    node = model.recipe[i]
    p, q = int(got[0]), int(want[0])
    size = len(node.ops) - first if kind == "pos" else len(node.ops)
    if got[0] != p or not 0 <= p < size or not 0 <= q < size:
        return False
    if kind == "pos":       # a position among the operands
        refs = node.ops[first:]
        a, b = read(model.outs[refs[p][0]][refs[p][1]]), read(fresh[refs[q][0]][refs[q][1]])
    else:                   # a rank among the sorted operands (whose outputs may be frozen)
        ordered = [read(fresh[r][c]) for r, c in node.ops]
        if not all(ok for _, ok in ordered):
            return True
        ordered = sorted((v for v, _ in ordered), reverse=node.params.get("maximize", False))
        a, b = (ordered[p], True), (ordered[q], True)
    return not (a[1] and b[1]) or close(a[0], b[0])     # undefined values rank by hidden numbers


# ---------------------------------------------------------------- random models

class Generator:
    def __init__(self, seed, size=None):
        self.rng = random.Random(seed)
        self.size = size or self.rng.randint(8, 22)
        self.recipe = []
        self.terms = []     # refs of scalar outputs that are terms
        self.ints = []      # refs of integral variables
        self.conditions = {"partition": [], "switch": [], "interval": []}

    def add(self, node, n_out=1, scalar=True, values=None):
        """Appends node; its outputs (values, when given) become operands of
        later nodes. Positions are not: under ties either is right, and the
        terms above would differ by more than a tie. Some nodes are read as
        soon as they are built (a value must not depend on that)."""
        if n_out and self.rng.random() < 0.2 and node.form not in STOCHASTIC_FORMS:
            node.params["peek"] = True
        self.recipe.append(node)
        i = len(self.recipe) - 1
        if node.form in POSITIONAL:
            values = []
        if scalar:
            self.terms.extend((i, k) for k in (range(n_out) if values is None else values))
        return i

    def pick(self, n=1):
        # Favour recent terms a little, so that models grow some depth.
        return [self.terms[min(len(self.terms) - 1, int(len(self.terms) * self.rng.random() ** 0.7))]
                for _ in range(n)]

    def variables(self):
        rng = self.rng
        for _ in range(rng.randint(3, 6)):
            kind = rng.random()
            if kind < 0.45:
                lo, hi = rng.choice([(-10.0, 10.0), (0.0, 1.0), (-1e6, 5e5), (-1e15, 1e15), (-3.0, 7.5)])
                self.add(Node("continuous", lo=lo, hi=hi, value=self.value(lo, hi)))
            elif kind < 0.8:
                lo, hi = rng.choice([(0, 3), (-5, 5), (0, 9)])
                i = self.add(Node("ordinal", lo=lo, hi=hi, value=rng.randint(lo, hi)))
                self.ints.append((i, 0))
            else:
                allowed = sorted(rng.sample(range(-4, 9), 4))
                i = self.add(Node("categorical", lo=-4, hi=8, allowed=allowed, value=rng.choice(allowed)))
                self.ints.append((i, 0))
        if not self.ints:
            self.ints.append((self.add(Node("ordinal", lo=0, hi=4, value=rng.randint(0, 4))), 0))
        for _ in range(rng.randint(0, 2)):
            self.add(Node("const", value=rng.choice([0, 1, -2, 2.5, 0.3, 1e-9, 3])))
        items = rng.randint(2, 5)
        parts = rng.randint(2, 3)
        i = self.add(Node("partition", parts=parts, items=items,
                          value=[rng.randrange(parts) for _ in range(items)]), items, scalar=False)
        self.conditions["partition"].append(i)

    def value(self, lo, hi):
        rng = self.rng
        r = rng.random()
        if r < 0.15:
            return rng.choice([lo, hi])
        if r < 0.35:
            return float(min(hi, max(lo, rng.randint(-4, 4) * 0.5)))
        return rng.uniform(max(lo, -10.0), min(hi, 10.0))

    def form(self):
        rng = self.rng
        r = rng.random()
        if r < 0.17:
            return self.add(Node(rng.choice(UNARY), self.pick()))
        if r < 0.34:
            return self.add(Node(rng.choice(BINARY), self.pick(2)))
        if r < 0.46:
            return self.add(Node(rng.choice(AGGREGATES), self.pick(rng.randint(1, 5))))
        if r < 0.56:
            return self.conditional()
        if r < 0.61:
            return self.add(Node("if", self.pick(3)))
        if r < 0.69:
            f = rng.choice(["ith_smallest_value", "ith_largest_value"])
            n = rng.randint(1, 5)
            if rng.random() < 0.5:
                return self.add(Node(f, self.pick(n), rank=rng.randint(-1, n)), 2, values=[0])
            return self.add(Node(f, self.pick(1 + n)), 2, values=[0])
        if r < 0.74:
            return self.add(Node("cvar", self.pick(1 + rng.randint(1, 5)), maximize=rng.random() < 0.5), 2,
                            values=[0])
        if r < 0.80:
            return self.sorting()
        if r < 0.85:
            n = rng.randint(1, 4)
            return self.add(Node("scalar_product", self.pick(2 * n), n=n))
        if r < 0.91:
            return self.element()
        if r < 0.96:
            return self.add(Node("user", self.pick(rng.randint(1, 4)), evaluator=rng.choice(list(EVALUATORS))))
        return self.add(Node("user_vector", self.pick(rng.randint(1, 4))), 2)

    def conditional(self):
        rng = self.rng
        f = rng.choice(CONDITIONAL)
        by = rng.choice(["partition", "switch", "interval"])
        if by == "partition":
            i = self.conditions["partition"][0]
            items = self.recipe[i].params["items"]
            return self.add(Node(f, self.pick(items), by=by, cond=i, part=rng.randrange(self.recipe[i].params["parts"])))
        n = rng.randint(1, 4)
        if by == "switch":
            cond = []
            for _ in range(n):
                c = self.add(Node("switch", [rng.choice(self.ints)], cases=3), 0, scalar=False)
                cond.append(c)
            cases = rng.randrange(3) if rng.random() < 0.3 else [rng.randrange(3) for _ in range(n)]
            return self.add(Node(f, self.pick(n), by=by, cond=cond, cases=cases))
        cond = [self.add(Node("interval", self.pick()), 0, scalar=False) for _ in range(n)]
        lower = [rng.choice([-5.0, -1.0, 0.0, 0.5]) for _ in range(n)]
        upper = [lo + rng.choice([0.0, 1.0, 4.0, 20.0]) for lo in lower]
        return self.add(Node(f, self.pick(n), by=by, cond=cond, lower=lower, upper=upper))

    def sorting(self):
        rng = self.rng
        f = rng.choice(["float_sorting", "int_sorting", "partial_sorting"])
        n = rng.randint(1, 5)
        if f == "int_sorting":
            return self.add(Node(f, [rng.choice(self.ints) for _ in range(n)]), 3 * n, values=range(n))
        if f == "partial_sorting":
            top = rng.randint(1, n)
            return self.add(Node(f, self.pick(n), top=top, maximize=rng.random() < 0.5), 3 * n, values=range(top))
        return self.add(Node(f, self.pick(n)), 3 * n, values=range(n))

    def element(self):
        rng = self.rng
        if rng.random() < 0.5:
            m = rng.randint(1, 5)
            terms = self.pick(m)
            return self.add(Node("term_tensor", [rng.choice(self.ints)] + terms))
        if rng.random() < 0.6:
            data = [rng.choice([-2, 0, 1.5, 3, 7.25]) for _ in range(rng.randint(1, 6))]
            return self.add(Node("tensor", [rng.choice(self.ints)], data=data))
        data = [[rng.randint(-3, 3) for _ in range(3)] for _ in range(2)]
        return self.add(Node("tensor", [rng.choice(self.ints), rng.choice(self.ints)], data=data))

    def model(self):
        rng = self.rng
        scenarios = rng.random() < 0.25
        if scenarios:
            self.add(Node("scenarios", count=rng.choice([1, 20, 200]), seed=rng.randrange(1, 10 ** 6)), 0,
                     scalar=False)
        self.variables()
        # Random data draw from the process's generator when first evaluated:
        # all of it comes first, so that reading a term while the model grows
        # leaves the draws as a fresh build makes them.
        self.sources = [self.add(rng.choice([Node("normal", mean=rng.choice([0.0, 10.0]),
                                                  deviation=rng.choice([0.5, 2.0])),
                                             Node("discrete_uniform", low=-3, high=rng.choice([0, 4]))]),
                                 scalar=False) for _ in range(rng.randint(1, 3) if scenarios else 0)]
        for _ in range(self.size):
            if scenarios and rng.random() < 0.3:
                self.scenario_form()
            else:
                self.form()
        return self.recipe

    def scenario_form(self):
        """A term over random data (kept out of the other forms, which see
        only deterministic terms), and its aggregate over the scenarios."""
        rng = self.rng
        term = (rng.choice(self.sources), 0)
        if rng.random() < 0.7:
            term = (self.add(Node(rng.choice(["*", "+", "-"]), [term] + self.pick()), scalar=False), 0)
        f = rng.choice(SCENARIO_AGGREGATES)
        args = {"aggregate_quantile": (rng.choice([0.0, 0.25, 0.5, 1.0]), rng.random() < 0.5),
                "aggregate_cvar": (rng.choice([0.0, 0.2, 0.5, 1.0]), rng.random() < 0.5),
                "aggregate_relative_frequency_geq": (rng.choice([0.0, 2.5, 10.0]),)}.get(f, ())
        return self.add(Node(f, [term], args=args))


# ---------------------------------------------------------------- the run

def variable_refs(recipe):
    return [(i, k) for i, node in enumerate(recipe) if node.form in VARIABLE_FORMS
            for k in range(node.params.get("items", 1))]


def bounds(recipe, i):
    node = recipe[i]
    p = node.params
    if node.form == "partition":
        return 0, p["parts"] - 1
    return p["lo"], p["hi"]


def out_of_bounds(model):
    found = []
    for i, k in variable_refs(model.recipe):
        node = model.recipe[i]
        v = model.outs[i][k].get_value()
        lo, hi = bounds(model.recipe, i)
        bad = not lo <= v <= hi
        if node.form != "continuous" and v != int(v):
            bad = True
        if node.form == "categorical" and v not in node.params["allowed"]:
            bad = True
        if bad:
            found.append(f"variable ({i}, {k}) {node} at {v!r}")
    return found


# What a long run may leave out, to look past faults it already knows:
# "transient", "raise", "unfreeze" (actions), "readback" (the solution file
# after a search), "failed search" (a search that fails leaves the point
# where it was), "bounds" (a search leaves every variable within its bounds;
# a seed whose point leaves them ends there, since no fresh build can follow).
AVOID = set()


def run_seed(seed, steps=14):
    """Builds the model of seed and runs its steps; returns (faults as text, the recipe, the actions)."""
    rng = random.Random(seed * 7919 + 1)
    recipe = Generator(seed).model()
    if recipe[0].form == "scenarios":
        # A search may draw the scenarios again from the process's generator,
        # which a fresh build cannot repeat: a model over random data is
        # compared as built.
        steps = 0
    faults, actions = run(recipe, lambda model, frozen: choose(rng, model, frozen), steps)
    return [f"seed {seed} {text}" for text in faults], recipe, actions


def run(recipe, next_action, steps):
    """Builds recipe and applies the actions next_action gives (None ends the
    run), checking the model after the build and after each; stops at the
    first step that shows a fault. Returns (faults, the actions applied)."""
    model = Model(recipe)
    frozen = {}
    actions = []
    try:
        faults = [f"after the build: {t}" for t in mismatches(model, frozen)]
        for step in range(steps):
            if faults:
                break
            action = next_action(model, frozen)
            if action is None:
                break
            actions.append(action)
            faults = [f"after step {step} {action}: {t}" for t in apply(model, action, frozen)]
            if "bounds" in AVOID and out_of_bounds(model):
                break
            faults += [f"after step {step} {action}: {t}" for t in mismatches(model, frozen)]
    finally:
        model.end()
    return faults, actions


def replay(recipe, actions):
    """The faults that recipe shows under actions (a reproduction)."""
    queue = list(actions)
    return run(recipe, lambda model, frozen: queue.pop(0) if queue else None, len(queue))[0]


def minimise(recipe, actions):
    """Fewer actions that still show a fault (one removed at a time, repeated)."""
    actions = list(actions)
    changed = True
    while changed:
        changed = False
        for j in reversed(range(len(actions))):
            trial = actions[:j] + actions[j + 1:]
            try:
                if replay(recipe, trial):
                    actions, changed = trial, True
            except (PyExp, KeyError):
                pass    # an unfreeze of a term no longer frozen, say
    return actions


# An action is a tuple: ("set", [(ref, value)], batch), ("transient", ref, far),
# ("freeze", ref), ("unfreeze", ref), ("raise", ref, value),
# ("search", call, target ref, steps, seed).

def choose(rng, model, frozen):
    refs = variable_refs(model.recipe)
    free = [r for r in refs if r not in frozen]
    terms = [(i, k) for i, node in enumerate(model.recipe) if node.form not in VARIABLE_FORMS | OBJECT_FORMS
             and node.form != "const" for k in range(len(model.outs[i])) if model.outs[i][k].is_deterministic()]
    while True:
        action = rng.random()
        if action < 0.4 and free:
            batch = rng.random() < 0.3
            chosen = rng.sample(free, min(len(free), rng.randint(2, 4) if batch else 1))
            return ("set", [(ref, new_value(rng, model, ref)) for ref in chosen], batch)
        if action < 0.5 and free and "transient" not in AVOID:
            wide = [r for r in free if model.recipe[r[0]].form == "continuous"] or free
            ref = rng.choice(wide)
            return ("transient", ref, rng.choice(bounds(model.recipe, ref[0])))
        if action < 0.63:
            chosen = sorted(r for r in frozen if r not in model.implied)
            if chosen and rng.random() < 0.5 and "unfreeze" not in AVOID:
                return ("unfreeze", rng.choice(chosen))
            ref = rng.choice(terms + refs)
            if ref not in frozen and model.outs[ref[0]][ref[1]].status_ok():
                return ("freeze", ref)
            continue
        flaky = any(n.form == "user" and n.params["evaluator"] == "flaky" for n in model.recipe)
        if action < 0.7 and free and flaky and "raise" not in AVOID:
            ref = rng.choice(free)
            return ("raise", ref, new_value(rng, model, ref))
        if action >= 0.7:
            candidates = [r for r in terms if model.roles[r[0]][r[1]] is None]
            if candidates:
                return ("search", rng.choice(["minimize_det", "maximize_det"]), rng.choice(candidates),
                        rng.choice([10, 30, 60]), rng.randrange(1, 10 ** 6))


def new_value(rng, model, ref):
    i, k = ref
    node = model.recipe[i]
    t = model.outs[i][k]
    if node.form == "partition":
        return rng.randrange(node.params["parts"])
    if node.form == "ordinal":
        return rng.randint(node.params["lo"], node.params["hi"])
    if node.form == "categorical":
        return rng.choice(node.params["allowed"])
    lo, hi = node.params["lo"], node.params["hi"]
    now = t.get_value()
    if rng.random() < 0.3:   # a move the parents are not told of, or only just
        return min(hi, max(lo, now + rng.choice([-1, 1]) * rng.choice([3e-9, 9e-9, 2e-8, 6e-8, 2e-7])))
    r = rng.random()
    if r < 0.15:
        return rng.choice([lo, hi])
    if r < 0.4:
        return float(min(hi, max(lo, rng.randint(-6, 6) * 0.5)))
    return rng.uniform(max(lo, -10.0), min(hi, 10.0))


RANKED = {"ith_smallest_value", "ith_largest_value", "cvar"}


def apply(model, action, frozen):
    """Applies one action; returns the faults it shows by itself (bounds, a failed search)."""
    term = lambda ref: model.outs[ref[0]][ref[1]]
    kind = action[0]
    if kind == "set":
        for ref, value in action[1]:
            term(ref).set_value(value, not action[2])
        if action[2]:
            model.env.evaluate()
    elif kind == "transient":   # a variable goes to a bound of large magnitude and back
        t = term(action[1])
        before = t.get_value()
        t.set_value(action[2])
        t.set_value(before)
    elif kind == "freeze":
        # The value of an order statistic or a CVaR is the term that also sets
        # its position: while it is frozen the position keeps its value too
        # (model.implied names such positions).
        ref = action[1]
        model.env.freeze_term(term(ref))
        frozen[ref] = term(ref).get_value()
        position = (ref[0], 1)
        if model.recipe[ref[0]].form in RANKED and ref[1] == 0 and position not in frozen:
            frozen[position] = term(position).get_value()
            model.implied[position] = ref
    elif kind == "unfreeze":
        ref = action[1]
        model.env.unfreeze_term(term(ref))
        del frozen[ref]
        for r, owner in list(model.implied.items()):
            if owner == ref:
                del frozen[r], model.implied[r]
        value = (ref[0], 0)
        if model.recipe[ref[0]].form in RANKED and ref[1] == 1 and value in frozen:
            frozen[ref] = term(ref).get_value()
            model.implied[ref] = value
    elif kind == "raise":       # a flaky user term raises during a change; evaluated once it is cleared
        flaky = [model.objs[i] for i, node in enumerate(model.recipe)
                 if node.form == "user" and node.params["evaluator"] == "flaky"]
        for ev in flaky:
            ev.fail = True
        try:
            term(action[1]).set_value(action[2])
        except ValueError:
            pass
        finally:
            for ev in flaky:
                ev.fail = False
        model.env.evaluate()
    else:
        return search(model, *action[1:])
    return []


def read_back(model):
    """Writes the point and reads it back as the next start: [] or the fault."""
    model.start_read = True
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "point.bin")
        model.env.write_solution(path)
        try:
            with quiet():
                model.env.initialize_solution(path)
        except PyExp as e:
            model.start_read = False
            return [f"the point it installed does not read back: {str(e).splitlines()[0]}"]
    return []


def search(model, call, ref, n, seed):
    refs = variable_refs(model.recipe)
    before = [model.outs[a][b].get_value() for a, b in refs]
    try:
        with quiet():
            model.env.seed(seed)    # the generator is the process's: seeded, a search repeats alone
            getattr(model.env, call)(model.outs[ref[0]][ref[1]], n)
    except PyExp as e:
        after = [model.outs[a][b].get_value() for a, b in refs]
        if after != before and "failed search" not in AVOID:
            return [f"the search failed ({str(e).splitlines()[0]}) and left the variables at {after}, not {before}"]
        return []
    faults = [] if "bounds" in AVOID else out_of_bounds(model)
    if "readback" not in AVOID:
        faults += read_back(model)
    return faults


# ---------------------------------------------------------------- small cases

# Small models that show the faults a long run found, each with the steps that show it.
CASES = {
    "a search installs a point past a bound": (
        [Node("continuous", lo=-1e6, hi=5e5, value=0.0), Node("ceil", [(0, 0)])],
        [("search", "maximize_det", (1, 0), 50, 5489)]),
    "a user term whose callback raised keeps its old value": (
        [Node("continuous", lo=-5.0, hi=5.0, value=1.0), Node("const", value=0.0),
         Node("user", [(0, 0), (1, 0)], evaluator="flaky")],
        [("raise", (0, 0), 3.0)]),
    "a quantile built over a filled scenario store": (
        [Node("scenarios", count=200, seed=7), Node("continuous", lo=0.0, hi=4.0, value=1.0),
         Node("normal", mean=10.0, deviation=2.0), Node("*", [(1, 0), (2, 0)]),
         Node("aggregate_mean", [(3, 0)], peek=True), Node("aggregate_quantile", [(3, 0)], args=(0.5, False))],
        []),
    "a scalar product after a large transient product": (
        [Node("continuous", lo=-1e15, hi=1e15, value=1.0) for _ in range(6)] +
        [Node("scalar_product", [(i, 0) for i in range(6)], n=3)],
        [("set", [((0, 0), 1e15), ((3, 0), 1e15)], False), ("set", [((0, 0), 1.0), ((3, 0), 1.0)], False)]),
    "an output of a sorting unfrozen": (
        [Node("continuous", lo=-10.0, hi=10.0, value=1.0), Node("continuous", lo=-10.0, hi=10.0, value=2.0),
         Node("float_sorting", [(0, 0), (1, 0)])],
        [("freeze", (2, 0)), ("set", [((0, 0), 5.0)], False), ("unfreeze", (2, 0))]),
    "an order statistic keeps a selection a whole rank off": (
        [Node("continuous", lo=-10.0, hi=10.0, value=1.0), Node("const", value=-2.58e-9), Node("^", [(0, 0), (1, 0)]),
         Node("const", value=5.0), Node("ith_largest_value", [(2, 0), (0, 0), (3, 0)], rank=1)],
        [("set", [((0, 0), 2.0)], False)]),
    "a search that fails moves the variables": (
        [Node("continuous", lo=-1.0, hi=1.0, value=0.5), Node("continuous", lo=0.0, hi=10.0, value=5.0),
         Node("ordinal", lo=0, hi=9, value=4), Node("log", [(0, 0)]), Node("sum", [(3, 0), (1, 0), (2, 0)])],
        [("search", "minimize_det", (4, 0), 50, 5489)]),
}


# ---------------------------------------------------------------- LP statuses

I = 1e30
# (objective, variable bounds (low, high per column), row bounds, rows, maximize) with a parameter a:
# the status for each value of a (0 infeasible, 1 optimal, 2 unbounded).
LP_TABLE = [
    ("max -5 x2; -5 <= x0, 0 <= x1 <= 10, x2 <= 5; 1 <= -x0 + a x1 <= 4",
     ([0.0, 0.0, -5.0], [-5.0, I, 0.0, 10.0, -I, 5.0], [1.0, 4.0], [[-1.0, "a", 0.0]], True),
     [(4.25, 2), (3.0, 2), (1.0, 2), (0.5, 2)]),
    ("max y1; 0 <= y0 <= 10, y1 >= -5; 1 <= a y0 <= 4.5",
     ([0.0, 1.0], [0.0, 10.0, -5.0, I], [1.0, 4.5], [["a", 0.0]], True),
     [(-3.0, 0), (1.0, 2), (0.05, 0), (2.0, 2)]),
    ("min x0 + x1; 0 <= x0, x1 <= 4; x0 + x1 >= a",
     ([1.0, 1.0], [0.0, 4.0, 0.0, 4.0], ["a", I], [[1.0, 1.0]], False),
     [(2.0, 1), (9.0, 0), (8.5, 0), (0.0, 1), (8.0, 1)]),
    ("max x0 - x1; x0, x1 >= 0; x0 - a x1 <= 1",
     ([1.0, -1.0], [0.0, I, 0.0, I], [-I, 1.0], [[1.0, "a"]], True),
     [(-1.0, 1), (-2.0, 2), (-0.5, 1), (0.0, 1), (-3.0, 2)]),
]


def build_lp(env, spec, a):
    c = env.convert
    term = lambda v: a if v == "a" else c(v)
    objective, var_bounds, row_bounds, rows, maximize = spec
    return env.lp([term(v) for v in objective], [term(v) for v in var_bounds], [term(v) for v in row_bounds],
                  [[term(v) for v in row] for row in rows], maximize)


def lp_status_faults():
    faults = []
    for name, spec, cases in LP_TABLE:
        for a, status in cases:     # cold: a fresh build per value
            env = Env()
            lp = build_lp(env, spec, env.continuous(-10.0, 10.0, a))
            env.evaluate()
            got = lp.get_solution_status().get_value()
            if got != status:
                faults.append(f"{name}, built at a = {a}: status {got}, the programme's is {status}")
            env.end()
        for start, _ in cases:      # warm: built at one value, then moved through the others
            env = Env()
            a = env.continuous(-10.0, 10.0, start)
            lp = build_lp(env, spec, a)
            env.evaluate()
            for value, status in cases:
                a.set_value(value)
                got = lp.get_solution_status().get_value()
                if got != status:
                    faults.append(f"{name}, built at a = {start}, then a := {value}: status {got}, "
                                  f"the programme's is {status}")
            env.end()
    return faults


# ---------------------------------------------------------------- under ctest

SEEDS = range(200)


class PropertyModelsTest(unittest.TestCase):
    def test_random_models_agree_with_a_fresh_build(self):
        faults = []
        for seed in SEEDS:
            faults.extend(run_seed(seed)[0])
        self.assertEqual(faults, [])

    def test_small_cases(self):
        for name, (recipe, actions) in CASES.items():
            with self.subTest(name):
                self.assertEqual(replay(recipe, actions), [])

    def test_lp_statuses_of_known_programmes(self):
        self.assertEqual(lp_status_faults(), [])


if __name__ == "__main__":
    unittest.main()
