// Ctrl-C and SIGTERM turn into a flag and a readable descriptor: the polling loops stop the
// library's work at the first signal and the tool exits with 130.
#ifndef KVARCHIV_TOOL_INTERRUPT_H_
#define KVARCHIV_TOOL_INTERRUPT_H_

#include <string>

namespace kvtool {

// Catches SIGINT and SIGTERM from now on, also when they were inherited as ignored (a job started
// in the background), so that an explicit signal always stops the run. A second signal ends the
// program at once, so a stuck run can still be ended.
void CatchInterrupts();
bool Interrupted();

// Waits until fd (ignored when negative) is readable, the first signal arrives, or timeout_ms has
// passed (-1: no limit). True when fd is readable.
bool WaitReadable(int fd, int timeout_ms);

// The descriptor that becomes readable at the first signal, for loops that poll more than one.
int InterruptDescriptor();

// Set once by a worker thread when its call has returned; the waiting thread wakes for it or for
// the first signal.
class Completion {
 public:
  Completion() = default;
  ~Completion();
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  // False with *error when it cannot be made.
  bool Create(std::string* error);
  void Set();
  // Waits until it is set, the first signal arrives, or timeout_ms has passed. True when set.
  bool Wait(int timeout_ms);

 private:
  long long handles_[2] = {-1, -1};
};

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_INTERRUPT_H_
