/*
 * Checks how the language tag is read from the native-language file, kept in memory and written
 * back. Loading trims the file's content before checking it, while setting a tag takes it exactly
 * as given and ignores an invalid one. A store must load a folder before set has anywhere to
 * write; with no folder, or one that cannot be written, the tag still changes in memory.
 */
#include "app/native_language.h"

#include "platform/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Folder = test_files::TempDir;
using test_files::read_file;
using test_files::write_file;

TEST(NativeLanguageFile, TrimsAndChecksTheTag) {
  struct Case {
    std::string content;
    std::optional<std::string> tag;
  };
  // 35 characters is the longest tag accepted; the same tag with one more "a" gives none.
  const std::string tag35(35, 'a');
  // Some literals are split in two because a hex escape takes in every hex digit after it:
  // "\xA0fr" would read the f as part of the escape.
  const Case cases[] = {
      {" pt-BR\r\n", "pt-BR"},
      {"\t\n de \n\n", "de"},
      {"\xC2\xA0"
       "fr\xE3\x80\x80",
       "fr"},  // no-break and ideographic spaces are white space too
      {"x", "x"},
      {"---", "---"},
      {tag35, tag35},
      {tag35 + "a", std::nullopt},
      {"de_DE", std::nullopt},
      {"en US", std::nullopt},
      {"", std::nullopt},
      {" \r\n", std::nullopt},
      {"\xFF"
       "de",
       std::nullopt},
      {"d\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app::native_language_from_file(c.content), c.tag) << c.content;
}

TEST(NativeLanguageStore, LoadsFromTheFolderAndMissingFilesGiveNoTag) {
  Folder dir;
  app::NativeLanguageStore store;
  store.load(dir.path());
  EXPECT_EQ(store.tag(), std::nullopt);
  write_file(dir.path() / "native-language", "he\n");
  store.load(dir.path());
  EXPECT_EQ(store.tag(), "he");
  write_file(dir.path() / "native-language", "he_IL");
  store.load(dir.path());
  // The underscore makes the tag invalid, and the earlier "he" must not survive the second load.
  EXPECT_EQ(store.tag(), std::nullopt) << "an invalid file clears what was loaded before";
}

TEST(NativeLanguageStore, WritesOnlyOnChangeWithoutALineEnd) {
  Folder dir;
  const fs::path file = dir.path() / "config" / "native-language";
  app::NativeLanguageStore store;
  store.load(dir.path() / "config");  // not there yet: the first write creates it

  store.set("de");
  EXPECT_EQ(read_file(file), "de");
  EXPECT_EQ(store.tag(), "de");

  // The same tag again writes nothing: a removed file stays removed.
  fs::remove(file);
  // Removing the file first makes a write visible, since any write would bring it back.
  store.set("de");
  EXPECT_FALSE(fs::exists(file));

  // Tags are not trimmed, and an invalid one changes nothing.
  for (const char* bad : {" fr", "fr\n", "", "fr_FR", "abcdefghijabcdefghijabcdefghijabcdef"}) {
    // The last of these has 36 characters, one over the limit.
    store.set(bad);
    EXPECT_EQ(store.tag(), "de") << bad;
  }
  EXPECT_FALSE(fs::exists(file));

  store.set("fr");
  EXPECT_EQ(read_file(file), "fr");
  // No temporary file may be left beside the finished one.
  EXPECT_FALSE(fs::exists(dir.path() / "config" / "native-language.tmp"));
}

TEST(NativeLanguageStore, WithoutAFolderTheTagLivesInMemoryOnly) {
  Folder dir;
  app::NativeLanguageStore store;
  write_file(dir.path() / "native-language", "it");
  store.load(dir.path());
  // Loading without a folder clears both the tag and the folder remembered from the load before.
  store.load(std::nullopt);
  EXPECT_EQ(store.tag(), std::nullopt);
  store.set("es");
  EXPECT_EQ(store.tag(), "es");
  EXPECT_EQ(read_file(dir.path() / "native-language"), "it") << "no folder is remembered, so none is written";
}

TEST(NativeLanguageStore, AFailedWriteKeepsTheNewTag) {
  Folder dir;
  // A plain file stands where the folder should be, so the store can neither read the tag nor
  // create its file there.
  write_file(dir.path() / "blocker", "a file where the folder should be");
  app::NativeLanguageStore store;
  store.load(dir.path() / "blocker");
  store.set("nl");
  EXPECT_EQ(store.tag(), "nl");
}

}  // namespace
