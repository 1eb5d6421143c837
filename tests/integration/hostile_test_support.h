// Shared pieces of the hostile-archive tests: rewriting a section header line with lengths that
// still check out, the codes a damaged archive may stop with, and the check that an extraction
// wrote nothing outside its output folder.
#ifndef KVARCHIV_TESTS_INTEGRATION_HOSTILE_TEST_SUPPORT_H_
#define KVARCHIV_TESTS_INTEGRATION_HOSTILE_TEST_SUPPORT_H_

#include <sys/resource.h>

#include <set>
#include <string>

#include "extract_test_support.h"

namespace kvtest {

// A packed number: the Base64 of four bytes, most significant first.
inline std::string PackedText(uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  return Base64Encode(std::string(bytes, 4));
}

// Where the section header line of a section (from its start marker) begins.
inline size_t SectionLineOffset() { return std::string("[KORVALD FILE START]\r\n").size(); }

// The section with F3, F4 and F5 of its header line replaced, and F2 and F1 made to agree with
// them, so that the line passes its own checks and only the lengths lie.
inline std::string WithLengths(const std::string& section, uint32_t f3, uint32_t f4, uint32_t f5) {
  const uint32_t f2 = f3 + f4 + f5 + 20;
  const uint32_t f1 = ~(f2 + f3 + f4 + f5);
  std::string s = section;
  const size_t p = SectionLineOffset() + 2;
  s.replace(p, 40, PackedText(f1) + PackedText(f2) + PackedText(f3) + PackedText(f4) + PackedText(f5));
  return s;
}

// F3, F4 and F5 of a section as written.
struct Lengths {
  uint32_t header, info, body;
};
inline Lengths LengthsOf(const std::string& section) {
  const size_t p = SectionLineOffset() + 2;
  return {Packed(section.substr(p + 16, 8)), Packed(section.substr(p + 24, 8)), Packed(section.substr(p + 32, 8))};
}

// The codes an extraction of a damaged archive may stop with: the library's, and the platform's
// cryptographic codes of the step that failed (a certificate, key or signature that does not decode).
// A signer certificate whose text does not decode leaves no bytes, which the engine reports as
// exhausted memory (0xC0ED0060).
inline bool IsArchiveCode(DWORD code) {
  if ((code & 0xFFFF0000u) == 0x80090000u) return true;
  static const std::set<DWORD> codes = {ERROR_INVALID_PARAMETER,
                                        KVARCHIVE_E_NO_FILE_LIST,
                                        KVARCHIVE_E_BAD_SECTION_HEADER,
                                        KVARCHIVE_E_ASN1,
                                        KVARCHIVE_E_BAD_FORMAT,
                                        KVARCHIVE_E_BAD_CIPHER_PARAMS,
                                        KVARCHIVE_E_INCOMPLETE_HEADER,
                                        KVARCHIVE_E_FILE_IO,
                                        KVARCHIVE_E_UNEXPECTED_EOF,
                                        KVARCHIVE_E_UNSUPPORTED_CIPHER,
                                        KVARCHIVE_E_NO_MATCHING_CERT,
                                        KVARCHIVE_E_RECIPIENT_UNUSABLE,
                                        KVARCHIVE_E_DECRYPT_EXPAND,
                                        KVARCHIVE_E_DECRYPT_READ,
                                        KVARCHIVE_E_DECRYPT_WRITE,
                                        KVARCHIVE_E_UNWRAP_KEY,
                                        KVARCHIVE_E_SIGNER_CERT,
                                        KVARCHIVE_E_VERIFY_EXPAND,
                                        KVARCHIVE_E_VERIFY_READ,
                                        KVARCHIVE_E_VERIFY_WRITE,
                                        KVARCHIVE_E_HASH,
                                        KVARCHIVE_E_BAD_SIGNATURE,
                                        KVARCHIVE_E_BAD_MIC,
                                        KVARCHIVE_E_ZLIB,
                                        KVARCHIVE_E_BAD_CHECKSUM,
                                        KVARCHIVE_E_NOT_AN_ARCHIVE,
                                        KVARCHIVE_E_DEK_INFO,
                                        KVARCHIVE_E_NO_MEMORY};
  return codes.count(code) != 0;
}

// Every entry below folder lies below folder/allowed (a relative folder ending in "/") or is one
// of the named entries.
inline ::testing::AssertionResult OnlyInside(const std::string& folder, const std::string& allowed,
                                             const std::set<std::string>& named) {
  for (const std::string& name : Listing(folder)) {
    if (name.compare(0, allowed.size(), allowed) == 0 || named.count(name) != 0) continue;
    return ::testing::AssertionFailure() << "\"" << name << "\" was written outside " << allowed;
  }
  return ::testing::AssertionSuccess();
}

// Checks an extraction of an archive of the sources (in list order, names unchanged) after an edit:
// a stop with an archive code, and every file recorded as decrypted and verified holds its
// source's content. what names the edit.
inline void ExpectSoundOutcome(const Extraction& x, const std::string& out, const std::vector<std::string>& sources,
                               DWORD mode, const std::string& what) {
  if (!x.ok) {
    EXPECT_TRUE(IsArchiveCode(x.error)) << what << ": code " << std::hex << x.error;
    return;
  }
  for (size_t i = 0; i < sources.size() && i < x.records.size(); ++i) {
    const FileResult& r = x.records[i];
    const bool decrypted =
        r.decryptStatus == 0 || (mode == KVARCHIVE_MODE_SIGNED && r.decryptStatus == KVARCHIVE_S_NOT_PROCESSED);
    const bool verified =
        r.verifyStatus == 0 || (mode == KVARCHIVE_MODE_ENCRYPTED && r.verifyStatus == KVARCHIVE_S_NOT_PROCESSED);
    if (decrypted && verified) {
      EXPECT_EQ(ReadFile(out + "/" + std::filesystem::path(sources[i]).filename().string()), ReadFile(sources[i]))
          << what << ": file " << i << " reported whole";
    }
  }
}

// Whether the resident size tells the heap's size: under the sanitizers freed blocks are held
// back (and shadow memory added), so the bounds are checked in the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeIsHeap = false;
#else
constexpr bool kResidentSizeIsHeap = true;
#endif

// The process's peak resident size in MiB.
inline long PeakMiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// ---- A one-file archive of each mode, extracted again and again after an edit. ---------------

struct SmallArchiveIds {
  Identity signer{"cut-signer", 1024};
  Identity recipient{"cut-recipient", 1024};
};
inline SmallArchiveIds& SmallIds() {
  static SmallArchiveIds ids;
  return ids;
}

struct SmallArchiveMode {
  const char* label;
  DWORD mode;
  DWORD compress;
  DWORD armour;
};
inline const SmallArchiveMode kSmallArchiveModes[] = {
    {"Signed", KVARCHIVE_MODE_SIGNED, 1, 1},
    {"Encrypted", KVARCHIVE_MODE_ENCRYPTED, 0, 0},
    {"SignedAndEncrypted", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 0},
};

class SmallArchiveTest : public ::testing::TestWithParam<SmallArchiveMode> {
 protected:
  void SetUp() override {
    folder_ = WorkFolder(std::string("cut-") + GetParam().label);
    source_ = Content(40, 7);
    WriteFile(folder_ + "/a.txt", source_);
    const KeyMaterial keys(&SmallIds().signer, &SmallIds().recipient, CALG_AES_128, 128, {&SmallIds().recipient});
    archive_ = MakeArchive(folder_ + "/made.kva", GetParam().mode, GetParam().compress, GetParam().armour, keys,
                           {folder_ + "/a.txt"});
    std::filesystem::remove(folder_ + "/made.kva");
    std::filesystem::remove(folder_ + "/a.txt");
  }

