// The tool's commands. Each takes the arguments after its name and returns the exit status.
#ifndef KVARCHIV_TOOL_COMMANDS_H_
#define KVARCHIV_TOOL_COMMANDS_H_

#include <string>
#include <vector>

namespace kvtool {

using Args = std::vector<std::string>;

int RunKeygen(const Args& args);
int RunImport(const Args& args);
int RunCerts(const Args& args);
int RunExport(const Args& args);
int RunDelete(const Args& args);
int RunRename(const Args& args);
int RunPasswd(const Args& args);
int RunPack(const Args& args);
int RunExtract(const Args& args);
int RunList(const Args& args);
int RunVerify(const Args& args);
int RunDemo(const Args& args);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_COMMANDS_H_
