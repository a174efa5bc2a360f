#include "settings/settings.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vd {
namespace {

using test::TempDir;

TEST(Settings, MissingOrMalformedFileGivesEmptyStoreAndNoWrite) {
  const char* bad[] = {"",         "not json",  "[1, 2]", "\"text\"", "{\"a\": 1} trailing",
                       "{\"a\": ", "\xff\xfe{}"};
  for (const char* text : bad) {
    TempDir dir;
    auto path = dir.write("settings.json", text);
    auto settings = Settings::load(path);
    EXPECT_EQ(settings->get("a"), nullptr) << text;
    EXPECT_EQ(TempDir::read(path), text) << "load must not write";
  }
  TempDir dir;
  auto settings = Settings::load(dir / "missing" / "settings.json");
  EXPECT_EQ(settings->get("a"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(Settings, FirstWriteAfterMalformedFileHoldsOnlyTheNewKey) {
  TempDir dir;
  auto path = dir.write("settings.json", "{broken");
  auto settings = Settings::load(path);
  ASSERT_TRUE(settings->set("welcomed", true));
  EXPECT_EQ(TempDir::read(path), "{\n  \"welcomed\": true\n}");
}

TEST(Settings, LoadsObjectAndLaterDuplicateWins) {
  TempDir dir;
  auto path = dir.write("settings.json", R"({"eq": {"on": true}, "look": "x", "look": "classic"})");
  auto settings = Settings::load(path);
  EXPECT_EQ(settings->get("look"), "classic");
  EXPECT_EQ(settings->get("eq"), json::parse(R"({"on": true})"));
  EXPECT_EQ(settings->get("Look"), nullptr);  // keys are case-sensitive
}

TEST(Settings, FileIsPrettyWithKeysInByteOrderAtEveryDepth) {
  TempDir dir;
  auto path = dir / "data" / "settings.json";
  auto settings = Settings::load(path);  // the folder is created by the first write
  ASSERT_TRUE(settings->set("eq", json::parse(R"({"preamp": 0.7, "bands": [], "on": true})")));
  ASSERT_TRUE(settings->set("defaultLayout", "Wide"));
  ASSERT_TRUE(settings->set("alarm", json::object()));
  auto placed = json::parse(R"({"label": "main", "y": 2, "x": 1, "w": 3, "h": 4, "Z": "é"})");
  ASSERT_TRUE(settings->set(
      "layouts", json::array({json{{"windows", json::array({placed})}, {"name", "a"}}})));
  EXPECT_EQ(TempDir::read(path),
            "{\n"
            "  \"alarm\": {},\n"
            "  \"defaultLayout\": \"Wide\",\n"
            "  \"eq\": {\n"
            "    \"bands\": [],\n"
            "    \"on\": true,\n"
            "    \"preamp\": 0.7\n"
            "  },\n"
            "  \"layouts\": [\n"
            "    {\n"
            "      \"name\": \"a\",\n"
            "      \"windows\": [\n"
            "        {\n"
            "          \"Z\": \"é\",\n"
            "          \"h\": 4,\n"
            "          \"label\": \"main\",\n"
            "          \"w\": 3,\n"
            "          \"x\": 1,\n"
            "          \"y\": 2\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "settings.tmp"));
  // The written file loads back to the same values.
  EXPECT_EQ(Settings::load(path)->get("eq"), settings->get("eq"));
}

TEST(Settings, NullIsStoredAndReadsAsNull) {
  TempDir dir;
  auto settings = Settings::load(dir / "settings.json");
  ASSERT_TRUE(settings->set("skin", nullptr));
  EXPECT_EQ(settings->get("skin"), nullptr);
  EXPECT_EQ(TempDir::read(dir / "settings.json"), "{\n  \"skin\": null\n}");
}

TEST(Settings, FailedWriteKeepsValueInMemoryAndOldFile) {
  TempDir dir;
  // The folder of the settings file is a plain file, so it cannot be created.
  dir.write("blocker", "x");
  auto settings = Settings::load(dir / "blocker" / "dOrv" / "settings.json");
  auto status = settings->set("look", "classic");
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with(settings_texts::COULD_NOT_SAVE)) << status.error();
  EXPECT_GT(status.error().size(), std::string(settings_texts::COULD_NOT_SAVE).size());
  EXPECT_EQ(settings->get("look"), "classic");
}

TEST(Settings, FailedRenameKeepsOldFileAndValueReachesNextWrite) {
  TempDir dir;
  auto path = dir.write("settings.json", R"({"look": "original"})");
  auto settings = Settings::load(path);
  // A non-empty folder in the way of the rename.
  std::filesystem::remove(path);
  dir.write("settings.json/keep", "x");
  auto status = settings->set("look", "classic");
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("could not save settings: ")) << status.error();
  EXPECT_EQ(settings->get("look"), "classic");
  EXPECT_EQ(TempDir::read(dir / "settings.tmp"), "{\n  \"look\": \"classic\"\n}");

  std::filesystem::remove_all(path);
  ASSERT_TRUE(settings->set("eq", 1));
  EXPECT_EQ(TempDir::read(path), "{\n  \"eq\": 1,\n  \"look\": \"classic\"\n}");
}

TEST(Settings, FailedWriteThroughSeamKeepsPreviousFile) {
  TempDir dir;
  auto path = dir.write("settings.json", R"({"a": 1})");
  auto settings = Settings::load(path);
  settings->set_writer(
      [](auto&, auto&, auto&) { return Status(fail("could not save settings: disk full")); });
  EXPECT_EQ(settings->set("a", 2).error(), "could not save settings: disk full");
  EXPECT_EQ(settings->get("a"), 2);
  EXPECT_EQ(TempDir::read(path), R"({"a": 1})");
}

TEST(Settings, NoFolderPart) {
  auto settings = Settings::from_text("settings.json", "");
  EXPECT_EQ(settings->set("a", 1).error(), "no settings folder");
  EXPECT_EQ(settings->get("a"), 1);
}

TEST(Settings, InvalidUtf8IsWrittenReplaced) {
  TempDir dir;
  auto settings = Settings::load(dir / "settings.json");
  ASSERT_TRUE(settings->set("k", std::string("a\xff")));
  EXPECT_EQ(TempDir::read(dir / "settings.json"), "{\n  \"k\": \"a\xEF\xBF\xBD\"\n}");
}

}  // namespace
}  // namespace vd
