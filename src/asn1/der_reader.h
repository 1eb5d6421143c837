// DerReader: the small DER decoder of the RC2 parameters. It reads a SEQUENCE header, INTEGERs
// of up to 32 bits and OCTET STRINGs from a private copy of its input; every read returns -1 on
// malformed input, a refused form or a short read, and logs nothing.
#ifndef KVARCHIV_ASN1_DER_READER_H_
#define KVARCHIV_ASN1_DER_READER_H_

#include <cstdint>

#include "base/binary_data.h"

namespace kv {

class DerReader {
 public:
  // Copies count bytes; a copy that cannot be made leaves a reader whose every read fails.
  DerReader(const uint8_t* bytes, uint32_t count);
  // Wipes the copy before it is freed.
  ~DerReader();
  DerReader(const DerReader&) = delete;
  DerReader& operator=(const DerReader&) = delete;

  // Reads a tag byte and a DER length (short form, or 1 to 4 long-form bytes not exceeding what
  // is left). The tag, or -1 for the high-tag-number form, an indefinite length or a short read.
  int ReadTagAndLength(uint32_t& length);
  // Reads the header of a SEQUENCE (tag 0x30); its content follows. 0 or -1.
  int ReadSequenceHeader(uint32_t& length);
  // Reads an element of any tag as a big-endian integer of at most 4 content bytes, sign-extended
  // when the first has its top bit set. 0 or -1.
  int ReadInteger(int32_t& value);
  // Reads an OCTET STRING (tag 0x04) into out; nothing is consumed when the tag differs. 0 or -1.
  int ReadOctetString(BinaryData& out);

 private:
  uint8_t* start_;
  uint32_t position_;
  uint32_t end_;
};

}  // namespace kv

#endif  // KVARCHIV_ASN1_DER_READER_H_
