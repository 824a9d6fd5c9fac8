"""Env: tensors and canvases from nested lists, element access by index terms, convert."""
import math
import re
import unittest

from uptarvik import Env, PyExp, Term
from support import EnvTestCase, quiet


def forms(method):
    """The parameter of each overload, in the order the overloads are tried."""
    return re.findall(r"\d+\. \w+\(self: uptarvik\.Env, (\w+: [\w\[\].]+)\)", method.__doc__)


class ArrayTestCase(EnvTestCase):
    def assertRefusals(self, cases):
        """Each call raises PyExp with its message."""
        for call, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(PyExp) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)

    def at(self, array, *position):
        """The value of the element at a fixed position, read through index terms."""
        e = self.env
        return array[[e.convert(p) for p in position]].get_value()


class BuildTest(ArrayTestCase):
    def test_element_types_from_nested_lists(self):
        e = self.env
        # (list, values at 0 and 1). The values tell the element type apart:
        # a bool tensor turns 5 into true, an int tensor refuses 2.5 and 2**70.
        cases = [
            ([1, 2, 3], [1, 2]),
            ([1.0, 2.5], [1.0, 2.5]),
            ([1, 2.5], [1.0, 2.5]),
            ([True, False], [1, 0]),
            ([True, 7], [1, 7]),
            ([None, 1], [0, 1]),
            ([None, 5], [0, 1]),
            ([0.5, None], [1, 0]),
            ([2**70, 1], [2.0**70, 1.0]),
            ((3, 4), [3, 4]),
        ]
        for build in (e.tensor, e.canvas):
            for data, expected in cases:
                with self.subTest(build=build.__name__, data=data):
                    array = build(data)
                    self.assertEqual([self.at(array, k) for k in range(2)], expected)

    def test_forms_are_tried_data_first_by_depth_then_terms(self):
        expected = []
        for depth in range(1, 7):
            for kind in ("int", "float", "bool"):
                expected.append("data: " + "List[" * depth + kind + "]" * depth)
        for depth in range(1, 7):
            expected.append("terms: " + "List[" * depth + "uptarvik.Term" + "]" * depth)
        self.assertEqual(forms(Env.tensor), expected)
        self.assertEqual(forms(Env.canvas), expected)

    def test_shapes_and_row_major_order(self):
        e = self.env
        cube = [[[100 * i + 10 * j + k for k in range(4)] for j in range(3)] for i in range(2)]
        six = [[[[[[a + b + c + d + f + g for g in (0, 1)] for f in (0, 2)] for d in (0, 4)] for c in (0, 8)]
                 for b in (0, 16)] for a in (0, 32)]
        for build in (e.tensor, e.canvas):
            t = build(cube)
            self.assertEqual(self.at(t, 1, 2, 3), 123)
            self.assertEqual(self.at(t, 0, 1, 0), 10)
            t6 = build(six)
            self.assertEqual(self.at(t6, 1, 0, 1, 0, 1, 1), 32 + 8 + 2 + 1)
            terms = build([[e.convert(1), e.convert(2)], [e.convert(3), e.convert(4)]])
            self.assertEqual(self.at(terms, 1, 0), 3)

    def test_refusals(self):
        e = self.env
        other = Env()
        try:
            cases = [
                (lambda b: b([]), "Attempting to create {} with no elements!\n"),
                (lambda b: b(data=[]), "Attempting to create {} with no elements!\n"),
                (lambda b: b(terms=[]), "Attempting to create {} with no elements!\n"),
                (lambda b: b([[1, 2], [3]]), "Tensor creation requires the tensor to be an orthotope!\n"),
                (lambda b: b([[1], [2, 3]]), "Tensor creation requires the tensor to be an orthotope!\n"),
                # An empty first sub-list above the innermost level leaves the deeper extents unread.
                (lambda b: b([[], [[1]]]), "Tensor creation requires the tensor to be an orthotope!\n"),
                (lambda b: b([[e.convert(1)], [e.convert(2), e.convert(3)]]),
                 "Tensor creation requires the tensor to be an orthotope!\n"),
                (lambda b: b([e.convert(1), Term()]), "{} contains Terms with no implementation!\n"),
                (lambda b: b([e.convert(1), other.convert(1)]),
                 "{} has terms that do not share the same environment!\n"),
            ]
            for build, kind in ((e.tensor, "Tensor"), (e.canvas, "Canvas")):
                for call, message in cases:
                    with self.subTest(kind=kind, message=message):
                        with self.assertRaises(PyExp) as caught:
                            call(build)
                        self.assertEqual(str(caught.exception), message.format(kind))
                for bad in (lambda: build([e.convert(1), 1]), lambda: build("ab"), lambda: build(data=[e.convert(1)]),
                            lambda: build(terms=[1]), lambda: build([[[[[[[1]]]]]]]), lambda: build(None)):
                    with self.assertRaises(TypeError):
                        bad()
        finally:
            other.end()

    def test_rows_of_no_elements_build_but_cannot_be_indexed(self):
        e = self.env
        for build in (e.tensor, e.canvas):
            empty = build([[], []])
            with self.assertRaises(PyExp):
                empty[[e.convert(0), e.convert(0)]]
        # A refused canvas of terms leaves the model as it was: a search still runs.
        x = e.continuous(0, 1, 0.5)
        with self.assertRaises(PyExp):
            e.canvas([[x], [x, x]])
        with quiet():
            self.assertAlmostEqual(e.minimize_det(x, 200), 0.0)


