// The search engine's view of a model. Env is its only implementation.
#pragma once

namespace Dialectic {

class Eval {
 public:
  virtual ~Eval() = default;
};

}  // namespace Dialectic
