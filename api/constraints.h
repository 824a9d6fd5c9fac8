// The relations of the constraint family, one row each in registration
// order: the method that builds a Constraint object, the method that posts
// the relation at once, and the relation code of its violation term. Each
// method comes in the nine operand forms (operand_forms.h); the handle
// classes declare them, constraints.cpp defines them and the Python binding
// registers them from this table.
#pragma once

#define TARVIK_RELATIONS(ROW)                       \
  ROW(leq, enforce_leq, Tarvik_Impl::RelationLeq)   \
  ROW(lt, enforce_lt, Tarvik_Impl::RelationLt)      \
  ROW(geq, enforce_geq, Tarvik_Impl::RelationGeq)   \
  ROW(gt, enforce_gt, Tarvik_Impl::RelationGt)      \
  ROW(eq, enforce_eq, Tarvik_Impl::RelationEq)      \
  ROW(neq, enforce_neq, Tarvik_Impl::RelationNeq)
