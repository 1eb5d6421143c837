// AStringList: insertion, lookup, the split and join operations, the quoted-list parser,
// what removing and clearing free, and use of one list from two threads.
#include "base/a_string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/win.h"
#include "heap_probe.h"

namespace kv {
namespace {

// The entries in order; "(null)" marks an entry without a string.
std::vector<std::string> Entries(AStringList& list) {
  // GetAt returns null past the last entry, which ends the loop. An entry without a string still
  // has a holder, so it does not cut the walk short.
  std::vector<std::string> out;
  for (int32_t i = 0; LocalString* s = list.GetAt(i); ++i) out.push_back(s->Get() != nullptr ? s->Get() : "(null)");
  return out;
}

using Texts = std::vector<std::string>;

TEST(AStringListTest, AddAndLookUp) {
  AStringList list;
  EXPECT_EQ(list.AddBack("b"), 1);
  EXPECT_EQ(list.AddFront("a"), 1);
  EXPECT_EQ(list.AddBack("b"), 1);  // the same text twice is two entries
  EXPECT_EQ(list.AddBack(nullptr), 1);
  EXPECT_EQ(Entries(list), (Texts{"a", "b", "b", "(null)"}));
  EXPECT_EQ(list.Count(), 4u);

  EXPECT_EQ(list.GetAt(4), nullptr);
  EXPECT_EQ(list.GetAt(-1), nullptr);
  // Both lookups give the first match in list order; the second "b" at index 2 is not reported.
  EXPECT_EQ(list.FindHolder("b"), list.GetAt(1));
  EXPECT_EQ(list.FindHolder("B"), nullptr);  // case-sensitive
  // Null matches nothing, even though the entry at index 3 holds no string.
  EXPECT_EQ(list.FindHolder(nullptr), nullptr);
  EXPECT_EQ(list.IndexOf("b"), 1);
  EXPECT_EQ(list.IndexOf("c"), -1);
  EXPECT_EQ(list.IndexOf(nullptr), -1);

  EXPECT_EQ(list.Remove("b"), 1);  // the first of the two
  EXPECT_EQ(Entries(list), (Texts{"a", "b", "(null)"}));
  EXPECT_EQ(list.Remove("zz"), 0);
  // Index 2 is the entry without a string, which Remove cannot be shown to reach by text. Once it
  // is gone the same index lies past the end, so the second call returns 0.
  EXPECT_EQ(list.RemoveAt(2), 1);
  EXPECT_EQ(list.RemoveAt(2), 0);
  EXPECT_EQ(Entries(list), (Texts{"a", "b"}));
  EXPECT_EQ(list.Clear(), 1);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.GetAt(0), nullptr);
}

// Parts are trimmed of surrounding blanks. Empty parts at the front or in the middle are dropped,
// so " a , b ,, c " gives three entries, but an empty part after a final separator is kept. Text
// that cannot be split becomes one entry, and a null text becomes one entry without a string.
TEST(AStringListTest, SplitByText) {
  const struct {
    const char* text;
    const char* separator;
    Texts entries;
  } cases[] = {
      {"4,ENCRYPTED", ",", {"4", "ENCRYPTED"}},
      {"4,", ",", {"4", ""}},  // a text ending in the separator gives an empty last entry
      {",a", ",", {"a"}},
      {"  solo  ", ",", {"solo"}},
      {" a , b ,, c ", ",", {"a", "b", "c"}},
      {"RSA, SHA1", ", ", {"RSA", "SHA1"}},
      {"a::b::", "::", {"a", "b", ""}},
      {"", ",", {""}},
      {"a,b", "", {"a,b"}},  // an empty separator cannot split
      {"a,b", nullptr, {"a,b"}},
      {nullptr, ",", {"(null)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    AStringList list;
    EXPECT_EQ(list.SplitByText(LocalString(c.text), LocalString(c.separator)), 1);
    EXPECT_EQ(Entries(list), c.entries);
  }

  // A split appends to what the list already holds; a caller wanting only the new parts must clear
  // first.
  AStringList kept;
  kept.AddBack("before");
  kept.SplitByText(LocalString("x,y"), LocalString(","));
  EXPECT_EQ(Entries(kept), (Texts{"before", "x", "y"}));
}

// The rules at the two ends are the reverse of SplitByText: "a/" gives no empty last entry, while
// "/a" does give an empty first one. Code that moves from one split to the other has to allow for
// this.
TEST(AStringListTest, SplitByChar) {
  const struct {
    const char* text;
    char c;
    Texts entries;
  } cases[] = {
      {"a\\b\\c", '\\', {"a", "b", "c"}},
      {" a / b ", '/', {"a", "b"}},
      {"a//b", '/', {"a", "b"}},
      {"a/", '/', {"a"}},
      {"/a", '/', {"", "a"}},  // the part before the first separator is added even when empty
      {"abc", '/', {"abc"}},
      {"abc", '\0', {"abc"}},
      {"", '/', {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AStringList list;
    EXPECT_EQ(list.SplitByChar(LocalString(c.text), c.c), 1);
    EXPECT_EQ(Entries(list), c.entries);
  }
}

// Blanks separate tokens outside quotes, and the quotes themselves are dropped. An opening quote
// inside a word continues that word, but the closing quote ends the token, so x"y z"w gives "xy z"
// and "w". A quote left open runs to the end of the text.
TEST(AStringListTest, ParseQuotedList) {
  const struct {
    const char* text;
    Texts entries;
  } cases[] = {
      {"a b  c", {"a", "b", "c"}},  {"\"a b\" c", {"a b", "c"}}, {"\"\" x", {"", "x"}},
      {"x\"y z\"w", {"xy z", "w"}}, {"\"open", {"open"}},        {"  ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AStringList list;
    EXPECT_EQ(list.ParseQuotedList(c.text), 1);
    EXPECT_EQ(Entries(list), c.entries);
  }

  AStringList none;
  // Null and empty text return 0, unlike a text of blanks alone, which returns 1 and adds nothing.
  EXPECT_EQ(none.ParseQuotedList(nullptr), 0);
  EXPECT_EQ(none.ParseQuotedList(""), 0);

  // The limit counts the characters of the token without its quotes, so a quoted token of exactly
  // this length still fits.
  std::string longest(AStringList::kMaxTokenLength, 'x');
  AStringList fits;
  EXPECT_EQ(fits.ParseQuotedList(("a \"" + longest + "\"").c_str()), 1);
  EXPECT_EQ(Entries(fits), (Texts{"a", longest}));

  // One character more than the token buffer holds is refused, quoted or not.
  for (const std::string& text : {"a " + longest + "y", "a \"" + longest + "y\""}) {
    AStringList refused;
    SetLastError(0);
    EXPECT_EQ(refused.ParseQuotedList(text.c_str()), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    // Tokens parsed before the oversized one stay in the list, so a return of 0 does not mean the
    // list is unchanged.
    EXPECT_EQ(Entries(refused), (Texts{"a"}));
  }
}

TEST(AStringListTest, Join) {
  AStringList list;
  // The empty entry and the one without a string must add neither text nor a separator, hence "a,
  // b, c" with no doubled comma.
  for (const char* t : {"a", "", "b"}) list.AddBack(t);
  list.AddBack(nullptr);
  list.AddBack("c");
  const struct {
    const char* start;
    const char* separator;
    const char* expected;
  } cases[] = {
      {nullptr, ", ", "a, b, c"}, {nullptr, nullptr, "abc"}, {"x", "/", "xa/b/c"},  // out is appended to, not cleared
  };
  for (const auto& c : cases) {
    LocalString out(c.start);
    EXPECT_EQ(list.Join(out, c.separator), 1);
    // The separator goes only between entries: after the existing "x" comes "a" directly.
    EXPECT_STREQ(out.Get(), c.expected);
  }

  BinaryData buffer(">");
  EXPECT_EQ(list.JoinToBuffer(buffer), 1);
  // The length is 5: the existing ">", three letters and a terminating zero that counts as
  // content.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Length()), std::string(">abc\0", 5));

  AStringList blanks;
  blanks.AddBack("");
  blanks.AddBack(nullptr);
  LocalString out("kept");
  // With no text to join, both calls report 0, and the string keeps what it had.
  EXPECT_EQ(blanks.Join(out, ","), 0);
  EXPECT_STREQ(out.Get(), "kept");
  BinaryData nothing;
  EXPECT_EQ(blanks.JoinToBuffer(nothing), 0);
}

TEST(AStringListTest, CopyFrom) {
  AStringList source;
  source.AddBack("one");
  source.AddBack("two");
  AStringList copy;
  copy.AddBack("old");
  EXPECT_EQ(&copy.CopyFrom(source), &copy);
  EXPECT_EQ(Entries(copy), (Texts{"one", "two"}));
  // The copy has holders of its own, so clearing it cannot disturb the source.
  EXPECT_NE(copy.GetAt(0), source.GetAt(0));
  copy.Clear();
  EXPECT_EQ(Entries(source), (Texts{"one", "two"}));
  // Copying replaces the old entries, so a list copied onto itself would be emptied if it were
  // cleared before being read.
  source.CopyFrom(source);
  EXPECT_EQ(Entries(source), (Texts{"one", "two"}));
}

// Every holder the list made is freed by Remove, RemoveAt, Clear and the destructor.
TEST(AStringListTest, TheListFreesItsHolders) {
  heap_probe::Scope probe;
  {
    // The inner block ends the list's life before the last check, so the destructor's work is
    // counted too.
    AStringList list;
    for (const char* t : {"a", "b", "c", "d", "e", "f"}) list.AddBack(t);
    EXPECT_EQ(heap_probe::gLive, 12);  // a holder and a node per entry
    list.Remove("a");
    list.RemoveAt(0);
    EXPECT_EQ(heap_probe::gLive, 8);
    list.Clear();
    EXPECT_EQ(heap_probe::gLive, 0);
    // A cleared list can be filled again: three parts cost two allocations each, giving 6.
    list.SplitByText(LocalString("x,y,z"), LocalString(","));
    EXPECT_EQ(heap_probe::gLive, 6);
  }
  EXPECT_EQ(heap_probe::gLive, 0);
}

TEST(AStringListTest, AddFailsWithoutMemory) {
  heap_probe::Scope probe;
  AStringList list;
  list.AddBack("kept");
  for (int after : {0, 1}) {  // the holder, then the node
    SCOPED_TRACE(after);
    // The count taken before the call must come back: when the node cannot be allocated, the
    // holder made just before it has to be freed.
    int live = heap_probe::gLive;
    heap_probe::FailNothrowAllocation(after);
    EXPECT_EQ(list.AddBack("lost"), 0);
    // Failing is switched off before the checks, so that they do not run under the forced failure.
    heap_probe::StopFailing();
    EXPECT_EQ(heap_probe::gLive, live);
    EXPECT_EQ(Entries(list), (Texts{"kept"}));
  }
  heap_probe::FailNothrowAllocation(1);
  EXPECT_EQ(list.SplitByText(LocalString("x,y"), LocalString(",")), 0);
  heap_probe::StopFailing();
  EXPECT_EQ(Entries(list), (Texts{"kept"}));
}

// Each thread adds its own texts, at the back for even numbers and at the front for odd ones,
// while also searching and joining, so reads overlap with writes at both ends.
TEST(AStringListTest, TwoThreadsShareOneList) {
  constexpr int kPerThread = 500;
  AStringList list;
  auto fill = [&list](char tag) {
    for (int i = 0; i < kPerThread; ++i) {
      // The tag keeps the threads' texts apart: 'w' and 7 give "w7". Each text is therefore in the
      // list once, which the removal below relies on.
      std::string text = tag + std::to_string(i);
      EXPECT_EQ(i % 2 == 0 ? list.AddBack(text.c_str()) : list.AddFront(text.c_str()), 1);
      // Only presence can be checked, since the other thread may shift the index at any moment.
      EXPECT_GE(list.IndexOf(text.c_str()), 0);
      LocalString joined;
      list.Join(joined, ",");
    }
  };
  std::thread worker(fill, 'w');
  fill('c');
  worker.join();
  EXPECT_EQ(list.Count(), 2u * kPerThread);
  for (char tag : {'w', 'c'}) {
    for (int i = 0; i < kPerThread; ++i) EXPECT_GE(list.IndexOf((tag + std::to_string(i)).c_str()), 0);
  }

  // Each Remove must find its text exactly where the other thread is unlinking neighbours; a lost
  // node would show as a 0 here or in the final count.
  auto drain = [&list](char tag) {
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(list.Remove((tag + std::to_string(i)).c_str()), 1);
  };
  std::thread remover(drain, 'w');
  drain('c');
  remover.join();
  EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
}  // namespace kv
