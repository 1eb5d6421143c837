// The one way the system's code reaches the platform: the Windows headers on Windows,
// our stand-in elsewhere. Nothing in src/ includes a POSIX header for platform work.
#ifndef KVARCHIV_BASE_WIN_H_
#define KVARCHIV_BASE_WIN_H_

#ifdef _WIN32
#include <winsock2.h>  // before windows.h, which would otherwise bring the old winsock.h
#include "kvarchiv/platform.h"
#include <direct.h>
#include <io.h>
#include <process.h>
#include <shlobj.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utime.h>
// commdlg.h makes FindText a macro, which would rename the system's own functions of that name.
#undef FindText
#else
#include <arpa/inet.h>  // htonl and ntohl, as ws2_32 offers them
#include "kvarchiv/platform.h"
#endif

#include "kvlog64.h"

// The native path separator of this platform.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
constexpr wchar_t kWidePathSeparator = L'\\';
#else
constexpr char kPathSeparator = '/';
constexpr wchar_t kWidePathSeparator = L'/';
#endif

#endif  // KVARCHIV_BASE_WIN_H_
