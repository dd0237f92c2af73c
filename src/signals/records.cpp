/*
 * Converts the spool and the panic record to and from JSON text. Reading moves one JsonScanner
 * cursor through the bytes: read_record gets a key's position from a key table, a switch on that
 * position picks the field's reader, and a false from any reader travels up and refuses the
 * document. Writing pushes pieces into a ByteSink in a fixed key order. The panic record's scan
 * and format functions take their sink from the caller, so the signal handler and the std::string
 * versions share one format. signals_to_json builds the same signal fields as a generic value
 * instead of text.
 */
#include "signals/records.h"

#include <array>
#include <cmath>
#include <limits>

#include "signals/json_io.h"

namespace signals {

// component_from_name must know each name given here, or a spool written by write_spool could not
// be read back.
std::string_view component_name(Component c) {
  return c == Component::client_ios ? "client_ios" : "client_desktop";
}

std::string_view severity_name(Severity s) {
  switch (s) {
    case Severity::info:
      return "info";
    case Severity::warning:
      return "warning";
    case Severity::error:
      return "error";
    case Severity::fatal:
      return "fatal";
  }
  // Reached only by a value outside the enumerators.
  return "info";
}

std::optional<Component> component_from_name(std::string_view name) {
  if (name == "client_desktop") return Component::client_desktop;
  if (name == "client_ios") return Component::client_ios;
  // Within a spool an unknown name refuses the whole document, so a new component needs its name
  // in both directions.
  return std::nullopt;
}

std::optional<Severity> severity_from_name(std::string_view name) {
  if (name == "info") return Severity::info;
  if (name == "warning") return Severity::warning;
  if (name == "error") return Severity::error;
  if (name == "fatal") return Severity::fatal;
  return std::nullopt;
}

namespace {

using detail::JsonScanner;

// ---- reading ----------------------------------------------------------------------------------

bool read_text(JsonScanner& s, std::string& out) {
  // Cleared first, so a reused string holds just the new text.
  out.clear();
  detail::StringSink sink(out);
  return s.string(sink);
}

bool read_opt_text(JsonScanner& s, std::optional<std::string>& out) {
  // In valid JSON only null starts with 'n', so one character decides. A null and a missing key
  // both end up as no value.
  if (s.peek() == 'n') {
    out.reset();
    return s.literal("null");
  }
  std::string v;
  if (!read_text(s, v)) return false;
  out = std::move(v);
  return true;
}

// Numbers that are not `plain`, such as negative ones, are refused here instead of being
// converted, and `max` bounds the rest.
bool read_unsigned(JsonScanner& s, std::uint64_t max, std::uint64_t& out) {
  JsonScanner::Number n;
  return s.number(n) && n.plain && detail::digits_to_u64(n.text, max, out);
}

bool read_u32(JsonScanner& s, std::uint32_t& out) {
  std::uint64_t v;
  // The limit makes the cast lossless: 4294967296 is refused rather than becoming 0.
  if (!read_unsigned(s, std::numeric_limits<std::uint32_t>::max(), v)) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool read_u64(JsonScanner& s, std::uint64_t& out) {
  return read_unsigned(s, std::numeric_limits<std::uint64_t>::max(), out);
}

// Does not ask for a plain number as read_unsigned does, so signs and fractions go on to
// number_to_f64.
bool read_f64(JsonScanner& s, double& out) {
  JsonScanner::Number n;
  return s.number(n) && detail::number_to_f64(n.text, out);
}

// A JSON array; `item()` reads each element at the cursor.
template <class Item>
bool read_list(JsonScanner& s, Item item) {
  if (!s.enter() || !s.eat('[')) return false;
  if (!s.eat(']')) {
    for (;;) {
      if (!item()) return false;
      // After a comma another element must follow, so "[1,]" fails in `item` when it meets the
      // bracket.
      if (s.eat(',')) continue;
      if (s.eat(']')) break;
      return false;
    }
  }
  // A failed read returns without this call; that is harmless because the failure ends the use of
  // the scanner.
  s.leave();
  return true;
}

// A JSON object; `member(key)` reads each value at the cursor.
template <class Member>
bool read_map(JsonScanner& s, Member member) {
  if (!s.enter() || !s.eat('{')) return false;
  if (!s.eat('}')) {
    for (;;) {
      std::string key;
      // The order of the tests is the order of the text: key, colon, value. A comma before the
      // closing brace fails at the key.
      if (!read_text(s, key) || !s.eat(':') || !member(std::move(key))) return false;
      if (s.eat(',')) continue;
      if (s.eat('}')) break;
      return false;
    }
  }
  s.leave();
  return true;
}

// Any value as a generic JSON value: an integer stays an integer, a repeated key keeps its last value.
bool read_value(JsonScanner& s, Json& out) {
  // The first character settles the type, and the reader chosen then checks the full text. Arrays
  // and objects come back here for their elements, while `enter` in read_list and read_map is
  // asked at each level.
  switch (s.peek()) {
    case '{':
      out = Json::object();
      return read_map(s, [&](std::string key) {
        Json v;
        if (!read_value(s, v)) return false;
        out[key] = std::move(v);
        return true;
      });
    case '[':
      out = Json::array();
      return read_list(s, [&] {
        Json v;
        if (!read_value(s, v)) return false;
        out.push_back(std::move(v));
        return true;
      });
    case '"': {
      std::string v;
      if (!read_text(s, v)) return false;
      out = std::move(v);
      return true;
    }
    case 't':
      out = true;
      return s.literal("true");
    case 'f':
      out = false;
      return s.literal("false");
    case 'n':
      out = nullptr;
      return s.literal("null");
    default: {
      JsonScanner::Number n;
      if (!s.number(n)) return false;
      std::uint64_t u;
      // Integers are tried before double so that large ones keep all their digits:
      // 18446744073709551615 stays exact, and one more falls through to double.
      if (n.plain && detail::digits_to_u64(n.text, std::numeric_limits<std::uint64_t>::max(), u)) {
        out = u;
        return true;
      }
      if (n.integral && !n.plain) {
        // 2^63, the magnitude of the smallest int64, which is one more than the largest int64 can
        // hold.
        constexpr auto LIMIT = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        // An integral number that is not plain carries a minus sign, and substr(1) drops it: "-5"
        // is read as 5 and negated below.
        if (detail::digits_to_u64(n.text.substr(1), LIMIT, u)) {
          // The magnitude 2^63 does not fit in an int64 before negation, so that case names the
          // minimum directly. "-0" becomes the integer 0.
          out = u == LIMIT ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u);
          return true;
        }
      }
      // Left for fractions, exponents and integers beyond both ranges, such as
      // -9223372036854775809.
      double d;
      if (!detail::number_to_f64(n.text, d)) return false;
      out = d;
      return true;
    }
  }
}

// Gives the key's position in the table, which the readers switch on, or -1 for an unknown key.
template <std::size_t N>
int index_of(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// The positions tie three places together: this table, FRAME_REQUIRED and the switch in
// read_frame. A key added or moved in one must change in the others.
constexpr std::array<std::string_view, 3> FRAME_KEYS = {"file", "line", "function"};
// "function" may be missing because write_frame leaves it out when there is none.
constexpr std::array<bool, 3> FRAME_REQUIRED = {true, true, false};

bool read_frame(JsonScanner& s, Frame& f) {
  return detail::read_record(
      s, FRAME_REQUIRED, [](std::string_view k) { return index_of(FRAME_KEYS, k); },
      [&](std::size_t i) {
        switch (i) {
          case 0:
            return read_text(s, f.file);
          case 1:
            return read_u32(s, f.line);
          default:
            return read_opt_text(s, f.function);
        }
      });
}

// The same rule of positions holds for SIGNAL_REQUIRED and the switch in read_signal; a swap would
// read a value into the wrong field.
constexpr std::array<std::string_view, 11> SIGNAL_KEYS = {"component", "code",     "severity", "error_class",
                                                          "frames",    "attrs",    "version",  "platform",
                                                          "count",     "first_ts", "last_ts"};
// True for just the six keys that write_signal writes unconditionally: component, code, severity,
// count, first_ts and last_ts.
constexpr std::array<bool, 11> SIGNAL_REQUIRED = {true,  true,  true, false, false, false,
                                                  false, false, true, true,  true};

bool read_signal(JsonScanner& s, Signal& g) {
  return detail::read_record(
      s, SIGNAL_REQUIRED, [](std::string_view k) { return index_of(SIGNAL_KEYS, k); },
      [&](std::size_t i) {
        switch (i) {
          case 0:
            return detail::read_enum(s, component_from_name, g.component);
          case 1:
            return read_text(s, g.code);
          case 2:
            return detail::read_enum(s, severity_from_name, g.severity);
          case 3:
            return read_opt_text(s, g.error_class);
          case 4:
            g.frames.clear();
            return read_list(s, [&] {
              Frame f;
              // The frame is built aside and added only when complete, so a bad one refuses the
              // signal without leaving a partial entry.
              if (!read_frame(s, f)) return false;
              g.frames.push_back(std::move(f));
              return true;
            });
          case 5:
            g.attrs.clear();
            return read_map(s, [&](std::string key) {
              Json v;
              if (!read_value(s, v)) return false;
              // Assignment through the key means a repeated attribute keeps its last value, as in
              // read_value.
              g.attrs[std::move(key)] = std::move(v);
              return true;
            });
          case 6:
            return read_opt_text(s, g.version);
          case 7:
            return read_opt_text(s, g.platform);
          case 8:
            return read_u64(s, g.count);
          case 9:
            return read_f64(s, g.first_ts);
          default:
            return read_f64(s, g.last_ts);
        }
      });
}

constexpr std::array<std::string_view, 2> SPOOL_KEYS = {"groups", "overflow"};
// Neither key is required, so "{}" reads as an empty spool.
constexpr std::array<bool, 2> SPOOL_REQUIRED = {false, false};

bool read_spool_doc(JsonScanner& s, Spool& spool) {
  return detail::read_record(
      s, SPOOL_REQUIRED, [](std::string_view k) { return index_of(SPOOL_KEYS, k); },
      [&](std::size_t i) {
        if (i == 0) {
          spool.groups.clear();
          return read_list(s, [&] {
            Signal g;
            if (!read_signal(s, g)) return false;
            spool.groups.push_back(std::move(g));
            return true;
          });
        }
        spool.overflow.clear();
        return read_map(s, [&](std::string key) {
          auto c = component_from_name(key);
          std::uint64_t n;
          // The keys of "overflow" are component names, so an unknown one refuses the spool just
          // like a count that is negative or too large.
          if (!c || !read_u64(s, n)) return false;
          spool.overflow[*c] = n;
          return true;
        });
      });
}

constexpr std::array<std::string_view, 5> PANIC_KEYS = {"file", "line", "count", "first_ts", "last_ts"};
// Nothing is required: a missing key keeps the zero that scan_panic_record set, and
// absorb_panic_record replaces a zero count or time.
constexpr std::array<bool, 5> PANIC_REQUIRED = {false, false, false, false, false};

// ---- writing ----------------------------------------------------------------------------------

using detail::ByteSink;

// `first` belongs to one object: the caller starts it true, and each key after the first then gets
// a comma in front.
void write_key(ByteSink& out, std::string_view key, bool& first) {
  if (!first) out.put(",", 1);
  first = false;
  detail::write_string(out, key);
  out.put(":", 1);
}

void write_value(ByteSink& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out.put("{", 1);
      bool first = true;
      for (const auto& [k, item] : v.items()) {
        write_key(out, k, first);
        write_value(out, item);
      }
      out.put("}", 1);
      return;
    }
    case Json::value_t::array: {
      out.put("[", 1);
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.put(",", 1);
        first = false;
        write_value(out, item);
      }
      out.put("]", 1);
      return;
    }
    case Json::value_t::string:
      detail::write_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out.put(v.get<bool>() ? "true" : "false");
      return;
    // Unsigned and signed integers are kept apart because values above 2^63 - 1 do not fit in an
    // int64.
    case Json::value_t::number_unsigned:
      detail::write_u64(out, v.get<std::uint64_t>());
      return;
    case Json::value_t::number_integer:
      detail::write_i64(out, v.get<std::int64_t>());
      return;
    case Json::value_t::number_float:
      detail::write_f64(out, v.get<double>());
      return;
    // Takes null and any type without a case above, so something valid is written for each value.
    default:
      out.put("null", 4);
      return;
  }
}

