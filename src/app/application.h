// The running application as start-up, setup and the window events see it: the shell, the
// managed states, the command line and the per-user folders, resolved once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/vault.h"
#include "shell/shell.h"
#include "shell/states.h"

namespace app {

// None where the folder cannot be resolved; each user of it then goes without.
struct AppDirs {
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> cache;
  std::optional<std::filesystem::path> log;
};

// The folders of the application identifier from the environment.
AppDirs resolve_app_dirs();

struct Application {
  shell::App* shell = nullptr;  // set when the shell is built
  shell::States states;
  std::vector<std::string> args;  // the command line, program path first
  AppDirs dirs;
  std::shared_ptr<const account::CredentialVault> vault;
};

}  // namespace app
