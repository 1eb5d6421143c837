// KVArchiveAddFileToEncoderAs: files stored under names the caller chooses come back in their
// folders through both decoders; names that could not come back as given are refused, with the
// same errors as KVArchiveAddFileToEncoder for everything else.
#include "stream_test_support.h"

namespace kvtest {
namespace {

// Googletest builds a fresh fixture for each test, so each one runs openssl for a new 1024-bit
// key. The Identity constructor writes below EncodeEnvironment::root(), which works because
// environments are set up before the first fixture is constructed.
struct StoredNameTest : ::testing::Test {
  Identity signer{"stored-name-signer", 1024};
  // Must stay declared after signer: the constructor copies signer's certificate context pointer,
  // and members are initialised in declaration order. The pointer is borrowed, so signer also has
  // to outlive keys, which reverse destruction order ensures. With no originator and no
  // recipients, only the signer record is filled in, and For(KVARCHIVE_MODE_SIGNED) hands out just
  // that record.
  const KeyMaterial keys{&signer, nullptr, 0, 0, {}};
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED, 0, 0};
};

TEST_F(StoredNameTest, FoldersComeBackThroughBothDecoders) {
  const std::string folder = WorkFolder("tree");
  std::filesystem::create_directories(folder + "/src");
  // Two sources with the same base name: only the stored names tell them apart.
  WriteFile(folder + "/src/one.txt", "first readme\n");
  WriteFile(folder + "/src/two.txt", "second readme\n");
  WriteFile(folder + "/src/top.txt", "top\n");
  HANDLE encoder = KVArchiveEncoderCreate(&settings, keys.For(KVARCHIVE_MODE_SIGNED));
  ASSERT_NE(encoder, nullptr);
  EXPECT_TRUE(KVArchiveAddFileToEncoderAs(encoder, (folder + "/src/one.txt").c_str(), "docs/a/readme.txt"));
  // The C++ literal is docs\b\readme.txt. Backslashes count as separators, so it must come back as
  // docs/b/readme.txt beside the folder stored with slashes.
  EXPECT_TRUE(KVArchiveAddFileToEncoderAs(encoder, (folder + "/src/two.txt").c_str(), "docs\\b\\readme.txt"));
  // The plain call stores the base name alone, so this file lands at the root as top.txt.
  EXPECT_TRUE(KVArchiveAddFileToEncoder(encoder, (folder + "/src/top.txt").c_str()));
  const std::string archive = folder + "/tree.kva";
  ASSERT_TRUE(KVArchiveEncodeToFile(encoder, archive.c_str()));
  // Encoding runs on after KVArchiveEncodeToFile returns, so the archive may be read only once the
  // state is final.
  EXPECT_EQ(WaitForEnd(encoder).state, KVARCHIVE_ENCODER_DONE);
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));

  // The parent folders are expected although none was added by itself, and the absence of src/
  // shows that no source path leaks into the archive.
  const std::set<std::string> tree = {"docs/",   "docs/a/",           "docs/a/readme.txt",
                                      "docs/b/", "docs/b/readme.txt", "top.txt"};
  MyStore my;
  const Extraction x = Extract(archive, folder + "/engine", {my.get()}, 3);
  EXPECT_TRUE(x.ok) << std::hex << x.error;
  EXPECT_EQ(Listing(folder + "/engine"), tree);
  EXPECT_EQ(ReadFile(folder + "/engine/docs/a/readme.txt"), "first readme\n");
  EXPECT_EQ(ReadFile(folder + "/engine/docs/b/readme.txt"), "second readme\n");

  StreamOptions options;
  options.folder = folder + "/stream";
  std::filesystem::create_directories(options.folder);
  const StreamResult r = StreamDecode(archive, options);
  EXPECT_EQ(r.state, KVARCHIVE_DECODER_FINISHED);
  EXPECT_EQ(Listing(options.folder), tree);
  EXPECT_EQ(ReadFile(options.folder + "/docs/b/readme.txt"), "second readme\n");
}

