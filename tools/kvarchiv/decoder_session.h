// One streaming decoder over an archive: its file list, per-file details and the decoding run.
#ifndef KVARCHIV_TOOL_DECODER_SESSION_H_
#define KVARCHIV_TOOL_DECODER_SESSION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "certificates.h"
#include "kvarchiv/kvarchiv.h"

namespace kvtool {

// A file as the archive's file list gives it.
struct ListedFile {
  std::string name;
  DWORD size = 0;
  DWORD mode = 0;  // KVARCHIVE_MODE_*, 0 when the list gives none
  bool encrypted() const { return mode == KVARCHIVE_MODE_ENCRYPTED || mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED; }
  bool is_signed() const { return mode == KVARCHIVE_MODE_SIGNED || mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED; }
};

// How a decoding run ended: the decoder's final state and the file it was on.
struct RunEnd {
  DWORD state = 0;  // 0: the worker did not start
  DWORD current = 0;
};

class DecoderSession {
 public:
  explicit DecoderSession(const std::string& archive);
  ~DecoderSession();
  DecoderSession(const DecoderSession&) = delete;
  DecoderSession& operator=(const DecoderSession&) = delete;

  // Loads the file list: the number of files, or false with *error.
  bool Count(DWORD* count, uint32_t* error);
  // Loads the file list with each file's stored name, size and mode; false with *error.
  bool List(std::vector<ListedFile>* files, uint32_t* error);
  // Details of file index; false with *error when the decoder refuses.
  bool Name(DWORD index, std::string* name, uint32_t* error);
  bool Size(DWORD index, DWORD* size, uint32_t* error);
  bool Flags(DWORD index, EncoderSettings* flags, uint32_t* error);
  bool Status(DWORD index, FileStatus* status, uint32_t* error);
  // The signer's certificate, or an empty one when the file has no signer information.
  Certificate Signer(DWORD index);
  // The session key's algorithm and length; false when the file has none or the decoder refuses.
  bool Encryption(DWORD index, ALG_ID* algorithm, DWORD* key_bits);

  bool SetOption(DWORD param, DWORD index, int value, uint32_t* error);
  bool SetOutputFolder(const std::string& folder, uint32_t* error);

  // Decodes with a progress bar; the first Ctrl-C or SIGTERM stops the worker. Returns the final
  // state and file, or state 0 with *error when the worker cannot start.
  RunEnd Run(const char* verb, const std::vector<ListedFile>& files, uint32_t* error);

  bool ok() const { return decoder_ != nullptr; }

 private:
  HANDLE decoder_ = nullptr;
};

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_DECODER_SESSION_H_
