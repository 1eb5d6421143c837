// One side of the interoperation test: the same program is built for Linux (over the stand-in) and
// for Windows (over the real CryptoAPI), and each reads what the other wrote.
//
//   interop pack DIR KEYS
//     writes the sample files into DIR/samples (with a fixed time) and one archive per case into DIR,
//     from the originator to the recipient
//   interop check DIR KEYS
//     extracts every archive of DIR with the archive engine and with the streaming decoder as the
//     recipient only, and checks contents, times, decryption and the originator's signature
// KEYS is the folder interop.sh makes: originator and recipient keys, and the PKCS #12 password.
//
// Keys go into the current user's "MY" store: the stand-in's store folder on Linux
// (KVARCHIV_STORE), Wine's or Windows' own store otherwise, where they are removed again at the end.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kvarchiv/kvarchiv.h"

#ifdef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utime.h>
#endif

namespace {

// Writes one archive per case on one system and checks on the other that both decoders give back
// the same contents, times, ciphers and signer. Pack and CheckArchives share no data but the
// archives and the key folder: the expected contents, cases and names come from the tables and
// from Samples(), so both sides must be built from the same ones. ImportedKey puts the keys into
// the MY store for as long as it lives, and so has to outlive the encoding or decoding. Check
// counts outcomes in failures and passes, from which the exit status is made.
int failures = 0;
int passes = 0;

// Counts a failure and returns, so one run reports the problems of many cases. A caller that
// cannot go on after a failure has to test the value itself. got is printed in hexadecimal, and
// only on failure.
void Check(bool ok, const std::string& what, unsigned long got = 0) {
  if (ok) {
    ++passes;
    return;
  }
  ++failures;
  std::printf("FAILED: %s (got %#lx)\n", what.c_str(), got);
}

// Every archive's sample files carry this time (2020-09-13T12:26:40Z).
constexpr __time64_t kSampleTime = 1600000000;

struct Sample {
  const char* name;
  std::string content;
};

// Text with CR LF, binary bytes of every value, and a file larger than the 32 KiB reading blocks.
std::vector<Sample> Samples() {
  std::string text = "Quarterly figures\r\nsecond line\r\n";
  std::string binary;
  // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same bytes on both
  // systems. The first step makes state 3554416254; shifted right by 16 that is 54236, or 0xD3DC,
  // so the first byte is 0xDC. The 70001 bytes fill two 32 KiB blocks and leave 4465 for a third,
  // partial one.
  unsigned state = 12345;
  for (int i = 0; i < 70001; ++i) {
    state = state * 1103515245u + 12345u;
    binary.push_back(static_cast<char>(state >> 16));
  }
  std::string lines;
  for (int i = 1; i <= 3000; ++i) lines += std::to_string(i) + "\n";
  // The order counts: files are packed in it, and the checks match results to samples by position.
  return {{"report.txt", text}, {"noise.bin", binary}, {"numbers.txt", lines}};
}

// One archive to write and check. The name also serves as the archive's file name and as part of
// the output folders' names, so it must be unique and valid in a path.
struct Case {
  const char* name;
  DWORD mode;
  ALG_ID algorithm;
  DWORD keyBits;
  DWORD compress;
  DWORD armour;
};

// Each cipher appears once encrypted only and once signed as well; its two rows differ in
// compression and agree in armour. The signed rows leave algorithm and keyBits at 0, since Pack
// passes no encryption parameters for them.
constexpr Case kCases[] = {
    {"signed", KVARCHIVE_MODE_SIGNED, 0, 0, 0, 0},
    {"signed-compressed-armoured", KVARCHIVE_MODE_SIGNED, 0, 0, 1, 1},
    {"encrypted-aes128", KVARCHIVE_MODE_ENCRYPTED, CALG_AES_128, 128, 0, 0},
    {"encrypted-aes256-compressed-armoured", KVARCHIVE_MODE_ENCRYPTED, CALG_AES_256, 256, 1, 1},
    {"encrypted-3des", KVARCHIVE_MODE_ENCRYPTED, CALG_3DES, 0, 0, 1},
    {"encrypted-rc2-compressed", KVARCHIVE_MODE_ENCRYPTED, CALG_RC2, 128, 1, 0},
    {"both-aes128-compressed", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, CALG_AES_128, 128, 1, 0},
    {"both-aes256-armoured", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, CALG_AES_256, 256, 0, 1},
    {"both-3des-compressed-armoured", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, CALG_3DES, 0, 1, 1},
    {"both-rc2", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, CALG_RC2, 128, 0, 0},
};

// Stored names that Windows refuses or reads as something else (devices, streams, names it trims),
// and the names both systems write them under. Packed with the samples' contents in turn.
struct StoredName {
  const char* stored;
  const char* written;
};

// The rows cover device names, which get an underscore in front in whichever path component they
// stand, characters Windows forbids, each of which becomes an underscore, and trailing dots and
// spaces, which are dropped. In "what?<>|*\".txt" six characters are replaced, giving six
// underscores; "docs./LPT9.log" needs two of the rules at once.
constexpr StoredName kWindowsNames[] = {
    {"CON.txt", "_CON.txt"},
    {"docs/nul/a.txt", "docs/_nul/a.txt"},
    {"notes.txt:hidden", "notes.txt_hidden"},
    {"what?<>|*\".txt", "what______.txt"},
    {"trailing. ", "trailing"},
    {"Com1", "_Com1"},
    {"docs./LPT9.log", "docs/_LPT9.log"},
};
constexpr const char kNamesArchive[] = "windows-names";

// Binary mode keeps Windows from translating CR LF. A file that cannot be opened reads as an empty
// string; no sample is empty, so a missing output fails its comparison.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteAll(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

// A folder that already exists counts as made, so a run can be repeated in the same DIR. Only the
// last path component is created; parents must exist.
bool MakeFolder(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// A key pair of the key folder (WHO.pfx; WHO.der, the certificate, and WHO.rsa.der, its RSA key as
// PKCS #1, for Windows) as the "MY" store holds it: the certificate with its key in a container.
class ImportedKey {
 public:
  // Failed steps are counted, not thrown, and the later ones are guarded by null tests. Callers
  // look at get(), which stays null when no certificate reached the store.
  ImportedKey(const std::string& keys, const char* who) {
    const std::string base = keys + "/" + who;
#ifdef _WIN32
    // Wine's PFXImportCertStore puts every key into the user's default container, so the key is
    // imported here into a container of its own, which the certificate's key-provider data names.
    const std::string der = ReadAll(base + ".der");
    const std::string rsa = ReadAll(base + ".rsa.der");
    PCCERT_CONTEXT certificate = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
    Check(certificate != nullptr, "certificate " + base + ".der", GetLastError());
    BYTE* blob = nullptr;
    DWORD blobSize = 0;
    // CRYPT_DECODE_ALLOC_FLAG makes the call allocate the key blob itself, so it has to be freed
    // with LocalFree below.
    Check(CryptDecodeObjectEx(X509_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, reinterpret_cast<const BYTE*>(rsa.data()),
                              static_cast<DWORD>(rsa.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob, &blobSize),
          "private key " + base + ".rsa.der", GetLastError());
    // The process id and the tick count keep containers of different runs apart, and who keeps the
    // two keys of one run apart. The name is stored because the destructor needs it to delete the
    // container.
    container_ = L"kv-interop-" + std::wstring(who, who + std::strlen(who)) + L"-" +
                 std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    HCRYPTPROV provider = 0;
    Check(CryptAcquireContextW(&provider, container_.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET),
          "a new key container", GetLastError());
    HCRYPTKEY key = 0;
    if (provider != 0 && blob != nullptr) {
      Check(CryptImportKey(provider, blob, blobSize, 0, 0, &key), "the key is imported", GetLastError());
    }
    // The key handle goes before its provider. Closing both leaves the imported key in its
    // container, where it is found again by name.
    if (key != 0) CryptDestroyKey(key);
    if (provider != 0) CryptReleaseContext(provider, 0);
    if (blob != nullptr) {
      // The blob holds the private key in the clear, so it is wiped before its memory is given
      // back.
      SecureZeroMemory(blob, blobSize);
      LocalFree(blob);
    }
    // This ties the certificate to its private key: the container, provider and type must be those
    // the key was imported with above. It is set before the certificate goes into the store, so
    // that the stored copy carries it.
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = const_cast<wchar_t*>(container_.c_str());
    info.pwszProvName = const_cast<wchar_t*>(MS_ENHANCED_PROV_W);
    info.dwProvType = PROV_RSA_FULL;
    info.dwKeySpec = AT_KEYEXCHANGE;
    if (certificate != nullptr) {
      Check(CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0, &info),
            "the key-provider data", GetLastError());
    }
    my_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    Check(my_ != nullptr, "the MY store opens", GetLastError());
    if (certificate != nullptr && my_ != nullptr) {
      // Replacing matters when an earlier run left the same certificate behind, whose key data
      // would name another container. certificate_ receives the store's own context with a
      // reference of its own, so the local certificate can be freed below.
      Check(CertAddCertificateContextToStore(my_, certificate, CERT_STORE_ADD_REPLACE_EXISTING, &certificate_),
            "the certificate goes into MY", GetLastError());
      // Written through now, so that a handle the library opens on the store sees it.
      Check(CertControlStore(my_, 0, CERT_STORE_CTRL_COMMIT, nullptr), "the MY store is committed", GetLastError());
    }
    if (certificate != nullptr) CertFreeCertificateContext(certificate);
#else
    // The password file is used as it stands, so a newline at its end would become part of the
    // password.
    Check(KvStoreImportPfx((base + ".pfx").c_str(), ReadAll(keys + "/password").c_str(), AT_KEYEXCHANGE, nullptr,
                           &certificate_),
          "KvStoreImportPfx " + base + ".pfx", GetLastError());
#endif
  }

  // CertDeleteCertificateFromStore frees the context it is given, even when it fails. It therefore
  // gets a duplicate, and certificate_ keeps its own reference for the free at the end, which both
  // systems share.
  ~ImportedKey() {
#ifdef _WIN32
    // Wine's or Windows' own store outlives the test: the entry and its container go again.
    if (certificate_ != nullptr) CertDeleteCertificateFromStore(CertDuplicateCertificateContext(certificate_));
    if (my_ != nullptr) {
      CertControlStore(my_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
      CertCloseStore(my_, 0);
    }
    HCRYPTPROV deleted = 0;
    if (!container_.empty()) {
      // With CRYPT_DELETEKEYSET the call removes the container and gives back no usable handle, so
      // deleted is not released.
      CryptAcquireContextW(&deleted, container_.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    }
#endif
    if (certificate_ != nullptr) CertFreeCertificateContext(certificate_);
  }

  // A copy would free the same certificate twice and, on Windows, remove the store entry while the
  // other object still uses it.
  ImportedKey(const ImportedKey&) = delete;
  ImportedKey& operator=(const ImportedKey&) = delete;

  // The pointer is only lent: it is valid while this object lives, and the caller must not free
  // it.
  PCCERT_CONTEXT get() const { return certificate_; }

 private:
  PCCERT_CONTEXT certificate_ = nullptr;
#ifdef _WIN32
  HCERTSTORE my_ = nullptr;
  std::wstring container_;
#endif
};

// Compares the encoded bytes, lengths first, so that memcmp never reads past the shorter one. A
// null certificate matches nothing.
bool SameCertificate(PCCERT_CONTEXT certificate, const std::string& der) {
  return certificate != nullptr && certificate->cbCertEncoded == der.size() &&
         std::memcmp(certificate->pbCertEncoded, der.data(), der.size()) == 0;
}

__time64_t ModificationTime(const std::string& path) {
  // The word struct is needed because _stat64i32 names both the type and the function. A failed
  // call gives -1, which never equals kSampleTime.
  struct _stat64i32 status {};
  return _stat64i32(path.c_str(), &status) == 0 ? status.st_mtime : -1;
}

// Writes the samples first, then one archive for each case, then the archive of awkward names.
// Both keys stay imported until the end, because the encoder parameters point into their
// certificates.
int Pack(const std::string& dir, const std::string& keys) {
  ImportedKey originator(keys, "originator");
  ImportedKey recipient(keys, "recipient");
  if (originator.get() == nullptr || recipient.get() == nullptr) return 1;

  const std::string samples = dir + "/samples";
  Check(MakeFolder(dir) && MakeFolder(samples), "the sample folder", GetLastError());
  std::vector<std::string> paths;
  for (const Sample& sample : Samples()) {
    const std::string path = samples + "/" + sample.name;
    Check(WriteAll(path, sample.content), "sample written: " + path);
    // The fields are the access time and the modification time; the checks read only the second.
    struct __utimbuf64 times {
      kSampleTime, kSampleTime
    };
    // This has to follow the writing, which sets the modification time anew. WriteAll has closed
    // the file by now.
    Check(_utime64(path.c_str(), &times) == 0, "sample time set: " + path);
    paths.push_back(path);
  }

  // The entry points into recipient's certificate and owns nothing, so recipient must outlive each
  // encoder that uses it.
  PCERT_INFO recipients[1] = {recipient.get()->pCertInfo};
  for (const Case& c : kCases) {
    EncoderSettings settings{0, c.mode, c.compress, c.armour};
    SignerParameters signer{};
    EncryptionParameters encryption{};
    SignAndEncryptParameters both{};
    signer.signerCertificate = originator.get();
    encryption.algorithm = c.algorithm;
    encryption.keyBits = c.keyBits;
    encryption.originatorCertificate = originator.get();
    encryption.recipientCount = 1;
    encryption.recipients = recipients;
    // both takes copies, so signer and encryption must be filled in completely before this point.
    both.signer = signer;
    both.encryption = encryption;
    // The creator takes an untyped pointer, so the structure chosen here must be the one that
    // belongs to settings.mode. Inside the loop this keys hides the parameter that names the key
    // folder.
    const void* keys = c.mode == KVARCHIVE_MODE_SIGNED      ? static_cast<const void*>(&signer)
                       : c.mode == KVARCHIVE_MODE_ENCRYPTED ? static_cast<const void*>(&encryption)
                                                            : static_cast<const void*>(&both);
    HANDLE encoder = KVArchiveEncoderCreate(&settings, keys);
    Check(encoder != nullptr, std::string(c.name) + ": encoder created", GetLastError());
    if (encoder == nullptr) continue;
    for (const std::string& path : paths) {
      Check(KVArchiveAddFileToEncoder(encoder, path.c_str()), std::string(c.name) + ": file added", GetLastError());
    }
    const std::string archive = dir + "/" + c.name + ".kva";
    Check(KVArchiveEncodeToFile(encoder, archive.c_str()), std::string(c.name) + ": encoding starts", GetLastError());
    DWORD state;
    WORD current = 0, index = 0, total = 0;
    // KVArchiveEncodeToFile only starts the work, so the state is polled every 5 ms. Whatever
    // state ends the loop is the outcome, and only DONE passes. The encoder is released after it
    // has stopped running.
    do {
      state = KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total);
      if (state == KVARCHIVE_ENCODER_RUNNING) Sleep(5);
    } while (state == KVARCHIVE_ENCODER_RUNNING);
    Check(state == KVARCHIVE_ENCODER_DONE, std::string(c.name) + ": encoding done", state);
    KVArchiveEncoderRelease(encoder);
  }
  {
    EncryptionParameters encryption{};
    encryption.algorithm = CALG_AES_256;
    encryption.keyBits = 256;
    encryption.originatorCertificate = originator.get();
    encryption.recipientCount = 1;
    encryption.recipients = recipients;
    EncoderSettings settings{0, KVARCHIVE_MODE_ENCRYPTED, 0, 0};
    HANDLE encoder = KVArchiveEncoderCreate(&settings, &encryption);
    Check(encoder != nullptr, "names: encoder created", GetLastError());
    if (encoder != nullptr) {
      // Seven names share three samples in turn, so index 3 takes report.txt again and index 4
      // noise.bin. CheckWindowsNames computes the expected content by the same remainder, so the
      // two must change together.
      for (size_t i = 0; i < std::size(kWindowsNames); ++i) {
        Check(KVArchiveAddFileToEncoderAs(encoder, paths[i % paths.size()].c_str(), kWindowsNames[i].stored),
              std::string("names: added as ") + kWindowsNames[i].stored, GetLastError());
      }
      const std::string archive = dir + "/" + kNamesArchive + ".kva";
      Check(KVArchiveEncodeToFile(encoder, archive.c_str()), "names: encoding starts", GetLastError());
      DWORD state;
      WORD current = 0, index = 0, total = 0;
      do {
        state = KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total);
        if (state == KVARCHIVE_ENCODER_RUNNING) Sleep(5);
      } while (state == KVARCHIVE_ENCODER_RUNNING);
      Check(state == KVARCHIVE_ENCODER_DONE, "names: encoding done", state);
      KVArchiveEncoderRelease(encoder);
    }
  }
  std::printf("pack: %zu archives, %d checks passed, %d failed\n", std::size(kCases), passes, failures);
  return failures == 0 ? 0 : 1;
}

// What every decoder must give for one extracted sample.
void CheckExtracted(const std::string& what, const std::string& path, const Sample& sample) {
  // For a missing file both checks fail: the content reads as empty and the time as -1.
  Check(ReadAll(path) == sample.content, what + ": byte-identical " + path);
  Check(ModificationTime(path) == kSampleTime, what + ": time kept " + path,
        static_cast<unsigned long>(ModificationTime(path)));
}

// Calls the engine twice on one archive: first without a results array or output folder, to count
// the files, then with both, to extract them. The store handle stays open across the two calls
// because parameters points to it.
void CheckWithEngine(const std::string& dir, const Case& c, const std::string& originatorDer) {
  const std::string what = std::string(c.name) + " (engine)";
  const std::string archive = dir + "/" + c.name + ".kva";
  const std::string out = dir + "/engine-" + c.name;
  Check(MakeFolder(out), what + ": output folder", GetLastError());
  HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
  Check(my != nullptr, what + ": the MY store opens", GetLastError());
  HANDLE engine = KVArchiveCreate();
  DecryptParameters parameters{sizeof(DecryptParameters), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, &my};
  DWORD count = 0;
  Check(KVArchiveDecryptAndVerify(engine, archive.c_str(), &parameters, nullptr, nullptr, nullptr, &count, nullptr,
                                  nullptr) &&
            count == 3,
        what + ": three files counted", count);
  std::vector<FileResult> results(3);
  for (FileResult& r : results) r.size = KVARCHIVE_FILE_RESULT_SIZE;
  Check(KVArchiveSetOutputFolder(engine, out.c_str()), what + ": output folder set", GetLastError());
  PCCERT_CONTEXT originator = nullptr, signer = nullptr;
  // count goes both ways: the first call wrote the number of files to it, and now it tells the
  // engine how many entries results has.
  count = 3;
  Check(KVArchiveDecryptAndVerify(engine, archive.c_str(), &parameters, nullptr, nullptr, results.data(), &count,
                                  &originator, &signer),
        what + ": extracted", GetLastError());
  // Each flag excludes only the opposite mode, so the signed and encrypted mode sets both and gets
  // both groups of checks.
  const bool encrypted = c.mode != KVARCHIVE_MODE_SIGNED;
  const bool signedMode = c.mode != KVARCHIVE_MODE_ENCRYPTED;
  const std::vector<Sample> samples = Samples();
  for (size_t i = 0; i < samples.size(); ++i) {
    const FileResult& r = results[i];
    Check(std::strcmp(r.name, samples[i].name) == 0, what + ": name " + r.name);
    if (encrypted) {
      Check(r.decryptStatus == 0, what + ": decrypted " + samples[i].name, r.decryptStatus);
      Check(r.cipherAlgId == c.algorithm, what + ": cipher", r.cipherAlgId);
    }
    if (signedMode) Check(r.verifyStatus == 0, what + ": verified " + samples[i].name, r.verifyStatus);
    CheckExtracted(what, out + "/" + samples[i].name, samples[i]);
  }
  // The engine gives one signer for the archive, so this is checked once, outside the loop; the
  // streaming decoder is asked for each file.
  if (signedMode) Check(SameCertificate(signer, originatorDer), what + ": signed by the originator");
  // Both certificates were handed out to the caller, who frees them, here before the store is
  // closed.
  if (originator != nullptr) CertFreeCertificateContext(originator);
  if (signer != nullptr) CertFreeCertificateContext(signer);
  KVArchiveRelease(engine);
  if (my != nullptr) CertCloseStore(my, 0);
}

// Runs the other decoder on the same archive into a folder of its own, so the engine's files
// cannot stand in for missing ones. Unlike the engine it is handed no certificate store. The
// output folder has to be set before decoding starts, and the results are read before the decoder
// is released.
void CheckWithStreamingDecoder(const std::string& dir, const Case& c, const std::string& originatorDer) {
  const std::string what = std::string(c.name) + " (streaming)";
  const std::string archive = dir + "/" + c.name + ".kva";
  const std::string out = dir + "/stream-" + c.name;
  Check(MakeFolder(out), what + ": output folder", GetLastError());
  HANDLE decoder = KVArchiveDecoderCreate(archive.c_str(), 0);
  Check(decoder != nullptr, what + ": decoder created", GetLastError());
  if (decoder == nullptr) return;
  DWORD count = 0, size = sizeof count;
  Check(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_COUNT_PARAM, 0, &count, &size) && count == 3,
        what + ": three files", count);
  const std::wstring wideOut(out.begin(), out.end());  // the test's paths are ASCII
  // The length is in characters without the terminating zero. out.size() fits because the widening
  // above makes one wide character from each byte.
  Check(KVArchiveSetDecodeParam(decoder, KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, const_cast<wchar_t*>(wideOut.c_str()),
                                static_cast<DWORD>(out.size())),
        what + ": output folder", GetLastError());
  // The state is read just once after this call, without a polling loop as in Pack, so decoding
  // must be finished when the call returns.
  Check(KVArchiveDoDecryptVerify(decoder, 1), what + ": decoding", GetLastError());
  WORD current = 0, index = 0, total = 0;
  const DWORD state = KVArchiveGetDecodeStatus(decoder, 0, &current, &index, &total);
  Check(state == KVARCHIVE_DECODER_FINISHED, what + ": finished", state);
  const std::vector<Sample> samples = Samples();
  for (DWORD i = 0; i < samples.size(); ++i) {
    FileStatus status{};
    // size is passed by address and may be changed by a call, so it is set again before each
    // request.
    size = sizeof status;
    Check(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_STATUS_PARAM, i, &status, &size), what + ": status",
          GetLastError());
    // All four codes must be zero. On failure they are printed combined, so 0x2 and 0x5 together
    // would show as 0x7.
    Check(status.lastError == 0 && status.decryptError == 0 && status.verifyError == 0 && status.outputError == 0,
          what + ": a clean outcome for " + samples[i].name,
          status.lastError | status.decryptError | status.verifyError | status.outputError);
    if (c.mode != KVARCHIVE_MODE_ENCRYPTED) {
      SignerParameters signer{};
      size = sizeof signer;
      Check(KVArchiveGetDecodeParam(decoder, KVARCHIVE_SIGNER_INFO_PARAM, i, &signer, &size) &&
                SameCertificate(signer.signerCertificate, originatorDer),
            what + ": signed by the originator");
      // The certificate belongs to the caller and is freed even when it is not the originator's.
      if (signer.signerCertificate != nullptr) CertFreeCertificateContext(signer.signerCertificate);
    }
    CheckExtracted(what, out + "/" + samples[i].name, samples[i]);
  }
  KVArchiveDecoderRelease(decoder);
}

