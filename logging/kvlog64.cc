// Entry points of the logger. One recursive lock serialises every call, so lines never
// interleave and a sink sees one call at a time; nothing here can throw into a caller.
#include "kvlog64.h"

#include <pthread.h>

#include <cstdlib>

// winpthreads spells the recursive initialiser without the suffix.
#if !defined(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) && defined(PTHREAD_RECURSIVE_MUTEX_INITIALIZER)
#define PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP PTHREAD_RECURSIVE_MUTEX_INITIALIZER
#endif

#include "log_file.h"
#include "log_line.h"
#include "message_table.h"

namespace {

// All state is constant-initialised and trivially destructible: calls from threads that run
// while the process exits still find it intact.
pthread_mutex_t gLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
kvlog::LogFile gFile;
bool gConfigured = false;
KVLogSink gSink = nullptr;
void* gSinkContext = nullptr;
thread_local bool tInSink = false;
char gLine[kvlog::kLineCapacity];  // guarded by gLock

class Locked {
 public:
  Locked() : ok_(pthread_mutex_lock(&gLock) == 0) {}
  ~Locked() {
    if (ok_) pthread_mutex_unlock(&gLock);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Under gLock. The variable is read at the first call, or again by KVLogReopen.
void ConfigureOnce() {
  if (gConfigured) return;
  gConfigured = true;
  gFile.Open(std::getenv("KVARCHIV_LOG"));
}

void Dispatch(const KVLogRecord& record) {
  try {
    Locked lock;
    if (!lock.ok()) return;
    ConfigureOnce();
    // The line is written before the sink runs, so a log call from inside the sink cannot
    // meet a half-built line in the shared buffer.
    if (gFile.IsOpen()) gFile.Write(gLine, kvlog::FormatLine(record, gLine));
    if (gSink != nullptr && !tInSink) {
      tInSink = true;
      try {
        gSink(&record, gSinkContext);
      } catch (...) {
      }
      tInSink = false;
    }
  } catch (...) {
  }
}

KVLogRecord MakeRecord(unsigned module, unsigned severity, unsigned message, KVLogArgs args) {
  KVLogRecord record{};
  record.module = module;
  record.severity = severity;
  record.message = message;
  record.args = args;
  return record;
}

}  // namespace

void KVWriteLog(unsigned module, unsigned severity, unsigned message) {
  Dispatch(MakeRecord(module, severity, message, KVLOG_ARGS_NONE));
}

void KVWriteLog(unsigned module, unsigned severity, unsigned message, const char* text) {
  KVLogRecord record = MakeRecord(module, severity, message, KVLOG_ARGS_TEXT);
  record.text = text;
  Dispatch(record);
}

void KVWriteLog(unsigned module, unsigned severity, unsigned message, unsigned number) {
  KVLogRecord record = MakeRecord(module, severity, message, KVLOG_ARGS_NUMBER);
  record.number = number;
  Dispatch(record);
}

void KVWriteLog(unsigned module, unsigned severity, unsigned message, const wchar_t* text) {
  KVLogRecord record = MakeRecord(module, severity, message, KVLOG_ARGS_WIDE_TEXT);
  record.wideText = text;
  Dispatch(record);
}

void KVWriteLog(unsigned module, unsigned severity, unsigned message, const char* text, unsigned number) {
  KVLogRecord record = MakeRecord(module, severity, message, KVLOG_ARGS_TEXT_NUMBER);
  record.text = text;
  record.number = number;
  Dispatch(record);
}

KVLogSink KVLogSetSink(KVLogSink sink, void* context) {
  Locked lock;
  if (!lock.ok()) return nullptr;
  KVLogSink previous = gSink;
  gSink = sink;
  gSinkContext = sink != nullptr ? context : nullptr;
  return previous;
}

KVLogSink KVLogGetSink(void** context) {
  Locked lock;
  if (!lock.ok()) return nullptr;
  if (context != nullptr) *context = gSinkContext;
  return gSink;
}

int KVLogReopen(void) {
  Locked lock;
  if (!lock.ok()) return 0;
  gConfigured = true;
  return gFile.Open(std::getenv("KVARCHIV_LOG")) ? 1 : 0;
}

const char* KVLogMessageText(unsigned message) { return kvlog::MessageText(message); }
