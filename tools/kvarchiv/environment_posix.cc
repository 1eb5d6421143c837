/*
 * Sets environment variables through setenv, replacing a value already there.
 */
#include "environment.h"

#include <cstdlib>

namespace kvtool {

bool SetEnvironment(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

}  // namespace kvtool
