// --json: every line of list, verify, extract and certs parses as one JSON object whose fields say
// what the text lines say, failures included, whatever characters the stored names hold.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace kvtool_test {
namespace {

using nlohmann::json;

// Splits the tool's output at line ends and parses each piece by itself. A line that is not valid
// JSON, a blank one included, makes json::parse throw, which fails the test. Empty output gives an
// empty vector, so callers check the size before they index.
std::vector<json> Lines(const std::string& out) {
  std::vector<json> objects;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "the last line has no line end";
    // Without this, a missing line end would leave end at npos, and end + 1 below wraps to 0, so
    // the loop would start over for ever. With it the unfinished tail is still parsed and the loop
    // stops.
    if (end == std::string::npos) end = out.size();
    objects.push_back(json::parse(out.substr(start, end - start)));
    EXPECT_TRUE(objects.back().is_object());
    // For "{}\n{}\n" start goes 0, 3, 6, and 6 is the size, so the final line end adds no empty
    // object.
    start = end + 1;
  }
  return objects;
}

// Each test gets a fresh sandbox whose default store holds alice and her key, with two files under
// docs. A failed ASSERT in SetUp keeps the test body from running.
class JsonOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sandbox_.Run({"keygen", "alice", "--bits", "1024"}).status, 0);
    fs::create_directories(sandbox_.Path("docs/sub"));
    WriteFile(sandbox_.Path("docs/report.txt"), "Quarterly figures\n");
    std::string numbers;
    // One number per line, so "\n1500\n" occurs exactly once. AFailureCarriesItsCodeAndName finds
    // the place to damage by it.
    for (int i = 1; i <= 2000; ++i) numbers += std::to_string(i) + "\n";
    WriteFile(sandbox_.Path("docs/sub/numbers.txt"), numbers);
  }
  ToolSandbox sandbox_;
};

TEST_F(JsonOutput, ListVerifyAndExtractGiveOneObjectPerFile) {
  ASSERT_EQ(sandbox_.Run({"pack", "a.kva", "docs", "-s", "alice", "-e", "alice", "-z"}).status, 0);
  Result listed = sandbox_.Run({"list", "a.kva", "--json"});
  ASSERT_EQ(listed.status, 0) << Show(listed);
  std::vector<json> list = Lines(listed.out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["index"], 0);
  EXPECT_EQ(list[0]["name"], "docs/report.txt");
  // The size is that of the plain file, though it is stored compressed: "Quarterly figures" is 17
  // bytes and the line end makes 18.
  EXPECT_EQ(list[0]["size"], 18);
  EXPECT_EQ(list[0]["mode"], "both");
  EXPECT_EQ(list[0]["compressed"], true);
  EXPECT_EQ(list[0]["armoured"], false);
  // Listing decrypts and verifies nothing: neither is claimed.
  EXPECT_TRUE(list[0]["decrypted"].is_null());
  EXPECT_TRUE(list[0]["verified"].is_null());
  EXPECT_EQ(list[1]["name"], "docs/sub/numbers.txt");

  // Alice's is the only entry in the store here, so the first line is hers. at(0) throws if there
  // is no line, where [0] would be undefined behaviour.
  const std::string fingerprint = Lines(sandbox_.Run({"certs", "--json"}).out).at(0)["fingerprint"];
  // The option stands before the command here and after it elsewhere; both places must work.
  Result verified = sandbox_.Run({"--json", "verify", "a.kva"});
  ASSERT_EQ(verified.status, 0) << Show(verified);
  for (const json& file : Lines(verified.out)) {
    EXPECT_EQ(file["status"], "done");
    EXPECT_EQ(file["decrypted"], true);
    EXPECT_EQ(file["verified"], true);
    EXPECT_EQ(file["signer"], "CN=alice");
    EXPECT_EQ(file["fingerprint"], fingerprint);
    // The pack above named no cipher, so these two fields also pin the default.
    EXPECT_EQ(file["cipher"], "aes128");
    EXPECT_EQ(file["key_bits"], 128);
    EXPECT_EQ(file["error_code"], 0);
    EXPECT_TRUE(file["error_name"].is_null());
  }

  // Both ways of extracting must report the same fields. The decoder's name doubles as its output
  // folder, so the second run cannot pass on files left by the first.
  for (const char* decoder : {"engine", "stream"}) {
    SCOPED_TRACE(decoder);
    fs::create_directory(sandbox_.Path(decoder));
    std::vector<std::string> args = {"extract", "a.kva", "-C", decoder, "--json"};
    if (std::string(decoder) == "stream") args.push_back("--stream");
    Result extracted = sandbox_.Run(args);
    ASSERT_EQ(extracted.status, 0) << Show(extracted);
    std::vector<json> files = Lines(extracted.out);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1]["name"], "docs/sub/numbers.txt");
    // The path is the -C folder as given plus the stored name, for example
    // "engine/docs/sub/numbers.txt". It is relative, so the read below resolves it against the
    // sandbox.
    EXPECT_EQ(files[1]["path"], std::string(decoder) + "/docs/sub/numbers.txt");
    EXPECT_EQ(files[1]["verified"], true);
    EXPECT_EQ(ReadFile(sandbox_.Path(files[1]["path"].get<std::string>())),
              ReadFile(sandbox_.Path("docs/sub/numbers.txt")));
  }
}

