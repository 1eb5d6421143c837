/* Public C header of the platform the archive library's interface is written against: the
 * Windows types, constants and functions that the library and its callers use. On Windows these
 * are the system's own headers; elsewhere our stand-in (libkvplatform) offers them with Windows
 * semantics. */
#ifndef KVARCHIV_PLATFORM_H_
#define KVARCHIV_PLATFORM_H_

#ifdef _WIN32

#include <windows.h>
#include <wincrypt.h>

/* Cipher identifiers that wincrypt.h does not define, with their documented values (int, as
 * wincrypt.h spells its own). */
#ifndef CALG_IDEA
#define CALG_IDEA 0x00006605
#endif
#ifndef CALG_CAST5
#define CALG_CAST5 0x00006606
#endif
#ifndef CALG_CAST3
#define CALG_CAST3 0x00006640
#endif

#else /* the stand-in */

#include "kvarchiv/platform/wintypes.h"
#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "kvarchiv/platform/crt.h"
#include "kvarchiv/platform/wincrypt.h"
#include "kvarchiv/platform/wincert.h"
#include "kvarchiv/platform/kvstore.h"

#endif /* _WIN32 */

#endif /* KVARCHIV_PLATFORM_H_ */
