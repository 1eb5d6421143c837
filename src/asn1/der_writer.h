// DerWriter: the small DER encoder of the RC2 parameters. It writes SEQUENCE, INTEGER (32 bits)
// and OCTET STRING; every operation returns -1 on failure and logs nothing.
#ifndef KVARCHIV_ASN1_DER_WRITER_H_
#define KVARCHIV_ASN1_DER_WRITER_H_

#include <cstdint>

#include "base/binary_data.h"

namespace kv {

class DerWriter {
 public:
  DerWriter();
  // Wipes the whole buffer before it is freed, and frees the open SEQUENCEs.
  ~DerWriter();
  DerWriter(const DerWriter&) = delete;
  DerWriter& operator=(const DerWriter&) = delete;

  // Opens a SEQUENCE at the write position, reserving its tag and longest length form. 0 or -1.
  int OpenSequence();
  // Writes an INTEGER in its shortest two's-complement form. 0 or -1.
  int WriteInteger(int32_t value);
  // Writes an OCTET STRING of count bytes. 0 or -1.
  int WriteOctetString(const uint8_t* bytes, uint32_t count);
  // Closes the innermost SEQUENCE: writes its tag and DER length and moves its content down
  // behind them. The element's total size, or -1 (also when none is open).
  int CloseSequence();
  // Copies the bytes written so far into out. 0, or -1 when memory runs out.
  int TakeBytes(BinaryData& out) const;

 private:
  // One open SEQUENCE; positions are offsets, so growing the buffer moves them with it.
  struct OpenElement {
    uint8_t tag;
    uint32_t start;
    OpenElement* outer;
  };

  // Room for count more bytes at the write position. 0 or -1.
  int Reserve(uint32_t count);
  // Appends count bytes (Reserve first). 0 or -1.
  int Put(const void* bytes, uint32_t count);
  // Appends the tag and DER length of a primitive element. 0 or -1.
  int PutHeader(uint8_t tag, uint32_t length);

  uint8_t* start_;
  uint32_t position_;
  uint32_t end_;
  OpenElement* open_;
};

}  // namespace kv

#endif  // KVARCHIV_ASN1_DER_WRITER_H_
