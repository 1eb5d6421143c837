/* The exported functions' frames as a C caller sees them: handle checks, results and last errors.
 * Compiling this file as C also checks the public records' layouts (the header asserts them). */
#define _DEFAULT_SOURCE /* mmap and sysconf under -std=c11 */

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "kvarchiv/kvarchiv.h"
#include "kvlog64.h"

/* Each check adds to one of these two counters. A failed check does not stop the program, and main
   turns the failure count into the exit status. */
static int passed;
static int failed;

/* The got value is only printed for a failure; callers pass 0 where there is no single number
   worth showing. */
static void check(int ok, const char* what, unsigned long got) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    printf("FAILED: %s (got %lu)\n", what, got);
  }
}

/* A last error that no frame would set, so that an untouched value is recognisable. */
#define SENTINEL_ERROR 0x1234u
/* A percentage or index that no status would report. */
#define SENTINEL_WORD 0xBEEFu

/* Every action function given a handle that fails its family's check gives 0 and last error 6;
 * the status functions give 6 and touch neither outputs nor last error; the release functions give
 * 0 and leave the last error. encoder, decoder and archive are the handles passed to each family. */
static void check_refused(HANDLE encoder, HANDLE decoder, HANDLE archive, const char* context) {
  /* The macros below use what, result and context by name, so they work only inside this function.
     snprintf cuts a description that would not fit. */
  char what[160];
  BOOL result;

/* The call gives 0 and leaves the last error at error. */
#define EXPECT_REFUSED(call, error)                                                                 \
  do {                                                                                              \
    SetLastError(SENTINEL_ERROR);                                                                   \
    result = (call);                                                                                \
    snprintf(what, sizeof what, "%s: %s returns 0", context, #call);                                \
    check(result == 0, what, (unsigned long)result);                                                \
    snprintf(what, sizeof what, "%s: %s leaves last error %#x", context, #call, (unsigned)(error)); \
    check(GetLastError() == (DWORD)(error), what, GetLastError());                                  \
  } while (0)
/* The call is expanded while passing through this wrapper, before EXPECT_REFUSED turns it into
   text, so a failure message shows what NULL expands to rather than the word itself. */
#define EXPECT_ACTION_REFUSED(call) EXPECT_REFUSED(call, ERROR_INVALID_HANDLE)
/* Expecting the sentinel itself means that the last error must be untouched: a refused release
   tells the caller only through its 0 result. */
#define EXPECT_RELEASE_REFUSED(call) EXPECT_REFUSED(call, SENTINEL_ERROR)

  {
    /* The other arguments are filled in with usable buffers and sizes, so that the handle is what
       each call has to object to. */
    BYTE token[8];
    DWORD size = sizeof token;
    DWORD count = 0;
    int value = 1;
    FileResult results[1];
    memset(results, 0, sizeof results);
    EXPECT_ACTION_REFUSED(KVArchiveAddFileToEncoder(encoder, "file.txt"));
    EXPECT_ACTION_REFUSED(KVArchiveEncodeToFile(encoder, "archive.kva"));
    EXPECT_ACTION_REFUSED(KVArchiveDoDecryptVerify(decoder, 0));
    EXPECT_ACTION_REFUSED(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_COUNT_PARAM, 0, NULL, &size));
    EXPECT_ACTION_REFUSED(KVArchiveSetDecodeParam(decoder, KVARCHIVE_WRITE_FILES_PARAM, 0, &value, sizeof value));
    EXPECT_ACTION_REFUSED(
        KVArchiveDecryptAndVerify(archive, "archive.kva", NULL, NULL, NULL, results, &count, NULL, NULL));
    EXPECT_ACTION_REFUSED(KVArchiveSetOutputFolder(archive, "out"));
    EXPECT_ACTION_REFUSED(KVArchiveGetASN1EncodedTimestampToken(archive, token, &size));
    /* The same size variable also went to KVArchiveGetDecodeParam above, so this fails if either
       refused query wrote to it. It must still be 8. */
    snprintf(what, sizeof what, "%s: refused token query leaves the size", context);
    check(size == sizeof token, what, size);
  }

/* Here the refusal is the returned state, not the last error. The three outputs are set to the
   sentinel on each use, and all must still hold it afterwards, so a caller's earlier progress
   values survive a bad handle. */
#define EXPECT_STATUS_REFUSED(function, handle)                                                         \
  do {                                                                                                  \
    WORD current = SENTINEL_WORD, index = SENTINEL_WORD, total = SENTINEL_WORD;                         \
    DWORD state;                                                                                        \
    SetLastError(SENTINEL_ERROR);                                                                       \
    state = function(handle, 1, &current, &index, &total);                                              \
    snprintf(what, sizeof what, "%s: %s gives state 6", context, #function);                            \
    check(state == KVARCHIVE_STATE_INVALID_HANDLE, what, state);                                        \
    snprintf(what, sizeof what, "%s: %s leaves the outputs", context, #function);                       \
    check(current == SENTINEL_WORD && index == SENTINEL_WORD && total == SENTINEL_WORD, what, current); \
    snprintf(what, sizeof what, "%s: %s leaves the last error", context, #function);                    \
    check(GetLastError() == SENTINEL_ERROR, what, GetLastError());                                      \
  } while (0)

  EXPECT_STATUS_REFUSED(KVArchiveGetEncodeStatus, encoder);
  EXPECT_STATUS_REFUSED(KVArchiveGetDecodeStatus, decoder);
#undef EXPECT_STATUS_REFUSED

  /* The releases come last, so a handle that one of them wrongly accepted could not disturb the
     checks above. */
  EXPECT_RELEASE_REFUSED(KVArchiveEncoderRelease(encoder));
  EXPECT_RELEASE_REFUSED(KVArchiveDecoderRelease(decoder));
  EXPECT_RELEASE_REFUSED(KVArchiveRelease(archive));
#undef EXPECT_ACTION_REFUSED
#undef EXPECT_RELEASE_REFUSED
#undef EXPECT_REFUSED
}

/* The signer record is all zeros and names no certificate, yet creation is expected to give a
   handle. The callers only query status, pass the handle to refused calls and release it; none of
   them encodes with it. */
static HANDLE create_encoder(void) {
  EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED, 1, 1};
  SignerParameters signer;
  memset(&signer, 0, sizeof signer);
  return KVArchiveEncoderCreate(&settings, &signer);
}

/* Nothing in this program writes archive.kva. The tests rely on a decoder being created from the
   name alone and staying in the created state without a file list. */
static HANDLE create_decoder(void) { return KVArchiveDecoderCreate("archive.kva", 0); }

static void check_handles_of_other_families(void) {
  HANDLE encoder = create_encoder();
  HANDLE decoder = create_decoder();
  HANDLE archive = KVArchiveCreate();
  /* The refusals below mean something only if all three are live: a null handle would be refused
     for a different reason. */
  check(encoder && decoder && archive, "three live handles are created", 0);

  /* Each family is handed a live handle of each other family. */
  check_refused(decoder, archive, encoder, "handle of another family");
  check_refused(archive, encoder, decoder, "handle of another family");

  /* The refused release calls destroyed nothing: every handle is still valid for its own family. */
  {
    WORD current = SENTINEL_WORD, index = SENTINEL_WORD, total = SENTINEL_WORD;
    check(KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total) == KVARCHIVE_ENCODER_CREATED,
          "encoder survives refused calls", 0);
    check(KVArchiveGetDecodeStatus(decoder, 0, &current, &index, &total) == KVARCHIVE_DECODER_CREATED,
          "decoder survives refused calls", 0);
    check(KVArchiveSetOutputFolder(archive, "out") == 1, "engine survives refused calls", 0);
  }
  /* A result of 1 shows that this is the first release that took effect, since a second one on the
     same handle would give 0. */
  check(KVArchiveEncoderRelease(encoder) == 1, "encoder release", 0);
  check(KVArchiveDecoderRelease(decoder) == 1, "decoder release", 0);
  check(KVArchiveRelease(archive) == 1, "engine release", 0);
}

/* All three handles are released before any is tried again, and no new one is created in between,
   so a stale value cannot happen to name a newer object. */
static void check_released_handles(void) {
  HANDLE encoder = create_encoder();
  HANDLE decoder = create_decoder();
  HANDLE archive = KVArchiveCreate();
  check(encoder && decoder && archive, "three handles to release", 0);
  check(KVArchiveEncoderRelease(encoder) == 1, "first encoder release succeeds", 0);
  check(KVArchiveDecoderRelease(decoder) == 1, "first decoder release succeeds", 0);
  check(KVArchiveRelease(archive) == 1, "first engine release succeeds", 0);
  /* This includes a second release of each handle, which must give 0 and leave the last error
     alone rather than free anything twice. */
  check_refused(encoder, decoder, archive, "released handle");
}

static void check_status_of_new_objects(void) {
  /* The sentinels tell an output that was written from one that was left alone, which matters
     below because encoder and decoder differ in what they fill in. */
  WORD current = SENTINEL_WORD, index = SENTINEL_WORD, total = SENTINEL_WORD;
  HANDLE encoder = create_encoder();
  HANDLE decoder = create_decoder();
  DWORD state;

  state = KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total);
  check(state == KVARCHIVE_ENCODER_CREATED, "new encoder is in state created", state);
  /* Nothing to encode yet counts as complete. */
  check(current == 100 && total == 100, "new encoder reports 100 and 100", current);
  check(index == 0, "new encoder reports file index 0", index);

  /* Reset, because the encoder call has just written 100, 0 and 100, and the decoder check needs
     to see which outputs stay untouched. */
  current = index = total = SENTINEL_WORD;
  state = KVArchiveGetDecodeStatus(decoder, 0, &current, &index, &total);
  check(state == KVARCHIVE_DECODER_CREATED, "new decoder is in state created", state);
  check(index == 0, "new decoder reports file index 0", index);
  /* The decoder writes the index but not the two percentages, so a caller must give those starting
     values of its own. */
  check(current == SENTINEL_WORD && total == SENTINEL_WORD, "new decoder without a file list leaves the percentages",
        current);

  KVArchiveEncoderRelease(encoder);
  KVArchiveDecoderRelease(decoder);
}

static void check_decoder_create_paths(void) {
  /* The page size is asked for at run time because memory protection works on whole pages, and the
     path has to end exactly at such a border. */
  const long page = sysconf(_SC_PAGESIZE);
  char* pages;
  HANDLE decoder;
  static const char kName[] = "archive.kva";

  SetLastError(SENTINEL_ERROR);
  /* The length 12 matches the real name with its terminator, so the null pointer is the only thing
     wrong with the arguments. */
  check(KVArchiveDecoderCreate(NULL, 12) == NULL, "null path gives no decoder", 0);
  check(GetLastError() == SENTINEL_ERROR, "null path leaves the last error", GetLastError());

  /* A path that ends at a page's last byte, followed by a page that cannot be read. */
  pages = mmap(NULL, (size_t)page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  check(pages != MAP_FAILED, "two pages mapped", 0);
  /* Without the mapping the pointer arithmetic below has no base, so the remaining checks are
     skipped after the failure has been counted. */
  if (pages == MAP_FAILED) return;
  {
    /* sizeof kName is 12, the terminator included. With pages of 4096 bytes the path fills offsets
       4084 to 4095, and offset 4096 is the first byte of the page that is closed next. */
    char* path = pages + page - sizeof kName;
    memcpy(path, kName, sizeof kName);
    check(mprotect(pages + page, (size_t)page, PROT_NONE) == 0, "second page made unreadable", 0);

    SetLastError(SENTINEL_ERROR);
    /* A length of 13 claims one byte more than can be read. The call must answer with null rather
       than fault, which would end the whole program. */
    check(KVArchiveDecoderCreate(path, sizeof kName + 1) == NULL, "length into a PROT_NONE page gives no decoder", 0);
    check(GetLastError() == SENTINEL_ERROR, "unreadable path leaves the last error", GetLastError());

    /* The same path with its true length of 12 succeeds, so the refusal above comes from the one
       extra byte and not from the path. */
    decoder = KVArchiveDecoderCreate(path, sizeof kName);
    check(decoder != NULL, "length that stays in readable memory gives a decoder", 0);
    KVArchiveDecoderRelease(decoder);

    /* Unmapping replaces a page that exists but denies access with an address that has no page at
       all, the second way in which memory can be unreadable. */
    check(munmap(pages + page, (size_t)page) == 0, "second page unmapped", 0);
    SetLastError(SENTINEL_ERROR);
    /* With 4096-byte pages this range runs from offset 4084 to 8179, so it begins in readable
       memory and ends in the hole. */
    check(KVArchiveDecoderCreate(path, (DWORD)page) == NULL, "length into an unmapped page gives no decoder", 0);
    check(GetLastError() == SENTINEL_ERROR, "unmapped path leaves the last error", GetLastError());
  }
  /* Only the first page is still mapped; the second was given back above. */
  munmap(pages, (size_t)page);
}

/* The log callback leaves its findings here for check_engine_frames to read after the call. */
static unsigned g_logged_message;
static unsigned g_logged_severity;

static void remember_log(const KVLogRecord* record, void* context) {
  (void)context;
  /* Records from other modules are ignored. If the archive module logs more than once, the last
     record is the one kept. */
  if (record->module == KVLOG_MODULE_ARCHIVE) {
    g_logged_message = record->message;
    g_logged_severity = record->severity;
  }
}

static void check_engine_frames(void) {
  HANDLE archive = KVArchiveCreate();
  DecryptParameters params;
  FileResult results[2];
  DWORD count = 2;
  /* Any non-null value: the outputs must be cleared, not read. */
  PCCERT_CONTEXT originator = (PCCERT_CONTEXT)&params;
  PCCERT_CONTEXT signer = (PCCERT_CONTEXT)&params;
  BYTE token[16];
  DWORD size;
  BOOL result;

  /* The parameters are all zeros because the null path is expected to fail the call before they
     matter. */
  memset(&params, 0, sizeof params);
  memset(results, 0, sizeof results);

  KVLogSetSink(remember_log, NULL);
  /* Cleared so that a call which logs nothing leaves 0 and fails the check for message 3. */
  g_logged_message = 0;
  SetLastError(SENTINEL_ERROR);
  result = KVArchiveDecryptAndVerify(archive, NULL, &params, NULL, NULL, results, &count, &originator, &signer);
  /* The sink is removed before anything is checked, so only the one call is recorded. This runs
     between that call and GetLastError, so the check for 87 also relies on it leaving the last
     error alone. */
  KVLogSetSink(NULL, NULL);
  check(result == 0, "null archive path fails", (unsigned long)result);
  check(GetLastError() == ERROR_INVALID_PARAMETER, "null archive path sets 87", GetLastError());
  /* The outputs are cleared even though the call fails, so a caller that frees both certificates
     afterwards does not free a stale pointer. */
  check(originator == NULL && signer == NULL, "null archive path clears the certificate outputs", 0);
  check(g_logged_message == 3 && g_logged_severity == KVLOG_ERROR, "null archive path logs error message 3",
        g_logged_message);

  SetLastError(SENTINEL_ERROR);
  /* The same failure with the result array and both certificate outputs null: clearing the outputs
     must skip the absent ones. The count pointer is given, so the null path is again what gets
     refused. */
  result = KVArchiveDecryptAndVerify(archive, NULL, &params, NULL, NULL, NULL, &count, NULL, NULL);
  check(result == 0 && GetLastError() == ERROR_INVALID_PARAMETER, "null archive path without outputs sets 87",
        GetLastError());

  check(KVArchiveSetOutputFolder(archive, "some/folder") == 1, "setting an output folder succeeds", 0);
  /* Null is an accepted value here and not an error, unlike the null archive path above. */
  check(KVArchiveSetOutputFolder(archive, NULL) == 1, "clearing the output folder succeeds", 0);

  /* A new engine holds no token: the call succeeds and leaves the size as the caller set it. */
  size = 0;
  check(KVArchiveGetASN1EncodedTimestampToken(archive, NULL, &size) == 1, "token size query returns 1", 0);
  check(size == 0, "without a token the size stays 0", size);
  size = sizeof token;
  check(KVArchiveGetASN1EncodedTimestampToken(archive, token, &size) == 1, "token copy returns 1", 0);
  check(size == sizeof token, "without a token the size is unchanged", size);
  /* With no token to report, even a missing size pointer is accepted and the call still returns 1. */
  check(KVArchiveGetASN1EncodedTimestampToken(archive, token, NULL) == 1, "token query without size returns 1", 0);

  KVArchiveRelease(archive);
}

int main(void) {
  /* Null handles go first, before the program has created any object. Each group makes and
     releases its own handles, so a group leaves none behind for the next. */
  check_refused(NULL, NULL, NULL, "null handle");
  check_released_handles();
  check_handles_of_other_families();
  check_status_of_new_objects();
  check_decoder_create_paths();
  check_engine_frames();
  printf("%d passed, %d failed\n", passed, failed);
  /* One failed check is enough for a nonzero exit status, which is how the test runner learns of
     it. */
  return failed == 0 ? 0 : 1;
}
