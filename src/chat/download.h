// "download_file": a file an agent offers, fetched with the agent's credentials into the place the
// person chose. The body goes into a hidden file beside that place and replaces it only once it
// is whole and on disk, so a failed download leaves an earlier file there as it was.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "ipc/args.h"
#include "shell/shell.h"
#include "state/app_state.h"

namespace chat {

// The answer: the byte count, or null when the person cancelled the save dialog.
base::Result<base::Json> download_file(shell::App& app, const ipc::CallingWindow& window,
                                       const state::AppState& state, const std::string& agent_id,
                                       const std::string& uri, const std::string& name);

namespace detail {
// The file calls of a download, for tests that make them fail; ::write and ::fsync by default.
struct DownloadIo {
  std::function<ssize_t(int fd, const char* bytes, std::size_t size)> write;
  std::function<int(int fd)> fsync;
};
DownloadIo& download_io();
}  // namespace detail

}  // namespace chat