class IndexTest(ArrayTestCase):
    def test_index_rule(self):
        e = self.env
        i = e.continuous(-10, 10, 0)
        j = e.continuous(-10, 10, 0)
        for array in (e.tensor([[1, 2, 3], [4, 5, 6]]), e.canvas([[1, 2, 3], [4, 5, 6]]),
                      e.tensor([[e.convert(v) for v in row] for row in ([1, 2, 3], [4, 5, 6])]),
                      e.canvas([[e.convert(v) for v in row] for row in ([1, 2, 3], [4, 5, 6])])):
            cell = array[i, j]
            # (i, j, value): halves away from zero; out of range or negative selects position 0.
            for a, b, value in [(1, 2, 6), (1.5, 0.4, 1), (0.5, 1.5, 6), (0.49999, 1.4999, 2), (-0.5, 2, 3),
                                (1, 3, 4), (1, -2.6, 4), (True, 2, 6)]:
                i.set_value(a)
                j.set_value(b)
                e.evaluate()
                with self.subTest(i=a, j=b):
                    self.assertEqual(cell.get_value(), value)

    def test_subscript_forms_and_index_agree(self):
        e = self.env
        i = e.ordinal(0, 1, 1)
        j = e.ordinal(0, 2, 2)
        for array in (e.tensor([[1, 2, 3], [4, 5, 6]]), e.canvas([[1.5, 2, 3], [4, 5, 6.5]])):
            expected = array.get([i, j]).get_value()
            for term in (array[i, j], array[[i, j]], array[(i, j)], array[[(i, j)]], e.index([i, j], array)):
                self.assertEqual(term.get_value(), expected)
            self.assertEqual(e.tensor([7, 8])[i].get_value(), 8)

    def test_subscript_refusals(self):
        e = self.env
        i = e.ordinal(0, 1, 1)
        for array, kind in ((e.tensor([[1, 2], [3, 4]]), "Tensor"), (e.canvas([[1, 2], [3, 4]]), "Canvas")):
            with self.assertRaises(PyExp) as caught:
                array[[1, 2]]
            self.assertEqual(str(caught.exception), "Expected a list with exactly one inner list for this indexing "
                                                    "style (e.g., %s[[idx1, idx2, ...]])." % kind)
            with self.assertRaises(PyExp) as caught:
                array[[5]]
            self.assertTrue(str(caught.exception).startswith("Unable to cast Python instance of type "))
            self.assertIn("int", str(caught.exception))
            with self.assertRaises(PyExp) as caught:
                array[i]
            self.assertEqual(str(caught.exception),
                             "Indexing Error: Number of indices does not match tensor dimensionality!\n")
            with self.assertRaises(PyExp) as caught:
                array[Term(), i]
            self.assertEqual(str(caught.exception), "Index vector is compromised\n")
            for key in (1, 1.5, slice(0, 1), (i, 1), [[i, None]], None):
                with self.assertRaises(TypeError):
                    array[key]

    def test_environments_are_kept_apart(self):
        e = self.env
        other = Env()
        try:
            j = other.ordinal(0, 1, 0)
            t = e.tensor([1, 2])
            c = e.canvas([1, 2])
            for array in (t, c):
                with self.assertRaises(PyExp) as caught:
                    array[j]
                self.assertEqual(str(caught.exception),
                                 "Index operator on terms that do not share the same environment!\n")
                # index refuses an array of another environment, not only index terms.
                with self.assertRaises(PyExp):
                    other.index([j], array)
        finally:
            other.end()

    def test_arrays_outlive_their_python_env_but_not_its_end(self):
        i = self.env.ordinal(0, 1, 0)
        # The Python Env is gone at once: the tensor keeps its own environment.
        t = Env().tensor([1, 2])
        with self.assertRaises(PyExp):
            t[i]
        c = Env().canvas([1, 2])
        with self.assertRaises(PyExp):
            c.get([i])
        ended = Env()
        k = ended.ordinal(0, 1, 1)
        t, c = ended.tensor([1, 2]), ended.canvas([k, k])
        self.assertEqual(t[k].get_value(), 2)
        ended.end()
        for call in (lambda: t[k], lambda: c[k], lambda: t.get([k]), lambda: self.env.index([i], t)):
            with self.assertRaises(PyExp):
                call()

    def test_index_follows_the_search_to_the_best_column(self):
        e = self.env
        cost = [[9, 4, 7, 3, 8, 6, 5, 2, 9, 6],
                [1, 8, 2, 9, 5, 3, 7, 8, 2, 4]]
        data = e.canvas(cost)
        column = e.ordinal(0, 9, 0)
        zero, one = e.convert(0), e.convert(1)
        # The cheapest first row under a cap on the second row: column 5, cost 6.
        e.enforce_leq(data[zero, column], 10)
        e.enforce_leq(data[[one, column]], 3)
        with quiet():
            best = e.minimize_det(data.get([zero, column]), 2000)
        self.assertEqual(best, 6)
        self.assertEqual(column.get_value(), 5)

    def test_tensor_of_variables_follows_the_variables(self):
        e = self.env
        xs = [e.continuous(0, 10, v) for v in (3.0, 1.0, 2.0)]
        pick = e.ordinal(0, 2, 0)
        t = e.tensor(xs)
        selected = t[pick]
        # Minimising the selected variable under a floor on the others drives both.
        for x in xs:
            e.enforce_geq(x, 1)
        with quiet():
            best = e.minimize_det(selected, 3000)
        self.assertAlmostEqual(best, 1.0, places=6)
        self.assertAlmostEqual(xs[int(pick.get_value())].get_value(), 1.0, places=6)

    def test_stochastic_environment(self):
        s = Env(stochastic=True)
        try:
            i = s.ordinal(0, 2, 2)
            for array in (s.tensor([4, 5, 6]), s.canvas([4.5, 5, 6]), s.tensor([s.convert(v) for v in (4, 5, 6)]),
                          s.canvas([s.convert(v) for v in (4, 5, 6)])):
                term = array[i]
                self.assertTrue(term.is_deterministic())
                self.assertEqual(term.get_value(), 6)
        finally:
            s.end()


