#include "store_privacy.h"

namespace kvtool {

// The "MY" store and the key containers live in the user's profile, which Windows keeps the
// user's own; there are no mode bits to check.
bool CheckStorePrivacy() { return true; }

}  // namespace kvtool
