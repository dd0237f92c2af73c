// The diagnostic signal records and their JSON forms: "signals.json" (a Spool),
// "signals_panic.json" (a PanicRecord) and the generic form of the upload body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace signals {

using Json = base::Json;

// Held in this order; written as their names.
enum class Component : std::uint8_t { client_desktop, client_ios };
// Ascending gravity.
enum class Severity : std::uint8_t { info, warning, error, fatal };

std::string_view component_name(Component c);
std::string_view severity_name(Severity s);
// Exact, case-sensitive.
std::optional<Component> component_from_name(std::string_view name);
std::optional<Severity> severity_from_name(std::string_view name);

struct Frame {
  std::string file;
  std::uint32_t line = 0;
  std::optional<std::string> function;
  bool operator==(const Frame&) const = default;
};

// One signal, or one group of like signals.
struct Signal {
  Component component = Component::client_desktop;
  std::string code;
  Severity severity = Severity::info;
  std::optional<std::string> error_class;
  std::vector<Frame> frames;
  std::map<std::string, Json> attrs;  // byte order of the keys
  std::optional<std::string> version;
  std::optional<std::string> platform;
  std::uint64_t count = 0;
  double first_ts = 0;
  double last_ts = 0;
  bool operator==(const Signal&) const = default;
};

// The content of "signals.json".
struct Spool {
  std::vector<Signal> groups;
  std::map<Component, std::uint64_t> overflow;
  bool operator==(const Spool&) const = default;
};

// The content of "signals_panic.json".
struct PanicRecord {
  std::optional<std::string> file;
  std::uint32_t line = 0;
  std::uint64_t count = 0;
  double first_ts = 0;
  double last_ts = 0;
  bool operator==(const PanicRecord&) const = default;
};

// Readers refuse without detail: a bad value anywhere refuses the whole document.
std::optional<Spool> read_spool(std::string_view bytes);
std::optional<PanicRecord> read_panic_record(std::string_view bytes);

// The compact bytes of the two files.
std::string write_spool(const Spool& spool);
std::string write_panic_record(const PanicRecord& record);

// The generic form: an array of objects whose keys come out in byte order.
Json signals_to_json(const std::vector<Signal>& signals);

namespace detail {

// The panic record as the panic path reads it: the file's text is not kept.
struct RawPanicRecord {
  bool has_file = false;
  std::uint32_t line = 0;
  std::uint64_t count = 0;
  double first_ts = 0;
  double last_ts = 0;
};

class ByteSink;

// Allocation-free, for the signal handler. The file's bytes go to `file_sink` when given.
bool scan_panic_record(std::string_view bytes, RawPanicRecord& out, ByteSink* file_sink);
// Writes the record's bytes; `file` null stands for no file. Allocation-free.
void format_panic_record(ByteSink& out, const char* file, std::size_t file_size, std::uint32_t line,
                         std::uint64_t count, double first_ts, double last_ts);

}  // namespace detail

}  // namespace signals