def values(nested):
    return [values(v) for v in nested] if isinstance(nested, list) else nested.get_value()


class ExportAndSliceTest(ArrayTestCase):
    def grid(self, *shape):
        """Nested lists of shape whose entry at (i, j, ...) is the number ij..."""
        def build(prefix, rest):
            if not rest:
                return prefix
            return [build(prefix * 10 + k, rest[1:]) for k in range(rest[0])]
        return build(0, list(shape))

    def test_export_depths(self):
        e = self.env
        for depth in range(1, 7):
            data = self.grid(*([2] * depth))
            for canvas in (e.canvas(data), e.canvas(e.convert(data))):
                for method in range(1, 7):
                    export = getattr(canvas, "to_%dd" % method)
                    with self.subTest(depth=depth, method=method):
                        if method == depth:
                            self.assertEqual(values(export()), data)
                        else:
                            with self.assertRaises(PyExp) as caught:
                                export()
                            self.assertEqual(str(caught.exception),
                                             "Called to_%dd on Canvas that is not %d-D!\n" % (method, method))

    def test_exported_terms_follow_their_cells(self):
        e = self.env
        xs = [[e.continuous(0, 10, 3 * i + j) for j in range(3)] for i in range(2)]
        rows = e.canvas(xs).to_2d()
        self.assertEqual(len(rows), 2)
        self.assertEqual([len(r) for r in rows], [3, 3])
        xs[1][2].set_value(9.5)
        e.evaluate()
        self.assertEqual(rows[1][2].get_value(), 9.5)
        self.assertEqual(values(e.canvas([1.5, 2.5]).to_1d()), [1.5, 2.5])
        self.assertEqual(values(e.canvas([None, 3]).to_1d()), [0, 1])

    def test_slices(self):
        e = self.env
        cube = self.grid(2, 3, 4)
        for canvas in (e.canvas(cube), e.canvas(e.convert(cube))):
            for dimensions, positions, expected in [
                ([1], [2], [[cube[i][2][k] for k in range(4)] for i in range(2)]),
                ([1], [0], [[cube[i][0][k] for k in range(4)] for i in range(2)]),
                ([2, 0], [3, 1], [cube[1][j][3] for j in range(3)]),
                ([0], [1], cube[1]),
                ([], [], cube),
            ]:
                with self.subTest(dimensions=dimensions, positions=positions):
                    part = canvas.slice(dimensions, positions)
                    export = getattr(part, "to_%dd" % (3 - len(dimensions)))
                    self.assertEqual(values(export()), expected)
            # Every dimension fixed: one cell, no dimension; only an empty index list reads it.
            point = canvas.slice([0, 1, 2], [1, 2, 3])
            self.assertEqual(point.get([]).get_value(), 123)
            with self.assertRaises(PyExp):
                point.to_1d()
            # A slice of a slice.
            self.assertEqual(values(canvas.slice([0], [1]).slice([1], [2]).to_1d()), [102, 112, 122])

    def test_slice_refusals(self):
        e = self.env
        index, value, sizes = ("Tensor infeasible slice! Index out of bound\n",
                               "Tensor infeasible slice! Value out of bound\n",
                               "Tensor infeasible slice! Vector sizes do not match\n")
        grid = self.grid(3, 4)
        for canvas in (e.canvas(grid), e.canvas(e.convert(grid))):
            for dimensions, positions, message in [
                ([2], [0], index), ([-1], [0], index), ([0], [3], value), ([1], [-1], value), ([0], [], sizes),
                ([0, 5], [9, 0], value), ([0, 0], [1, 1], index), ([1, 0, 1], [0, 0, 0], index),
                ([0, 1, 0, 1, 0], [0], index),
            ]:
                with self.subTest(dimensions=dimensions, positions=positions):
                    with self.assertRaises(PyExp) as caught:
                        canvas.slice(dimensions, positions)
                    self.assertEqual(str(caught.exception), message)
            for bad in ((0, 1), ([0.5], [1]), ([0], None)):
                with self.assertRaises(TypeError):
                    canvas.slice(*bad)

    def test_slice_of_terms_shares_the_cells(self):
        e = self.env
        xs = [[e.continuous(0, 20, 4 * i + j) for j in range(4)] for i in range(3)]
        column = e.canvas(xs).slice([1], [2]).to_1d()
        xs[2][2].set_value(0.25)
        e.evaluate()
        self.assertEqual(values(column), [2, 6, 0.25])

    def test_ended_environment(self):
        ended = Env()
        c = ended.canvas([[1, 2]])
        ended.end()
        for call in (c.to_2d, lambda: c.slice([0], [0])):
            with self.assertRaises(PyExp):
                call()