void write_frame(ByteSink& out, const Frame& f) {
  bool first = true;
  out.put("{", 1);
  write_key(out, "file", first);
  detail::write_string(out, f.file);
  write_key(out, "line", first);
  detail::write_u64(out, f.line);
  // Left out rather than written as null; read_frame gives no function for either form.
  if (f.function) {
    write_key(out, "function", first);
    detail::write_string(out, *f.function);
  }
  out.put("}", 1);
}

void write_signal(ByteSink& out, const Signal& g) {
  bool first = true;
  out.put("{", 1);
  write_key(out, "component", first);
  detail::write_string(out, component_name(g.component));
  write_key(out, "code", first);
  detail::write_string(out, g.code);
  write_key(out, "severity", first);
  detail::write_string(out, severity_name(g.severity));
  if (g.error_class) {
    write_key(out, "error_class", first);
    detail::write_string(out, *g.error_class);
  }
  // Empty lists and absent optional fields are left out to keep the text short, and reading gives
  // them back as empty, so a signal keeps its meaning through a round trip.
  if (!g.frames.empty()) {
    write_key(out, "frames", first);
    out.put("[", 1);
    for (std::size_t i = 0; i < g.frames.size(); ++i) {
      if (i > 0) out.put(",", 1);
      write_frame(out, g.frames[i]);
    }
    out.put("]", 1);
  }
  if (!g.attrs.empty()) {
    write_key(out, "attrs", first);
    out.put("{", 1);
    // The nested object needs its own comma state, since `first` already belongs to the signal.
    bool first_attr = true;
    for (const auto& [k, v] : g.attrs) {
      write_key(out, k, first_attr);
      write_value(out, v);
    }
    out.put("}", 1);
  }
  if (g.version) {
    write_key(out, "version", first);
    detail::write_string(out, *g.version);
  }
  if (g.platform) {
    write_key(out, "platform", first);
    detail::write_string(out, *g.platform);
  }
  write_key(out, "count", first);
  detail::write_u64(out, g.count);
  write_key(out, "first_ts", first);
  detail::write_f64(out, g.first_ts);
  write_key(out, "last_ts", first);
  detail::write_f64(out, g.last_ts);
  out.put("}", 1);
}

