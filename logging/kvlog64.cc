// Placeholder until the logger is built: accepts every call and writes nothing.
#include "kvlog64.h"

void KVWriteLog(unsigned, unsigned, unsigned) {}
void KVWriteLog(unsigned, unsigned, unsigned, const char*) {}
void KVWriteLog(unsigned, unsigned, unsigned, unsigned) {}
void KVWriteLog(unsigned, unsigned, unsigned, const wchar_t*) {}
void KVWriteLog(unsigned, unsigned, unsigned, const char*, unsigned) {}
