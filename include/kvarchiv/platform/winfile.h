/* Win32 files, folders, file times and temporary files, with Windows results on a POSIX file system.
 * Paths use '/' as the separator; the root is '/'; there are no drives or UNC paths. A-functions take
 * UTF-8 (the ANSI code page here); W-functions take wide text and convert it to UTF-8.
 * Every failing call sets the thread's last error to a Win32 code: ERROR_FILE_NOT_FOUND for a missing
 * name, ERROR_PATH_NOT_FOUND when a folder on the way is missing, ERROR_ACCESS_DENIED, ...
 * The read-only attribute is the owner's write bit of a regular file, and the functions here enforce it
 * themselves (also for root): a read-only file cannot be opened for writing nor deleted. */
#ifndef KVARCHIV_PLATFORM_WINFILE_H_
#define KVARCHIV_PLATFORM_WINFILE_H_

#include "kvarchiv/platform/wintypes.h"

KV_EXTERN_C_BEGIN

/* Access rights. */
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_READ_DATA 0x00000001u
#define FILE_WRITE_DATA 0x00000002u
#define FILE_APPEND_DATA 0x00000004u
#define FILE_READ_ATTRIBUTES 0x00000080u
#define FILE_WRITE_ATTRIBUTES 0x00000100u

/* Share modes: accepted, not enforced (POSIX has no mandatory sharing). */
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

/* Creation dispositions. */
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

/* File attributes. Reported here: DIRECTORY, ARCHIVE (every other file), READONLY, REPARSE_POINT (a
 * symbolic link). SetFileAttributes keeps READONLY and drops the others it cannot represent. */
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_SPARSE_FILE 0x00000200u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800u
#define FILE_ATTRIBUTE_OFFLINE 0x00001000u
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000u
#define FILE_ATTRIBUTE_ENCRYPTED 0x00004000u
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define IO_REPARSE_TAG_SYMLINK 0xA000000Cu

/* CreateFile flags. SEQUENTIAL_SCAN and RANDOM_ACCESS are read-ahead hints, WRITE_THROUGH writes
 * synchronously, DELETE_ON_CLOSE removes the file when its handle closes, BACKUP_SEMANTICS allows
 * opening a folder; OVERLAPPED is refused (ERROR_NOT_SUPPORTED); the others are accepted and ignored. */
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_POSIX_SEMANTICS 0x01000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_FLAG_OPEN_NO_RECALL 0x00100000u

#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

/* Positioned I/O on a synchronous handle: ReadFile and WriteFile start at Offset/OffsetHigh. */
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

/* Opens or creates a file. INVALID_HANDLE_VALUE on failure. CREATE_NEW on an existing name (a symbolic
 * link included, which is never followed) fails with ERROR_FILE_EXISTS; with FILE_ATTRIBUTE_TEMPORARY
 * the new file is private to its owner (see SetFileInformationByHandle). FILE_FLAG_OPEN_REPARSE_POINT
 * opens no link's target (ERROR_CANT_RESOLVE_FILENAME for a link); CREATE_ALWAYS and OPEN_ALWAYS on an existing file
 * succeed with last error ERROR_ALREADY_EXISTS (0 otherwise). Writing access to a read-only file, and a folder without
 * FILE_FLAG_BACKUP_SEMANTICS, give ERROR_ACCESS_DENIED. The handle is closed with CloseHandle. */
KVPLATFORM_API HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES security,
                                         DWORD disposition, DWORD flags, HANDLE template_file);
KVPLATFORM_API HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES security,
                                         DWORD disposition, DWORD flags, HANDLE template_file);
/* Reads until the count or the end of the file (TRUE with 0 bytes at the end); a handle opened without
 * read access gives ERROR_ACCESS_DENIED. bytes_read may be null only with an OVERLAPPED. */
KVPLATFORM_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD bytes_read,
                                    LPOVERLAPPED overlapped);
/* Writes all bytes; a full disk gives ERROR_DISK_FULL with *bytes_written holding what was written. */
KVPLATFORM_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD bytes_written,
                                     LPOVERLAPPED overlapped);
/* The low 32 bits of the size, the high ones in *size_high when given. INVALID_FILE_SIZE with last
 * error on failure; last error 0 on success (the low part may be 0xFFFFFFFF). */
KVPLATFORM_API DWORD WINAPI GetFileSize(HANDLE file, LPDWORD size_high);
/* Moves the file pointer; returns its new low part (high part in *distance_high when given), last
 * error 0. INVALID_SET_FILE_POINTER with ERROR_NEGATIVE_SEEK before the start, or ERROR_INVALID_PARAMETER
 * when the position does not fit in 32 bits and distance_high is null. */