  // Extracts text as the only file of an archive and checks the outcome; what names the edit.
  void ExtractAndCheck(HANDLE engine, HCERTSTORE store, const std::string& text, const std::string& what) {
    const std::string out = folder_ + "/out";
    std::filesystem::remove_all(out);
    WriteFile(folder_ + "/archive.kva", text);
    const Extraction x = Extract(folder_ + "/archive.kva", out, {store}, 1, engine);
    if (!x.ok) {
      EXPECT_TRUE(IsArchiveCode(x.error)) << what << ": code " << std::hex << x.error;
    } else {
      const FileResult& r = x.records[0];
      const bool decrypted = r.decryptStatus == 0 ||
                             (GetParam().mode == KVARCHIVE_MODE_SIGNED && r.decryptStatus == KVARCHIVE_S_NOT_PROCESSED);
      const bool verified = r.verifyStatus == 0 || (GetParam().mode == KVARCHIVE_MODE_ENCRYPTED &&
                                                    r.verifyStatus == KVARCHIVE_S_NOT_PROCESSED);
      if (decrypted && verified && fullCheck_) {
        // A flipped name lands elsewhere inside the folder: the one file written is the content.
        std::vector<std::string> files;
        for (const std::string& name : Listing(out))
          if (name.back() != '/') files.push_back(name);
        ASSERT_EQ(files.size(), 1u) << what << ": reported whole";
        EXPECT_EQ(ReadFile(out + "/" + files[0]), source_) << what << ": reported whole";
      }
    }
    EXPECT_TRUE(OnlyInside(folder_, "out/", {"archive.kva"})) << what;
  }

