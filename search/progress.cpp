/*
 * Formats and prints the search's progress line: reportProgress passes the best complete point's
 * objective and violation, the offset clock and the constraint and evaluation counts to
 * progressLine, then prints the environment's report.
 */
#include "search/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "search/context.h"

namespace Dialectic {

namespace {

void appendFixed(std::string& out, double v) {
  char buffer[400];  // "%f" of the largest double needs 317 characters
  const int length = std::snprintf(buffer, sizeof buffer, "%f", v);
  // snprintf returns the length it would have written, so the append is capped at what the buffer
  // holds; a negative length appends nothing.
  if (length > 0) out.append(buffer, static_cast<std::size_t>(std::min<int>(length, sizeof buffer - 1)));
}

}  // namespace

std::string progressLine(bool stepped, double clock, double objective, double violation, int constraintCount,
                         std::int64_t evaluations) {
  std::string line;
  if (stepped) {
    line = "At step ";
    line += std::to_string(std::llround(clock));
  } else {
    line = "At time ";
    appendFixed(line, clock);
  }
  line += ": Objective = ";
  appendFixed(line, objective);
  line += "; Status = ";
  if (violation <= 0.001) {
    line += "Feasible";
  } else {
    line += "Infeasible (score = ";
    // The violation is shown as a percentage of three per constraint: a violation of 1.5 with 5
    // constraints gives 100 x 1.5 / 15 = 10%.
    appendFixed(line, 100.0 * violation / (3.0 * constraintCount));
    line += "%)";
  }
  line += "; Evaluations = ";
  line += std::to_string(evaluations);
  line += '\n';
  return line;
}

template <class Clock>
void SearchContext<Clock>::reportProgress(double t) {
  std::cout << progressLine(stepped, t + reportTimeOffset, bestCompleteObjective, bestCompleteViolation,
                            env->constraintCount(), env->evaluationCount())
            << std::flush;
  env->printReport(reportValues);
  std::cout.flush();
}

}  // namespace Dialectic

DIALECTIC_SEARCH_MEMBER(void, reportProgress, (double))
