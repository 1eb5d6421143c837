#include "environment.h"

#include <cstdlib>

namespace kvtool {

// The run-time's copy (which getenv reads) and the process's own are both set.
bool SetEnvironment(const std::string& name, const std::string& value) {
  return _putenv_s(name.c_str(), value.c_str()) == 0;
}

}  // namespace kvtool