// Changes one byte of a signed file and expects that file alone to fail, with both decoders.
TEST_F(JsonOutput, AFailureCarriesItsCodeAndName) {
  // Signed only, without -e or -z: the contents then stand in the archive as plain text and can be
  // searched for.
  ASSERT_EQ(sandbox_.Run({"pack", "s.kva", "docs", "-s", "alice"}).status, 0);
  std::string archive = ReadFile(sandbox_.Path("s.kva"));
  const size_t at = archive.find("\n1500\n");
  ASSERT_NE(at, std::string::npos);
  // Offset 0 is the line end and 1 to 4 are the digits, so this turns 1500 into 1501. The length
  // stays the same, which leaves the signature as the thing that fails.
  archive[at + 4] = '1';
  WriteFile(sandbox_.Path("s.kva"), archive);
  for (const char* decoder : {"engine", "stream"}) {
    SCOPED_TRACE(decoder);
    fs::create_directory(sandbox_.Path(decoder));
    std::vector<std::string> args = {"extract", "s.kva", "-C", decoder, "--json"};
    if (std::string(decoder) == "stream") args.push_back("--stream");
    Result extracted = sandbox_.Run(args);
    // One bad file makes the whole run exit with 1, yet the good file is still extracted and both
    // get their object.
    EXPECT_EQ(extracted.status, 1) << Show(extracted);
    std::vector<json> files = Lines(extracted.out);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["status"], "done");
    EXPECT_EQ(files[0]["decrypted"], false);  // not encrypted
    EXPECT_EQ(files[0]["verified"], true);
    EXPECT_EQ(files[1]["status"], "failed");
    EXPECT_EQ(files[1]["stage"], "verification");
    EXPECT_EQ(files[1]["verified"], false);
    // The code must be printed as an unsigned number, 2148073478; the same bits printed as a
    // negative 32-bit value would not compare equal.
    EXPECT_EQ(files[1]["error_code"], 0x80090006u);
    EXPECT_EQ(files[1]["error_name"], "NTE_BAD_SIGNATURE");
    // A file that fails verification has no path in its record and must not be left on disk
    // either, even when streamed.
    EXPECT_TRUE(files[1]["path"].is_null());
    EXPECT_FALSE(fs::exists(sandbox_.Path(decoder) / "docs/sub/numbers.txt"));
  }
}

TEST_F(JsonOutput, AnyStoredNameGivesValidJson) {
  // Holds byte 1, a quote, a tab and the two UTF-8 bytes of an accented letter. A hex escape takes
  // in every hex digit that follows it, so the characters after \x01 and \xA9 must not be hex
  // digits.
  const std::string odd = "odd\x01\"\t\xC3\xA9.txt";
  WriteFile(sandbox_.Path(odd), "odd\n");
  ASSERT_EQ(sandbox_.Run({"pack", "o.kva", odd, "-s", "alice"}).status, 0);
  Result listed = sandbox_.Run({"list", "o.kva", "--json"});
  ASSERT_EQ(listed.status, 0) << Show(listed);
  std::vector<json> list = Lines(listed.out);
  ASSERT_EQ(list.size(), 1u);
  // Control characters and quotes come through escaped, UTF-8 as it is.
  EXPECT_EQ(list[0]["name"], odd);
  // The parsed name cannot show how it was written, so the escape is looked for in the raw output.
  EXPECT_NE(listed.out.find("\\u0001"), std::string::npos) << listed.out;
}

