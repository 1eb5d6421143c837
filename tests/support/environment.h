// Setting and removing environment variables in tests: setenv and unsetenv on Linux, _putenv_s
// on Windows (where an empty value removes the variable).
#ifndef KVARCHIV_TESTS_SUPPORT_ENVIRONMENT_H_
#define KVARCHIV_TESTS_SUPPORT_ENVIRONMENT_H_

#include <stdlib.h>

namespace kvtest {

// 0 on success, as setenv.
inline int SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  return _putenv_s(name, value);
#else
  return setenv(name, value, 1);
#endif
}

inline void RemoveEnvironment(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// KVARCHIV_THREADS while it exists (set while no encoder or decoder runs), removed after.
class ThreadSetting {
 public:
  explicit ThreadSetting(const char* value) { SetEnvironment("KVARCHIV_THREADS", value); }
  ~ThreadSetting() { RemoveEnvironment("KVARCHIV_THREADS"); }
  ThreadSetting(const ThreadSetting&) = delete;
  ThreadSetting& operator=(const ThreadSetting&) = delete;
};

}  // namespace kvtest

#endif  // KVARCHIV_TESTS_SUPPORT_ENVIRONMENT_H_
