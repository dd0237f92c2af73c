// The strict A2A record reader must never crash on agent bytes, and on a document without repeated
// keys the text reader and the value reader must agree: both convert to the same record, or both
// refuse it.
//
// Input: one byte choosing the record, then the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "a2a/records.h"
#include "base/json.h"

namespace {

template <class T>
void check(std::string_view text) {
  auto from_text = a2a::from_json_text<T>(text);
  // Converted values nest at most 127 levels in text; parsed values have no such limit.
  if (!from_text && from_text.error().message.starts_with("recursion limit exceeded")) return;
  // base::parse_json stops at a NUL byte and would accept what follows it unread.
  if (text.find('\0') != std::string_view::npos) return;
  auto parsed = base::parse_json(text);
  if (!parsed) {
    // Skipped members are not depth-limited in text, so only that refusal may differ.
    if (from_text && parsed.error().message.find("nesting deeper") == std::string::npos) {
      std::fprintf(stderr, "text reader accepted what the parser refuses: %s\n",
                   parsed.error().message.c_str());
      std::abort();
    }
    return;
  }
  // Repeated keys are where the two readers differ on purpose.
  if (!base::parse_json_no_duplicates(text)) return;
  auto from_value = a2a::from_json_value<T>(*parsed);
  if (from_text.has_value() != from_value.has_value()) {
    std::fprintf(stderr, "readers disagree: text %s, value %s\n",
                 from_text ? "ok" : from_text.error().message.c_str(),
                 from_value ? "ok" : from_value.error().message.c_str());
    std::abort();
  }
  if (from_text && !(*from_text == *from_value)) {
    std::fprintf(stderr, "readers read different records\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 8) {
    case 0:
      check<a2a::JsonRpcResponse>(text);
      break;
    case 1:
      check<a2a::Task>(text);
      break;
    case 2:
      check<a2a::MessageObj>(text);
      break;
    case 3:
      check<a2a::Part>(text);
      break;
    case 4:
      check<std::vector<a2a::Artifact>>(text);
      break;
    case 5:
      check<std::vector<a2a::RecallRef>>(text);
      break;
    case 6:
      check<a2a::JsonRpcError>(text);
      break;
    default:
      check<a2a::TaskStatus>(text);
      break;
  }
  return 0;
}
