/*
 * Ties each target's name to its entry point in one table.
 */
#include "fuzz_targets.h"

namespace kvfuzz {

// The header's extern declaration gives this const array external linkage but no length, so new
// rows go above the null pair.
const Target kTargets[] = {
    {"section_header", FuzzSectionHeader},
    {"base64_strict", FuzzBase64Strict},
    {"base64_lenient", FuzzBase64Lenient},
    {"hex", FuzzHex},
    {"dek_info", FuzzDekInfo},
    {"rc2_parameters", FuzzRc2Parameters},
    {"recipient_id", FuzzRecipientId},
    {"asn1_records", FuzzAsn1Records},
    {"file_header", FuzzFileHeader},
    {"file_header_large", FuzzFileHeaderLarge},
    {"archive_extract", FuzzArchiveExtract},
    {"stream_decode", FuzzStreamDecode},
    {nullptr, nullptr},
};

}  // namespace kvfuzz
