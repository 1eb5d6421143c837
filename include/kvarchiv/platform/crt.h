/* Run-time library functions with their Windows names and meanings: files, folders, file status,
 * permissions, file times and path splitting. They return what the Windows run-time library returns
 * and set errno as it does (ENOENT, EACCES, EEXIST, EINVAL, ERANGE, ...). Paths are UTF-8 with '/'
 * as the separator and have no drive. The read-only rule of winfile.h holds here too. */
#ifndef KVARCHIV_PLATFORM_CRT_H_
#define KVARCHIV_PLATFORM_CRT_H_

#include <stdio.h>
/* Included first so that its st_atime, st_mtime and st_ctime macros, where it has them, are known
 * when struct _stat64i32 is declared below. */
#include <sys/stat.h>

#include "kvarchiv/platform/wintypes.h"

KV_EXTERN_C_BEGIN

typedef int64_t __time64_t;

/* Path buffer sizes for _splitpath_s. */
#define _MAX_PATH MAX_PATH
#define _MAX_DRIVE 3
#define _MAX_DIR MAX_PATH
#define _MAX_FNAME 256
#define _MAX_EXT 256

/* fopen_s: the Windows modes "r", "w", "a" with "+", "b", "t", "x" (after "w"), and the hints "c",
 * "n", "N", "S", "R", "T"; anything else (",ccs=", "D") gives EINVAL. Text mode does not translate line
 * ends. A folder, or writing to a read-only file, gives EACCES; a missing file ENOENT. *file is null
 * on failure. */
KVPLATFORM_API errno_t fopen_s(FILE** file, const char* name, const char* mode);

/* 0, or -1 with errno: EEXIST when the name exists, ENOENT when a folder of the path is missing. */
KVPLATFORM_API int _mkdir(const char* name);
/* 0, or -1 with errno: ENOTEMPTY when the folder is not empty or the name is not a folder, ENOENT
 * when it is missing. */
KVPLATFORM_API int _rmdir(const char* name);

/* File status. st_mode holds _S_IFDIR or _S_IFREG and the permissions as Windows reports them:
 * _S_IREAD always, _S_IWRITE unless read-only, _S_IEXEC for folders and executable files, each copied
 * to the group and other positions. st_ctime is the creation time. st_dev, st_ino, st_uid, st_gid and
 * st_rdev are 0 and st_nlink 1, as there. A size above 2^31 - 1 gives -1 with EOVERFLOW. */
#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFCHR 0x2000
#define _S_IFIFO 0x1000
#define _S_IFREG 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080
#define _S_IEXEC 0x0040
struct _stat64i32 {
  unsigned int st_dev;
  unsigned short st_ino;
  unsigned short st_mode;
  short st_nlink;
  short st_uid;
  short st_gid;
  unsigned int st_rdev;
  int32_t st_size;
#ifdef st_atime
  /* <sys/stat.h> spells st_atime as st_atim.tv_sec: these members make both names work. */
  struct {
    __time64_t tv_sec;
  } st_atim, st_mtim, st_ctim;
#else
  __time64_t st_atime;
  __time64_t st_mtime;
  __time64_t st_ctime;
#endif
};
KVPLATFORM_API int _stat64i32(const char* name, struct _stat64i32* status);

/* The same status with a 64-bit size, for files of any size. st_mode tells a regular file
 * (_S_IFREG), a folder (_S_IFDIR), a FIFO (_S_IFIFO) and anything else (_S_IFCHR) apart. */
struct _stat64 {
  unsigned int st_dev;
  unsigned short st_ino;
  unsigned short st_mode;
  short st_nlink;
  short st_uid;
  short st_gid;
  unsigned int st_rdev;
  int64_t st_size;
#ifdef st_atime
  struct {
    __time64_t tv_sec;
  } st_atim, st_mtim, st_ctim;
#else
  __time64_t st_atime;
  __time64_t st_mtime;
  __time64_t st_ctime;
#endif
};
KVPLATFORM_API int _stat64(const char* name, struct _stat64* status);

/* Windows meaning: _S_IWRITE in mode clears read-only, its absence sets it; no other bit of the file
 * changes. 0, or -1 with errno ENOENT. Changes nothing on a folder. */
KVPLATFORM_API int _chmod(const char* name, int mode);

/* Sets the access and modification times (seconds since 1970; null: now). As on Windows the file is
 * opened for writing to do so: a read-only file or a folder gives EACCES; a negative time EINVAL. */
struct __utimbuf64 {
  __time64_t actime;
  __time64_t modtime;
};
KVPLATFORM_API int _utime64(const char* name, struct __utimbuf64* times);

/* mode 0 (exists), 2 (writable, i.e. not read-only), 4 (readable: always) or 6. Returns 0 or the errno
 * value (ENOENT, EACCES, EINVAL for another mode), and sets errno to it. */
KVPLATFORM_API errno_t _access_s(const char* name, int mode);

/* Splits a path into drive (always empty here), folder (through the last '/'), file name, and
 * extension (from the last '.' of the name). Any output may be null with its size 0. EINVAL for a
 * null path or a null/size mismatch; ERANGE when a part does not fit, and then every output is
 * emptied. */
KVPLATFORM_API errno_t _splitpath_s(const char* path, char* drive, size_t drive_size, char* dir, size_t dir_size,
                                    char* fname, size_t fname_size, char* ext, size_t ext_size);
KVPLATFORM_API errno_t _wsplitpath_s(const wchar_t* path, wchar_t* drive, size_t drive_size, wchar_t* dir,
                                     size_t dir_size, wchar_t* fname, size_t fname_size, wchar_t* ext, size_t ext_size);

KV_EXTERN_C_END

#endif /* KVARCHIV_PLATFORM_CRT_H_ */
