#include "decode/engine/decrypt_body.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "base/binary_data.h"
#include "base/log_messages.h"
#include "decode/engine/body_pipeline.h"
#include "decode/last_error_or.h"
#include "base/base64.h"
#include "base/crc.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "streams/base64_block_decoder.h"
#include "streams/compression_context.h"
#include "streams/threaded_output_stream.h"

namespace kv {
namespace {

// What a failure of each step leaves, by mode.
struct BodyCodes {
  DWORD expand;
  DWORD read;
  unsigned readMessage;
  DWORD write;
  unsigned writeMessage;
};
constexpr BodyCodes kDecryptCodes = {KVARCHIVE_E_DECRYPT_EXPAND, KVARCHIVE_E_DECRYPT_READ, kMsgBodyNotRead,
                                     KVARCHIVE_E_DECRYPT_WRITE, kMsgDecryptWrite};
constexpr BodyCodes kVerifyCodes = {KVARCHIVE_E_VERIFY_EXPAND, KVARCHIVE_E_VERIFY_READ, kMsgVerifyRead,
                                    KVARCHIVE_E_VERIFY_WRITE, kMsgVerifyWrite};

// Decodes the Base64 text of a chunk in place, as DecodeBase64Text decodes it: whole blocks of
// alphabet characters from its start with the vector decoder (the bytes never overtake the text
// still to be read), the rest with the lenient decoder. false when the text does not decode, or
// when memory runs out.
bool DecodeChunk(BinaryData& chunk) {
  uint8_t* text = chunk.Data();
  const uint32_t length = chunk.Length();
  uint32_t taken = 0;
  uint32_t made = 0;
  if (HasBase64BlockDecoder()) {
    while (length - taken >= kBlockChars && DecodeBase64Block(text + taken, text + made)) {
      taken += kBlockChars;
      made += kBlockBytes;
    }
  }
  if (taken < length) {
    uint32_t count = length - taken;
    uint8_t* bytes = DecodeBase64Text(reinterpret_cast<const char*>(text + taken), count);
    // Characters that do not decode are no content: writing them as such would corrupt the file.
    if (bytes == nullptr) return false;
    std::memcpy(text + made, bytes, count);
    delete[] bytes;
    made += count;
  }
  chunk.SetLength(made);
  return true;
}

// The steps after decryption as threads run them, each failing as BodyRestorer::Emit does.

// Expands the content as Emit does, in runs of up to kRunBytes (consecutive chunks taken together:
// zlib finds the same faults at the same bytes however its input is cut, and fewer calls cost
// less); the body's last chunk also ends the stream.
class InflateStep : public BodyStep {
 public:
  static constexpr uint32_t kRunBytes = 16 * 1024;

  InflateStep(CompressionContext* inflater, const BodyCodes& codes) : inflater_(inflater), codes_(codes) {}
  bool Transforms() const override { return true; }

