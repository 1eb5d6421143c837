// Archives written through the public interface in every protection mode, with and without
// compression and armour, for each writable cipher family and for zero, one and three recipients,
// read back three ways: an independent walk over the framing, the synchronous reader with its
// header parser, and OpenSSL, which recovers every session key, body and signature.
#include <sys/stat.h>

#include <algorithm>

#include "asn1/asn1_value.h"
#include "asn1/kv_file_archive.h"
#include "asn1/kv_file_info_data.h"
#include "encode_test_support.h"
#include "format/archive_reader.h"
#include "base/crc.h"
#include "base/line_checksum.h"
#include "encode/archive_writeback.h"

namespace {

using kvtest::Identity;

constexpr size_t kLarge = 3u << 20;
// Past the first flush the archive gets while it grows, so that the archive is written while it is
// flushed.
constexpr size_t kPastAFlush = kv::ArchiveWriteback::kEveryBytes + 5;

// One archive to write. The name also becomes the test name and the work folder, so it must be
// unique and hold only letters, digits and underscores. The signed cases leave algorithm and key
// bits 0, and the 3DES cases pass 0 key bits too. recipients is at most 3, the number of
// identities the suite makes for that role, and each entry of sizes becomes one file.
struct Case {
  const char* name;
  DWORD mode;
  DWORD compress;
  DWORD armour;
  ALG_ID algorithm;
  DWORD keyBits;
  size_t recipients;
  std::vector<size_t> sizes;
};

// 8192 is a whole number of cipher blocks of 8 or 16 bytes and 8193 runs one byte past it, so the
// content ends both on and off a block boundary; 0 and 1 are the cases with no content and with
// the least.
const std::vector<size_t> kSizes = {0, 1, 8192, 8193};
const std::vector<size_t> kSizesAndLarge = {0, 1, 8192, 8193, kLarge};

// Every value of every dimension, each mode with both settings of compression and armour, every
// cipher in an encrypting mode, and the 3 MiB file in the modes and chains that differ most.
const Case kCases[] = {
    {"SignedPlain", KVARCHIVE_MODE_SIGNED, 0, 0, 0, 0, 0, kSizes},
    {"SignedCompressed", KVARCHIVE_MODE_SIGNED, 1, 0, 0, 0, 0, kSizes},
    {"SignedArmoured", KVARCHIVE_MODE_SIGNED, 0, 1, 0, 0, 0, kSizes},
    {"SignedCompressedArmoured", KVARCHIVE_MODE_SIGNED, 1, 1, 0, 0, 0, kSizesAndLarge},
    {"EncryptedAes128", KVARCHIVE_MODE_ENCRYPTED, 0, 0, CALG_AES_128, 128, 0, kSizes},
    {"EncryptedAes256Large", KVARCHIVE_MODE_ENCRYPTED, 0, 0, CALG_AES_256, 256, 0, {kLarge}},
    {"EncryptedAes256CompressedArmouredOneRecipient", KVARCHIVE_MODE_ENCRYPTED, 1, 1, CALG_AES_256, 256, 1, kSizes},
    {"Encrypted3desCompressedThreeRecipients", KVARCHIVE_MODE_ENCRYPTED, 1, 0, CALG_3DES, 0, 3, kSizes},
    {"EncryptedRc2_40ArmouredOneRecipient", KVARCHIVE_MODE_ENCRYPTED, 0, 1, CALG_RC2, 40, 1, kSizes},
    {"BothAes128CompressedArmouredThreeRecipients", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 1, CALG_AES_128, 128, 3,
     kSizesAndLarge},
    {"BothAes256Plain", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0, CALG_AES_256, 256, 0, kSizesAndLarge},
    {"BothAes128PastAFlush", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0, CALG_AES_128, 128, 0, {kPastAFlush}},
    {"Both3desArmouredOneRecipient", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 1, CALG_3DES, 0, 1, kSizes},
    {"BothRc2_40CompressedThreeRecipients", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 0, CALG_RC2, 40, 3, kSizes},
};

// Cases show by their names in test output.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Bytes of the raw session key and of the IV per algorithm.
size_t KeyBytes(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_AES_128:
      return 16;
    case CALG_AES_256:
      return 32;
    case CALG_3DES:
      return 24;
    // An algorithm added to kCases needs its own label here, or it gets RC2's 5 bytes.
    default:
      return 5;  // RC2 with 40 bits
  }
}
size_t IvBytes(ALG_ID algorithm) { return algorithm == CALG_AES_128 || algorithm == CALG_AES_256 ? 16 : 8; }
// The key bits the header reader gives for the algorithm: DES has none; RC2 its effective length.
uint32_t HeaderKeyBits(ALG_ID algorithm, DWORD keyBits) { return algorithm == CALG_3DES ? 0 : keyBits; }