// JSON has no form for NaN or infinity, so such a time becomes null in the generic value.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

std::optional<Spool> read_spool(std::string_view bytes) {
  JsonScanner s(bytes);
  Spool spool;
  // Anything but the end after the closing brace refuses the document, so two objects in a row are
  // not read as the first one.
  if (!read_spool_doc(s, spool) || !s.at_end()) return std::nullopt;
  return spool;
}

namespace detail {

bool scan_panic_record(std::string_view bytes, RawPanicRecord& out, ByteSink* file_sink) {
  JsonScanner s(bytes);
  // The file's text must still be scanned to reach the next key; without a sink from the caller
  // its bytes go here and need no room.
  NullSink drop;
  // Starts from zeros, so nothing from an earlier use of `out` survives. After a false return it
  // may be partly filled and must not be used.
  out = RawPanicRecord{};
  bool ok = read_record(
      s, PANIC_REQUIRED, [](std::string_view k) { return index_of(PANIC_KEYS, k); },
      [&](std::size_t i) {
        switch (i) {
          case 0:
            // A null file and a string are told apart by `has_file`, so an empty string still
            // counts as a file.
            if (s.peek() == 'n') {
              out.has_file = false;
              return s.literal("null");
            }
            out.has_file = true;
            return s.string(file_sink ? *file_sink : drop);
          case 1:
            return read_u32(s, out.line);
          case 2:
            return read_u64(s, out.count);
          case 3:
            return read_f64(s, out.first_ts);
          default:
            return read_f64(s, out.last_ts);
        }
      });
  return ok && s.at_end();
}

// Writes all five keys each time, starting for a fatal signal with
// {"file":null,"line":0,"count":1. Nothing is returned, so a caller with a sink of fixed size must
// ask that sink whether the text fitted.
void format_panic_record(ByteSink& out, const char* file, std::size_t file_size, std::uint32_t line,
                         std::uint64_t count, double first_ts, double last_ts) {
  bool first = true;
  out.put("{", 1);
  write_key(out, "file", first);
  if (file) {
    write_string(out, std::string_view(file, file_size));
  } else {
    out.put("null", 4);
  }
  write_key(out, "line", first);
  write_u64(out, line);
  write_key(out, "count", first);
  write_u64(out, count);
  write_key(out, "first_ts", first);
  write_f64(out, first_ts);
  write_key(out, "last_ts", first);
  write_f64(out, last_ts);
  out.put("}", 1);
}

}  // namespace detail

