/*
 * Shares certificate contexts by their encoded bytes, under one lock. Intern maps the first
 * context of an encoding and answers later equals with a reference to it; Keep lists, by pointer,
 * contexts the map does not hold. Clear empties both.
 */
#include "decode/stream/certificate_pool.h"

#include <algorithm>
#include <new>

#include "decode/lock_hold.h"

namespace kv {

namespace {

std::string_view EncodingOf(PCCERT_CONTEXT certificate) {
  return std::string_view(reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded);
}

}  // namespace

CertificatePool::CertificatePool() { InitializeCriticalSection(&lock_); }

CertificatePool::~CertificatePool() {
  // Clear enters the lock, so it runs before the lock is deleted.
  Clear();
  DeleteCriticalSection(&lock_);
}

PCCERT_CONTEXT CertificatePool::Find(std::string_view der) const {
  const auto found = byEncoding_.find(der);
  return found == byEncoding_.end() ? nullptr : found->second;
}

PCCERT_CONTEXT CertificatePool::Intern(PCCERT_CONTEXT certificate) {
  if (certificate == nullptr) return nullptr;
  LockHold hold(lock_);
  PCCERT_CONTEXT pooled = Find(EncodingOf(certificate));
  if (pooled != nullptr) {
    CertFreeCertificateContext(certificate);
    return CertDuplicateCertificateContext(pooled);
  }
  try {
    // The caller's count passes to the map and the return adds another: a count of 1 becomes 2.
    byEncoding_.emplace(EncodingOf(certificate), certificate);
  } catch (const std::bad_alloc&) {
    // Without room in the pool the caller keeps its own reference, unshared.
    return certificate;
  }
  return CertDuplicateCertificateContext(certificate);
}

void CertificatePool::Keep(PCCERT_CONTEXT certificate) {
  if (certificate == nullptr) return;
  LockHold hold(lock_);
  // Compares pointers, not bytes: another context with an equal encoding needs its own reference.
  if (Find(EncodingOf(certificate)) == certificate) return;
  if (std::find(kept_.begin(), kept_.end(), certificate) != kept_.end()) return;
  try {
    // Stored before the count is raised, so a failed push_back leaves no reference that Clear
    // would miss.
    kept_.push_back(certificate);
  } catch (const std::bad_alloc&) {
    return;
  }
  CertDuplicateCertificateContext(certificate);
}

void CertificatePool::Clear() {
  LockHold hold(lock_);
  for (const auto& entry : byEncoding_) CertFreeCertificateContext(entry.second);
  byEncoding_.clear();
  for (PCCERT_CONTEXT certificate : kept_) CertFreeCertificateContext(certificate);
  kept_.clear();
}

size_t CertificatePool::Count() {
  LockHold hold(lock_);
  return byEncoding_.size();
}

}  // namespace kv
