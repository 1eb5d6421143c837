// AStringList: an ObjectList of narrow texts. Every insertion stores a fresh LocalString holder
// that the list owns; removing, clearing or destroying the list frees the holders and their texts.
#ifndef KVARCHIV_BASE_A_STRING_LIST_H_
#define KVARCHIV_BASE_A_STRING_LIST_H_

#include <cstdint>

#include "base/binary_data.h"
#include "base/local_string.h"
#include "base/object_list.h"

namespace kv {

class AStringList : public ObjectList {
 public:
  // The longest token ParseQuotedList accepts: its token buffer holds 260 characters with the zero.
  static constexpr uint32_t kMaxTokenLength = 259;

  AStringList() = default;
  // Clears the list.
  ~AStringList() override;

  // Entries are added as texts only: the list owns and frees its holders.
  int Add(void* element) = delete;

  // Replaces the entries with copies of the other's, in order; copying a list onto itself does nothing.
  virtual AStringList& CopyFrom(AStringList& other);
  // Inserts a copy of text (null: an entry with no string) first (last). 1, or 0 without memory.
  virtual int AddFront(const char* text);
  virtual int AddBack(const char* text);
  // Removes and frees the first entry equal to text (case-sensitive): 1, or 0 when there is none.
  virtual int Remove(const char* text);
  // Frees every entry; always 1.
  virtual int Clear();
  // The holder index steps from the first, or null. Borrowed: valid while the entry is in the list.
  virtual LocalString* GetAt(int32_t index);
  // The first holder whose text equals text (case-sensitive), or null; null for a null text.
  virtual LocalString* FindHolder(const char* text);
  // Index of the first entry equal to text (case-sensitive), -1 when there is none.
  virtual int IndexOf(const char* text);
  // Adds the trimmed parts of text between occurrences of separator, in order: empty parts are
  // dropped except the last, which is added even when empty. The result is that of the last add;
  // 0 at the first failed add. A null or empty separator adds the whole trimmed text.
  virtual int SplitByText(const LocalString& text, const LocalString& separator);
  // As SplitByText with a one-character separator.
  virtual int SplitByChar(const LocalString& text, char c);
  // Adds the tokens of a list separated by spaces, where double quotes enclose a token (spaces
  // included, the empty one too). 1; 0 for a null or empty text, without memory, and, with
  // ERROR_BUFFER_OVERFLOW, for a token longer than kMaxTokenLength (earlier tokens stay added).
  virtual int ParseQuotedList(const char* text);
  // Appends the non-empty entries to out (not cleared first), with separator (unless null) between
  // them. 1 if at least one entry was appended; 0 also when memory runs out.
  virtual int Join(LocalString& out, const char* separator);
  // Appends the non-empty entries to out without separator, then one zero byte that is counted.
  // 1 if at least one entry was appended; 0 also when memory runs out.
  virtual int JoinToBuffer(BinaryData& out);
  // Removes and frees the entry index steps from the first: 1, or 0 when there is none.
  virtual int RemoveAt(int32_t index);

 private:
  // Inserts a new holder with a copy of text: 1, or 0 without memory.
  int AddCopy(const char* text, bool at_front);
  // Inserts a new holder with a copy of n characters of text, trimmed; with skip_empty an entry
  // that trims to nothing is not added (result 1). 1, or 0 without memory.
  int AddTrimmed(const char* text, uint32_t n, bool at_front, bool skip_empty);
  // Inserts holder (owned from here on, also on failure): 1, or 0 without memory.
  int Insert(LocalString* holder, bool at_front);
  // Frees an unlinked holder and its text.
  static void FreeHolder(void* holder);
};

}  // namespace kv

#endif  // KVARCHIV_BASE_A_STRING_LIST_H_
