/*
 * Flattens message parts into plain text and file references, first for one list of parts, then
 * for a whole task by calling the part functions on each artifact. Both levels share one rule for
 * when two files are the same, and no state is kept between calls.
 */
#include "a2a/extraction.h"

#include <cctype>
#include <set>

namespace a2a {

namespace {

constexpr std::string_view ARTIFACTS_SEGMENT = "/artifacts/";
constexpr std::string_view SHA256_PREFIX = "sha256:";
constexpr std::size_t SHA256_HEX_DIGITS = 64;

// The search resumes after the inserted text, so a replacement is not scanned again. `from` must
// not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Returns a reference into `file`, so it is valid only while `file` is unchanged; the sets below
// store a copy.
const std::string& identity(const FileRef& file) { return file.ref_id ? *file.ref_id : file.uri; }

}  // namespace

std::string parts_text(const std::vector<Part>& parts) {
  std::string out;
  for (const Part& part : parts) {
    if (const Part::Text* t = part.text()) out += t->text;
  }
  return out;
}

std::optional<std::string> content_reference(std::string_view uri) {
  const std::size_t at = uri.find(ARTIFACTS_SEGMENT);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = uri.substr(at + ARTIFACTS_SEGMENT.size());
  std::string segment(rest.substr(0, rest.find('/')));
  replace_all(segment, "%3A", ":");
  replace_all(segment, "%3a", ":");
  // The length is checked after decoding: "sha256%3A" plus 64 digits is 73 characters and shrinks
  // to 71, which is 7 + 64. A trailing query makes the segment too long and gives none.
  if (segment.size() != SHA256_PREFIX.size() + SHA256_HEX_DIGITS || !segment.starts_with(SHA256_PREFIX)) {
    return std::nullopt;
  }
  std::string reference(SHA256_PREFIX);
  for (char c : std::string_view(segment).substr(SHA256_PREFIX.size())) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    reference += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return reference;
}

std::vector<FileRef> artifact_file_refs(const std::vector<Part>& parts) {
  std::vector<FileRef> out;
  std::set<std::string, std::less<>> seen;
  for (const Part& part : parts) {
    const Part::File* f = part.file();
    if (!f || !f->file.uri) continue;
    FileRef file{f->file.name.value_or("file"), *f->file.uri, f->file.mime_type,
                 content_reference(*f->file.uri)};
    if (!seen.insert(identity(file)).second) continue;
    out.push_back(std::move(file));
  }
  return out;
}

std::string task_final_text(const Task& task) {
  std::string answer;
  for (const Artifact& a : task.artifacts) {
    if (a.name == "response" || a.artifact_id == "response") answer += parts_text(a.parts);
  }
  if (!answer.empty()) return answer;
  std::string all;
  for (const Artifact& a : task.artifacts) all += parts_text(a.parts);
  if (!all.empty()) return all;
  return task.status.message ? parts_text(task.status.message->parts) : std::string();
}

std::vector<FileRef> task_files(const Task& task) {
  std::vector<FileRef> out;
  std::set<std::string, std::less<>> seen;
  for (const Artifact& a : task.artifacts) {
    // Each call removes duplicates within one artifact only, so the outer set is needed for a file
    // that two artifacts share.
    for (FileRef& file : artifact_file_refs(a.parts)) {
      if (seen.insert(identity(file)).second) out.push_back(std::move(file));
    }
  }
  return out;
}

}  // namespace a2a
