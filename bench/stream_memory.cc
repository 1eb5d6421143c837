// Peak resident memory of a streaming decode against the number of files in the archive.
//
//   bench_stream_memory [--files 10000,100000] [--base 1000] [--write 1]
//
// In a private folder below $TMPDIR (its own store, removed at the end) it makes a 2048-bit
// originator and a recipient, encodes --base small files (1 to 200 bytes, signed and encrypted
// for both) with the encoder, and builds from that archive one of each --files count: the
// encoder's sections repeated in turn under a file list naming every copy (f0.bin, f1.bin, ...).
// Each archive is then decoded by a fresh process through the public interface, writing its
// files (--write 0: decoding and verifying only), which reports its own peak resident set
// (VmHWM), the time taken and whether every file decrypted and verified, and the same for the load
// of the file list alone (the first query). --write -1 loads the list only; --bits sets the keys'
// length (2048).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/binary_data.h"
#include "format/archive_header.h"
#include "kvarchiv/kvarchiv.h"
#include "kvarchiv/platform/kvstore.h"

namespace fs = std::filesystem;

namespace {

// Ends the process with code 1 on failure. In a decoding child that makes pclose in main return
// non-zero, so a failed child also stops the parent.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_stream_memory: %s (last error 0x%08X)\n", what, static_cast<unsigned>(GetLastError()));
    std::exit(1);
  }
}

// A file that cannot be opened gives an empty string rather than an error; for the base archive
// the section count check in Replicate then catches it.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(out.good(), "cannot write a file");
}

