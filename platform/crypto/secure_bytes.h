// A byte buffer for key material: its memory is wiped before it is given back.
#ifndef KVPLATFORM_CRYPTO_SECURE_BYTES_H_
#define KVPLATFORM_CRYPTO_SECURE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kvplatform::crypto {

class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(size_t size);  // zero-filled; throws std::bad_alloc
  SecureBytes(const uint8_t* data, size_t size);
  SecureBytes(const SecureBytes& other);
  SecureBytes& operator=(const SecureBytes& other);
  SecureBytes(SecureBytes&& other) noexcept;
  SecureBytes& operator=(SecureBytes&& other) noexcept;
  ~SecureBytes() { Clear(); }

  // Replaces the content; the old memory is wiped.
  void Assign(const uint8_t* data, size_t size);
  // Shortens the content; the bytes after the new end are wiped.
  void Truncate(size_t size);
  // Wipes and frees the content.
  void Clear() noexcept;

  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_SECURE_BYTES_H_
