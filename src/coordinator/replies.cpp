#include "coordinator/replies.h"

#include "base/record_reader.h"

namespace coordinator {
namespace {

using base::records::Node;
using base::records::Reader;
using Ordered = nlohmann::ordered_json;

constexpr std::array<std::string_view, 3> PROVIDER_FIELDS = {"google", "apple", "email"};

base::Result<AuthProviders> providers_of(const Reader& r, const Node& n) {
  return r.record<AuthProviders>(n, "AuthProviders", PROVIDER_FIELDS,
                                 [&](AuthProviders& p, std::size_t i, const Node& v) -> base::Result<void> {
                                   bool value = TRY(r.boolean(v));
                                   (i == 0 ? p.google : i == 1 ? p.apple : p.email) = value;
                                   return {};
                                 });
}

template <class T>
Ordered or_null(const std::optional<T>& value) {
  return value ? Ordered(*value) : Ordered(nullptr);
}

}  // namespace

base::Result<AuthProviders> read_auth_providers(std::string_view body) {
  return base::records::read_text(body, providers_of);
}

void to_json(Ordered& j, const AuthProviders& providers) {
  j = Ordered::object();
  j["google"] = providers.google;
  j["apple"] = providers.apple;
  j["email"] = providers.email;
}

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