class AssignmentTest(ArrayTestCase):
    def setUp(self):
        super().setUp()
        e = self.env
        self.grid = [[e.continuous(-100, 100, 10 * i + j) for j in range(3)] for i in range(2)]
        self.canvas = e.canvas(self.grid)
        self.t = e.continuous(-100, 100, 99)
        self.u = e.continuous(-100, 100, 77)

    def cells(self, canvas):
        return [v for row in values(canvas.to_2d()) for v in row]

    def test_positions(self):
        e = self.env
        before = self.cells(self.canvas)
        for indices, expected_cell in [([1, 2], 5), ([0, 5], 5), ([1, 3], None), ([0.5, -0.4], 3), ([1.5, -0.4], None), ([0, -1], None),
                                       ([True, 1], 4)]:
            with self.subTest(indices=indices):
                result = e.assignment(self.canvas, [e.convert(indices)], [self.t])
                expected = list(before)
                if expected_cell is not None:
                    expected[expected_cell] = 99
                self.assertEqual(self.cells(result), expected)
        self.assertEqual(self.cells(e.assignment(self.canvas, [], [])), before)
        self.assertEqual(self.cells(self.canvas), before)   # the input stays as it was
        data = e.assignment(e.canvas([[True, False], [None, 2.5]]), [e.convert([0, 1])], [self.t])
        self.assertEqual(self.cells(data), [1, 99, 0, 1])

    def test_moves_swaps_collisions_and_chains(self):
        e = self.env
        p, q = e.ordinal(0, 5, 0), e.ordinal(0, 5, 1)
        zero = e.convert(0)
        first = e.assignment(self.canvas, [[zero, p], [zero, q]], [self.t, self.u])
        # A second assignment over the first one's result.
        r = e.ordinal(0, 5, 0)
        chained = e.assignment(first, [[zero, r]], [e.convert(-1)])
        row = first.to_2d()[0]
        chained_cells = chained.to_2d()
        read = first[zero, p]

        def state():
            e.evaluate()
            return [c.get_value() if c.status_ok() else None for c in row], \
                [c.get_value() if c.status_ok() else None for c in chained_cells[1]]

        self.assertEqual(state(), ([99, 77, 2], [10, 11, 12]))
        p.set_value(1)
        q.set_value(0)                       # an exchange in one update: no collision
        self.assertEqual(state(), ([77, 99, 2], [10, 11, 12]))
        q.set_value(1)                       # both on one cell: the first wins, no exception
        self.assertEqual(state(), ([0, 99, 2], [10, 11, 12]))
        p.set_value(2)                       # and the other takes the cell when it leaves
        self.assertEqual(state(), ([0, 77, 99], [10, 11, 12]))
        self.assertEqual(read.get_value(), 99)
        p.set_value(1)
        q.set_value(2)
        self.assertEqual(state(), ([0, 99, 77], [10, 11, 12]))
        self.assertEqual(read.get_value(), 99)
        self.t.set_value(55)                 # a value change reaches the readers directly
        self.assertEqual(state(), ([0, 55, 77], [10, 11, 12]))
        r.set_value(4)                       # the flat position runs on into row 1
        self.assertEqual(state()[1], [10, -1, 12])
        self.grid[1][0].set_value(-7)
        self.assertEqual(state()[1], [-7, -1, 12])

    def test_search_moves_assignments(self):
        e = self.env
        slots = e.canvas([0, 0, 0])
        p, q = e.ordinal(0, 2, 0), e.ordinal(0, 2, 1)
        placed = e.assignment(slots, [[p], [q]], e.convert([5, 7]))
        cost = e.scalar_product(placed.to_1d(), e.convert([3, 1, 2]))
        # Collisions are passed through during the search; the constraint keeps the two apart.
        e.enforce_neq(p, q)
        with quiet():
            best = e.minimize_det(cost, 2000)
        self.assertEqual(best, 17)
        self.assertEqual((p.get_value(), q.get_value()), (2, 1))

    def test_refusals(self):
        e = self.env
        other = Env()
        try:
            zero, one = e.convert(0), e.convert(1)
            cases = [
                (lambda: e.assignment(self.canvas, [[zero, one]], [self.t, self.u]),
                 "Assignment Error! number of indices must match number of values to be assigned!"),
                (lambda: e.assignment(self.canvas, [[zero, one, one]], [self.t]),
                 "Assignment Error! Numbef of indexes does not match Canvas dimensionality!"),
                (lambda: other.assignment(self.canvas, [], []),
                 "Assignemnt constructor called on Canvas of Terms that do not share the same environment!\n"),
                (lambda: e.assignment(self.canvas, [[zero, other.convert(1)]], [self.t]),
                 "Assignemnt constructor called on terms that do not share the same environment!\n"),
                (lambda: e.assignment(self.canvas, [[zero, one]], [other.convert(1)]),
                 "Assignemnt constructor called on terms that do not share the same environment!\n"),
                (lambda: e.assignment(self.canvas, [[zero, one], [zero, e.convert(1.2)]], [self.t, self.u]),
                 "Assignment operator receives the same index twice!\n"),
            ]
            self.assertRefusals(cases)
            ended = Env()
            c = ended.canvas([1, 2])
            ended.end()
            with self.assertRaises(PyExp):
                e.assignment(c, [], [])
            for bad in (lambda: e.assignment(None, [], []), lambda: e.assignment(self.canvas, [[None, one]], [self.t]),
                        lambda: e.assignment(canvas=self.canvas, indices=[], values=[])):
                with self.assertRaises(TypeError):
                    bad()
        finally:
            other.end()