  bool Take(const BodyBatch& batch, BatchWriter* out, BodyFailure* failure) override {
    const uint32_t length = batch.bytes.Length();
    uint32_t from = 0;
    do {
      const uint32_t to = length - from > kRunBytes ? from + kRunBytes : length;
      const bool last = batch.last && to == length;
      expanded_.ResetLength();
      if (to != from) {
        run_.Assign(batch.bytes.Data() + from, to - from);
        if (!inflater_->InflateChunk(run_, expanded_)) {
          failure->Set(kMsgInflateChunk, codes_.expand);
          return false;
        }
      }
      if (last) {
        ArcBinaryData tail;
        if (!inflater_->FinishInflate(tail)) {
          failure->Set(kMsgInflateEnd, codes_.expand);
          return false;
        }
        const uint32_t before = expanded_.Length();
        if (tail.Length() != 0 && expanded_.Append(tail).Length() != before + tail.Length()) {
          failure->Set(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
          return false;
        }
      }
      if (expanded_.Length() != 0 && !out->Put(expanded_.Data(), expanded_.Length(), last)) {
        failure->Set(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
        return false;
      }
      from = to;
    } while (from < length);
    return true;
  }

 private:
  CompressionContext* inflater_;
  const BodyCodes& codes_;
  ArcBinaryData run_;
  ArcBinaryData expanded_;
};

// Writes the content (when there is an output) and keeps its CRC (when asked for).
class WriteStep : public BodyStep {
 public:
  WriteStep(FileOutputStream* output, const BodyCodes& codes, const CrcTable* table, uint32_t* crc)
      : output_(output), codes_(codes), table_(table), crcTarget_(crc) {}

  bool Take(const BodyBatch& batch, BatchWriter*, BodyFailure* failure) override {
    const uint32_t length = batch.bytes.Length();
    if (length == 0) return true;
    if (output_ != nullptr) {
      uint32_t consumed = 0;
      int done = 0;
      if (output_->Write(const_cast<uint8_t*>(batch.bytes.Data()), length, 0, &consumed, &done) != 0) {
        failure->Set(codes_.writeMessage, codes_.write);
        return false;
      }
    }
    if (crcTarget_ != nullptr) {
      UpdateCrc(*table_, crc_, batch.bytes.Data(), length);
      *crcTarget_ = crc_;
    }
    return true;
  }

 private:
  FileOutputStream* output_;
  const BodyCodes& codes_;
  const CrcTable* table_;
  uint32_t* crcTarget_;
  uint16_t crc_ = 0;
};

class HashStep : public BodyStep {
 public:
  explicit HashStep(HCRYPTHASH digest) : digest_(digest) {}

  bool Take(const BodyBatch& batch, BatchWriter*, BodyFailure* failure) override {
    if (batch.bytes.Length() != 0 && !CryptHashData(digest_, batch.bytes.Data(), batch.bytes.Length(), 0)) {
      failure->Set(kMsgHash, KVARCHIVE_E_HASH);
      return false;
    }
    return true;
  }

 private:
  HCRYPTHASH digest_;
};

// Units of a raw body read at once while the steps after decryption run on threads: a whole
// number of cipher blocks and of the usual chunks.
constexpr uint32_t kPipelinedRawChunk = 64 * 1024;

// Restores one body: reads its chunks, hands each to the caller's decryption (if any), expands,
// writes and hashes.
class BodyRestorer {
 public:
  BodyRestorer(FILE* archive, const SectionInfo& section, FileOutputStream* output, HCRYPTHASH digest,
               const BodyCodes& codes, uint32_t* crc)
      : archive_(archive), section_(section), output_(output), digest_(digest), codes_(codes), crcTarget_(crc) {
    if (crc != nullptr) {
      BuildCrcTable(crcTable_);
      *crc = 0;
    }
  }

  // Creates the inflater for a compressed body that has units to read: an empty body gives none,
  // and nothing may finish an inflater that received no input. A big body's steps after
  // decryption then start on threads of their own.
  BOOL Start() {
    if (section_.compressed && section_.bodyLength != 0) {
      inflater_.reset(new (std::nothrow) CompressionContext());
      if (inflater_ == nullptr) return Fail(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
      if (!inflater_->InitInflate()) return Fail(kMsgInflateStart, codes_.expand);
    }
    if (ThreadedOutputStream::PaysFor(section_.bodyLength)) StartPipeline();
    return TRUE;
  }

  // Whether a step on another thread failed: nothing further need be read.
  bool Halted() const { return pipeline_ != nullptr && pipeline_->Halted(); }

  // Fails as one thread does: logs and sets the last error at once, or, while steps run on other
  // threads, once they are done and only when none of them failed first.
  BOOL Fail(unsigned message, DWORD code, bool withCode = false) {
    if (pipeline_ == nullptr) {
      BodyFailure now;
      now.Set(message, code, withCode);
      now.Report();
    } else if (!pending_.failed) {
      pending_.Set(message, code, withCode);
    }
    return FALSE;
  }

  // The body's outcome: ok, unless a step failed (whose failure then is the one reported).
  BOOL End(BOOL ok) {
    if (pipeline_ == nullptr) return ok;
    const BodyFailure* failed = pipeline_->Finish();
    // The failure lives in the pipeline: it is kept before the pipeline goes.
    const BodyFailure stage = failed != nullptr ? *failed : BodyFailure();
    pipeline_.reset();
    if (stage.failed) {
      stage.Report();
      return FALSE;
    }
    if (pending_.failed) {
      pending_.Report();
      return FALSE;
    }
    return ok;
  }

  bool Done() const { return read_ >= section_.bodyLength; }
  // Whether the chunk read last ends the body.
  bool LastChunk() const { return read_ == section_.bodyLength; }

  // Reads the next chunk of at most 1024 units into chunk, Base64 decoded when armoured. While
  // later steps run on other threads, raw chunks are larger: the reader is then the busiest
  // thread, and a chunk that cannot be read fails with the same code and messages at any size.
  BOOL ReadChunk(ArcBinaryData& chunk) {
    const uint32_t left = section_.bodyLength - read_;
    const uint32_t most = pipeline_ != nullptr && !section_.armoured ? kPipelinedRawChunk : kBodyChunk;
    const uint32_t n = left < most ? left : most;
    // The chunk count is kept here in 32 unsigned bits; the readers' counter is signed.
    int32_t counter = 0;
    const int ok = section_.armoured ? ReadBase64FromFileInPlace(chunk, archive_, counter, n)
                                     : ReadBytesFromFileInPlace(chunk, archive_, counter, n);
    if (!ok) return Fail(codes_.readMessage, codes_.read);
    read_ += n;
    if (!section_.armoured) return TRUE;
    return DecodeChunk(chunk) ? TRUE : Fail(codes_.readMessage, codes_.read);
  }

  // Expands the content bytes of a chunk (when compressed), writes and hashes them.
  BOOL Emit(const BinaryData& chunk) {
    if (pipeline_ != nullptr) {
      return pipeline_->Put(chunk.Data(), chunk.Length(), LastChunk()) ? TRUE
                                                                       : Fail(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
    }
    const BinaryData* content = &chunk;
    if (inflater_ != nullptr) {
      // One output buffer for the whole body, written over by each chunk and wiped when it goes.
      expanded_.ResetLength();
      // The last cipher block may be all padding: its chunk then holds no byte for the inflater.
      if (chunk.Length() != 0 && !inflater_->InflateChunk(chunk, expanded_)) {
        return Fail(kMsgInflateChunk, codes_.expand);
      }
      if (LastChunk()) {
        ArcBinaryData tail;
        if (!inflater_->FinishInflate(tail)) return Fail(kMsgInflateEnd, codes_.expand);
        const uint32_t before = expanded_.Length();
        if (tail.Length() != 0 && expanded_.Append(tail).Length() != before + tail.Length()) {
          return Fail(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
        }
      }
      content = &expanded_;
    }
    const uint32_t length = content->Length();
    if (length == 0) return TRUE;
    if (output_ != nullptr) {
      uint32_t consumed = 0;
      int done = 0;
      if (output_->Write(const_cast<uint8_t*>(content->Data()), length, 0, &consumed, &done) != 0) {
        return Fail(codes_.writeMessage, codes_.write);
      }
    }
    if (crcTarget_ != nullptr) {
      UpdateCrc(crcTable_, crc_, content->Data(), length);
      *crcTarget_ = crc_;
    }
    if (digest_ != 0 && !CryptHashData(digest_, content->Data(), length, 0)) return Fail(kMsgHash, KVARCHIVE_E_HASH);
    return TRUE;
  }

 private:
  // The steps after decryption on threads of their own; without them (nothing to do, or a thread
  // that cannot start) the body is restored on this thread alone.
  void StartPipeline() {
    std::unique_ptr<BodyPipeline> pipeline(new (std::nothrow) BodyPipeline());
    if (pipeline == nullptr) return;
    bool made = true;
    bool last = false;
    if (inflater_ != nullptr)
      made = pipeline->Add(std::unique_ptr<BodyStep>(new (std::nothrow) InflateStep(inflater_.get(), codes_)));
    if (made && (output_ != nullptr || crcTarget_ != nullptr)) {
      made = pipeline->Add(
          std::unique_ptr<BodyStep>(new (std::nothrow) WriteStep(output_, codes_, &crcTable_, crcTarget_)));
      last = true;
    }
    if (made && digest_ != 0) {
      made = pipeline->Add(std::unique_ptr<BodyStep>(new (std::nothrow) HashStep(digest_)));
      last = true;
    }
    // An expansion whose output nobody takes is not worth a thread.
    if (made && last && pipeline->Start()) pipeline_ = std::move(pipeline);
  }

  FILE* archive_;
  const SectionInfo& section_;
  FileOutputStream* output_;
  HCRYPTHASH digest_;
  const BodyCodes& codes_;
  uint32_t* crcTarget_;
  CrcTable crcTable_;
  uint16_t crc_ = 0;
  std::unique_ptr<CompressionContext> inflater_;
  ArcBinaryData expanded_;
  uint32_t read_ = 0;
  std::unique_ptr<BodyPipeline> pipeline_;
  // The first failure of this thread while steps run on others.
  BodyFailure pending_;
};

// Keeps whole cipher blocks in chunk and carries the rest to the next chunk. The last chunk keeps
// everything: a body that is not a whole number of blocks then fails to decrypt instead of
// losing its tail unnoticed.
// false when memory runs out.
bool AlignToBlocks(ArcBinaryData& chunk, ArcBinaryData& carry, uint32_t block, bool last) {
  if (carry.Length() != 0) {
    const uint32_t before = carry.Length();
    if (chunk.Length() != 0 && carry.Append(chunk).Length() != before + chunk.Length()) return false;
    const uint32_t take = last ? carry.Length() : carry.Length() - carry.Length() % block;
    chunk.Assign(carry.Data(), take);
    carry.DropFront(take);
    return true;
  }
  const uint32_t keep = last ? 0 : chunk.Length() % block;
  if (keep != 0) {
    carry.Assign(chunk.Data() + chunk.Length() - keep, keep);
    chunk.SetLength(chunk.Length() - keep);
  }
  return true;
}

}  // namespace

BOOL DecryptBody(FILE* archive, const SectionInfo& section, HCRYPTKEY key, FileOutputStream* output, HCRYPTHASH digest,
                 uint32_t* crc) {
  DWORD blockBits = 0;
  DWORD size = sizeof blockBits;
  if (!CryptGetKeyParam(key, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&blockBits), &size, 0) || blockBits < 8) {
    const DWORD error = LastErrorOr(static_cast<DWORD>(NTE_BAD_KEY));
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgDecryptChunk, static_cast<unsigned>(error));
    SetLastError(error);
    return FALSE;
  }
  const uint32_t block = blockBits / 8;
  BodyRestorer body(archive, section, output, digest, kDecryptCodes, crc);
  if (!body.Start()) return FALSE;
  ArcBinaryData chunk;
  ArcBinaryData carry;
  while (!body.Done() && !body.Halted()) {
    if (!body.ReadChunk(chunk)) return body.End(FALSE);
    const bool last = body.LastChunk();
    if (!AlignToBlocks(chunk, carry, block, last)) return body.End(body.Fail(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY));
    if (chunk.Length() != 0 || last) {
      DWORD length = chunk.Length();
      if (!CryptDecrypt(key, 0, last ? TRUE : FALSE, 0, chunk.Data(), &length)) {
        return body.End(body.Fail(kMsgDecryptChunk, GetLastError(), true));
      }
      chunk.SetLength(length);
    }
    if (!body.Emit(chunk)) return body.End(FALSE);
  }
  return body.End(TRUE);
}

BOOL VerifyBody(FILE* archive, const SectionInfo& section, HCRYPTHASH digest, FileOutputStream* output) {
  BodyRestorer body(archive, section, output, digest, kVerifyCodes, nullptr);
  if (!body.Start()) return FALSE;
  ArcBinaryData chunk;
  while (!body.Done() && !body.Halted()) {
    if (!body.ReadChunk(chunk) || !body.Emit(chunk)) return body.End(FALSE);
  }
  return body.End(TRUE);
}

}  // namespace kv
