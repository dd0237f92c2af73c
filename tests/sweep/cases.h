// The sweep's calls, made from the golden command table: for each command the payloads a page
// could send (and some it could not), each with what the answer must show about argument reading.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sweep {

using Json = nlohmann::json;

struct ArgSpec {
  std::string key;
  std::string type;  // without the "?"
  bool optional = false;
};

struct Command {
  std::string name;
  std::string kind;  // quick | task
  std::vector<ArgSpec> args;
  std::vector<std::string> context;
  std::string answer;  // null | json | bytes | error, "|Name" for an error object
  std::string owner;

  bool takes_window() const;
  // The name of the error object it may reject with, or empty.
  std::string error_object() const;
};

// Every row of the table at `path`; a malformed row is a test failure.
std::vector<Command> read_command_table(const std::string& path);

// What argument reading must have done with a call.
struct Expect {
  enum class Kind {
    runs,     // every argument read: the answer is no argument error
    missing,  // the missing-key text for `key`, exactly
    bytes,    // the bytes-payload text for `key`, exactly
    refused,  // an argument error for `key` (type or value)
  };
  Kind kind = Kind::runs;
  std::string key;
};

struct Case {
  std::string family;  // for the report: "no arguments", "missing", "wrong type", …
  std::string what;    // which argument and value, for findings
  std::string label = "main";
  // The arguments as the page's JSON text, or a raw byte body.
  std::string payload;
  bool bytes = false;
  // No handler may see it: the bridge must refuse the message that carries it.
  bool unsendable = false;
  std::vector<std::pair<std::string, std::string>> headers;
  Expect expect;
};

// Marks a value that must never come back in an argument error.
inline constexpr const char* SECRET = "sweep-secret-5f1c";

// Every case of `command`.
std::vector<Case> cases_for(const Command& command);

// The argument object, as it travels, after the bridge's own parser has read the message that
// carries it: none when the bridge would refuse the message, as it does for invalid UTF-8 and
// for nesting past its limit.
std::optional<Json> through_bridge(const std::string& command, const std::string& args_text);

// The deepest array that still passes the bridge as an argument value.
std::size_t deepest_bridge_value();

// The exact texts argument reading answers.
std::string missing_text(const std::string& command, const std::string& key);
std::string bytes_text(const std::string& command, const std::string& key);
std::string invalid_prefix(const std::string& command, const std::string& key);

}  // namespace sweep
