// One streaming decoder over an archive: its file list, per-file details and the decoding run.
#ifndef KVARCHIV_TOOL_DECODER_SESSION_H_
#define KVARCHIV_TOOL_DECODER_SESSION_H_

#include <cstdint>
#include <string>

#include "kvarchiv/kvarchiv.h"

namespace kvtool {

class DecoderSession {
 public:
  explicit DecoderSession(const std::string& archive);
  ~DecoderSession();
  DecoderSession(const DecoderSession&) = delete;
  DecoderSession& operator=(const DecoderSession&) = delete;

  // Loads the file list: the number of files, or false with *error.
  bool Count(DWORD* count, uint32_t* error);
  // Details of file index; false with *error when the decoder refuses.
  bool Name(DWORD index, std::string* name, uint32_t* error);
  bool Size(DWORD index, DWORD* size, uint32_t* error);
  bool Flags(DWORD index, EncoderSettings* flags, uint32_t* error);
  bool Status(DWORD index, FileStatus* status, uint32_t* error);
  // The signer's subject, or empty when the file has no signer information.
  std::string SignerSubject(DWORD index);

  bool SetOption(DWORD param, DWORD index, int value, uint32_t* error);
  bool SetOutputFolder(const std::string& folder, uint32_t* error);

  // Decodes with a progress bar; Ctrl-C stops the worker. Returns the final state, or 0 with
  // *error when the worker cannot start.
  DWORD Run(const char* verb, DWORD count, uint32_t* error);

  bool ok() const { return decoder_ != nullptr; }

 private:
  HANDLE decoder_ = nullptr;
};

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_DECODER_SESSION_H_
