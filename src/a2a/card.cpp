#include "a2a/card.h"

#include <fmt/format.h>

#include <array>

#include "a2a/request.h"
#include "a2a/strict_reader.h"
#include "a2a/text.h"
#include "base/json_write.h"
#include "base/text.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/sender.h"
#include "http/client.h"

namespace a2a {

namespace {

using detail::Kind;
using detail::TextSource;
using ordered_json = nlohmann::ordered_json;

struct Field {
  std::string_view key;
  bool required = false;
};

// One record, as an object by key or as an array by position. `read_field(i)` reads the value of
// field i. In the array form every field up to the last required one must be present.
template <std::size_t N, class F>
Result<void> read_record(TextSource& s, std::string_view expected, const std::array<Field, N>& fields,
                         F&& read_field) {
  const Kind kind = TRY(s.peek());
  if (kind == Kind::Object) {
    TRY(s.begin_object());
    std::array<bool, N> seen{};
    while (auto key = TRY(s.next_key())) {
      std::size_t i = 0;
      while (i < N && fields[i].key != *key) ++i;
      if (i == N) {
        TRY(s.skip());
        continue;
      }
      if (seen[i]) return std::unexpected(s.error(fmt::format("duplicate field `{}`", *key)));
      seen[i] = true;
      TRY(read_field(i));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !seen[i]) {
        return std::unexpected(s.error(fmt::format("missing field `{}`", fields[i].key)));
      }
    }
    return {};
  }
  if (kind != Kind::Array) return std::unexpected(s.invalid_type(expected));
  std::size_t least = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required) least = i + 1;
  }
  TRY(s.begin_array());
  for (std::size_t i = 0; i < N; ++i) {
    if (!TRY(s.next_element())) {
      if (i < least)
        return std::unexpected(s.error(fmt::format("invalid length {}, expected {}", i, expected)));
      return {};
    }
    TRY(read_field(i));
  }
  if (TRY(s.next_element())) return std::unexpected(s.too_long());
  return {};
}

template <class T, class F>
Result<std::vector<T>> read_list(TextSource& s, F&& read_one) {
  if (TRY(s.peek()) != Kind::Array) return std::unexpected(s.invalid_type("a sequence"));
  TRY(s.begin_array());
  std::vector<T> out;
  while (TRY(s.next_element())) out.push_back(TRY(read_one(s)));
  return out;
}

Result<std::vector<std::string>> read_texts(TextSource& s) {
  return read_list<std::string>(s, [](TextSource& s) { return s.string(); });
}

Result<Extension> read_extension(TextSource& s) {
  static constexpr std::array<Field, 3> FIELDS{{{"uri"}, {"description"}, {"required"}}};
  Extension out;
  TRY(read_record(s, "struct Extension", FIELDS, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0:
        out.uri = TRY(s.string());
        break;
      case 1:
        out.description = TRY(s.string());
        break;
      default:
        out.required = TRY(s.boolean());
    }
    return {};
  }));
  return out;
}

Result<Capabilities> read_capabilities(TextSource& s) {
  static constexpr std::array<Field, 4> FIELDS{
      {{"streaming"}, {"pushNotifications"}, {"stateTransitionHistory"}, {"extensions"}}};
  Capabilities out;
  TRY(read_record(s, "struct Capabilities", FIELDS, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0:
        out.streaming = TRY(s.boolean());
        break;
      case 1:
        out.push_notifications = TRY(s.boolean());
        break;
      case 2:
        out.state_transition_history = TRY(s.boolean());
        break;
      default:
        out.extensions = TRY(read_list<Extension>(s, read_extension));
    }
    return {};
  }));
  return out;
}

Result<Skill> read_skill(TextSource& s) {
  static constexpr std::array<Field, 5> FIELDS{
      {{"id", true}, {"name", true}, {"description"}, {"tags"}, {"examples"}}};
  Skill out;
  TRY(read_record(s, "struct Skill", FIELDS, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0:
        out.id = TRY(s.string());
        break;
      case 1:
        out.name = TRY(s.string());
        break;
      case 2:
        out.description = TRY(s.string());
        break;
      case 3:
        out.tags = TRY(read_texts(s));
        break;
      default:
        out.examples = TRY(read_texts(s));
    }
    return {};
  }));
  return out;
}

Result<AgentCard> read_card(TextSource& s) {
  static constexpr std::array<Field, 8> FIELDS{{{"name", true},
                                                {"description"},
                                                {"version"},
                                                {"protocolVersion"},
                                                {"url", true},
                                                {"capabilities"},
                                                {"skills"},
                                                {"securitySchemes"}}};
  AgentCard out;
  TRY(read_record(s, "struct AgentCard", FIELDS, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0:
        out.name = TRY(s.string());
        break;
      case 1:
        out.description = TRY(s.string());
        break;
      case 2:
        out.version = TRY(s.string());
        break;
      case 3:
        out.protocol_version = TRY(s.string());
        break;
      case 4:
        out.url = TRY(s.string());
        break;
      case 5:
        out.capabilities = TRY(read_capabilities(s));
        break;
      case 6:
        out.skills = TRY(read_list<Skill>(s, read_skill));
        break;
      default:
        if (TRY(s.peek()) == Kind::Null) {
          TRY(s.null());
          out.security_schemes.reset();
        } else {
          out.security_schemes = TRY(s.any());
        }
    }
    return {};
  }));
  return out;
}