class MatrixTest(ArrayTestCase):
    def test_scalar_product(self):
        e = self.env
        self.assertEqual(e.scalar_product(e.convert([2, 3]), e.convert([4, 5])).get_value(), 23)
        self.assertEqual(e.scalar_product([], []).get_value(), 0)
        x = e.continuous(-5, 5, 1.0)
        y = e.continuous(-5, 5, 2.0)
        dot = e.scalar_product([x, y, x], e.convert([1.5, -1, 2]))
        self.assertAlmostEqual(dot.get_value(), 1.5)
        x.set_value(-2.0)
        e.evaluate()
        self.assertAlmostEqual(dot.get_value(), -9.0)
        # The search moves the operands: min 1.5x - y + 2x with y <= 3 is -20.5.
        e.enforce_leq(y, 3)
        with quiet():
            self.assertAlmostEqual(e.minimize_det(dot, 3000), -20.5, places=4)

    def test_scalar_product_forgets_a_huge_transient_product(self):
        # A product of 1e30 taken out again leaves rounding error far above
        # the small products that remain: the value must be what summing
        # the products afresh gives.
        e = self.env
        moves = [
            ("both factors", [(0, 1e15), (3, 1e15), (0, 1.0), (3, 1.0)]),
            ("one factor, negative", [(1, -1e15), (4, 1e15), (1, 1.0), (4, 1.0)]),
            ("beside a steady one", [(2, 7e14), (2, 3e-3), (0, 2.5), (3, -0.5)]),
        ]
        for label, steps in moves:
            with self.subTest(label):
                xs = [e.continuous(-1e15, 1e15, 1.0) for _ in range(6)]
                dot = e.scalar_product(xs[:3], xs[3:])
                for i, v in steps:
                    xs[i].set_value(v)
                v = values(xs)
                expected = math.fsum(a * b for a, b in zip(v[:3], v[3:]))
                self.assertAlmostEqual(dot.get_value(), expected, delta=1e-9 * max(1.0, abs(expected)))

    def test_matrix_product_of_2x3_by_3x2(self):
        e = self.env
        a = e.convert([[1, 2, 3], [4, 5, 6]])
        b = e.convert([[7, 8], [9, 10], [11, 12]])
        product = e.matrix_multiplication(a, b)
        self.assertEqual(values(product), [[58, 64], [139, 154]])
        x = e.continuous(0, 10, 1.0)
        product = e.matrix_multiplication([[x, x, x], a[1]], b)
        x.set_value(2.0)
        e.evaluate()
        self.assertEqual(values(product), [[54, 60], [139, 154]])
        self.assertEqual(values(e.matrix_multiplication(a, e.convert([[7, 8, 1, 0]] * 3))), [[42, 48, 6, 0],
                                                                                            [105, 120, 15, 0]])

    def test_transpose_keeps_the_terms(self):
        e = self.env
        rows = e.convert([[1, 2, 3], [4, 5, 6]])
        t = e.matrix_transpose(rows)
        self.assertEqual(values(t), [[1, 4], [2, 5], [3, 6]])
        self.assertEqual(values(e.matrix_transpose(t)), values(rows))
        self.assertEqual(e.matrix_transpose([]), [])
        self.assertEqual(e.matrix_transpose([[], []]), [])

    def test_refusals(self):
        e = self.env
        other = Env()
        try:
            one, two = e.convert([1]), e.convert([1, 2])
            square = e.convert([[1, 2], [3, 4]])
            cases = [
                (lambda: e.scalar_product(one, two), "ScalProd operator on vectors that do not match in size!\n"),
                (lambda: e.scalar_product(one, other.convert([1])),
                 "ScalProd operator on terms that do not share the same environment!\n"),
                (lambda: e.matrix_transpose([two, one]), "Input to transpose is not a matrix!\n"),
                (lambda: e.matrix_multiplication(e.convert([[1, 2, 3]] * 2), square),
                 "Incompatible matrices for multiplication!\n"),
                (lambda: e.matrix_multiplication([two, one], square),
                 "Matrix A is not a valid matrix for multiplication!\n"),
                (lambda: e.matrix_multiplication(square, [two, one]),
                 "Matrix B is not a valid matrix for multiplication!\n"),
                (lambda: e.matrix_multiplication(square, [two, other.convert([1, 2])]),
                 "ScalProd operator on terms that do not share the same environment!\n"),
            ]
            self.assertRefusals(cases)
            # Empty first rows give the empty matrix without looking further.
            self.assertEqual(e.matrix_multiplication([[], one], square), [])
            self.assertEqual(e.matrix_multiplication(square, [[], []]), [])
            for bad in (lambda: e.scalar_product(a=one, b=one), lambda: e.scalar_product(one, [None]),
                        lambda: e.matrix_multiplication(square, None)):
                with self.assertRaises(TypeError):
                    bad()
        finally:
            other.end()


