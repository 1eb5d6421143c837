// Ctrl-C turns into a flag that the polling loops pass to the library's cancel argument.
#ifndef KVARCHIV_TOOL_INTERRUPT_H_
#define KVARCHIV_TOOL_INTERRUPT_H_

namespace kvtool {

// Catches SIGINT (and SIGTERM) from now on; a second Ctrl-C still ends the program at once.
void CatchInterrupts();
bool Interrupted();

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_INTERRUPT_H_
