// Texts of the numbered messages the archive library logs.
#ifndef KVLOG64_MESSAGE_TABLE_H_
#define KVLOG64_MESSAGE_TABLE_H_

namespace kvlog {

// The text given to a number the table does not hold.
extern const char kUnknownMessageText[];

// The text of message, or kUnknownMessageText. Never null.
const char* MessageText(unsigned message);

}  // namespace kvlog

#endif  // KVLOG64_MESSAGE_TABLE_H_
