#include "coordinator/replies.h"

#include "base/record.h"

template <>
struct base::record::Fields<coordinator::AuthProviders> {
  using T = coordinator::AuthProviders;
  static constexpr std::string_view NAME = "AuthProviders";
  static constexpr std::array LIST = {
      field<&T::google>("google", FAILS, FAILS),
      field<&T::apple>("apple", FAILS, FAILS),
      field<&T::email>("email", FAILS, FAILS),
  };
};

namespace coordinator {
namespace {

using Ordered = nlohmann::ordered_json;

template <class T>
Ordered or_null(const std::optional<T>& value) {
  return value ? Ordered(*value) : Ordered(nullptr);
}

}  // namespace

base::Result<AuthProviders> read_auth_providers(std::string_view body) {
  return base::record::read_text_or_error<AuthProviders>(body, base::record::DOCUMENT_STYLE);
}

void to_json(Ordered& j, const AuthProviders& providers) { j = base::record::write(providers); }

void to_json(Ordered& j, const HostRow& row) {
  j = Ordered::object();
  j["hostId"] = row.hostId;
  j["label"] = or_null(row.label);
  j["platform"] = or_null(row.platform);
  j["online"] = row.online;
  j["computerAgents"] = Ordered(row.computerAgents);
  j["viewOnlyReason"] = or_null(row.viewOnlyReason);
}

void to_json(Ordered& j, const HostUpdateRow& row) {
  j = Ordered::object();
  j["id"] = row.id;
  j["name"] = row.name;
  j["running"] = or_null(row.running);
  j["latest"] = or_null(row.latest);
  j["offline"] = row.offline;
  j["verified"] = row.verified;
  j["minimumMacos"] = or_null(row.minimumMacos);
  j["autoUpdate"] = or_null(row.autoUpdate);
  j["adminNeeded"] = or_null(row.adminNeeded);
}

}  // namespace coordinator