KVPLATFORM_API DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method);
/* Moves the file pointer by a 64-bit distance from FILE_BEGIN, FILE_CURRENT or FILE_END; the new
 * position goes to *new_position when given. FALSE with ERROR_NEGATIVE_SEEK before the start,
 * ERROR_INVALID_PARAMETER for another method, ERROR_INVALID_HANDLE for a handle that is no file. */
KVPLATFORM_API BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position,
                                            DWORD method);

/* What a handle leads to: FILE_TYPE_DISK for a regular file or a folder, FILE_TYPE_CHAR for a
 * device, FILE_TYPE_PIPE for a FIFO or a socket; FILE_TYPE_UNKNOWN with last error for a bad handle.
 * CreateFile never waits for the other end of a FIFO, so a caller can look before it reads. */
#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u
KVPLATFORM_API DWORD WINAPI GetFileType(HANDLE file);

/* Writes everything the system holds for the file to the disk. The handle needs write access
 * (ERROR_ACCESS_DENIED otherwise). */
KVPLATFORM_API BOOL WINAPI FlushFileBuffers(HANDLE file);

/* The identity of an open file: the volume serial number and the 64-bit file index together name
 * one file whatever the path that led to it (the device and inode here). */
typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;
KVPLATFORM_API BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);

/* Byte-range locks of an open file, held until unlocked or until the handle closes (also when the
 * process ends). Another handle's conflicting lock makes LOCKFILE_FAIL_IMMEDIATELY fail with
 * ERROR_LOCK_VIOLATION; without it the call waits. The range starts at the OVERLAPPED's offset.
 * The handle needs read or write access; an exclusive lock needs write access here. */
#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u
KVPLATFORM_API BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytes_low, DWORD bytes_high,
                                      LPOVERLAPPED overlapped);
KVPLATFORM_API BOOL WINAPI UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytes_low, DWORD bytes_high,
                                        LPOVERLAPPED overlapped);

/* Renames a file, in one step when both names are on one volume. An existing new name is replaced
 * only with MOVEFILE_REPLACE_EXISTING (else ERROR_ALREADY_EXISTS), and never when it is a folder or
 * read-only (ERROR_ACCESS_DENIED); it is replaced as a directory entry (a symbolic link there is
 * replaced itself, never written through). Without the flag a name taken meanwhile is never
 * replaced either (checked and renamed in one step). Another volume gives ERROR_NOT_SAME_DEVICE
 * (copying is not offered). MOVEFILE_WRITE_THROUGH returns once the rename is on the disk. */
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u
KVPLATFORM_API BOOL WINAPI MoveFileExA(LPCSTR existing, LPCSTR new_name, DWORD flags);
KVPLATFORM_API BOOL WINAPI MoveFileExW(LPCWSTR existing, LPCWSTR new_name, DWORD flags);

/* Deletes a file (a symbolic link itself, not its target). A folder or a read-only file gives
 * ERROR_ACCESS_DENIED. */
KVPLATFORM_API BOOL WINAPI DeleteFileA(LPCSTR name);
KVPLATFORM_API BOOL WINAPI DeleteFileW(LPCWSTR name);

/* Attributes of the item a name leads to; INVALID_FILE_ATTRIBUTES with last error when it is missing. */
KVPLATFORM_API DWORD WINAPI GetFileAttributesA(LPCSTR name);
KVPLATFORM_API DWORD WINAPI GetFileAttributesW(LPCWSTR name);

typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel } GET_FILEEX_INFO_LEVELS;

/* File times count 100 ns since 1 January 1601 UTC. The creation time is the birth time where the
 * file system keeps one, else the status-change time. Folders report size 0. */
typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

/* level must be GetFileExInfoStandard (else ERROR_INVALID_PARAMETER); info receives a
 * WIN32_FILE_ATTRIBUTE_DATA. */
KVPLATFORM_API BOOL WINAPI GetFileAttributesExA(LPCSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info);
KVPLATFORM_API BOOL WINAPI GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info);

/* Sets or clears read-only on a file (clearing all write bits, or restoring the owner's); the other
 * attributes are accepted and have no counterpart here. On a folder the call changes nothing. */
KVPLATFORM_API BOOL WINAPI SetFileAttributesA(LPCSTR name, DWORD attributes);
KVPLATFORM_API BOOL WINAPI SetFileAttributesW(LPCWSTR name, DWORD attributes);

/* Creates one folder; ERROR_ALREADY_EXISTS when the name exists, ERROR_PATH_NOT_FOUND when its parent
 * is missing. The security attributes are not interpreted: new folders get the process's default
 * permissions, except those made directly in the folder GetTempPathW names, which are private to the
 * user (mode 0700) as the user's temporary folder is on Windows. */
