// Certificate stores and their handles.
#include "certstore/store.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "certstore/my_store_files.h"
#include "certstore/store_files.h"
#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::certstore {
namespace {

std::unordered_map<HCERTSTORE, std::shared_ptr<Store>>& Handles() {
  static auto* handles = new std::unordered_map<HCERTSTORE, std::shared_ptr<Store>>;  // used until exit
  return *handles;
}

int64_t NotBefore(const CertificateData& data) {
  const FILETIME& time = data.info().NotBefore;
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// Properties of `from` that `to` does not have.
void Inherit(const CertificateProperties& from, CertificateProperties* to) {
  if (!to->key_prov_info.has_value()) to->key_prov_info = from.key_prov_info;
  for (const auto& [id, bytes] : from.blobs) to->blobs.emplace(id, bytes);
}

}  // namespace

DWORD Store::Open(Kind kind, DWORD flags, HCERTSTORE* handle) {
  std::string folder;
  std::vector<StoredCertificate> stored;
  if (kind == Kind::kMy) {
    if (!StoreFolderPath(&folder)) return ERROR_PATH_NOT_FOUND;
    // A store that only reads, or only opens what exists, does not create the folder: it is empty.
    if ((flags & (CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG)) == 0) {
      if (DWORD error = MakePrivateFolder(folder)) return error;
    }
    if (DWORD error = ReadMyFolder(folder, &stored)) return error;
  }
  auto store = std::make_shared<Store>(kind, flags, std::move(folder));
  for (StoredCertificate& certificate : stored) {
    CertificateProperties properties;
    properties.key_prov_info = std::move(certificate.key_prov_info);
    Certificate* element =
        store->Append(std::move(certificate.data), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, std::move(properties));
    element->file = std::move(certificate.file);
  }
  Handles().emplace(store.get(), store);
  *handle = store.get();
  return 0;
}

std::shared_ptr<Store> Store::Find(HCERTSTORE handle) {
  auto found = Handles().find(handle);
  return found != Handles().end() ? found->second : nullptr;
}

DWORD Store::AddHandleReference(HCERTSTORE handle) {
  std::shared_ptr<Store> store = Find(handle);
  if (store == nullptr) return E_INVALIDARG;
  ++store->handle_references_;
  return 0;
}

DWORD Store::Close(HCERTSTORE handle, DWORD flags) {
  std::shared_ptr<Store> store = Find(handle);
  if (store == nullptr) return E_INVALIDARG;
  if (--store->handle_references_ > 0) return 0;
  Handles().erase(handle);
  store->open_ = false;
  bool held_elsewhere = false;
  const std::vector<Certificate*> elements = store->elements_;
  for (Certificate* element : elements) {
    held_elsewhere = held_elsewhere || element->references() > 1;
    element->Release();  // the last reference takes it out through Forget
  }
  return (flags & CERT_CLOSE_STORE_CHECK_FLAG) != 0 && held_elsewhere ? CRYPT_E_PENDING_CLOSE : 0;
}

void Store::Forget(Certificate* certificate) {
  auto found = std::find(elements_.begin(), elements_.end(), certificate);
  if (found != elements_.end()) elements_.erase(found);
}

Certificate* Store::FindSame(const CertificateData& data) const {
  for (Certificate* element : elements_) {
    const CertificateData& other = element->data();
    if (&other == &data || (std::memcmp(other.thumbprint(), data.thumbprint(), kThumbprintBytes) == 0 &&
                            other.encoded() == data.encoded())) {
      return element;
    }
  }
  return nullptr;
}

Certificate* Store::Append(std::shared_ptr<const CertificateData> data, DWORD encoding,
                           CertificateProperties properties) {
  elements_.reserve(elements_.size() + 1);
  Certificate* added = Certificate::New(std::move(data), encoding);
  added->properties = std::move(properties);
  added->JoinStore(shared_from_this(), next_sequence_++);
  elements_.push_back(added);  // the store's reference
  return added;
}

void Store::Drop(Certificate* element) {
  Forget(element);
  element->LeaveStore();
  if (open_) element->Release();
}

DWORD Store::Add(const Certificate& source, DWORD disposition, Certificate** added) {
  if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES) return E_INVALIDARG;
  if (read_only()) return E_ACCESSDENIED;
  CertificateProperties properties = source.properties;
  Certificate* existing = disposition == CERT_STORE_ADD_ALWAYS ? nullptr : FindSame(source.data());
  if (existing != nullptr) {
    switch (disposition) {
      case CERT_STORE_ADD_NEW:
        return CRYPT_E_EXISTS;
      case CERT_STORE_ADD_USE_EXISTING: {
        const bool had_key_prov_info = existing->properties.key_prov_info.has_value();
        Inherit(properties, &existing->properties);
        if (!had_key_prov_info && existing->properties.key_prov_info.has_value()) {
          if (DWORD error = KeyProvInfoChanged(*existing)) return error;
        }
        if (added != nullptr) {
          existing->AddRef();
          *added = existing;
        }
        return 0;
      }
      case CERT_STORE_ADD_NEWER:
      case CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES:
        if (NotBefore(existing->data()) >= NotBefore(source.data())) return CRYPT_E_EXISTS;
        break;
      default:
        break;
    }
    if (disposition == CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES ||
        disposition == CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES) {
      Inherit(existing->properties, &properties);
    }
  }

  std::string file;
  if (kind_ == Kind::kMy) {
    if (DWORD error = WriteMyCertificate(folder_, source.data(), properties.key_prov_info, &file)) return error;
  }
  if (existing != nullptr) {
    // The replaced certificate's own file goes unless it is the one just written.
    if (kind_ == Kind::kMy && existing->file != file) RemoveFile(existing->file);
    Drop(existing);
  }
  Certificate* element = Append(source.shared_data(), source.encoding(), std::move(properties));
  element->file = std::move(file);
  if (added != nullptr) {
    element->AddRef();
    *added = element;
  }
  return 0;
}

DWORD Store::Next(const Certificate* previous, const std::function<bool(const Certificate&)>& match,
                  Certificate** found) const {
  *found = nullptr;
  uint64_t after = 0;
  if (previous != nullptr) {
    if (previous->store().get() != this) return E_INVALIDARG;
    after = previous->sequence();
  }
  const bool with_archived = (flags_ & CERT_STORE_ENUM_ARCHIVED_FLAG) != 0;
  for (Certificate* element : elements_) {
    if (element->sequence() <= after || (element->archived() && !with_archived)) continue;
    if (match(*element)) {
      *found = element;
      return 0;
    }
  }
  return 0;
}

DWORD Store::Remove(Certificate* certificate) {
  if (certificate->store().get() != this || !certificate->in_store()) return E_INVALIDARG;
  if (read_only()) return E_ACCESSDENIED;
  if (kind_ == Kind::kMy) {
    if (DWORD error = RemoveMyCertificate(folder_, certificate->file, certificate->data())) return error;
  }
  Drop(certificate);
  return 0;
}

DWORD Store::KeyProvInfoChanged(const Certificate& certificate) {
  if (kind_ != Kind::kMy || !certificate.in_store()) return 0;
  if (read_only()) return E_ACCESSDENIED;
  return WriteMyKeyProvInfo(folder_, certificate.data(), certificate.properties.key_prov_info);
}

}  // namespace kvplatform::certstore
