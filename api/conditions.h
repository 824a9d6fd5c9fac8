// The handles on partitions (and packings), switch conditions and interval
// conditions. The environment's methods that build them, and bool_, which
// turns a membership into a Boolean term, are declared with Env (handles.h).
#pragma once

#include <vector>

#include "api/handles.h"
#include "api/messages.h"

namespace Tarvik_Impl {
class PartitionWrapper;
class SwitchConditional;
class IntervalConditional;
template <class T>
class FunctionWrapper;
}  // namespace Tarvik_Impl

namespace Tarvik {

class Partition : public Handle<Tarvik_Impl::PartitionWrapper, messages::partitionKind> {
 public:
  using Handle::Handle;
  // New terms on every call, one per item in item order: the item's part.
  std::vector<Term> get_variables() const;
  // The term of one item; an index outside the items raises.
  Term get_variable(int index) const;
};

class SwitchCondition
    : public Handle<Tarvik_Impl::FunctionWrapper<Tarvik_Impl::SwitchConditional>, messages::switchConditionKind> {
 public:
  using Handle::Handle;
};

class IntervalCondition
    : public Handle<Tarvik_Impl::FunctionWrapper<Tarvik_Impl::IntervalConditional>, messages::intervalConditionKind> {
 public:
  using Handle::Handle;
};

}  // namespace Tarvik
