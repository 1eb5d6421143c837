// RecipientIDInfoList: the recipients read from one file's header, one reference to each record.
#ifndef KVARCHIV_BASE_RECIPIENT_ID_INFO_LIST_H_
#define KVARCHIV_BASE_RECIPIENT_ID_INFO_LIST_H_

#include "base/recipient_id_info.h"
#include "base/ref_counted_list.h"

namespace kv {

// Cleared (its records released) before a header is parsed again.
class RecipientIDInfoList final : public RefCountedList<RecipientIDInfo> {};

}  // namespace kv

#endif  // KVARCHIV_BASE_RECIPIENT_ID_INFO_LIST_H_
