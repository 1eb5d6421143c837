// The check of a name a caller chooses to store a file under.
#ifndef KVARCHIV_ENCODE_STORED_NAME_H_
#define KVARCHIV_ENCODE_STORED_NAME_H_

namespace kv {

// Whether name is a relative path whose components (split at backslashes and slashes) are
// neither empty, "." nor "..": no drive prefix, no leading separator, no trailing one. Readers
// drop such components, so a name that has them would not come back as it was given.
bool IsRelativeStoredName(const char* name);

}  // namespace kv

#endif  // KVARCHIV_ENCODE_STORED_NAME_H_
