// The desktop entry that makes the client the user's handler of "ombrelclient://" links.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "checkout/checkout.h"
#include "platform/scoped_env.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so the comparison fails with a message
// and nothing is thrown.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using test_files::ScopedEnv;

TEST(DesktopEntry, LinksStartTheExecutableWithTheLinkAsItsOneArgument) {
  ext_test::TempDir tmp;
  // A path that needs every kind of quoting the entry format has.
  fs::path dir = tmp.path() / "my apps $HOME \"v1\" `x` back\\slash ~";
  fs::create_directories(dir);
  fs::path exe = dir / "vantor-client";
  fs::path log = tmp.path() / "argv.log";
  std::ofstream(exe) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string()
                     << ".tmp'\n"
                     << "mv '" << log.string() << ".tmp' '" << log.string() << "'\n";
  fs::permissions(exe, fs::perms::owner_all);

  // Both directories must be redirected before the script runs, since it inherits them from the
  // environment.
  ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "data").string());
  ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "config").string());
  std::string script = checkout::source("script/install-desktop-entry").string();
  // The second run checks that installing again succeeds and adds no second default.
  for (int round = 0; round < 2; ++round) {
    auto r = ext_test::run({script, exe.string()}, tmp.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  fs::path entry = tmp.path() / "data/applications/app.vantor.ombrelclient.desktop";
  ASSERT_TRUE(fs::exists(entry));
  std::string mimeapps = read(tmp.path() / "config/mimeapps.list");
  EXPECT_NE(mimeapps.find("x-scheme-handler/ombrelclient=app.vantor.ombrelclient.desktop"), std::string::npos)
      << mimeapps;
  // First and last occurrence at the same position means exactly one. Both would also match if the
  // text were absent, but the check above rules that out.
  EXPECT_EQ(mimeapps.find("ombrelclient=app"), mimeapps.rfind("ombrelclient=app"))
      << "one default: " << mimeapps;

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_TRUE(info) << read(entry);
  gchar* mime = g_desktop_app_info_get_string(info, "MimeType");
  EXPECT_STREQ(mime, "x-scheme-handler/ombrelclient;");
  g_free(mime);
  // `%20`, `&`, `$` and `;` would be changed or split by a shell or by a second round of
  // unquoting.
  std::string link = "ombrelclient://auth?code=a%20b&state=$x;y";
  GList uris{const_cast<char*>(link.c_str()), nullptr, nullptr};
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_launch_uris(G_APP_INFO(info), &uris, nullptr, &error)) << error->message;
  g_object_unref(info);
  // Launching does not wait for the program, so this polls for up to 500 times 10 ms, 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(log); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read(log), link + "\n");
}

}  // namespace
