/* Helpers shared by the C programs that drive the public interface as an application would: a
 * failure counter with its check, a work folder with its store, its removal, and source files to
 * pack and compare.
 * Each program is one translation unit, so the helpers are static. */
#ifndef KVARCHIV_TESTS_INTEGRATION_C_TEST_SUPPORT_H_
#define KVARCHIV_TESTS_INTEGRATION_C_TEST_SUPPORT_H_

#define _XOPEN_SOURCE 700 /* nftw under -std=c11 */
#define _DEFAULT_SOURCE   /* mkdtemp and setenv */

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kvarchiv/kvarchiv.h"

static int failed;

static inline void check(int ok, const char* what, unsigned long got) {
  if (!ok) {
    ++failed;
    printf("FAILED: %s (got %#lx)\n", what, got);
  }
}

/* nftw callback that removes every entry of a work folder, deepest first. */
/* Makes a private folder below $TMPDIR from pattern (ending in XXXXXX) into root (size bytes),
 * and points the library's store and temporary folder into it. 0 when the folder cannot be made. */
static inline int make_test_root(const char* pattern, char* root, size_t size) {
  char store[4096], temp[4096];
  snprintf(root, size, "%s/%s", getenv("TMPDIR") != NULL ? getenv("TMPDIR") : P_tmpdir, pattern);
  if (mkdtemp(root) == NULL) {
    printf("FAILED: no temporary folder\n");
    return 0;
  }
  snprintf(store, sizeof store, "%s/store", root);
  snprintf(temp, sizeof temp, "%s/temp", root);
  setenv("KVARCHIV_STORE", store, 1);
  setenv("TMPDIR", temp, 1);
  check(CreateDirectoryA(temp, NULL), "temporary folder", GetLastError());
  return 1;
}

static inline int remove_entry(const char* path, const struct stat* status, int flag, struct FTW* walk) {
  (void)status;
  (void)flag;
  (void)walk;
  return remove(path);
}

/* A source file of size bytes of text lines; the seed makes files differ. */
static inline void write_file(const char* path, size_t size, unsigned seed) {
  FILE* file = fopen(path, "wb");
  size_t i;
  check(file != NULL, "a source file is created", 0);
  if (file == NULL) return;
  for (i = 0; i < size; ++i) fputc((int)("klmnopq\r\n"[(i * 5 + seed) % 9]), file);
  fclose(file);
}

/* 1 when the two files hold the same bytes. */
static inline int same_file(const char* a, const char* b) {
  FILE* x = fopen(a, "rb");
  FILE* y = fopen(b, "rb");
  int same = x != NULL && y != NULL;
  while (same) {
    const int c = fgetc(x), d = fgetc(y);
    if (c != d) same = 0;
    if (c == EOF || d == EOF) break;
  }
  if (x != NULL) fclose(x);
  if (y != NULL) fclose(y);
  return same;
}

/* Packs root/file0.txt to file2.txt, of base + i * step bytes, into archive with the settings and
 * key material given, polling the encoder until it ends; the paths are left in path. */
static inline void pack_three_files(const EncoderSettings* settings, const void* keys, const char* root, size_t base,
                                    size_t step, char path[3][4096], const char* archive) {
  HANDLE encoder = KVArchiveEncoderCreate(settings, keys);
  DWORD state;
  WORD current = 0, index = 0, total = 0;
  int i;
  check(encoder != NULL, "encoder created", 0);
  if (encoder == NULL) return;
  for (i = 0; i < 3; ++i) {
    snprintf(path[i], 4096, "%s/file%d.txt", root, i);
    write_file(path[i], base + (size_t)i * step, (unsigned)i);
    check(KVArchiveAddFileToEncoder(encoder, path[i]), "file added", GetLastError());
  }
  check(KVArchiveEncodeToFile(encoder, archive), "encoding starts", GetLastError());
  do {
    state = KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total);
  } while (state == KVARCHIVE_ENCODER_RUNNING);
  check(state == KVARCHIVE_ENCODER_DONE, "the encoding is done", state);
  check(KVArchiveEncoderRelease(encoder), "encoder released", 0);
}

#endif /* KVARCHIV_TESTS_INTEGRATION_C_TEST_SUPPORT_H_ */
