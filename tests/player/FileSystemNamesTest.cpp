#include "player/FileSystemNames.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QString>

namespace {

QString Text(const std::string& path) { return QString::fromStdString(path); }

}  // namespace

// Real files with names that are not UTF-8, found again from the text a
// person types for them.
TEST(FileSystemNames, FindsTheFilesOwnBytesFromItsReadableName) {
  TempFolder folder;
  const std::string root = folder.path().string();
  folder.write("caf\xE9.mid", "x");                       // Latin-1
  folder.write("a \"b\" c.mid", "x");                     // double quotes
  folder.write("x\x81.mid", "x");                         // two names that read alike
  folder.write("x\x82.mid", "x");
  std::filesystem::create_directory(folder.path() / "Sch\xF6n");
  folder.write("Sch\xF6n/Lied.mid", "x");
  std::filesystem::create_directory(folder.path() / "both");
  folder.write("both/caf\xC3\xA9.mid", "x");              // UTF-8
  folder.write("both/caf\xE9.mid", "x");

  const struct {
    QString typed;
    std::string bytes;
  } cases[] = {
      {Text(root) + QStringLiteral(u"/café.mid"), root + "/caf\xE9.mid"},
      {Text(root) + QStringLiteral(u"/Schön/Lied.mid"), root + "/Sch\xF6n/Lied.mid"},
      {Text(root) + QStringLiteral("/a \"b\" c.mid"), root + "/a \"b\" c.mid"},
      // The name that exists as typed wins over one that only reads alike.
      {Text(root) + QStringLiteral(u"/both/café.mid"), root + "/both/caf\xC3\xA9.mid"},
      // Two candidates: neither is taken; the typed name goes on, and fails.
      {Text(root) + QStringLiteral(u"/x\uFFFD.mid"), root + "/x\xEF\xBF\xBD.mid"},
      {Text(root) + QStringLiteral(u"/missing/café.mid"), root + "/missing/caf\xC3\xA9.mid"},
      {Text(root) + QStringLiteral("/plain.mid"), root + "/plain.mid"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(player::FileSystemPath(c.typed), c.bytes) << c.typed.toStdString();
}

TEST(FileSystemNames, ShowsEachPartAsUtf8OrElseAsLatin1) {
  const struct {
    std::string bytes;
    QString shown;
  } cases[] = {
      {"/m/caf\xC3\xA9.mid", QStringLiteral(u"/m/café.mid")},
      {"/m/Sch\xF6n/caf\xE9.mid", QStringLiteral(u"/m/Schön/café.mid")},
      {"/m/K\xC3\xA4se/caf\xE9.mid", QStringLiteral(u"/m/Käse/café.mid")},
      {"x\x81\xFF.mid", QStringLiteral(u"x\uFFFD\u00FF.mid")},
      {"", QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(player::ReadablePath(c.bytes), c.shown) << c.bytes;
}

TEST(FileSystemNames, WhatIsShownLeadsBackToTheSameFile) {
  TempFolder folder;
  std::filesystem::create_directory(folder.path() / "Sch\xF6n");
  const std::string file = folder.write("Sch\xF6n/caf\xE9 \"live\".mid", "x").string();
  EXPECT_EQ(player::FileSystemPath(player::ReadablePath(file)), file);
}