uint16_t ContentCrc(const std::string& content) {
  kv::CrcTable table;
  kv::BuildCrcTable(table);
  uint16_t crc = 0;
  kv::UpdateCrc(table, crc, content.data(), static_cast<uint32_t>(content.size()));
  return crc;
}

// Bytes in the opposite order: the reader keeps wrapped keys in CryptoAPI's order.
std::string Reversed(const uint8_t* bytes, uint32_t n) {
  // CryptoAPI stores an RSA block with its lowest byte first, while OpenSSL expects the highest
  // byte first.
  std::string s(bytes, bytes + n);
  std::reverse(s.begin(), s.end());
  return s;
}

// Takes out spaces, carriage returns and line feeds, so that an identifier compares equal however
// the header breaks it into lines. Tabs stay.
std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\r' && c != '\n') out += c;
  return out;
}

// Identities shared by the whole suite: a signer, an originator and three possible recipients. The
// one test takes a Case as its parameter, writes an archive from it and reads that archive back,
// with the plain contents it generated as the reference.
class EncodeModesTest : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    signer_ = new Identity("signer", 1024);
    originator_ = new Identity("originator", 1024);
    for (int i = 0; i < 3; ++i) recipients_.push_back(new Identity("recipient" + std::to_string(i), 1024));
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete originator_;
    for (Identity* r : recipients_) delete r;
    // Emptied as well as deleted, so that a second run of the suite in one process, as with
    // googletest's repeat option, does not start with dead pointers in front of the new ones.
    recipients_.clear();
  }

  static Identity* signer_;
  static Identity* originator_;
  static std::vector<Identity*> recipients_;
};

Identity* EncodeModesTest::signer_ = nullptr;
Identity* EncodeModesTest::originator_ = nullptr;
std::vector<Identity*> EncodeModesTest::recipients_;

