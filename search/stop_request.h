// A way for the caller to stop a running search early, as Ctrl-C does in an
// interactive session. The search asks between evaluations; a stop ends the
// search as a spent budget does (best point installed, tools released).
#pragma once

#include "core/stop_query.h"

namespace Dialectic {

// Paces the queries of one search. Asking is cheap but not free, and one
// evaluation may take a microsecond or a second: the number of evaluations
// between two queries follows the CPU time they took, aiming at a query
// every 10 ms.
class StopPoller {
 public:
  // Counts one evaluation; true when the next query is due.
  bool due() { return --countdown_ <= 0; }
  // Reads the CPU clock, sets the next countdown and asks the active query
  // (false without one). The clock is read without a query too: the timed
  // search checks its budget against that reading between periodic checks.
  bool ask();
  // CPU seconds at the latest query; negative before the first.
  double lastReading() const { return lastQuery_; }

 private:
  static constexpr int largestSpacing = 1 << 14;
  int spacing_ = 1;
  int countdown_ = 1;
  // CPU seconds of the previous query; negative before the first.
  double lastQuery_ = -1.0;
};

}  // namespace Dialectic
