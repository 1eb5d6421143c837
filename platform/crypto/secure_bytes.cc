// Wiping byte buffer for key material.
#include "crypto/secure_bytes.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

namespace kvplatform::crypto {

// Owns one heap block of key material and wipes it before it is freed. Assign and the move
// operations replace the block, while Truncate only lowers size_, so capacity_ remembers how much
// Clear has to wipe. An empty content still gets a block of one byte.
SecureBytes::SecureBytes(size_t size) : bytes_(new uint8_t[size ? size : 1]()), size_(size), capacity_(size) {}

SecureBytes::SecureBytes(const uint8_t* data, size_t size) { Assign(data, size); }

SecureBytes::SecureBytes(const SecureBytes& other) { Assign(other.data(), other.size()); }

SecureBytes& SecureBytes::operator=(const SecureBytes& other) {
  if (this != &other) Assign(other.data(), other.size());
  return *this;
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
  if (this != &other) {
    Clear();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecureBytes::Assign(const uint8_t* data, size_t size) {
  // The new block is filled before the old one is wiped, so data may point into this very buffer,
  // and a failed allocation leaves the old content in place.
  std::unique_ptr<uint8_t[]> fresh(new uint8_t[size ? size : 1]);
  if (size != 0) std::memcpy(fresh.get(), data, size);
  Clear();
  bytes_ = std::move(fresh);
  size_ = size;
  capacity_ = size;
}

void SecureBytes::Truncate(size_t size) {
  if (size >= size_) return;
  OPENSSL_cleanse(bytes_.get() + size, size_ - size);
  size_ = size;
}

void SecureBytes::Clear() noexcept {
  if (bytes_ != nullptr) OPENSSL_cleanse(bytes_.get(), capacity_);
  bytes_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace kvplatform::crypto
