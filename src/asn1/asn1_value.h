// Asn1Ptr: sole ownership of a record value, released through its template item.
#ifndef KVARCHIV_ASN1_ASN1_VALUE_H_
#define KVARCHIV_ASN1_ASN1_VALUE_H_

#include <openssl/asn1.h>

#include <memory>

#include "asn1/kv_common_asn1.h"
#include "asn1/kv_file_archive.h"
#include "asn1/kv_file_info_data.h"

namespace kv {

struct Asn1Deleter {
  template <typename T>
  void operator()(T* value) const {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), Asn1ItemOf(static_cast<const T*>(value)));
  }
};

template <typename T>
using Asn1Ptr = std::unique_ptr<T, Asn1Deleter>;

}  // namespace kv

#endif  // KVARCHIV_ASN1_ASN1_VALUE_H_
