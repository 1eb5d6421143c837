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

}  // namespace kvtest

#endif  // KVARCHIV_TESTS_SUPPORT_ENVIRONMENT_H_