// The names of an object's members in byte order (which is how a Json object holds them).
std::vector<std::string> member_names(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [name, value] : object.items()) out.push_back(name);
  return out;
}

bool is_string_equal(const Json& object, std::string_view key, std::string_view expected) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace

Result<AgentCard> read_agent_card(std::string_view text) {
  TextSource s(text, {.levels = CARD_MAX_DEPTH, .skipped_too = true});
  AgentCard card = TRY(read_card(s));
  TRY(s.finish());
  return card;
}

void to_json(ordered_json& j, const Extension& e) {
  j = ordered_json::object();
  j["uri"] = e.uri;
  j["description"] = e.description;
  j["required"] = e.required;
}

void to_json(ordered_json& j, const Capabilities& c) {
  j = ordered_json::object();
  j["streaming"] = c.streaming;
  j["pushNotifications"] = c.push_notifications;
  j["stateTransitionHistory"] = c.state_transition_history;
  j["extensions"] = c.extensions;
}

void to_json(ordered_json& j, const Skill& s) {
  j = ordered_json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["description"] = s.description;
  j["tags"] = s.tags;
  j["examples"] = s.examples;
}

void to_json(ordered_json& j, const AgentCard& c) {
  j = ordered_json::object();
  j["name"] = c.name;
  j["description"] = c.description;
  j["version"] = c.version;
  j["protocolVersion"] = c.protocol_version;
  j["url"] = c.url;
  j["capabilities"] = c.capabilities;
  j["skills"] = c.skills;
  // A Json object iterates in byte order of its keys, so the copy keeps that order.
  j["securitySchemes"] = base::or_null(c.security_schemes);
}

void to_json(ordered_json& j, const CardAuth& auth) {
  j = ordered_json::object();
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, CardAuth::None>) {
          j["kind"] = "none";
        } else if constexpr (std::is_same_v<T, CardAuth::Bearer>) {
          j["kind"] = "bearer";
        } else if constexpr (std::is_same_v<T, CardAuth::OAuth2ClientCredentials>) {
          j["kind"] = "oauth2_client_credentials";
          j["token_url"] = a.token_url;
          j["scopes"] = a.scopes;
        } else {
          j["kind"] = "unsupported";
          j["detail"] = a.detail;
        }
      },
      auth.value);
}

ordered_json connect_reply_json(const AgentCard& card, const CardAuth& auth) {
  ordered_json reply = ordered_json::object();
  reply["card"] = card;
  reply["auth"] = auth;
  return reply;
}

std::string agent_card_url(std::string_view address) {
  std::string_view rest = base::trim_unicode_white_space(address);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.ends_with(AGENT_CARD_SUFFIX) || rest.ends_with(LEGACY_AGENT_CARD_SUFFIX)) return std::string(rest);
  return fmt::format("{}{}", rest, AGENT_CARD_SUFFIX);
}

Result<AgentCard> fetch_agent_card(std::string_view address, std::string_view bearer_token,
                                   std::stop_token stop) {
  const std::string card_url = agent_card_url(address);
  auto client = http::Client::build({.connect_timeout = CARD_FETCH_CONNECT_TIMEOUT,
                                     .default_headers = coordinator::client_identity_headers(),
                                     .user_agent = std::string(AGENT_USER_AGENT)});
  if (!client) return base::failf("http client: {}", client.error().message);

  auto request = client->get(card_url).timeout(CARD_FETCH_TIMEOUT);
  if (!bearer_token.empty()) request.bearer_auth(bearer_token);
  auto response = coordinator::send_service_request(std::move(request), stop);
  if (!response) return base::failf("GET {}: {}", card_url, response.error().message);
  const std::uint16_t status = response->status();
  if (status < 200 || status > 299)
    return base::failf("GET {}: HTTP {}", card_url, coordinator::status_text(status));

  auto body = response->read_all(stop);
  if (!body) return base::failf("parse agent card: {}", body.error().message);
  auto card = read_agent_card(*body);
  if (!card) {
    return base::failf("parse agent card: error decoding response body for url ({})", response->url());
  }
  return card;
}

CardAuth parse_security_schemes(const AgentCard& card) {
  if (!card.security_schemes || !card.security_schemes->is_object()) return {CardAuth::None{}};
  const Json& schemes = *card.security_schemes;
  if (schemes.empty()) return {CardAuth::Unsupported{"{}"}};
  for (const auto& [name, scheme] : schemes.items()) {
    if (!scheme.is_object()) continue;
    auto flows = scheme.find("flows");
    if (flows != scheme.end() && flows->is_object()) {
      auto credentials = flows->find("clientCredentials");
      if (credentials != flows->end()) {
        CardAuth::OAuth2ClientCredentials out;
        if (credentials->is_object()) {
          auto token_url = credentials->find("tokenUrl");
          if (token_url != credentials->end() && token_url->is_string()) out.token_url = *token_url;
          auto scopes = credentials->find("scopes");
          if (scopes != credentials->end() && scopes->is_object()) out.scopes = member_names(*scopes);
        }
        return {std::move(out)};
      }
    }
    if (is_string_equal(scheme, "type", "http") && is_string_equal(scheme, "scheme", "bearer")) {
      return {CardAuth::Bearer{}};
    }
  }
  return {CardAuth::Unsupported{base::compact_json(schemes)}};
}

}  // namespace a2a
