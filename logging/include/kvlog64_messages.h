// Every numbered message the archive library logs, once: the name the code uses for it (with the
// prefix kMsg), its number and the text the logger shows for it. Sorted by number. The archive code
// takes the names from base/log_messages.h and the logger its table from the same list, so a number
// has one name and one text. Each entry is X(name, number, text).
#ifndef KVLOG64_MESSAGES_H_
#define KVLOG64_MESSAGES_H_

// Expands X once per entry and puts nothing between the results, so the X passed in must supply
// its own comma or semicolon. An X that yields kMsg##name = number, turns the third entry into
// kMsgNullPath = 3, while another X can build a table row from the same entry. The numbers have
// gaps (13 and 19, for example), so an entry's position is not its number and a table must be
// searched by number. Every line but the last needs its trailing backslash, and a // comment on an
// entry would swallow the entries after it.
#define KVLOG_MESSAGES(X)                                                                  \
  X(NoOriginatorOutput, 1, "no output given for the originator certificate")               \
  X(NoSignerOutput, 2, "no output given for the signer certificate")                       \
  X(NullPath, 3, "no archive path given")                                                  \
  X(CannotOpen, 4, "file cannot be opened")                                                \
  X(BadVersion, 5, "section header line has an unsupported version")                       \
  X(BadComplement, 6, "section header line fails its length check")                        \
  X(Framing, 7, "archive marker line missing or archive ends early")                       \
  X(EndInHeader, 8, "archive ends inside a file header")                                   \
  X(ContentDomain, 9, "Content-Domain line malformed")                                     \
  X(DekInfoPattern, 10, "DEK-Info line malformed")                                         \
  X(MicNames, 11, "MIC-Info names no hash or no signature algorithm")                      \
  X(FileVersion, 12, "KorvaldFile-Version line malformed")                                 \
  X(EndAfterMic, 14, "archive ends after the MIC")                                         \
  X(EndBeforeMic, 15, "archive ends before MIC-Info")                                      \
  X(NoOriginatorLine, 16, "Originator-Certificate line missing")                           \
  X(HeaderTooLarge, 17, "file header exceeds the size limit")                              \
  X(ProcType, 18, "Proc-Type line missing or malformed")                                   \
  X(UnknownCipher, 20, "DEK-Info names no known cipher")                                   \
  X(InflateStart, 21, "decompression cannot start")                                        \
  X(InflateEnd, 22, "decompression cannot be finished")                                    \
  X(InflateChunk, 23, "a chunk cannot be decompressed")                                    \
  X(InputTooLong, 24, "too much compressed input at once")                                 \
  X(NoInput, 25, "decompression given no input")                                           \
  X(NoFiles, 26, "archive file list names no file")                                        \
  X(CannotDelete, 30, "output file cannot be deleted")                                     \
  X(FolderNotCreated, 32, "folder cannot be created")                                      \
  X(FileNotCreated, 33, "file cannot be created")                                          \
  X(CannotRemoveFolder, 35, "created folder cannot be removed")                            \
  X(VerifyRead, 37, "content of a signed file cannot be read")                             \
  X(BodyNotRead, 38, "file content cannot be read")                                        \
  X(NoOriginatorCertificate, 39, "no originator certificate before Key-Info")              \
  X(NoSignerCertificate, 40, "no signer certificate before MIC-Info")                      \
  X(DecryptWrite, 41, "decrypted content cannot be written")                               \
  X(VerifyWrite, 42, "content of a signed file cannot be written")                         \
  X(ReadFailed, 43, "a line or block could not be read")                                   \
  X(WriteFailed, 44, "a block could not be written")                                       \
  X(IvLength, 45, "IV length is not a multiple of 8 bytes")                                \
  X(Asn1Decode, 47, "ASN.1 decoding failed")                                               \
  X(RecipientUnusable, 48, "recipient certificate or its private key not available")       \
  X(Completed, 52, "archive extracted")                                                    \
  X(NoMemory, 55, "memory exhausted")                                                      \
  X(KeyContext, 56, "key context cannot be opened or used")                                \
  X(SyncDecryptKey, 57, "wrapped session key cannot be decrypted")                         \
  X(Hash, 58, "hash cannot be created or computed")                                        \
  X(Mic, 59, "MIC cannot be decoded or decrypted")                                         \
  X(ApplyKeyParam, 60, "session key parameter cannot be set")                              \
  X(SignerCertificate, 61, "signer certificate cannot be decoded")                         \
  X(OriginatorCertificate, 62, "originator certificate cannot be decoded")                 \
  X(VerifyProvider, 63, "verification provider cannot be opened")                          \
  X(SyncImportSymmetric, 64, "session key cannot be imported into the symmetric provider") \
  X(NoSymmetricProvider, 66, "symmetric provider cannot be opened")                        \
  X(BadSignature, 67, "signature does not verify")                                         \
  X(GenerateKey, 68, "session key cannot be generated")                                    \
  X(DigestProvider, 69, "no provider for the digest")                                      \
  X(SetIv, 70, "IV cannot be set")                                                         \
  X(RandomIv, 71, "random bytes cannot be generated")                                      \
  X(BlockLength, 72, "cipher block length cannot be read")                                 \
  X(Asn1Encode, 73, "ASN.1 encoding failed")                                               \
  X(DefaultRefusesKey, 74, "recipient public key cannot be imported")                      \
  X(ExportKey, 75, "session key cannot be exported")                                       \
  X(TempFileNotOpened, 76, "temporary file cannot be opened")                              \
  X(EncryptSignature, 77, "signature cannot be encrypted")                                 \
  X(NoProvider, 78, "no key context for the session key or the signature")                 \
  X(Sign, 79, "hash cannot be signed")                                                     \
  X(SetHashValue, 80, "digest cannot be set")                                              \
  X(ChunkFailed, 81, "a chunk cannot be compressed or decompressed")                       \
  X(FinishFailed, 82, "compression or decompression cannot be finished")                   \
  X(DecryptChunk, 83, "data cannot be decrypted")                                          \
  X(TryProvider, 84, "trying cryptographic provider")                                      \
  X(EncryptKey, 85, "session key cannot be encrypted for a recipient")                     \
  X(OperationStarts, 86, "operation starts")                                               \
  X(OperationFailed, 87, "operation failed")                                               \
  X(ExchangeAlgId, 89, "key algorithm cannot be read")                                     \
  X(ImportSymmetric, 90, "session key cannot be imported")                                 \
  X(NoBlob, 91, "key blob cannot be built")                                                \
  X(NoExchangeKey, 92, "exchange key cannot be obtained")                                  \
  X(BadChecksum, 94, "content checksum does not match")                                    \
  X(SizeMismatch, 95, "written size differs from the file list")                           \
  X(FileWriteFailed, 96, "file write failed")                                              \
  X(InvalidParameter, 101, "invalid parameter")                                            \
  X(BufferTooSmall, 102, "buffer too small")                                               \
  X(NoFileAtIndex, 103, "no file at this index")                                           \
  X(ParamNotSupported, 104, "parameter not supported")

#endif  // KVLOG64_MESSAGES_H_
