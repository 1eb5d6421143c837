/*
 * Sets up one private folder tree per process, points the store and temporary-folder variables
 * into it, and imports the fixture key there. The first request for the work folder or the
 * certificate triggers the setup, and an exit handler undoes it. A separate check walks a folder
 * after a run and aborts on an entry that is not allowed.
 */
#include "fuzz_environment.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kvarchiv/kvarchiv.h"
#include "kvarchiv/platform/kvstore.h"

namespace kvfuzz {
namespace {

PCCERT_CONTEXT& Fixture() {
  static PCCERT_CONTEXT context = nullptr;
  return context;
}

std::string& Root() {
  static std::string root;
  return root;
}

void RemoveRoot() {
  std::error_code ignored;
  if (Fixture() != nullptr) CertFreeCertificateContext(Fixture());
  Fixture() = nullptr;
  if (!Root().empty()) std::filesystem::remove_all(Root(), ignored);
}

void MakeRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvfuzzXXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  Root() = pattern;
  // Registered after Root() has built its static string, so at exit the handler runs before that
  // string is destroyed.
  std::atexit(RemoveRoot);
  std::filesystem::create_directory(pattern + "/store");
  std::filesystem::create_directory(pattern + "/temp");
  std::filesystem::create_directory(pattern + "/scratch");
  // Both variables are set before the import below, so code that reads them there finds the
  // private folders.
  setenv("KVARCHIV_STORE", (pattern + "/store").c_str(), 1);
  setenv("TMPDIR", (pattern + "/temp").c_str(), 1);
  const std::string fixtures = KV_FIXTURES_DIR "/engine";
  if (!KvStoreImportPem((fixtures + "/recipient_cert.pem").c_str(), (fixtures + "/recipient_key.pem").c_str(), nullptr,
                        AT_KEYEXCHANGE, nullptr, &Fixture())) {
    std::fprintf(stderr, "fuzz: the fixture key cannot be imported (%lx)\n",
                 static_cast<unsigned long>(GetLastError()));
    std::abort();
  }
}

}  // namespace

const char* const kAllowedEntries[] = {"archive.kva", "a",   "a/b",      "a/b/out/", "stream.kva",
                                       "s",           "s/t", "s/t/out/", nullptr};

const std::string& WorkFolder() {
  static const std::string work = [] {
    MakeRoot();
    return Root() + "/scratch";
  }();
  return work;
}

PCCERT_CONTEXT FixtureCertificate() {
  // Called for its side effect: before the first setup Fixture() is still null.
  WorkFolder();
  return Fixture();
}

bool WriteBytes(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  // fclose comes first in the condition, so the file is closed even after a short write, and a
  // failed flush also yields false.
  return std::fclose(f) == 0 && ok;
}

void CheckOnlyInside(const std::string& folder, const char* const* allowed) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string relative = std::filesystem::relative(it->path(), folder).string();
    bool inside = false;
    for (const char* const* a = allowed; *a != nullptr && !inside; ++a) {
      const size_t n = std::strlen(*a);
      // "a/b/out/" admits "a/b/out/x" by prefix and "a/b/out" through the added slash, but not
      // "a/b/outer"; "a" admits only itself, so "a/x" aborts.
      inside =
          relative == *a || (n > 0 && (*a)[n - 1] == '/' && (relative.compare(0, n, *a) == 0 || relative + "/" == *a));
    }
    if (!inside) {
      std::fprintf(stderr, "fuzz: \"%s\" was written outside the output folder\n", relative.c_str());
      std::abort();
    }
  }
}

}  // namespace kvfuzz
