// CertificatePool: the certificate contexts a streaming decoder has read from its archive's
// headers, one per distinct encoding, each held until the decoder is released. Every file of an
// archive usually names the same signer and originator: they then share one context, and a
// context handed out through a decode parameter stays valid however often headers are read again.
#ifndef KVARCHIV_DECODE_STREAM_CERTIFICATE_POOL_H_
#define KVARCHIV_DECODE_STREAM_CERTIFICATE_POOL_H_

#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/win.h"

namespace kv {

class CertificatePool {
 public:
  CertificatePool();
  ~CertificatePool();
  CertificatePool(const CertificatePool&) = delete;
  CertificatePool& operator=(const CertificatePool&) = delete;

  // Takes over the caller's reference to certificate (null: null) and returns a new reference to
  // the pool's context with the same encoding, which is certificate itself when it is the first.
  PCCERT_CONTEXT Intern(PCCERT_CONTEXT certificate);
  // Makes sure the pool holds a reference to certificate (null: nothing), so that the pointer stays
  // valid until Clear whatever its other holders do.
  void Keep(PCCERT_CONTEXT certificate);
  // Frees the pool's references.
  void Clear();
  // Number of distinct encodings held.
  size_t Count();

 private:
  // Unlocked: the encoding's context, or null.
  PCCERT_CONTEXT Find(std::string_view der) const;

  CRITICAL_SECTION lock_;
  // Keyed by the encoding, which the held context keeps alive.
  std::unordered_map<std::string_view, PCCERT_CONTEXT> byEncoding_;
  // Contexts kept by Keep that are not the pool's own for their encoding.
  std::vector<PCCERT_CONTEXT> kept_;
};

}  // namespace kv

#endif  // KVARCHIV_DECODE_STREAM_CERTIFICATE_POOL_H_
