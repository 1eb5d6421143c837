// CryptEncrypt of a session key on a large body in fixed-size calls, as the cipher stage of an
// encoding makes them: 64 MiB with AES-128 in 8192-byte calls.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kvarchiv/platform.h"

namespace {

// Times in-place encryption of one buffer under a single session key, so a later pass encrypts the
// ciphertext of the one before. Key, IV and body are set up outside the timed loop. The final call
// of a pass ends the CBC chain, and the next pass starts again from the IV.
constexpr size_t kBody = 64u << 20;

void BM_CryptEncryptAes128Cbc(benchmark::State& state) {
  const DWORD piece = static_cast<DWORD>(state.range(0));
  HCRYPTPROV context = 0;
  HCRYPTKEY key = 0;
  if (!CryptAcquireContextW(&context, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) ||
      !CryptGenKey(context, CALG_AES_128, 0, &key)) {
    state.SkipWithError("no AES-128 session key");
    return;
  }
  const BYTE iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  CryptSetKeyParam(key, KP_IV, iv, 0);
  // Padding adds a whole block when the length is already a multiple of 16, so the final call
  // writes 16 bytes past kBody.
  std::vector<BYTE> body(kBody + 16);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<BYTE>(i * 131);

  for (auto _ : state) {
    for (size_t at = 0; at < kBody; at += piece) {
      // With 8192-byte pieces this holds only at offset 67100672, the 8192nd call; non-final calls
      // need whole 16-byte blocks.
      const bool final = at + piece >= kBody;
      DWORD length = piece;
      if (!CryptEncrypt(key, 0, final, 0, body.data() + at, &length, final ? piece + 16 : piece)) {
        state.SkipWithError("CryptEncrypt failed");
        break;
      }
    }
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBody));
  CryptDestroyKey(key);
  CryptReleaseContext(context, 0);
}

BENCHMARK(BM_CryptEncryptAes128Cbc)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
