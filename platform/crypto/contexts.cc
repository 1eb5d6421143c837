// CryptAcquireContext, CryptContextAddRef, CryptReleaseContext, CryptGetDefaultProvider and
// CryptGetProvParam.
#include <memory>
#include <string>

#include "crypto/api_call.h"
#include "crypto/provider_context.h"
#include "crypto/test_controls.h"
#include "win32/utf8.h"

namespace kvplatform::crypto {
namespace {

// Acquires, shares, releases and queries provider contexts. Acquire checks the flags, lets
// ChooseProvider pick the provider, does the container work unless only verification is wanted,
// and then enters a ProviderContext whose handle the caller gets. The exported functions run their
// bodies under CryptCall, so the code inside reports failure simply by returning a Windows error,
// with 0 for success. The A and W forms of acquisition share one path once the narrow strings are
// widened.
constexpr DWORD kAcquireFlags = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET |
                                CRYPT_SILENT | CRYPT_DEFAULT_CONTAINER_OPTIONAL;
constexpr DWORD kHighestProviderType = 999;

// The provider a name (or, for null, the type's default) stands for, as the registry would find it.
DWORD ChooseProvider(const wchar_t* name, DWORD type, const Provider** chosen) {
  // A type outside 1 to 999 is malformed, so 1000 fails here, while an unused type within the
  // range fails below as having no default.
  if (type == 0 || type > kHighestProviderType) return NTE_BAD_PROV_TYPE;
  if (name == nullptr || *name == L'\0') {
    const Provider* provider = DefaultProvider(type);
    // A withdrawn provider is reported exactly like one that does not exist, here and in the
    // lookup by name.
    if (provider == nullptr || IsProviderWithdrawn(provider->index)) return NTE_PROV_TYPE_NOT_DEF;
    *chosen = provider;
    return 0;
  }
  const Provider* provider = FindProvider(name);
  if (provider == nullptr || IsProviderWithdrawn(provider->index)) return NTE_KEYSET_NOT_DEF;
  // A name does not override the type: both must agree, or the caller would get a provider of
  // another kind than it asked for.
  if (provider->type != type) return NTE_PROV_TYPE_NO_MATCH;
  *chosen = provider;
  return 0;
}

// The handle is zeroed before any other check and filled in last, so every failure after the null
// test leaves 0 in it. A successful deletion leaves 0 as well.
DWORD Acquire(HCRYPTPROV* out, const wchar_t* container, const wchar_t* name, DWORD type, DWORD flags) {
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  *out = 0;
  if ((flags & ~kAcquireFlags) != 0) return NTE_BAD_FLAGS;
  // CRYPT_VERIFYCONTEXT is made up of several bits, so all of them must be set; a plain nonzero
  // test would take one of them alone for the whole flag.
  const bool verify = (flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT;
  const bool create = (flags & CRYPT_NEWKEYSET) != 0;
  const bool remove = (flags & CRYPT_DELETEKEYSET) != 0;
  const bool named = container != nullptr && *container != L'\0';
  // A verification context has no container, so it can neither name, create nor delete one.
  if ((verify && (named || create || remove)) || (create && remove)) return NTE_BAD_FLAGS;

  const Provider* provider = nullptr;
  // The provider is settled before the container source is used, so a wrong name or type cannot
  // create or delete a container.
  if (DWORD error = ChooseProvider(name, type, &provider)) return error;

  std::wstring container_name = named ? std::wstring(container) : std::wstring();
  if (!verify) {
    KeyContainerSource& source = ActiveKeyContainerSource();
    const ContainerName full = ContainerOf(*provider, container_name);
    const DWORD error = remove ? source.Delete(full) : create ? source.Create(full) : source.Open(full);
    // Deletion ends here without a context. When creating or opening, an error returns before
    // AddContext, so no handle exists for a container that could not be had.
    if (error != 0 || remove) return error;
  }
  *out = AddContext(
      std::make_shared<ProviderContext>(*provider, !verify, std::move(container_name), (flags & CRYPT_SILENT) != 0));
  return 0;
}

// Exactly one of the two flags is required; both together are refused. Either one leads to the
// same lookup, as there is a single default for a type.
DWORD DefaultProviderOf(DWORD type, const DWORD* reserved, DWORD flags, const Provider** chosen) {
  if (reserved != nullptr) return ERROR_INVALID_PARAMETER;
  if (flags != CRYPT_MACHINE_DEFAULT && flags != CRYPT_USER_DEFAULT) return NTE_BAD_FLAGS;
  return ChooseProvider(nullptr, type, chosen);
}

// A wide text argument of an A function, or null.
const wchar_t* Widen(const char* text, std::wstring* storage) {
  if (text == nullptr) return nullptr;
  *storage = ToWide(text);
  // The result points into storage, which must stay alive and unchanged while the pointer is in
  // use.
  return storage->c_str();
}

}  // namespace
}  // namespace kvplatform::crypto

using namespace kvplatform::crypto;

extern "C" {

BOOL WINAPI CryptAcquireContextW(HCRYPTPROV* context, LPCWSTR container, LPCWSTR provider, DWORD provider_type,
                                 DWORD flags) {
  return CryptCall(Operation::kAcquireContext,
                   [&] { return Acquire(context, container, provider, provider_type, flags); });
}

BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* context, LPCSTR container, LPCSTR provider, DWORD provider_type,
                                 DWORD flags) {
  return CryptCall(Operation::kAcquireContext, [&] {
    // Each argument needs its own string, because a second conversion into the same one would
    // invalidate the first pointer.
    std::wstring wide_container, wide_provider;
    return Acquire(context, Widen(container, &wide_container), Widen(provider, &wide_provider), provider_type, flags);
  });
}

BOOL WINAPI CryptContextAddRef(HCRYPTPROV context, DWORD* reserved, DWORD flags) {
  return CryptCall(Operation::kContextAddRef, [&]() -> DWORD {
    if (reserved != nullptr) return ERROR_INVALID_PARAMETER;
    if (flags != 0) return NTE_BAD_FLAGS;
    return AddContextReference(context);
  });
}

BOOL WINAPI CryptReleaseContext(HCRYPTPROV context, DWORD flags) {
  return CryptCall(Operation::kReleaseContext, [&]() -> DWORD {
    // Nonzero flags are refused, yet the reference is released all the same, as Windows does.
    const DWORD error = ReleaseContextReference(context);
    // A bad handle is reported ahead of bad flags.
    return error != 0 ? error : flags != 0 ? NTE_BAD_FLAGS : 0;
  });
}

BOOL WINAPI CryptGetDefaultProviderW(DWORD provider_type, DWORD* reserved, DWORD flags, LPWSTR name,
                                     DWORD* name_bytes) {
  return CryptCall(Operation::kGetDefaultProvider, [&]() -> DWORD {
    const Provider* provider = nullptr;
    if (DWORD error = DefaultProviderOf(provider_type, reserved, flags, &provider)) return error;
    const std::wstring_view text = provider->name;
    // The size counts bytes and includes the terminator: with a four-byte wchar_t, a name of 10
    // characters needs (10 + 1) * 4 = 44.
    return CopyOut(provider->name, static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)),
                   reinterpret_cast<BYTE*>(name), name_bytes);
  });
}

