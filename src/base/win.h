// The one way the system's code reaches the platform: the Windows headers on Windows,
// our stand-in elsewhere. Nothing in src/ includes a POSIX header for platform work.
#ifndef KVARCHIV_BASE_WIN_H_
#define KVARCHIV_BASE_WIN_H_

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#include <process.h>
#include <shlobj.h>
#include <winsock2.h>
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