std::optional<PanicRecord> read_panic_record(std::string_view bytes) {
  detail::RawPanicRecord raw;
  std::string file;
  detail::StringSink sink(file);
  if (!detail::scan_panic_record(bytes, raw, &sink)) return std::nullopt;
  PanicRecord r;
  // The sink has filled `file` during the scan, but only `has_file` says whether the record named
  // one.
  if (raw.has_file) r.file = std::move(file);
  r.line = raw.line;
  r.count = raw.count;
  r.first_ts = raw.first_ts;
  r.last_ts = raw.last_ts;
  return r;
}

std::string write_spool(const Spool& spool) {
  std::string text;
  detail::StringSink out(text);
  // Both keys are written even when empty: an empty spool gives {"groups":[],"overflow":{}}.
  out.put("{\"groups\":[");
  for (std::size_t i = 0; i < spool.groups.size(); ++i) {
    if (i > 0) out.put(",", 1);
    write_signal(out, spool.groups[i]);
  }
  out.put("],\"overflow\":{");
  bool first = true;
  // The map is ordered by enumerator, so client_desktop comes before client_ios and equal spools
  // give equal bytes.
  for (const auto& [c, n] : spool.overflow) {
    write_key(out, component_name(c), first);
    detail::write_u64(out, n);
  }
  out.put("}}");
  return text;
}