BOOL WINAPI CryptGetDefaultProviderA(DWORD provider_type, DWORD* reserved, DWORD flags, LPSTR name, DWORD* name_bytes) {
  return CryptCall(Operation::kGetDefaultProvider, [&]() -> DWORD {
    const Provider* provider = nullptr;
    if (DWORD error = DefaultProviderOf(provider_type, reserved, flags, &provider)) return error;
    const std::string_view text = provider->narrow_name;
    return CopyOut(provider->narrow_name, static_cast<DWORD>(text.size() + 1), reinterpret_cast<BYTE*>(name),
                   name_bytes);
  });
}

BOOL WINAPI CryptGetProvParam(HCRYPTPROV context, DWORD param, BYTE* data, DWORD* data_bytes, DWORD flags) {
  return CryptCall(Operation::kGetProvParam, [&]() -> DWORD {
    // The shared reference keeps the context alive through this call even if another thread
    // releases its handle meanwhile.
    std::shared_ptr<ProviderContext> found = FindContext(context);
    if (found == nullptr) return ERROR_INVALID_HANDLE;
    if (flags != 0 && !(param == PP_ENUMALGS && flags == CRYPT_FIRST)) return NTE_BAD_FLAGS;
    switch (param) {
      case PP_ENUMALGS: {
        // CopyOut would also refuse a null size pointer, but the size is read before that to work
        // out room, which tells NextOffer whether the entry will really fit the caller's buffer.
        if (data_bytes == nullptr) return ERROR_INVALID_PARAMETER;
        const bool room = data != nullptr && *data_bytes >= sizeof(PROV_ENUMALGS);
        const AlgorithmOffer* offer = found->NextOffer(flags == CRYPT_FIRST, room);
        if (offer == nullptr) return ERROR_NO_MORE_ITEMS;
        const PROV_ENUMALGS entry = ListedOffer(*offer);
        return CopyOut(&entry, sizeof entry, data, data_bytes);
      }
      case PP_NAME: {
        const std::string_view text = found->provider().narrow_name;
        // One byte more than the view's length is copied, which relies on narrow_name being a
        // terminated string.
        return CopyOut(text.data(), static_cast<DWORD>(text.size() + 1), data, data_bytes);
      }
      case PP_CONTAINER: {
        std::string text;
        // The name is held wide and handed out as UTF-8. An empty one comes out as a single
        // terminator byte.
        if (!kvplatform::ToUtf8(found->container(), &text)) return NTE_BAD_KEYSET_PARAM;
        return CopyOut(text.c_str(), static_cast<DWORD>(text.size() + 1), data, data_bytes);
      }
      case PP_PROVTYPE:
        return CopyOutDword(found->provider().type, data, data_bytes);
      default:
        return NTE_BAD_TYPE;
    }
  });
}

}  // extern "C"
