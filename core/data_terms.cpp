/*
 * Constructs the data leaves, enrolling each in its environment's dataTerms list, and implements
 * the freeze check of MutableData and the change-signal flip of ReferenceTerm. A leaf built with a
 * null environment joins no list until attach gets a non-null one.
 */
#include "core/data_terms.h"

#include <cmath>

#include "core/env.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace {

void joinDataTerms(Env* environment, BaseTerm* leaf) {
  if (environment != nullptr) environment->dataTerms.push_back(leaf);
}

}  // namespace

ConstantData::ConstantData(Env* environment, const Value& value) : BaseTerm(value) {
  env = environment;
  raiseLevel(0);
  raiseAggregationLevel(0);
  joinDataTerms(environment, this);
}

void ConstantData::attach(Env* environment) {
  if (environment == nullptr) return;
  env = environment;
  joinDataTerms(environment, this);
}

MutableData::MutableData(Env* environment, int level, int aggregationLevel, const Value& value)
    : MutableData(environment, aggregationLevel, value) {
  raiseLevel(level);
}

MutableData::MutableData(Composite& publisher, const Value& value)
    : MutableData(publisher.env, publisher.level + 1, publisher.aggregationLevel, value) {
  owner = &publisher;
}

MutableData::MutableData(Env* environment, int aggregationLevel, const Value& value) : BaseTerm(value) {
  env = environment;
  raiseLevel(0);
  raiseAggregationLevel(0);
  joinDataTerms(environment, this);
  raiseAggregationLevel(aggregationLevel);
}

void MutableData::setValue(const Value& v) {
  // A frozen leaf keeps its value and drops the new one without error.
  if (frozen) return;
  Term::setValue(v);
}

void MutableData::attach(Env* environment) {
  if (environment == nullptr) return;
  env = environment;
  joinDataTerms(environment, this);
}

ReferenceTerm::ReferenceTerm(Env* environment, int level, int aggregationLevel, TermWrapper* wrapper)
    : BaseTerm(Value(0L)), target(wrapper) {
  env = environment;
  joinDataTerms(environment, this);
  raiseLevel(level + 1);
  raiseAggregationLevel(aggregationLevel);
}

void ReferenceTerm::toggleChangeFlag(TermWrapper* wrapper) {
  const TermWrapper* old = target;
  target = wrapper;
  // Repointing at the same wrapper changes nothing unless the environment forces notification; a
  // null environment never forces it.
  if (wrapper == old && !(env != nullptr && env->forceNotify)) return;
  previous = current;
  // (v + 1) mod 2, keeping the representation and the flag.
  switch (current.which()) {
    case Value::LongAlternative: {
      // Through unsigned arithmetic every long maps to 0 or 1: 0 becomes 1, 1 becomes 0, and -1
      // wraps to 0.
      const unsigned long n = static_cast<unsigned long>(current.getLong());
      current.setLong(static_cast<long>((n + 1u) & 1u));
      break;
    }
    case Value::DoubleAlternative:
      // 0.0 becomes 1.0, 1.0 becomes 0.0, and 1.5 becomes 0.5.
      current.setDouble(std::fmod(current.getDouble() + 1.0, 2.0));
      break;
    default:
      current.setBool(!current.getBool());
      break;
  }
  notifyChange();
}

void ReferenceTerm::attach(Env* environment) {
  if (environment == nullptr) return;
  env = environment;
  joinDataTerms(environment, this);
}

}  // namespace Tarvik_Impl
