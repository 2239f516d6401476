/*
 * Binds the members of AuthData and AccountNotice to their JSON keys, one static descriptor per
 * record, which the record templates use to write and read them.
 */
#include "app/api/records.h"

namespace vantora::api {

using records::field;

VANTORA_RECORD(AuthData) {
  // Listing order is key order in the text. An unset token is written as null, whereas an unset
  // data_key member leaves no key behind.
  static const records::RecordDesc<AuthData> d("AuthData", {
      field<&AuthData::access_token>("access_token"),
      field<&AuthData::refresh_token>("refresh_token"),
      field<&AuthData::user_id>("user_id"),
      field<&AuthData::data_key>("data_key").omit_if_unset(),
      field<&AuthData::data_key_user>("data_key_user").omit_if_unset(),
      field<&AuthData::data_key_version>("data_key_version").omit_if_unset(),
  });
  return d;
}

VANTORA_RECORD(AccountNotice) {
  static const records::RecordDesc<AccountNotice> d("AccountNotice", {
      field<&AccountNotice::kind>("kind"),
      field<&AccountNotice::reason>("reason"),
      field<&AccountNotice::told>("told"),
      field<&AccountNotice::message>("message"),
      field<&AccountNotice::since>("since"),
      field<&AccountNotice::appeal_to>("appealTo"),
  });
  return d;
}

}  // namespace vantora::api