std::string write_panic_record(const PanicRecord& r) {
  std::string text;
  detail::StringSink out(text);
  // Uses the handler's formatter, so both ways of writing a record agree. A null pointer, not a
  // size of 0, is what stands for no file.
  detail::format_panic_record(out, r.file ? r.file->data() : nullptr, r.file ? r.file->size() : 0, r.line,
                              r.count, r.first_ts, r.last_ts);
  return text;
}

Json signals_to_json(const std::vector<Signal>& signals) {
  Json out = Json::array();
  for (const Signal& g : signals) {
    Json o = Json::object();
    o["component"] = component_name(g.component);
    o["code"] = g.code;
    o["severity"] = severity_name(g.severity);
    // The same fields are left out here as in write_signal; a change to one function's conditions
    // belongs in the other too.
    if (g.error_class) o["error_class"] = *g.error_class;
    if (!g.frames.empty()) {
      Json frames = Json::array();
      for (const Frame& f : g.frames) {
        // A list of pairs that each start with a string becomes an object here, not an array of
        // arrays.
        Json fo = {{"file", f.file}, {"line", f.line}};
        if (f.function) fo["function"] = *f.function;
        frames.push_back(std::move(fo));
      }
      o["frames"] = std::move(frames);
    }
    if (!g.attrs.empty()) {
      Json attrs = Json::object();
      for (const auto& [k, v] : g.attrs) attrs[k] = v;
      o["attrs"] = std::move(attrs);
    }
    if (g.version) o["version"] = *g.version;
    if (g.platform) o["platform"] = *g.platform;
    o["count"] = g.count;
    o["first_ts"] = finite_or_null(g.first_ts);
    o["last_ts"] = finite_or_null(g.last_ts);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace signals
