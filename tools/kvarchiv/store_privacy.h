// The store holds private keys: like ssh with its keys, the tool refuses a store folder that
// others can read or write, or a key file in it that others can, and says how to fix it.
#ifndef KVARCHIV_TOOL_STORE_PRIVACY_H_
#define KVARCHIV_TOOL_STORE_PRIVACY_H_

namespace kvtool {

// True when the store folder (if it exists yet) and every key file in it are the user's own and
// private; else reports each fault with the chmod that fixes it and returns false.
bool CheckStorePrivacy();

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_STORE_PRIVACY_H_
