/* Basic Windows types and constants, sized as on 64-bit Windows (DWORD is 32 bits, handles are
 * pointers). wchar_t is the wide character here, 32 bits wide. */
#ifndef KVARCHIV_PLATFORM_WINTYPES_H_
#define KVARCHIV_PLATFORM_WINTYPES_H_

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
/* Gives the functions declared between the two macros C linkage, so C and C++ callers link to the
   same unmangled names. A C compiler does not know extern "C", so there both macros are empty. */
#define KV_EXTERN_C_BEGIN extern "C" {
#define KV_EXTERN_C_END }
#else
#define KV_EXTERN_C_BEGIN
#define KV_EXTERN_C_END
#endif

/* Functions of libkvplatform.so. */
#define KVPLATFORM_API __attribute__((visibility("default")))
#define WINAPI
#define APIENTRY
#define __stdcall
#define CALLBACK

/* An int, not a C++ bool: any nonzero value counts as true, so test against FALSE or zero rather
   than comparing with TRUE. BOOLEAN below is a single byte, so pointers to the two cannot be
   swapped. */
typedef int BOOL;
typedef BOOL* LPBOOL;
typedef uint8_t BYTE;
typedef uint8_t BOOLEAN;
typedef uint16_t WORD;
/* Built on a fixed-width type because unsigned long is 64 bits wide on 64-bit Linux, which would
   change structure layouts and wraparound. */
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
/* Two views of the same eight bytes. The halves line up with QuadPart only on a little-endian
   machine, where LowPart comes first: a QuadPart of 0x100000002 reads as HighPart 1 and LowPart 2.
   HighPart is signed and carries the sign, so -1 reads as HighPart -1 and LowPart 0xFFFFFFFF. */
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;
typedef uint64_t DWORD64;
typedef unsigned int UINT;
typedef int INT;
typedef char CHAR;
/* Four bytes per character here, so a byte count is the character count times sizeof(WCHAR), and
   UTF-16 data cannot be read through a WCHAR pointer. */
typedef wchar_t WCHAR;
typedef size_t SIZE_T;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
/* Signed, so a code with its top bit set is negative; that is how failure is told from success. */
typedef LONG HRESULT;
typedef int errno_t;

/* The handle types are all plain void pointers, so the compiler does not notice when one kind is
   passed for another. */
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef void* HLOCAL;
typedef void* HMODULE;
typedef void* HWND;
typedef void* LPVOID;
typedef void* PVOID;
typedef const void* LPCVOID;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef WORD* LPWORD;
typedef LONG* PLONG;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef const char* LPCCH;
typedef wchar_t* LPWSTR;
typedef const wchar_t* LPCWSTR;
typedef const wchar_t* LPCWCH;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* The cast through intptr_t widens -1 to pointer size first, so all 64 bits are set. The value is
   not null, so a null check alone does not catch it. */
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INFINITE 0xFFFFFFFFu

/* Path buffers sized by the platform's own limit. */
#define MAX_PATH 4096

/* One 64-bit count of 100-nanosecond steps since 1601, split in two. Widen the high half before
   shifting it by 32 and adding the low half: high 1 and low 0 make 4294967296 steps, about 429.5
   seconds. The structure is only 4-byte aligned, so do not read it through a 64-bit pointer. */
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

/* Months count from 1, while wDayOfWeek counts from 0 for Sunday. */
typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

/* By Win32 convention nLength holds the size of the structure. With padding after the first and
   last fields, that is 24 bytes on a 64-bit build, not the 16 that the fields add up to. */
typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* Win32 error codes. */
#define ERROR_SUCCESS 0L
/* Same value as ERROR_SUCCESS, so the two cannot both be case labels in one switch. */
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_DISK_FULL 112L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NOACCESS 998L
#define ERROR_CANCELLED 1223L
/* The codes from here on do not continue the ascending order above, so search the whole list
   before adding one. */
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_PIPE_NOT_CONNECTED 233L
#define ERROR_INVALID_DRIVE 15L
#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_GEN_FAILURE 31L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_BUSY 170L
#define ERROR_FILE_TOO_LARGE 223L
#define ERROR_DIRECTORY 267L
#define ERROR_ARITHMETIC_OVERFLOW 534L
#define ERROR_IO_DEVICE 1117L
#define ERROR_INTERNAL_ERROR 1359L
#define ERROR_CANT_RESOLVE_FILENAME 1921L

#endif /* KVARCHIV_PLATFORM_WINTYPES_H_ */
