/*
 * Reads an agent's card from JSON, writes it out again for the UI and fetches it over HTTP. The
 * Fields specialisations are tables that tie record members to their JSON names, and both reading
 * and the to_json functions work from them, so one changed entry alters what is accepted and what
 * is written. A fetch turns the address into the card URL, sends a GET and hands a 2xx body to
 * read_agent_card. The declared authentication is worked out separately, from a card already read,
 * and joins that card in the connect reply.
 */
#include "a2a/card.h"

#include <fmt/format.h>

#include <array>

#include "a2a/request.h"
#include "a2a/text.h"
#include "base/json_write.h"
#include "base/record.h"
#include "base/text.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/sender.h"
#include "http/client.h"
#include "http/status.h"

template <>
struct base::record::Fields<a2a::Extension> {
  using T = a2a::Extension;
  static constexpr std::string_view NAME = "Extension";
  static constexpr std::array LIST = {field<&T::uri>("uri"), field<&T::description>("description"),
                                      field<&T::required>("required")};
};

template <>
struct base::record::Fields<a2a::Capabilities> {
  using T = a2a::Capabilities;
  static constexpr std::string_view NAME = "Capabilities";
  static constexpr std::array LIST = {
      field<&T::streaming>("streaming"), field<&T::push_notifications>("pushNotifications"),
      field<&T::state_transition_history>("stateTransitionHistory"), field<&T::extensions>("extensions")};
};

template <>
struct base::record::Fields<a2a::Skill> {
  using T = a2a::Skill;
  static constexpr std::string_view NAME = "Skill";
  // A skill without "id" or "name" fails, and the whole card with it. The other members fall back
  // to their defaults, so a skill of just those two reads with empty tags and examples.
  static constexpr std::array LIST = {
      field<&T::id>("id", FAILS, FAILS), field<&T::name>("name", FAILS, FAILS),
      field<&T::description>("description"), field<&T::tags>("tags"), field<&T::examples>("examples")};
};

// In the array form every member up to the last required one must be there.
template <>
struct base::record::Fields<a2a::AgentCard> {
  using T = a2a::AgentCard;
  static constexpr std::string_view NAME = "AgentCard";
  // The three members between name and url may be missing from an object but not from an array,
  // because the required url sits fifth: an array of five strings reads, one of four fails. The
  // order here is also the order of writing, so moving an entry changes both forms.
  static constexpr std::array LIST = {field<&T::name>("name", FAILS, FAILS),
                                      field<&T::description>("description", DEFAULTS, FAILS),
                                      field<&T::version>("version", DEFAULTS, FAILS),
                                      field<&T::protocol_version>("protocolVersion", DEFAULTS, FAILS),
                                      field<&T::url>("url", FAILS, FAILS),
                                      field<&T::capabilities>("capabilities"),
                                      field<&T::skills>("skills"),
                                      field<&T::security_schemes>("securitySchemes")};
};

// The schemes: TAG is the "kind" each is written with.
template <>
struct base::record::Fields<a2a::CardAuth::None> {
  static constexpr std::string_view NAME = "None";
  static constexpr std::string_view TAG = "none";
  static constexpr std::array<Field<a2a::CardAuth::None>, 0> LIST{};
};

template <>
struct base::record::Fields<a2a::CardAuth::Bearer> {
  static constexpr std::string_view NAME = "Bearer";
  static constexpr std::string_view TAG = "bearer";
  static constexpr std::array<Field<a2a::CardAuth::Bearer>, 0> LIST{};
};

template <>
struct base::record::Fields<a2a::CardAuth::OAuth2ClientCredentials> {
  using T = a2a::CardAuth::OAuth2ClientCredentials;
  static constexpr std::string_view NAME = "OAuth2ClientCredentials";
  static constexpr std::string_view TAG = "oauth2_client_credentials";
  static constexpr std::array LIST = {field<&T::token_url>("token_url"), field<&T::scopes>("scopes")};
};

template <>
struct base::record::Fields<a2a::CardAuth::Unsupported> {
  using T = a2a::CardAuth::Unsupported;
  static constexpr std::string_view NAME = "Unsupported";
  static constexpr std::string_view TAG = "unsupported";
  static constexpr std::array LIST = {field<&T::detail>("detail")};
};

