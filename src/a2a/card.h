// An agent's card: the records as the client reads them from the agent and writes them to the
// UI, the card's address, its fetch, and the authentication it declares.
//
// Reading is strict: unknown members are skipped, but a known member given twice, a value of
// the wrong JSON type (null included, except for "securitySchemes") or a missing required
// member fails the whole card. Each record is also accepted as an array of its members in
// declaration order. Writing gives every member, defaults included, in declaration order.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace a2a {

using base::Json;
using base::Result;

// Every client that talks to agents says this of itself.
inline constexpr std::string_view AGENT_USER_AGENT = "ombrel-client/0.1.0";
inline constexpr std::string_view AGENT_CARD_SUFFIX = "/.well-known/agent-card.json";
inline constexpr std::string_view LEGACY_AGENT_CARD_SUFFIX = "/.well-known/agent.json";
inline constexpr std::chrono::seconds CARD_FETCH_CONNECT_TIMEOUT{8};
inline constexpr std::chrono::seconds CARD_FETCH_TIMEOUT{12};
// A card nests at most this deep, the outermost level and members nobody reads counted.
inline constexpr std::size_t CARD_MAX_DEPTH = 128;

struct Extension {
  std::string uri;
  std::string description;
  bool required = false;
  bool operator==(const Extension&) const = default;
};

struct Capabilities {
  bool streaming = false;
  bool push_notifications = false;        // "pushNotifications"
  bool state_transition_history = false;  // "stateTransitionHistory"
  std::vector<Extension> extensions;
  bool operator==(const Capabilities&) const = default;
};

struct Skill {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> tags;
  std::vector<std::string> examples;
  bool operator==(const Skill&) const = default;
};

struct AgentCard {
  std::string name;
  std::string description;
  std::string version;
  std::string protocol_version;  // "protocolVersion"
  std::string url;
  Capabilities capabilities;
  std::vector<Skill> skills;
  std::optional<Json> security_schemes;  // "securitySchemes"; JSON null reads as absent
  bool operator==(const AgentCard&) const = default;
};

// What a card declares in "securitySchemes". It holds no secret; it is shown, never used to
// authorise a request.
struct CardAuth {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Bearer {
    bool operator==(const Bearer&) const = default;
  };
  struct OAuth2ClientCredentials {
    std::string token_url;
    std::vector<std::string> scopes;
    bool operator==(const OAuth2ClientCredentials&) const = default;
  };
  struct Unsupported {
    std::string detail;
    bool operator==(const Unsupported&) const = default;
  };

  std::variant<None, Bearer, OAuth2ClientCredentials, Unsupported> value;
  bool operator==(const CardAuth&) const = default;
};

// One JSON document, white space around it allowed. The error says what was wrong; the fetch
// does not pass it on.
Result<AgentCard> read_agent_card(std::string_view text);

void to_json(nlohmann::ordered_json& j, const Extension& extension);
void to_json(nlohmann::ordered_json& j, const Capabilities& capabilities);
void to_json(nlohmann::ordered_json& j, const Skill& skill);
void to_json(nlohmann::ordered_json& j, const AgentCard& card);
void to_json(nlohmann::ordered_json& j, const CardAuth& auth);

// What connecting an agent answers the UI: {"card": ..., "auth": ...}.
nlohmann::ordered_json connect_reply_json(const AgentCard& card, const CardAuth& auth);

// The address trimmed of white space and of trailing "/", then "/.well-known/agent-card.json"
// unless it already ends in that or in "/.well-known/agent.json" (letter case counts). The
// address is not parsed: a query or fragment stays in front of the suffix.
std::string agent_card_url(std::string_view address);

// GET of the card address on a client of its own (8 s to connect, 12 s in all), with
// "Authorization: Bearer {token}" unless the token is empty. Errors: "http client: {}",
// "GET {card url}: {}", "GET {card url}: HTTP {status}", "parse agent card: {}".
Result<AgentCard> fetch_agent_card(std::string_view address, std::string_view bearer_token,
                                   std::stop_token stop = {});

// The first scheme in byte order of its name that has a clientCredentials flow or is http
// bearer decides; none for no object at all, unsupported otherwise.
CardAuth parse_security_schemes(const AgentCard& card);

}  // namespace a2a
