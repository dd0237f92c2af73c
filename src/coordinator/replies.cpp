/*
 * Maps the account and host records to JSON through one field table per type. `base::record` walks
 * a table both to read the providers answer and to write a record, and the `to_json` overloads
 * plug the writing side into nlohmann's conversions. The tables are specializations that must be
 * declared before the functions below use them.
 */
#include "coordinator/replies.h"

#include "base/record.h"

template <>
struct base::record::Fields<coordinator::AuthProviders> {
  using T = coordinator::AuthProviders;
  static constexpr std::string_view NAME = "AuthProviders";
  // All three fields carry the FAILS arguments, which the rows below leave out: a sign-in method
  // that is absent must not be read as one that is switched off.
  static constexpr std::array LIST = {
      field<&T::google>("google", FAILS, FAILS),
      field<&T::apple>("apple", FAILS, FAILS),
      field<&T::email>("email", FAILS, FAILS),
  };
};

template <>
struct base::record::Fields<coordinator::HostRow> {
  using T = coordinator::HostRow;
  static constexpr std::string_view NAME = "HostRow";
  // A member added to the struct reaches the JSON only when it is listed here as well.
  static constexpr std::array LIST = {
      field<&T::hostId>("hostId"),
      field<&T::label>("label"),
      field<&T::platform>("platform"),
      field<&T::online>("online"),
      field<&T::computerAgents>("computerAgents"),
      field<&T::viewOnlyReason>("viewOnlyReason"),
  };
};

template <>
struct base::record::Fields<coordinator::HostUpdateRow> {
  using T = coordinator::HostUpdateRow;
  static constexpr std::string_view NAME = "HostUpdateRow";
  static constexpr std::array LIST = {
      field<&T::id>("id"),
      field<&T::name>("name"),
      field<&T::running>("running"),
      field<&T::latest>("latest"),
      field<&T::offline>("offline"),
      field<&T::verified>("verified"),
      field<&T::minimumMacos>("minimumMacos"),
      field<&T::autoUpdate>("autoUpdate"),
      field<&T::adminNeeded>("adminNeeded"),
  };
};

namespace coordinator {

using Ordered = nlohmann::ordered_json;

base::Result<AuthProviders> read_auth_providers(std::string_view body) {
  return base::record::read_text_or_error<AuthProviders>(body, base::record::DOCUMENT_STYLE);
}

// nlohmann finds these overloads by argument type, so they must stay in the records' namespace.
// They take `ordered_json`, which keeps insertion order; plain `nlohmann::json` would sort the
// keys.
void to_json(Ordered& j, const AuthProviders& providers) { j = base::record::write(providers); }
void to_json(Ordered& j, const HostRow& row) { j = base::record::write(row); }
void to_json(Ordered& j, const HostUpdateRow& row) { j = base::record::write(row); }

}  // namespace coordinator