class ConvertTest(ArrayTestCase):
    def test_shapes_and_kinds(self):
        e = self.env
        for data, expected in [
            (5, 5), (5.0, 5.0), (True, 1), (2.5, 2.5), (2**70, 2.0**70),
            ([], []), ([[], [4]], [[], [4]]), ([[1, 2], [3]], [[1, 2], [3]]), ([1, 2.5], [1.0, 2.5]),
            ([True, False], [1, 0]), ((1, (2, 3)) if False else [(1, 2), (3, 4)], [[1, 2], [3, 4]]),
            ([[[[[[7]]]]]], [[[[[[7]]]]]]),
        ]:
            with self.subTest(data=data):
                self.assertEqual(values(e.convert(data)), expected)
        twice = e.convert([5, 5])
        self.assertEqual(len(twice), 2)
        for bad in ([[[[[[[1]]]]]]], "5", ["5"], [e.convert(1)], [[1], 2]):
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    e.convert(bad)

    def test_converted_terms_are_distinct_constants(self):
        e = self.env
        a, b = e.convert([5, 5])
        x = e.continuous(0, 10, 1)
        # Each constant enters a model like any term.
        e.enforce_geq(x, a + b - 3)
        with quiet():
            self.assertAlmostEqual(e.minimize_det(x, 300), 7.0, places=5)


