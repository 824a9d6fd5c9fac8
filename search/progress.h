// The progress line the search prints whenever its report interval passes.
#pragma once

#include <cstdint>
#include <string>

namespace Dialectic {

// "At time 12.500000: Objective = 104.250000; Status = Feasible; Evaluations = 512\n"
// (stepped: "At step 1000: ..."). A violation above 0.001 reads
// "Infeasible (score = <100 x violation / (3 x constraints)>%)".
std::string progressLine(bool stepped, double clock, double objective, double violation, int constraintCount,
                         std::int64_t evaluations);

}  // namespace Dialectic
