#include "interrupt.h"

#include <csignal>

namespace kvtool {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

void OnInterrupt(int signal_number) {
  gInterrupted = 1;
  // The next one is not caught, so a stuck run can still be ended.
  std::signal(signal_number, SIG_DFL);
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() { return gInterrupted != 0; }

}  // namespace kvtool
