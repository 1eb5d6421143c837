// The names of a file header's fields and the fixed words of their values, spelled once for the
// writer, both readers and the DEK-Info formatter. A field line is the name, a colon and the value;
// they are string macros so that a line, a print format or a scan pattern stays one literal
// (KV_FIELD_DEK_INFO ": %s,%s\r\n").
#ifndef KVARCHIV_BASE_HEADER_FIELD_NAMES_H_
#define KVARCHIV_BASE_HEADER_FIELD_NAMES_H_

// In the order a header holds them.
#define KV_FIELD_PROC_TYPE "Proc-Type"
#define KV_FIELD_CONTENT_DOMAIN "Content-Domain"
#define KV_FIELD_FILE_VERSION "KorvaldFile-Version"
#define KV_FIELD_TIME_DATE "TimeDate-Info"
#define KV_FIELD_PERMISSION "Permission-Info"
#define KV_FIELD_FILE_ATTRIBUTES "FileAttributes-Info"
#define KV_FIELD_DEK_INFO "DEK-Info"
#define KV_FIELD_ORIGINATOR_CERTIFICATE "Originator-Certificate"
#define KV_FIELD_KEY_INFO "Key-Info"
#define KV_FIELD_MIC_INFO "MIC-Info"
#define KV_FIELD_RECIPIENT_ID "Recipient-ID-Asymmetric"
#define KV_FIELD_COMPRESS_INFO "Compress-Info"

// The fixed words of their values that the readers look for.
#define KV_PROC_TYPE_SIGNED_ONLY "MIC-ONLY"
#define KV_PROC_TYPE_ENCRYPTED "ENCRYPTED"
#define KV_CONTENT_DOMAIN_VALUE "RFC822"
#define KV_FILE_VERSION_VALUE "2.0"
#define KV_COMPRESS_ZLIB "CM-1"

#endif  // KVARCHIV_BASE_HEADER_FIELD_NAMES_H_
