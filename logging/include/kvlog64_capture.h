// For tests: records the log calls made while an instance lives, with copies of their texts.
#ifndef KVLOG64_CAPTURE_H_
#define KVLOG64_CAPTURE_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "kvlog64.h"

// Installs itself as the sink on construction and puts the previous sink back on destruction.
// Instances nest; they are not meant to be created on several threads at once.
class KVLogCapture {
 public:
  struct Entry {
    unsigned module;
    unsigned severity;
    unsigned message;
    KVLogArgs args;
    bool hasText;  // a non-null narrow or wide text was passed
    std::string text;
    std::wstring wideText;
    unsigned number;
  };

  KVLogCapture() {
    previous_ = KVLogGetSink(&previousContext_);
    KVLogSetSink(&KVLogCapture::Receive, this);
  }
  ~KVLogCapture() { KVLogSetSink(previous_, previousContext_); }
  KVLogCapture(const KVLogCapture&) = delete;
  KVLogCapture& operator=(const KVLogCapture&) = delete;

  // A copy of the calls so far, in the order they were made.
  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

  // How many calls logged message (with the given severity, when severity is not 0).
  std::size_t Count(unsigned message, unsigned severity = 0) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const Entry& e : entries_)
      if (e.message == message && (severity == 0 || e.severity == severity)) ++n;
    return n;
  }
  bool Logged(unsigned message, unsigned severity = 0) const { return Count(message, severity) > 0; }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  static void Receive(const KVLogRecord* record, void* context) {
    auto* self = static_cast<KVLogCapture*>(context);
    Entry e{record->module, record->severity, record->message, record->args, false, {}, {}, record->number};
    if (record->text != nullptr) e.hasText = true, e.text = record->text;
    if (record->wideText != nullptr) e.hasText = true, e.wideText = record->wideText;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->entries_.push_back(std::move(e));
  }

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  KVLogSink previous_ = nullptr;
  void* previousContext_ = nullptr;
};

#endif  // KVLOG64_CAPTURE_H_
