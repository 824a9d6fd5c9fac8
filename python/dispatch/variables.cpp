/*
 * Runs Env::categorical inside the scope of a CoutToPython object, which ends once the term is
 * returned.
 */
#include "python/dispatch/dispatch.h"
#include "python/dispatch/redirect.h"

namespace Tarvik::dispatch {

Term categoricalRedirected(Env& env, double low, double high, const std::vector<long>& allowed, double init) {
  CoutToPython redirect;
  return env.categorical(low, high, allowed, init);
}

}  // namespace Tarvik::dispatch