// The JSON record says of a signer what the line says: verified only for a trusted one.
TEST_F(JsonOutput, VerifiedOnlyForATrustedSigner) {
  // Mallory's key is made in a store of its own. The runs below that name no store use the default
  // one, which does not know this signer.
  const fs::path other = sandbox_.Path("other-store");
  ASSERT_EQ(sandbox_.Run({"keygen", "mallory", "--bits", "1024"}, other).status, 0);
  ASSERT_EQ(sandbox_.Run({"pack", "m.kva", "docs/report.txt", "-s", "mallory"}, other).status, 0);

  Result refused = sandbox_.Run({"verify", "m.kva", "--json"});
  EXPECT_EQ(refused.status, 1) << Show(refused);
  std::vector<json> files = Lines(refused.out);
  ASSERT_EQ(files.size(), 1u);
  // The signature itself is sound, so the status is "untrusted" and not "failed", but the exit
  // status is 1 all the same.
  EXPECT_EQ(files[0]["status"], "untrusted");
  EXPECT_EQ(files[0]["verified"], false);
  EXPECT_EQ(files[0]["signer_trusted"], false);
  EXPECT_EQ(files[0]["signer"], "CN=mallory");
  EXPECT_EQ(files[0]["sha256"].get<std::string>().size(), 95u);  // 32 bytes as AB:CD:...

  // The option makes the file count as verified and the run succeed, but it does not make the
  // signer trusted: signer_trusted stays false.
  Result accepted = sandbox_.Run({"verify", "m.kva", "--any-signer", "--json"});
  EXPECT_EQ(accepted.status, 0) << Show(accepted);
  files = Lines(accepted.out);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["status"], "done");
  EXPECT_EQ(files[0]["verified"], true);
  EXPECT_EQ(files[0]["signer_trusted"], false);

  // The counterpart: alice is in the default store, so her signature is trusted without any
  // option.
  ASSERT_EQ(sandbox_.Run({"pack", "a.kva", "docs/report.txt", "-s", "alice"}).status, 0);
  Result own = sandbox_.Run({"verify", "a.kva", "--json"});
  EXPECT_EQ(own.status, 0) << Show(own);
  files = Lines(own.out);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["verified"], true);
  EXPECT_EQ(files[0]["signer_trusted"], true);
}

TEST_F(JsonOutput, CertsGiveOneObjectPerEntry) {
  ASSERT_EQ(sandbox_.Run({"keygen", "bob", "--bits", "1024"}).status, 0);
  Result certs = sandbox_.Run({"certs", "--json"});
  ASSERT_EQ(certs.status, 0) << Show(certs);
  std::vector<json> entries = Lines(certs.out);
  ASSERT_EQ(entries.size(), 2u);
  // A set, so the test does not depend on the order of the entries. With the size check above, it
  // also shows that each name comes once.
  std::set<std::string> names;
  for (const json& entry : entries) {
    names.insert(entry["name"].get<std::string>());
    EXPECT_EQ(entry["subject"], "CN=" + entry["name"].get<std::string>());
    EXPECT_EQ(entry["key"], true);
    // Both keys were made without a passphrase.
    EXPECT_EQ(entry["key_protected"], false);
    EXPECT_EQ(entry["fingerprint"].get<std::string>().size(), 59u);  // 20 bytes as AB:CD:...
    // 32 pairs of hex digits and 31 colons make 95 characters; the 20 bytes above make 40 + 19 =
    // 59.
    EXPECT_EQ(entry["sha256"].get<std::string>().size(), 95u);
    EXPECT_EQ(entry["ca"], false);
    EXPECT_TRUE(entry["not_before"].is_string());
    EXPECT_TRUE(entry["not_after"].is_string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"alice", "bob"}));
}

}  // namespace
}  // namespace kvtool_test