  // Decodes text with the streaming decoder into its own folder and checks the outcome: the worker
  // ends finished or failed, a file reported without error holds the content, and nothing lands
  // outside the folder.
  void StreamAndCheck(const std::string& text, const std::string& what) {
    const std::string out = folder_ + "/stream";
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    WriteFile(folder_ + "/archive.kva", text);
    HANDLE decoder = KVArchiveDecoderCreate((folder_ + "/archive.kva").c_str(), 0);
    ASSERT_NE(decoder, nullptr);
    DWORD count = 0, size = sizeof count;
    KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_COUNT_PARAM, 0, &count, &size);
    const std::wstring wide(out.begin(), out.end());
    KVArchiveSetDecodeParam(decoder, KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, wide.c_str(), static_cast<DWORD>(out.size()));
    KVArchiveDoDecryptVerify(decoder, 1);
    WORD filePercent = 0, index = 0, total = 0;
    const DWORD state = KVArchiveGetDecodeStatus(decoder, 0, &filePercent, &index, &total);
    EXPECT_TRUE(state == KVARCHIVE_DECODER_FINISHED || state == KVARCHIVE_DECODER_FAILED)
        << what << ": state " << state;
    FileStatus status;
    std::memset(&status, 0xA5, sizeof status);
    size = sizeof status;
    if (state == KVARCHIVE_DECODER_FINISHED && count == 1 && fullCheck_ &&
        KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_STATUS_PARAM, 0, &status, &size) && status.lastError == 0 &&
        status.decryptError == 0 && status.verifyError == 0 && status.outputError == 0) {
      std::vector<std::string> files;
      for (const std::string& name : Listing(out))
        if (name.back() != '/') files.push_back(name);
      EXPECT_EQ(files.size(), 1u) << what << ": reported whole";
      if (files.size() == 1) {
        EXPECT_EQ(ReadFile(out + "/" + files[0]), source_) << what << ": reported whole";
      }
    }
    EXPECT_TRUE(KVArchiveDecoderRelease(decoder));
    EXPECT_TRUE(OnlyInside(folder_, "stream/", {"archive.kva"})) << what;
  }

  std::string folder_, source_, archive_;
  bool fullCheck_ = true;
};

}  // namespace kvtest

#endif  // KVARCHIV_TESTS_INTEGRATION_HOSTILE_TEST_SUPPORT_H_