// The names archive through both decoders: every file lands under its safe name, whole, and no
// stream opens a file of the name before the colon.
void CheckWindowsNames(const std::string& dir) {
  const std::string archive = dir + "/" + kNamesArchive + ".kva";
  const std::vector<Sample> samples = Samples();
  const DWORD n = static_cast<DWORD>(std::size(kWindowsNames));
  const std::string engineOut = dir + "/engine-names";
  Check(MakeFolder(engineOut), "names (engine): output folder", GetLastError());
  HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
  HANDLE engine = KVArchiveCreate();
  DecryptParameters parameters{sizeof(DecryptParameters), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, &my};
  std::vector<FileResult> results(n);
  for (FileResult& r : results) r.size = KVARCHIVE_FILE_RESULT_SIZE;
  Check(KVArchiveSetOutputFolder(engine, engineOut.c_str()), "names (engine): output folder set", GetLastError());
  // No counting call is needed here: the table gives the number of entries, and count passes it on
  // as the capacity of results.
  DWORD count = n;
  Check(KVArchiveDecryptAndVerify(engine, archive.c_str(), &parameters, nullptr, nullptr, results.data(), &count,
                                  nullptr, nullptr),
        "names (engine): extracted", GetLastError());
  KVArchiveRelease(engine);
  if (my != nullptr) CertCloseStore(my, 0);

  const std::string streamOut = dir + "/stream-names";
  Check(MakeFolder(streamOut), "names (streaming): output folder", GetLastError());
  HANDLE decoder = KVArchiveDecoderCreate(archive.c_str(), 0);
  Check(decoder != nullptr, "names (streaming): decoder created", GetLastError());
  if (decoder != nullptr) {
    const std::wstring wideOut(streamOut.begin(), streamOut.end());  // the test's paths are ASCII
    Check(KVArchiveSetDecodeParam(decoder, KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, const_cast<wchar_t*>(wideOut.c_str()),
                                  static_cast<DWORD>(streamOut.size())),
          "names (streaming): output folder", GetLastError());
    Check(KVArchiveDoDecryptVerify(decoder, 1), "names (streaming): decoding", GetLastError());
    WORD current = 0, index = 0, total = 0;
    const DWORD state = KVArchiveGetDecodeStatus(decoder, 0, &current, &index, &total);
    Check(state == KVARCHIVE_DECODER_FINISHED, "names (streaming): finished", state);
    KVArchiveDecoderRelease(decoder);
  }

  for (const std::string& out : {engineOut, streamOut}) {
    for (DWORD i = 0; i < n; ++i) {
      // Only the top folder was made above, so a row such as docs/_nul/a.txt also requires the
      // decoder to create the folders below it.
      const std::string path = out + "/" + kWindowsNames[i].written;
      Check(ReadAll(path) == samples[i % samples.size()].content,
            std::string("names: ") + kWindowsNames[i].stored + " written whole as " + path);
    }
    // On NTFS, writing to "notes.txt:hidden" would create notes.txt with a stream named hidden.
    // The file's absence shows that the colon was never taken that way.
    Check(GetFileAttributesA((out + "/notes.txt").c_str()) == INVALID_FILE_ATTRIBUTES,
          "names: no file notes.txt (with a stream) in " + out);
  }
}

// Imports the recipient's key alone, so decryption cannot succeed by way of the originator's. The
// originator's certificate is read as plain bytes to compare signers with; without it or the
// recipient's key the archives are not tried.
int CheckArchives(const std::string& dir, const std::string& keys) {
  ImportedKey recipient(keys, "recipient");
  const std::string originatorDer = ReadAll(keys + "/originator.der");
  Check(!originatorDer.empty(), "the originator's certificate");
  if (recipient.get() == nullptr || originatorDer.empty()) return 1;
  for (const Case& c : kCases) {
    CheckWithEngine(dir, c, originatorDer);
    CheckWithStreamingDecoder(dir, c, originatorDer);
  }
  CheckWindowsNames(dir);
  std::printf("check: %zu archives, %d checks passed, %d failed\n", std::size(kCases), passes, failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace

// The exit status is 0 when all checks passed, 1 when one failed or a key was missing, and 2 for
// wrong arguments.
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "pack") == 0) return Pack(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "check") == 0) return CheckArchives(argv[2], argv[3]);
  std::fprintf(stderr, "usage: interop pack|check DIR KEYS\n");
  return 2;
}