namespace a2a {

namespace {

using ordered_json = nlohmann::ordered_json;

// A card nests at most CARD_MAX_DEPTH levels, skipped members counted, and a short array form
// names the record alone.
constexpr base::record::Style CARD_STYLE{
    .length_counts_fields = false,
    .max_depth = CARD_MAX_DEPTH,
    .skipped_depth_counts = true,
};

// The names of an object's members in byte order (which is how a Json object holds them).
std::vector<std::string> member_names(const Json& object) {
  std::vector<std::string> out;
  // Expects an object: on an array, items() would give the indices as names. The values are
  // dropped, so of a "scopes" object only the scope names are kept.
  for (const auto& [name, value] : object.items()) out.push_back(name);
  return out;
}

bool is_string_equal(const Json& object, std::string_view key, std::string_view expected) {
  // A missing key or a value of another type counts as not equal. The type test must come before
  // get_ref, which throws when the value is not a string. The comparison is exact, letter case
  // included.
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace

Result<AgentCard> read_agent_card(std::string_view text) {
  return base::record::read_text_or_error<AgentCard>(text, CARD_STYLE);
}

// A Json object iterates in byte order of its keys, so "securitySchemes" keeps that order.
void to_json(ordered_json& j, const Extension& e) { j = base::record::write(e); }
void to_json(ordered_json& j, const Capabilities& c) { j = base::record::write(c); }
void to_json(ordered_json& j, const Skill& s) { j = base::record::write(s); }
void to_json(ordered_json& j, const AgentCard& c) { j = base::record::write(c); }

// CardAuth has no field table of its own; the alternative held in the variant has one, and its TAG
// becomes "kind".
void to_json(ordered_json& j, const CardAuth& auth) { j = base::record::write_tagged("kind", auth.value); }

ordered_json connect_reply_json(const AgentCard& card, const CardAuth& auth) {
  ordered_json reply = ordered_json::object();
  // The assignments go through the to_json overloads above, and ordered_json keeps insertion
  // order, so "card" is written before "auth".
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
  // The same stop token goes to the send here and to read_all below, so a stop request reaches
  // both the wait for the response and the reading of its body.
  auto response = coordinator::send_service_request(std::move(request), stop);
  if (!response) return base::failf("GET {}: {}", card_url, response.error().message);
  const std::uint16_t status = response->status();
  // The status is tested before the body is read, so an error page is reported by its HTTP status
  // and not as a card that does not parse.
  if (!http::is_2xx(status))
    return base::failf("GET {}: HTTP {}", card_url, coordinator::status_text(status));

  auto body = response->read_all(stop);
  if (!body) return base::failf("parse agent card: {}", body.error().message);
  auto card = read_agent_card(*body);
  if (!card) {
    // The reader's own message is dropped here. The text names the URL the response reports, while
    // the earlier errors name card_url.
    return base::failf("parse agent card: error decoding response body for url ({})", response->url());
  }
  return card;
}

// Walks the schemes in key order and returns at the first one that decides. With "a" an apiKey
// scheme, "b" http bearer and "c" a clientCredentials flow, "a" is passed over and "b" gives
// Bearer; "c" is not looked at.
CardAuth parse_security_schemes(const AgentCard& card) {
  if (!card.security_schemes || !card.security_schemes->is_object()) return {CardAuth::None{}};
  const Json& schemes = *card.security_schemes;
  // An object with no schemes is kept apart from no object at all: it gives Unsupported with the
  // detail "{}", not None.
  if (schemes.empty()) return {CardAuth::Unsupported{"{}"}};
  for (const auto& [name, scheme] : schemes.items()) {
    if (!scheme.is_object()) continue;
    auto flows = scheme.find("flows");
    // The flow alone decides; the scheme's "type" is not consulted. The object tests before each
    // nested find let odd shapes fall through to the next check instead of failing the card.
    if (flows != scheme.end() && flows->is_object()) {
      auto credentials = flows->find("clientCredentials");
      if (credentials != flows->end()) {
        CardAuth::OAuth2ClientCredentials out;
        // The presence of "clientCredentials" is enough to choose this kind. If its value is no
        // object, or "tokenUrl" is missing or not a string, the token URL stays empty and the
        // search still ends here.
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
  // No scheme decided, so the detail carries the entire "securitySchemes" object as JSON text, not
  // just one entry.
  return {CardAuth::Unsupported{base::compact_json(schemes)}};
}

}  // namespace a2a
