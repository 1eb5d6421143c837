/* Public C header of the platform stand-in (libkvplatform.so): the Windows types, constants and
 * functions that the archive library's interface and its callers use, with Windows semantics. */
#ifndef KVARCHIV_PLATFORM_H_
#define KVARCHIV_PLATFORM_H_

#include "kvarchiv/platform/wintypes.h"
#include "kvarchiv/platform/winbase.h"
#if __has_include("kvarchiv/platform/winfile.h")
#include "kvarchiv/platform/winfile.h"
#endif
#if __has_include("kvarchiv/platform/crt.h")
#include "kvarchiv/platform/crt.h"
#endif
#if __has_include("kvarchiv/platform/wincrypt.h")
#include "kvarchiv/platform/wincrypt.h"
#endif
#include "kvarchiv/platform/wincert.h"
#include "kvarchiv/platform/kvstore.h"

#endif /* KVARCHIV_PLATFORM_H_ */