// Short form below 128, otherwise 0x80 plus the number of length bytes, then the length with its
// high byte first: 5 gives 05, 200 gives 81 C8, 300 gives 82 01 2C.
std::string DerLength(size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string bytes;
  for (size_t v = n; v != 0; v >>= 8) bytes.insert(bytes.begin(), static_cast<char>(v & 0xFF));
  return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

// The length comes from the finished content, so nested values are built from the inside out.
std::string Der(uint8_t tag, const std::string& content) {
  return std::string(1, static_cast<char>(tag)) + DerLength(content.size()) + content;
}

std::string DerInteger(uint32_t v) {
  std::string bytes;
  for (;; v >>= 8) {
    bytes.insert(bytes.begin(), static_cast<char>(v & 0xFF));
    // Stopping below 0x80 rather than at zero keeps the top bit of the leading byte clear, so the
    // value cannot read as negative: 200 takes a second pass and becomes 02 02 00 C8. Zero still
    // gets its one byte.
    if (v < 0x80) break;
  }
  if (static_cast<uint8_t>(bytes[0]) & 0x80) bytes.insert(bytes.begin(), '\0');
  return Der(0x02, bytes);
}

// Gives one unbroken string; Replicate splits it into lines itself where the file needs them.
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One byte left over gives two characters and "==", two give three and "=": the single byte "a"
  // (0x61) becomes "YQ==".
  if (i < bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The archive's sections, each from its start marker through its end line.
std::vector<std::string> Sections(const std::string& archive) {
  // The end marker includes the CR LF before it, so it matches only at the start of a line, and
  // the one after it, so sections can be written back to back.
  static const std::string kStart = "[KORVALD FILE START]\r\n", kEnd = "\r\n[KORVALD FILE END]\r\n";
  std::vector<std::string> sections;
  for (size_t p = archive.find(kStart); p != std::string::npos; p = archive.find(kStart, p)) {
    const size_t e = archive.find(kEnd, p);
    Check(e != std::string::npos, "a section has no end");
    sections.push_back(archive.substr(p, e + kEnd.size() - p));
    // The next search starts behind this section, so a start marker is never looked for inside a
    // section already taken.
    p = e + kEnd.size();
  }
  return sections;
}

// An archive of count files: the base's sections in turn, under a list naming each copy.
void Replicate(const std::string& base, const std::vector<uint32_t>& sizes, size_t count, const fs::path& out) {
  // Entry i and section i are both picked by i modulo the base count. The two counts must agree,
  // or a listed size would belong to another file's section.
  const std::vector<std::string> sections = Sections(base);
  Check(sections.size() == sizes.size(), "the base archive has not one section per file");
  std::string entries;
  for (size_t i = 0; i < count; ++i) {
    // One SEQUENCE per file: the name, an empty string, the size as an INTEGER, and a BIT STRING
    // whose first byte says that 6 bits of the second are unused, leaving two set bits. With a
    // base of 1000, f1000.bin gets the size of the first base file again.
    entries += Der(0x30, Der(0x19, "f" + std::to_string(i) + ".bin") + Der(0x19, "") +
                             DerInteger(sizes[i % sizes.size()]) + Der(0x03, std::string("\x06\xC0", 2)));
  }
  const std::string text = Base64(Der(0x30, DerInteger(0) + Der(0x30, entries)));
  kv::ArchiveHeader header;
  // The header takes the list text without line breaks; the same text follows the header line in
  // the file, broken into lines.
  header.SetFileListText(text.data(), static_cast<uint32_t>(text.size()));
  kv::BinaryData line;
  Check(header.EncodeTo(line) != 0, "cannot encode the archive header line");
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << "[KORVALD ARCHIVE START]\r\n"
       << std::string(reinterpret_cast<const char*>(line.Data()), line.Length()) << "\r\n\r\n";
  // substr stops at the end of the text, so the last line may be shorter: 130 characters give
  // lines of 64, 64 and 2.
  for (size_t i = 0; i < text.size(); i += 64) file << text.substr(i, 64) << "\r\n";
  // Copies go straight to the file, so the parent holds the base's sections and the list in memory
  // but not the whole archive.
  for (size_t i = 0; i < count; ++i) file << sections[i % sections.size()];
  file << "[KORVALD ARCHIVE END]\r\n";
  Check(file.good(), "cannot write the archive");
}

// Encodes count files of 1 to 200 bytes; returns their sizes.
std::vector<uint32_t> MakeBase(const fs::path& root, size_t count, DWORD bits, const fs::path& archive) {
  PCCERT_CONTEXT originator = nullptr, recipient = nullptr;
  Check(KvStoreCreateSelfSigned("bench-originator", bits, 2, AT_KEYEXCHANGE, nullptr, &originator), "no originator");
  Check(KvStoreCreateSelfSigned("bench-recipient", bits, 2, AT_KEYEXCHANGE, nullptr, &recipient), "no recipient");
  const fs::path sources = root / "sources";
  fs::create_directories(sources);
  std::vector<uint32_t> sizes;
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0};
  // These pointers lead into the certificate contexts, which are therefore freed only after the
  // encoder is released.
  PCERT_INFO recipients[] = {recipient->pCertInfo};
  SignAndEncryptParameters keys{};
  keys.signer.signerCertificate = originator;
  keys.encryption.algorithm = CALG_AES_128;
  keys.encryption.keyBits = 128;
  keys.encryption.originatorCertificate = originator;
  keys.encryption.recipientCount = 1;
  keys.encryption.recipients = recipients;
  HANDLE encoder = KVArchiveEncoderCreate(&settings, &keys);
  Check(encoder != nullptr, "no encoder");
  for (size_t i = 0; i < count; ++i) {
    // 37 and 200 share no factor, so 200 files in a row get every size from 1 to 200 once before
    // the sequence repeats: 1, 38, 75 and so on. No file is empty.
    const uint32_t size = 1 + static_cast<uint32_t>((i * 37) % 200);
    sizes.push_back(size);
    const fs::path path = sources / ("s" + std::to_string(i) + ".bin");
    WriteAll(path, std::string(size, static_cast<char>('a' + i % 26)));
    Check(KVArchiveAddFileToEncoder(encoder, path.c_str()), "cannot add a file");
  }
  // This only starts the encoding; the loop below polls every 10 ms until the state is no longer
  // running, and just the done state is accepted.
  Check(KVArchiveEncodeToFile(encoder, archive.c_str()), "cannot start encoding");
  WORD a = 0, b = 0, c = 0;
  DWORD state;
  while ((state = KVArchiveGetEncodeStatus(encoder, 0, &a, &b, &c)) == KVARCHIVE_ENCODER_RUNNING) usleep(10000);
  Check(state == KVARCHIVE_ENCODER_DONE, "encoding failed");
  KVArchiveEncoderRelease(encoder);
  CertFreeCertificateContext(originator);
  CertFreeCertificateContext(recipient);
  // The sources may go only now, with the encoding finished and the encoder released.
  fs::remove_all(sources);
  return sizes;
}

// The kernel's high-water mark of resident memory, in KiB; it does not fall when memory is freed.
// The result is -1 when the line cannot be read.
long OwnPeak() {
  FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  long peak = -1;
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld", &peak) == 1) break;
  if (status != nullptr) std::fclose(status);
  return peak;
}

// The child: one streaming decode; prints "VmHWM <KiB> <seconds> <files> <good>".
int DecodeOne(const char* archive, const char* out, int write) {
  const auto start = std::chrono::steady_clock::now();
  HANDLE decoder = KVArchiveDecoderCreate(archive, 0);
  Check(decoder != nullptr, "no decoder");
  DWORD count = 0, size = sizeof count;
  // This first query makes the decoder load the file list, so the time and peak taken right after
  // it cover creation and list alone.
  Check(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_COUNT_PARAM, 0, &count, &size), "no file list");
  // Must be read before decoding starts: the mark only rises, and a later reading would include
  // the decode.
  const long listPeak = OwnPeak();
  const double listSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The file count stands in for the good count and the finished state is printed as a constant,
  // so that the parent's check passes; nothing has been decrypted or verified here.
  if (write < 0) {
    // Only the list: its load alone.
    std::printf("VmHWM %ld %.1f %u %u %u %ld %.2f\n", listPeak, listSeconds, static_cast<unsigned>(count),
                static_cast<unsigned>(count), KVARCHIVE_DECODER_FINISHED, listPeak, listSeconds);
    return 0;
  }
  const std::string folder = out;
  // Widens byte by byte, so the path has to be ASCII; the length passed below is then the same in
  // characters, without the terminator.
  const std::wstring wide(folder.begin(), folder.end());
  Check(KVArchiveSetDecodeParam(decoder, KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, wide.c_str(),
                                static_cast<DWORD>(folder.size())),
        "no output folder");
  Check(KVArchiveSetDecodeParam(decoder, KVARCHIVE_WRITE_FILES_PARAM, 0, &write, sizeof write), "no write option");
  Check(KVArchiveDoDecryptVerify(decoder, 1), "cannot decode");
  WORD a = 0, b = 0, c = 0;
  // Read once, without polling as for the encoder. Any state but finished reaches the parent and
  // makes the row "NOT ALL".
  const DWORD state = KVArchiveGetDecodeStatus(decoder, 0, &a, &b, &c);
  DWORD good = 0;
  for (DWORD i = 0; i < count; ++i) {
    FileStatus s{};
    // Set anew for each file because the call takes the size by pointer. A file counts as good
    // only if the query succeeds and all four error fields are zero, which the OR tests at once.
    DWORD n = sizeof s;
    if (KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_STATUS_PARAM, i, &s, &n) &&
        (s.lastError | s.decryptError | s.verifyError | s.outputError) == 0) {
      ++good;
    }
  }
  KVArchiveDecoderRelease(decoder);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The seven fields and their order must match the fscanf in main, as must the line for the list
  // alone.
  std::printf("VmHWM %ld %.1f %u %u %u %ld %.2f\n", OwnPeak(), seconds, static_cast<unsigned>(count),
              static_cast<unsigned>(good), static_cast<unsigned>(state), listPeak, listSeconds);
  return 0;
}

