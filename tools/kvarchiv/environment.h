// Settings handed to the libraries through the environment, which they read when first needed.
#ifndef KVARCHIV_TOOL_ENVIRONMENT_H_
#define KVARCHIV_TOOL_ENVIRONMENT_H_

#include <string>

namespace kvtool {

// Sets name to value for this process (and what it starts); false when that fails.
bool SetEnvironment(const std::string& name, const std::string& value);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_ENVIRONMENT_H_
