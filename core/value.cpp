#include "core/value.h"

#include <cstdio>
#include <ostream>

namespace DataStructures {

std::ostream& operator<<(std::ostream& os, const Value& v) {
  // Formatted by hand so the stream's width, base and precision settings do not leak in.
  char buffer[400];  // "%f" of the largest double needs 317 characters
  int length = 0;
  switch (v.which()) {
    case Value::BoolAlternative:
      length = std::snprintf(buffer, sizeof buffer, "%s", v.getBool() ? "true (bool)" : "false (bool)  ");
      break;
    case Value::LongAlternative:
      length = std::snprintf(buffer, sizeof buffer, "%ld (long_64)", v.getLong());
      break;
    default:
      length = std::snprintf(buffer, sizeof buffer, "%f (double)", v.getDouble());
      break;
  }
  if (length > 0) os.write(buffer, length < static_cast<int>(sizeof buffer) ? length : static_cast<int>(sizeof buffer) - 1);
  os.width(0);  // consumed, as by any formatted output
  if (v.undefined == 1) os << "undefined";
  return os;
}

}  // namespace DataStructures
