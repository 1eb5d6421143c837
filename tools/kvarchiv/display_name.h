// Names from archives as the terminal may show them.
#ifndef KVARCHIV_TOOL_DISPLAY_NAME_H_
#define KVARCHIV_TOOL_DISPLAY_NAME_H_

#include <string>

namespace kvtool {

// name with each control character (0x01 to 0x1F and 0x7F) written as \xNN, so that a stored
// name cannot move the cursor, retitle the terminal or fake a line of output.
std::string DisplayName(const std::string& name);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_DISPLAY_NAME_H_
