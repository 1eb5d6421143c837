/*
 * Builds a one-line summary of a finished pack run and prints it on stderr, which leaves stdout
 * free for the archive itself. Null pointers and zero sizes drop their part of the sentence.
 */
#include "pack_details.h"

#include <cstdio>

#include "cert_details.h"
#include "certificates.h"

namespace kvtool {

void DescribePack(const std::string& archive, size_t files, const EncoderSettings& settings, const char* cipher,
                  DWORD key_bits, PCCERT_CONTEXT signer, size_t extra_recipients, double seconds) {
  std::string text = "kvarchiv: " + archive + ": " + std::to_string(files) + (files == 1 ? " file" : " files");
  if (cipher != nullptr) {
    text += ", encrypted with " + std::string(cipher);
    // A size of 0, as for 3des and des, means the provider chose it, so no number is shown.
    if (key_bits != 0) text += " (" + std::to_string(key_bits) + "-bit key)";
    // "You" is the originator, whose certificate is not counted in extra_recipients.
    text += " for you and " + std::to_string(extra_recipients) + " more";
  }
  if (signer != nullptr) {
    text += ", signed with SHA-1 by " + NameText(signer, false);
    const unsigned bits = PublicKeyBits(signer);
    if (bits != 0) text += " (RSA " + std::to_string(bits) + " bits)";
    const std::string fingerprint = Fingerprint(signer);
    if (!fingerprint.empty()) text += " fingerprint " + fingerprint;
  }
  if (settings.compress) text += ", compressed";
  if (settings.armour) text += ", armoured";
  char timing[48];
  std::snprintf(timing, sizeof timing, "; %.3f s", seconds);
  // The text is passed as an argument, so a percent sign in a name is printed as it is.
  std::fprintf(stderr, "%s%s\n", text.c_str(), timing);
}

}  // namespace kvtool