TEST_F(StoredNameTest, RefusesNamesThatCannotComeBackAsGiven) {
  const std::string folder = WorkFolder("refusals");
  WriteFile(folder + "/f.txt", "content\n");
  const std::string path = folder + "/f.txt";
  HANDLE encoder = KVArchiveEncoderCreate(&settings, keys.For(KVARCHIVE_MODE_SIGNED));
  ASSERT_NE(encoder, nullptr);
  // In order: no name, a leading separator, a drive prefix with and without a separator after it,
  // an empty component in the middle or at the end, and "." or ".." as a whole component under
  // either separator.
  const char* refused[] = {nullptr, "",        "/abs.txt",  "\\abs.txt", "C:\\x.txt",  "c:x.txt",  "a//b.txt", "a\\\\b",
                           "a/",    "./a.txt", "a/./b.txt", "../a.txt",  "a/../b.txt", "a\\..\\b", "..",       "."};
  for (const char* name : refused) {
    SCOPED_TRACE(name == nullptr ? "(null)" : name);
    // Cleared on each pass, since the error left by the previous name would otherwise satisfy the
    // check below.
    SetLastError(0);
    EXPECT_FALSE(KVArchiveAddFileToEncoderAs(encoder, path.c_str(), name));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // Dots inside a component and a colon past the first character are ordinary names.
  EXPECT_TRUE(KVArchiveAddFileToEncoderAs(encoder, path.c_str(), "a/..b/c..d/.e"));
  // The colon is at index 2 here; at index 1, as in "c:x.txt", it reads as a drive prefix and is
  // refused.
  EXPECT_TRUE(KVArchiveAddFileToEncoderAs(encoder, path.c_str(), "ab:c.txt"));

  // The path's checks are those of KVArchiveAddFileToEncoder.
  SetLastError(0);
  EXPECT_FALSE(KVArchiveAddFileToEncoderAs(encoder, nullptr, "x.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const std::string missing = folder + "/missing.txt";
  SetLastError(0);
  EXPECT_FALSE(KVArchiveAddFileToEncoder(encoder, missing.c_str()));
  // The plain call supplies the expected value, so the two functions are held to the same error
  // without fixing its number here. The non-zero check keeps two unset errors from passing as a
  // match.
  const DWORD missingError = GetLastError();
  EXPECT_NE(missingError, 0u);
  SetLastError(0);
  EXPECT_FALSE(KVArchiveAddFileToEncoderAs(encoder, missing.c_str(), "x.txt"));
  EXPECT_EQ(GetLastError(), missingError);
  const std::string fifo = folder + "/fifo";
  // Opening a FIFO for blocking reading waits for a writer, and none exists here, so an encoder
  // that opened it that way before checking its type would hang this test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SetLastError(0);
  EXPECT_FALSE(KVArchiveAddFileToEncoderAs(encoder, fifo.c_str(), "x.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(KVARCHIVE_E_NOT_REGULAR_FILE));

  // Once encoding has started, no file is added, whatever its name.
  ASSERT_TRUE(KVArchiveEncodeToFile(encoder, (folder + "/r.kva").c_str()));
  SetLastError(0);
  // The worker may still be running or may already have finished at this point; the same error is
  // expected either way.
  EXPECT_FALSE(KVArchiveAddFileToEncoderAs(encoder, path.c_str(), "late.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(WaitForEnd(encoder).state, KVARCHIVE_ENCODER_DONE);
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));

  // A released handle and a handle of another family give 6.
  SetLastError(0);
  EXPECT_FALSE(KVArchiveAddFileToEncoderAs(encoder, path.c_str(), "x.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HANDLE engine = KVArchiveCreate();
  SetLastError(0);
  EXPECT_FALSE(KVArchiveAddFileToEncoderAs(engine, path.c_str(), "x.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(KVArchiveRelease(engine));

  // An encoder without its key material refuses the file as AddFile does.
  HANDLE bare = KVArchiveEncoderCreate(&settings, nullptr);
  // Creation succeeds without key material, so the refusal comes only when a file is added.
  ASSERT_NE(bare, nullptr);
  SetLastError(0);
  EXPECT_FALSE(KVArchiveAddFileToEncoderAs(bare, path.c_str(), "x.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(KVArchiveEncoderRelease(bare));
}

// Reads the name from the decoder's file list without extracting anything, so the conversion of
// separators is seen in the archive itself and not in what a decoder writes to disk.
TEST_F(StoredNameTest, TheFileListCarriesTheChosenName) {
  const std::string folder = WorkFolder("listed");
  WriteFile(folder + "/f.txt", "content\n");
  HANDLE encoder = KVArchiveEncoderCreate(&settings, keys.For(KVARCHIVE_MODE_SIGNED));
  ASSERT_NE(encoder, nullptr);
  EXPECT_TRUE(KVArchiveAddFileToEncoderAs(encoder, (folder + "/f.txt").c_str(), "x\\y\\z.txt"));
  ASSERT_TRUE(KVArchiveEncodeToFile(encoder, (folder + "/l.kva").c_str()));
  EXPECT_EQ(WaitForEnd(encoder).state, KVARCHIVE_ENCODER_DONE);
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
  HANDLE decoder = KVArchiveDecoderCreate((folder + "/l.kva").c_str(), 0);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(GetNumber(decoder, KVARCHIVE_FILE_COUNT_PARAM), 1u);
  // Stored with slashes, whichever separator the caller used.
  EXPECT_EQ(GetName(decoder, 0), "x/y/z.txt");
  EXPECT_TRUE(KVArchiveDecoderRelease(decoder));
}

// The initialiser registers the environment before main runs the tests; the variable exists only
// for that. Googletest owns the object and deletes it, so it must not be freed here.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

}  // namespace
}  // namespace kvtest