KVPLATFORM_API BOOL WINAPI CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security);
KVPLATFORM_API BOOL WINAPI CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security);
/* Removes an empty folder (a symbolic link to a folder itself): ERROR_DIR_NOT_EMPTY when it holds
 * anything, ERROR_DIRECTORY when the name is not a folder. */
KVPLATFORM_API BOOL WINAPI RemoveDirectoryA(LPCSTR name);
KVPLATFORM_API BOOL WINAPI RemoveDirectoryW(LPCWSTR name);
/* Creates a folder with every missing level above it. Returns the result code (also set as last
 * error): ERROR_SUCCESS, ERROR_ALREADY_EXISTS when the name exists, ERROR_BAD_PATHNAME for a relative
 * path, ERROR_PATH_NOT_FOUND when a level above is a file, or the code of the level that failed. */
KVPLATFORM_API int WINAPI SHCreateDirectoryExA(HWND window, LPCSTR path, const SECURITY_ATTRIBUTES* security);
KVPLATFORM_API int WINAPI SHCreateDirectoryExW(HWND window, LPCWSTR path, const SECURITY_ATTRIBUTES* security);

/* Folder listings. The pattern is a folder, '/', and a name with the wildcards '*' and '?' (matched
 * without regard to ASCII case; "*.*" matches every name, a trailing ".*" also matches no extension).
 * "." and ".." come first, as Windows reports them (not for the root); the rest in name order. No
 * match: ERROR_FILE_NOT_FOUND; a missing folder: ERROR_PATH_NOT_FOUND; FindNextFileW at the end:
 * ERROR_NO_MORE_FILES. Search handles are closed with FindClose, not CloseHandle. */
typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0; /* IO_REPARSE_TAG_SYMLINK for a symbolic link */
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14]; /* always empty: there are no short names */
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;
KVPLATFORM_API HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
KVPLATFORM_API BOOL WINAPI FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data);
KVPLATFORM_API BOOL WINAPI FindClose(HANDLE search);

/* The user's temporary folder: $TMPDIR, else /tmp, as a full path with a trailing '/'. Returns its
 * length without the terminator, or, when size is too small, the size needed with the terminator. */
KVPLATFORM_API DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer);
/* Forms folder/ + the prefix's first 3 characters + the unique number as 4 upper-case hexadecimal
 * digits + ".tmp" in a buffer of MAX_PATH characters. unique 0: tries numbers from one based on the
 * clock and creates the first new file (mode 0600), ERROR_FILE_EXISTS when all 65535 exist; another
 * value: forms that name only. Returns the number used, 0 on failure. */
KVPLATFORM_API UINT WINAPI GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR name);

/* Joins a relative name to the current folder and resolves ".", ".." and repeated separators, without
 * looking at the file system. Returns the length without the terminator, or the size needed with it
 * when size is too small; *file_part (when given) points at the last component, or is null when the
 * path ends with '/'. */
KVPLATFORM_API DWORD WINAPI GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* file_part);
KVPLATFORM_API DWORD WINAPI GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file_part);
/* The current folder; the same size protocol. */
KVPLATFORM_API DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer);
KVPLATFORM_API DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer);

/* Calendar fields of a file time, in UTC (wDayOfWeek 0 is Sunday). FileTimeToSystemTime refuses
 * values of 2^63 and above, SystemTimeToFileTime fields out of range (years 1601 to 30827), both
 * with ERROR_INVALID_PARAMETER; wDayOfWeek is not read. */
KVPLATFORM_API BOOL WINAPI FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);
KVPLATFORM_API BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time);

/* SetFileInformationByHandle supports FileBasicInfo only (else ERROR_INVALID_PARAMETER). A time of 0
 * is left as it is (the creation and change times cannot be set here and are ignored);
 * FileAttributes 0 changes no attribute, any other value sets READONLY as it says and clears
 * TEMPORARY unless given: a file created with FILE_ATTRIBUTE_TEMPORARY then gets the permissions a
 * new file gets. The handle needs write access (ERROR_ACCESS_DENIED), and keeps it even when the
 * file becomes read-only. */
typedef enum _FILE_INFO_BY_HANDLE_CLASS { FileBasicInfo = 0 } FILE_INFO_BY_HANDLE_CLASS;
typedef struct _FILE_BASIC_INFO {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  DWORD FileAttributes;
} FILE_BASIC_INFO, *PFILE_BASIC_INFO;
KVPLATFORM_API BOOL WINAPI SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, LPVOID info,
                                                      DWORD size);

KV_EXTERN_C_END

#endif /* KVARCHIV_PLATFORM_WINFILE_H_ */