class FrozenElementTest(ArrayTestCase):
    def test_a_frozen_element_keeps_its_value(self):
        e = self.env
        for what, build in (("tensor[i]", lambda xs, i: e.tensor(xs)[i]),
                            ("tensor.get", lambda xs, i: e.tensor(xs).get([i])),
                            ("index over a tensor", lambda xs, i: e.index([i], e.tensor(xs))),
                            ("canvas[i]", lambda xs, i: e.canvas(xs)[i]),
                            ("index over a canvas", lambda xs, i: e.index([i], e.canvas(xs)))):
            with self.subTest(what):
                xs = [e.continuous(0, 10, v) for v in (1.0, 2.0)]
                i = e.ordinal(0, 1, 0)
                element = build(xs, i)
                reader = element + 0
                e.evaluate()
                e.freeze_term(element)
                # Neither the selected element nor the index moves it.
                xs[0].set_value(5.0)
                self.assertEqual((element.get_value(), reader.get_value()), (1.0, 1.0))
                i.set_value(1)
                xs[1].set_value(7.0)
                self.assertEqual((element.get_value(), reader.get_value()), (1.0, 1.0))
                e.unfreeze_term(element)
                self.assertEqual((element.get_value(), reader.get_value()), (7.0, 7.0))
                xs[1].set_value(8.0)
                xs[0].set_value(6.0)
                self.assertEqual((element.get_value(), reader.get_value()), (8.0, 8.0))


if __name__ == "__main__":
    unittest.main()