// Works from the outside in: walk the raw framing, decode the file list, check each section's line
// and records, then let ArchiveReader go over the same file and undo armour, cipher and
// compression. The section views of the first half supply the bodies and lengths for the second,
// so both halves must agree on what section i is.
TEST_P(EncodeModesTest, WritesArchiveThatReadsBack) {
  const Case& c = GetParam();
  const bool signs = c.mode != KVARCHIVE_MODE_ENCRYPTED;
  const bool encrypts = c.mode != KVARCHIVE_MODE_SIGNED;
  const std::string folder = kvtest::WorkFolder(c.name);
  std::vector<std::string> paths, contents, names;
  for (size_t i = 0; i < c.sizes.size(); ++i) {
    names.push_back("file" + std::to_string(i) + ".bin");
    paths.push_back(folder + "/" + names.back());
    contents.push_back(kvtest::Content(c.sizes[i], static_cast<uint32_t>(i + 7)));
    kvtest::WriteFile(paths.back(), contents.back());
  }
  std::vector<const Identity*> recipients(recipients_.begin(), recipients_.begin() + c.recipients);
  kvtest::KeyMaterial keys(signer_, originator_, c.algorithm, c.keyBits, recipients);
  const EncoderSettings settings = {0, c.mode, c.compress, c.armour};
  const std::string archivePath = folder + "/archive.kva";

  const kvtest::EncodeOutcome outcome = kvtest::Encode(settings, keys.For(c.mode), paths, archivePath);
  ASSERT_EQ(outcome.state, KVARCHIVE_ENCODER_DONE);
  EXPECT_EQ(outcome.lastCurrent, 100);
  EXPECT_EQ(outcome.lastTotal, 100);

  // The framing, byte for byte.
  const std::string archive = kvtest::ReadFile(archivePath);
  kvtest::ArchiveView view;
  ASSERT_TRUE(kvtest::WalkArchive(archive, c.armour != 0, view));
  EXPECT_TRUE(view.ended);
  ASSERT_EQ(view.sections.size(), paths.size());

  // The file list record.
  const std::string listDer = kvtest::Base64Decode(view.fileList);
  kv::FileArchive* decodedList = nullptr;
  ASSERT_EQ(kv::DecodeFileArchive(reinterpret_cast<const uint8_t*>(listDer.data()),
                                  static_cast<uint32_t>(listDer.size()), &decodedList),
            0);
  kv::Asn1Ptr<kv::FileArchive> list(decodedList);
  ASSERT_EQ(sk_FileArchiveEntry_num(list->entries), static_cast<int>(paths.size()));
  // 0x40 marks signing and 0x80 encryption, so the mode that does both has 0xC0.
  const uint8_t protection = c.mode == KVARCHIVE_MODE_SIGNED ? 0x40 : c.mode == KVARCHIVE_MODE_ENCRYPTED ? 0x80 : 0xC0;
  for (size_t i = 0; i < paths.size(); ++i) {
    const kv::FileArchiveEntry* entry = sk_FileArchiveEntry_value(list->entries, static_cast<int>(i));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(entry->fileName))), names[i]);
    // The list holds the size of the source, not of the stored body, which compression, cipher and
    // armour can change.
    EXPECT_EQ(entry->fileSize, static_cast<int32_t>(c.sizes[i]));
    ASSERT_EQ(ASN1_STRING_length(entry->protection), 1);
    EXPECT_EQ(ASN1_STRING_get0_data(entry->protection)[0], protection);
  }

  // Each section's line, information record and header text.
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const kvtest::SectionView& s = view.sections[i];
    const uint32_t* f = s.line.f;
    EXPECT_EQ(s.line.version, "ac");
    // f[5] is the body length. With f[3] = 100, f[4] = 200 and f[5] = 0 the total f[2] is 320, and
    // f[1] is the bit complement of 320 + 100 + 200 + 0 = 620, which is 0xFFFFFD93. The arithmetic
    // is unsigned 32-bit and wraps.
    EXPECT_EQ(f[2], f[3] + f[4] + f[5] + 20);
    EXPECT_EQ(f[1], ~(f[2] + f[3] + f[4] + f[5]));
    // The checksum covers the information record as base64 text, as it stands in the archive, not
    // the DER decoded from it below.
    EXPECT_EQ(f[6], static_cast<uint32_t>(kv::LineChecksum(s.info.data(), static_cast<uint32_t>(s.info.size()))));
    // The CRC is taken over the plain content and stands in archives that are encrypted but not
    // signed; where the mode signs, the field is 0.
    EXPECT_EQ(f[7], c.mode == KVARCHIVE_MODE_ENCRYPTED ? ContentCrc(contents[i]) : 0u);
    // No padding block is written for an empty file, so its body has length 0 in the encrypting
    // modes too.
    if (c.sizes[i] == 0) {
      EXPECT_EQ(f[5], 0u);
    }

    const std::string infoDer = kvtest::Base64Decode(s.info);
    kv::FileInfoData* decodedInfo = nullptr;
    ASSERT_EQ(kv::DecodeFileInfoData(reinterpret_cast<const uint8_t*>(infoDer.data()),
                                     static_cast<uint32_t>(infoDer.size()), &decodedInfo),
              0);
    kv::Asn1Ptr<kv::FileInfoData> info(decodedInfo);
    const ASN1_OCTET_STRING* name = info->fileInfo->fileName->name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name)), ASN1_STRING_length(name)),
              names[i]);
    ASSERT_EQ(ASN1_STRING_length(info->options), 1);
    EXPECT_EQ(ASN1_STRING_get0_data(info->options)[0], (c.armour ? 0x80 : 0) | (c.compress ? 0x40 : 0));
    EXPECT_EQ(ASN1_STRING_get0_data(info->fileInfo->permissions)[0], 0xC0);  // readable and writable

    // The expected time is read from the source on disk, so nothing may touch the file between
    // encoding and this point.
    struct stat status;
    ASSERT_EQ(stat(paths[i].c_str(), &status), 0);
    const std::string start =
        std::string(signs && !encrypts ? "Proc-Type: 4,MIC-ONLY\r\n" : "Proc-Type: 4,ENCRYPTED\r\n") +
        "Content-Domain: RFC822\r\nKorvaldFile-Version: 2.0\r\nTimeDate-Info:   " +
        std::to_string(static_cast<int32_t>(status.st_mtime)) + "\r\n";
    EXPECT_EQ(s.header.substr(0, start.size()), start);
    const std::string end = c.compress ? "Compress-Info: CM-1\r\n" : "\r\n\r\n";
    EXPECT_EQ(s.header.substr(s.header.size() - end.size()), end);
  }

  // The synchronous reader, and OpenSSL on what it read.
  FILE* file = std::fopen(archivePath.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  kv::ArchiveReader reader;
  ASSERT_TRUE(reader.ReadArchiveStart(file)) << std::hex << GetLastError();
  ASSERT_EQ(reader.Names().Count(), paths.size());
  std::vector<std::string> expectedIds;
  // Each id goes in at the front, which turns the order round: recipients 0, 1, 2 give the ids of
  // 2, 1, 0, the order in which the reader lists them.
  for (const Identity* r : recipients) expectedIds.insert(expectedIds.begin(), r->RecipientId());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // ReadArchiveStart has already read the first section's header. For a later one the reader
    // must first skip to the end of the section before it.
    if (i > 0) {
      ASSERT_EQ(reader.SkipToSectionEnd(file), kv::ArchiveReader::kSectionEndFound);
      ASSERT_TRUE(reader.ReadNextSection(file)) << std::hex << GetLastError();
    }
    EXPECT_STREQ(reader.Names().GetAt(static_cast<int32_t>(i))->Get(), names[i].c_str());
    const kv::SectionInfo* section = reader.Section();
    const kv::FileHeader* h = reader.Header();
    ASSERT_NE(section, nullptr);
    ASSERT_NE(h, nullptr);
    const kvtest::SectionView& s = view.sections[i];
    EXPECT_EQ(section->bodyLength, s.line.f[5]);
    EXPECT_EQ(section->headerLength, s.header.size());
    EXPECT_EQ(section->armoured, c.armour ? 1 : 0);
    EXPECT_EQ(section->compressed, c.compress ? 1 : 0);
    EXPECT_EQ(section->kind, !encrypts ? kv::kSectionSignedOnly
                             : signs   ? kv::kSectionEncryptedSigned
                                       : kv::kSectionEncrypted);

    // The layers come off in the reverse of the order in which they were put on: armour, then
    // cipher, then compression.
    std::string payload = c.armour ? kvtest::Base64Decode(s.body) : s.body;
    std::string key;
    if (encrypts) {
      EXPECT_EQ(h->cipherAlgId, c.algorithm);
      EXPECT_EQ(h->keyBits, HeaderKeyBits(c.algorithm, c.keyBits));
      ASSERT_EQ(h->iv.Length(), IvBytes(c.algorithm));
      EXPECT_EQ(std::string(h->originatorCertificate.Bytes(),
                            h->originatorCertificate.Bytes() + h->originatorCertificate.Length()),
                originator_->der());
      // The key opened by the originator is the reference: the recipients' copies must equal it,
      // and it decrypts the body and the signature below.
      key = kvtest::RsaDecrypt(*originator_, Reversed(h->originatorKey.Bytes(), h->originatorKey.Length()));
      EXPECT_EQ(key.size(), KeyBytes(c.algorithm));
      // Every recipient, listed last first by the reader, opens the same key with its own private key.
      ASSERT_EQ(static_cast<size_t>(h->recipients.Count()), recipients.size());
      size_t r = 0;
      // The list is a ring with Head as its end mark. Node r belongs to recipient size - 1 - r: of
      // three, the first node is opened with recipient 2.
      for (auto* node = h->recipients.First(); node != h->recipients.Head(); node = node->next, ++r) {
        EXPECT_EQ(WithoutBlanks(node->value.IdentifierText()), expectedIds[r]);
        const Identity& id = *recipients[recipients.size() - 1 - r];
        EXPECT_EQ(kvtest::RsaDecrypt(id, kvtest::Base64Decode(node->value.WrappedKeyText())), key);
      }
      const std::string iv(h->iv.Data(), h->iv.Data() + h->iv.Length());
      if (!payload.empty()) payload = kvtest::CipherDecrypt(c.algorithm, key, iv, payload);
      if (!signs) {
        EXPECT_EQ(h->mic, nullptr);
      }
    }
    if (c.compress && !payload.empty()) payload = kvtest::Inflate(payload);
    // Compared inside EXPECT_TRUE, so a mismatch prints this message and not megabytes of content.
    EXPECT_TRUE(payload == contents[i]) << "the body does not give the content back";

    if (signs) {
      EXPECT_EQ(std::string(h->signerCertificate.Bytes(), h->signerCertificate.Bytes() + h->signerCertificate.Length()),
                signer_->der());
      // An empty file has no digest, and so no MIC.
      EXPECT_EQ(h->HasMic(), c.sizes[i] > 0);
      if (h->HasMic()) {
        EXPECT_STREQ(h->mic->hashName.Get(), "SHA1");
        EXPECT_STREQ(h->mic->signatureName.Get(), "RSA");
        std::string signature = kvtest::Base64Decode(
            std::string(reinterpret_cast<const char*>(h->mic->text.Data()), h->mic->text.Length()));
        // In the mode that does both, the signature is encrypted too, with the section's session
        // key and starting again from the same IV as the body.
        if (encrypts) {
          const std::string iv(h->iv.Data(), h->iv.Data() + h->iv.Length());
          signature = kvtest::CipherDecrypt(c.algorithm, key, iv, signature);
        }
        EXPECT_EQ(signature.size(), 128u);  // a 1024-bit key's modulus
        // The signature is over the source's plain content, not its compressed or encrypted form.
        EXPECT_TRUE(kvtest::RsaVerifySha1(*signer_, contents[i], signature));
      }
    }
  }
  std::fclose(file);
}

// The case's name replaces the index in the test's name, so a single case can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Modes, EncodeModesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

}  // namespace