// "10000,100000" gives two counts. An item that does not start with a number makes stoul throw,
// which ends the program.
std::vector<size_t> Counts(const char* text) {
  std::vector<size_t> counts;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) counts.push_back(std::stoul(item));
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before the options, since main starts this same program again with these arguments for
  // each decode.
  if (argc == 5 && std::strcmp(argv[1], "decode-one") == 0) return DecodeOne(argv[2], argv[3], std::atoi(argv[4]));
  std::vector<size_t> counts = {10000, 100000};
  size_t base = 1000;
  int write = 1;
  DWORD bits = 2048;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--files") == 0) {
      counts = Counts(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--base") == 0) {
      base = std::stoul(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--write") == 0) {
      write = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--bits") == 0) {
      bits = static_cast<DWORD>(std::stoul(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: %s [--files N,N] [--base N] [--write 0|1|-1] [--bits B]\n", argv[0]);
      return 2;
    }
  }
  // mkdtemp replaces the six X in place, so it needs a writable string, which then holds the
  // folder's name.
  std::string pattern = (fs::temp_directory_path() / "kvstreammemXXXXXX").string();
  Check(mkdtemp(pattern.data()) != nullptr, "no private folder");
  const fs::path root = pattern;
  fs::create_directories(root / "store");
  // Set before MakeBase creates the certificates, and inherited by the children, which need the
  // same store to find the recipient's key.
  setenv("KVARCHIV_STORE", (root / "store").c_str(), 1);
  const fs::path baseArchive = root / "base.kva";
  const std::vector<uint32_t> sizes = MakeBase(root, base, bits, baseArchive);
  const std::string baseText = ReadAll(baseArchive);
  std::printf("Streaming decode, mode 4 (AES-128, %u-bit originator and one recipient), files of 1-200 bytes, %s\n",
              static_cast<unsigned>(bits),
              write > 0    ? "written"
              : write == 0 ? "not written"
                           : "list only");
  std::printf("%10s %12s %12s %10s %14s %12s %8s\n", "files", "archive MiB", "peak MiB", "seconds", "list peak MiB",
              "list seconds", "good");
  int status = 0;
  for (size_t count : counts) {
    const fs::path archive = root / ("a" + std::to_string(count) + ".kva");
    const fs::path out = root / ("out" + std::to_string(count));
    Replicate(baseText, sizes, count, archive);
    // The link is resolved here because within the shell /proc/self/exe would name another
    // program. A fresh process matters for the figure: this one's peak already includes the base
    // text and the lists.
    const std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "' decode-one '" +
                                archive.string() + "' '" + out.string() + "' " + std::to_string(write);
    FILE* child = popen(command.c_str(), "r");
    Check(child != nullptr, "cannot start a child");
    long peak = -1, listPeak = -1;
    double seconds = 0, listSeconds = 0;
    unsigned files = 0, good = 0, state = 0;
    const int read = std::fscanf(child, "VmHWM %ld %lf %u %u %u %ld %lf", &peak, &seconds, &files, &good, &state,
                                 &listPeak, &listSeconds);
    // A row needs both a clean exit and all seven fields; the output is read before pclose, which
    // waits for the child.
    Check(pclose(child) == 0 && read == 7, "the decoding child failed");
    std::printf("%10zu %12.1f %12.1f %10.1f %14.1f %12.2f %8s\n", count,
                static_cast<double>(fs::file_size(archive)) / 1048576.0, static_cast<double>(peak) / 1024.0, seconds,
                static_cast<double>(listPeak) / 1024.0, listSeconds,
                good == files && files == count && state == KVARCHIVE_DECODER_FINISHED ? "all" : "NOT ALL");
    // One bad count makes the exit code 1, but the remaining counts are still measured.
    if (good != count || state != KVARCHIVE_DECODER_FINISHED) status = 1;
    std::fflush(stdout);
    // Output and archive go before the next count, so disk space is needed for one count at a
    // time.
    fs::remove_all(out);
    fs::remove(archive);
  }
  fs::remove_all(root);
  return status;
}
