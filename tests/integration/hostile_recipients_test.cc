// Recipients and keys beyond the usual: an encrypted file whose header lists 3000 entries for a
// stranger around the one entry whose key the caller holds (half before it, half after it,
// whichever end the engine starts from), which the engine works through in bounded memory; and an
// 8192-bit key, whose values are longer than a header field.
#include "hostile_test_support.h"
#include "stream_test_support.h"

namespace kvtest {
namespace {

constexpr int kStrangers = 3000;

// The header fields of a block: each line that starts a field with the continuation lines after it.
std::vector<std::string> Fields(const std::string& block) {
  std::vector<std::string> fields;
  for (size_t p = 0; p < block.size();) {
    const size_t e = block.find("\r\n", p);
    const std::string line = block.substr(p, e + 2 - p);
    if (line[0] == ' ' && !fields.empty()) {
      fields.back() += line;
    } else {
      fields.push_back(line);
    }
    p = e + 2;
  }
  return fields;
}

// A field's value: its continuation lines without blanks and line ends.
std::string ValueOf(const std::string& field) {
  std::string value;
  for (size_t p = field.find("\r\n") + 2; p < field.size(); p = field.find("\r\n", p) + 2) {
    value += field.substr(p + 1, field.find("\r\n", p) - p - 1);
  }
  return value;
}

TEST(HostileRecipientsTest, ThousandsOfRecipientsAroundTheOneWithAKey) {
  Identity originator("many-originator", 1024);
  Identity stranger("many-stranger", 1024);
  Identity recipient("many-recipient", 1024);
  const std::string folder = WorkFolder("many");
  std::filesystem::create_directory(folder + "/src");
  const std::vector<std::string> sources = MakeSources(folder + "/src", {300}, 9);
  const KeyMaterial keys(nullptr, &originator, CALG_AES_128, 128, {&stranger, &recipient});
  ArchiveParts parts = SplitArchive(MakeArchive(folder + "/made.kva", KVARCHIVE_MODE_ENCRYPTED, 0, 0, keys, sources));
  ASSERT_EQ(parts.sections.size(), 1u);

  // The stranger's identifier field with its Key-Info field, repeated before and after the
  // recipient's pair.
  std::string& section = parts.sections[0];
  const Lengths real = LengthsOf(section);
  const size_t start = BodyOffset(section) - std::string("[KORVALD HEADER END]\r\n").size() - real.header;
  const std::vector<std::string> fields = Fields(section.substr(start, real.header));
  auto isIdOf = [&](size_t i, const Identity& id) {
    return fields[i].rfind("Recipient-ID-Asymmetric:", 0) == 0 && ValueOf(fields[i]) == id.RecipientId() &&
           i + 1 < fields.size();
  };
  std::string strangerPair, recipientPair;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (isIdOf(i, stranger)) strangerPair = fields[i] + fields[i + 1];
    if (isIdOf(i, recipient)) recipientPair = fields[i] + fields[i + 1];
  }
  ASSERT_FALSE(strangerPair.empty());
  ASSERT_FALSE(recipientPair.empty());
  std::string header;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (isIdOf(i, stranger)) {
      ++i;
    } else if (isIdOf(i, recipient)) {
      for (int k = 0; k < kStrangers / 2; ++k) header += strangerPair;
      header += recipientPair;
      for (int k = 0; k < kStrangers / 2; ++k) header += strangerPair;
      ++i;
    } else {
      header += fields[i];
    }
  }
  section.replace(start, real.header, header);
  section = WithLengths(section, static_cast<uint32_t>(header.size()), real.info, real.body);
  WriteFile(folder + "/archive.kva", parts.Joined());

  // The caller holds the recipient's key only.
  MemoryStore store({&recipient});
  const long peakBefore = PeakMiB();
  const Extraction x = Extract(folder + "/archive.kva", folder + "/out", {store.get()}, 1);
  ASSERT_TRUE(x.ok) << std::hex << x.error;
  EXPECT_EQ(x.records[0].decryptStatus, 0u);
  EXPECT_EQ(ReadFile(folder + "/out/f0.bin"), ReadFile(sources[0]));
  if (kResidentSizeIsHeap) {
    EXPECT_LT(PeakMiB() - peakBefore, 64) << "MiB held for " << kStrangers << " recipients";
  }
}

// An 8192-bit key as originator, recipient and signer: its wrapped keys and signature, far longer
// than a header line's field, come through both decoders whole.
TEST(HostileRecipientsTest, EightThousandBitKeyThroughBothDecoders) {
  const std::string fixtures = std::string(KV_FIXTURES_DIR) + "/headers/";
  PCCERT_CONTEXT big = nullptr;
  ASSERT_TRUE(KvStoreImportPem((fixtures + "recipient8192.cert.pem").c_str(),
                               (fixtures + "recipient8192.key.pem").c_str(), nullptr, AT_KEYEXCHANGE, nullptr, &big))
      << std::hex << GetLastError();
  const std::string folder = WorkFolder("big-key");
  std::filesystem::create_directory(folder + "/src");
  const std::vector<std::string> sources = MakeSources(folder + "/src", {2000}, 17);
  SignAndEncryptParameters both;
  std::memset(&both, 0, sizeof both);
  PCERT_INFO recipients[1] = {big->pCertInfo};
  both.signer.signerCertificate = big;
  both.encryption = {0, CALG_AES_256, 256, big, 0, 1, recipients};
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 1};
  ASSERT_EQ(Encode(settings, &both, sources, folder + "/archive.kva").state, KVARCHIVE_ENCODER_DONE);

  MyStore my;
  const Extraction x = Extract(folder + "/archive.kva", folder + "/out", {my.get()}, 1);
  ASSERT_TRUE(x.ok) << std::hex << x.error;
  EXPECT_EQ(x.records[0].decryptStatus, 0u);
  EXPECT_EQ(x.records[0].verifyStatus, 0u);
  EXPECT_EQ(ReadFile(folder + "/out/f0.bin"), ReadFile(sources[0]));

  StreamOptions options;
  options.folder = folder + "/stream";
  const StreamResult r = StreamDecode(folder + "/archive.kva", options);
  EXPECT_EQ(r.state, KVARCHIVE_DECODER_FINISHED);
  EXPECT_EQ(ReadFile(folder + "/stream/f0.bin"), ReadFile(sources[0]));
  CertFreeCertificateContext(big);
}

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

}  // namespace
}  // namespace kvtest
