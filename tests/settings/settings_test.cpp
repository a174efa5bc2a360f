/*
 * Exercises the settings store from loading to saving, mostly on real files in temporary folders.
 * Loading turns unusable input into an empty store and leaves the disk alone. A set writes the
 * whole store, not just the changed key; when that write fails the error is returned, yet the new
 * value stays readable and goes out with the next write that succeeds. The last tests push very
 * deep JSON and odd file types through load, then deep values through the set_setting command,
 * which must refuse them without writing a file.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

#include "commands/call.h"
#include "settings/commands.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vd {
namespace {

using test::TempDir;

TEST(Settings, MissingOrMalformedFileGivesEmptyStoreAndNoWrite) {
  // Besides plain garbage, the list has valid JSON that is not an object, and objects that are cut
  // short or followed by extra text. Two of them name the key "a", so a null result also shows
  // that nothing from a partial parse is kept.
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

// The unreadable text is not merged or kept: the first successful write replaces the whole file.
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
  // Keys are given out of order on purpose. Byte order puts "Z" (0x5A) before "h" (0x68), so a
  // sort that ignores case would fail the comparison below.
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
  // The text goes to settings.tmp beside the target and is then renamed over it, so a finished
  // write leaves no temporary file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "settings.tmp"));
  // The written file loads back to the same values.
  EXPECT_EQ(Settings::load(path)->get("eq"), settings->get("eq"));
}

TEST(Settings, NullIsStoredAndReadsAsNull) {
  TempDir dir;
  auto settings = Settings::load(dir / "settings.json");
  ASSERT_TRUE(settings->set("skin", nullptr));
  // get gives null for an absent key too, so only the file text below proves that the key was
  // stored.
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
  // The text must be longer than the fixed prefix, so the caller also gets the cause.
  EXPECT_GT(status.error().size(), std::string(settings_texts::COULD_NOT_SAVE).size());
  EXPECT_EQ(settings->get("look"), "classic");
}

TEST(Settings, FailedRenameKeepsOldFileAndValueReachesNextWrite) {
  TempDir dir;
  auto path = dir.write("settings.json", R"({"look": "original"})");
  auto settings = Settings::load(path);
  // A non-empty folder in the way of the rename.
  std::filesystem::remove(path);
  // Makes settings.json a folder with a file in it. The temporary file can still be written, but a
  // file cannot be renamed over a folder, so only the last step of the save fails.
  dir.write("settings.json/keep", "x");
  auto status = settings->set("look", "classic");
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("could not save settings: ")) << status.error();
  EXPECT_EQ(settings->get("look"), "classic");
  // The failed rename leaves the complete new text in the temporary file.
  EXPECT_EQ(TempDir::read(dir / "settings.tmp"), "{\n  \"look\": \"classic\"\n}");

  std::filesystem::remove_all(path);
  // Only "eq" is set here, yet "look" reaches the disk as well, because each write holds
  // everything in memory.
  ASSERT_TRUE(settings->set("eq", 1));
  EXPECT_EQ(TempDir::read(path), "{\n  \"eq\": 1,\n  \"look\": \"classic\"\n}");
}

TEST(Settings, FailedWriteThroughSeamKeepsPreviousFile) {
  TempDir dir;
  auto path = dir.write("settings.json", R"({"a": 1})");
  auto settings = Settings::load(path);
  // Replaces the step that touches the disk, so a full disk can be imitated. The file keeping its
  // compact one-line form shows that nothing rewrote it.
  settings->set_writer(
      [](auto&, auto&, auto&) { return Status(fail("could not save settings: disk full")); });
  EXPECT_EQ(settings->set("a", 2).error(), "could not save settings: disk full");
  EXPECT_EQ(settings->get("a"), 2);
  EXPECT_EQ(TempDir::read(path), R"({"a": 1})");
}

TEST(Settings, NoFolderPart) {
  // The path has no parent folder to write into, so set reports an error but still keeps the value
  // in memory.
  auto settings = Settings::from_text("settings.json", "");
  EXPECT_EQ(settings->set("a", 1).error(), "no settings folder");
  EXPECT_EQ(settings->get("a"), 1);
}

TEST(Settings, InvalidUtf8IsWrittenReplaced) {
  TempDir dir;
  auto settings = Settings::load(dir / "settings.json");
  // The json library's dump throws on invalid UTF-8 by default; here the stray byte has to come
  // out as U+FFFD and the save succeed.
  ASSERT_TRUE(settings->set("k", std::string("a\xff")));
  EXPECT_EQ(TempDir::read(dir / "settings.json"), "{\n  \"k\": \"a\xEF\xBF\xBD\"\n}");
}

std::string nested_text(std::size_t depth) {
  // A depth of 2 gives "[[]]".
  return std::string(depth, '[') + std::string(depth, ']');
}

// Built without recursion; the library frees nested values without it too.
json nested_value(std::size_t depth) {
  json v = 1;
  for (std::size_t i = 0; i < depth; ++i) {
    json outer = json::array();
    // Moving wraps the value without copying its inner levels, so each round costs the same
    // however deep it is. A depth of 2 ends as [[1]].
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

// What is not a readable regular file counts as an unreadable one: an empty store, never an
// exception or a hang, and the first write replaces nothing it should not.
TEST(Settings, DeepOrOddFilesAreUnreadable) {
  TempDir dir;
  // "b" follows the deep value, so its absence shows that the whole file was refused, not just the
  // deep part.
  auto deep = dir.write("deep.json", "{\"a\": " + nested_text(200'000) + ", \"b\": 1}");
  auto settings = Settings::load(deep);
  EXPECT_EQ(settings->get("b"), nullptr);
  ASSERT_TRUE(settings->set("c", 2));  // the write that overflowed the stack
  EXPECT_EQ(TempDir::read(deep), "{\n  \"c\": 2\n}");

  // The enclosing object is a level too, so MAX_JSON_DEPTH - 1 arrays make a file of exactly
  // MAX_JSON_DEPTH levels, which must still load.
  auto ok = dir.write("ok.json", "{\"a\": " + nested_text(MAX_JSON_DEPTH - 1) + "}");
  EXPECT_TRUE(Settings::load(ok)->get("a").is_array());

  std::filesystem::create_directories(dir / "folder.json");
  // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never ends. A
  // load that opened or read them like regular files would hang or use up memory.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
  for (const char* name : {"folder.json", "fifo.json", "zero.json"}) {
    auto odd = Settings::load(dir / name);
    EXPECT_EQ(odd->get("a"), nullptr) << name;
  }
}

TEST(SettingsCommands, NestedValueIsAnArgumentError) {
  test::FakeApp app;
  TempDir dir;
  // The store is handed to the app's states before any call, so the handler can find it through
  // c.app.
  app.states().manage(Settings::load(dir / "settings.json"));
  commands::Table table;
  add_settings_commands(table);
  // No copies: copying a deep value recurses.
  auto call = [&](json value) {
    commands::Call c;
    c.name = "set_setting";
    c.args["key"] = "k";
    c.args["value"] = std::move(value);
    c.app = &app;
    return commands::run_handler(table.find("set_setting")->handler, c);
  };
  // One depth is just over the limit, the other deep enough to exhaust the stack of recursive
  // code; both must give the same argument error.
  for (std::size_t depth : {std::size_t{MAX_JSON_DEPTH} + 1, std::size_t{200'000}}) {
    auto reply = call(nested_value(depth));
    EXPECT_EQ(reply.error, "invalid args `value` for command `set_setting`: nested deeper than " +
                               std::to_string(MAX_JSON_DEPTH) + " levels");
  }
  // Checked before the accepted call below, which may create the file.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
  // Under its key in the settings object this value makes MAX_JSON_DEPTH levels, the same depth
  // that load accepts above.
  auto fine = call(nested_value(MAX_JSON_DEPTH - 1));
  EXPECT_EQ(fine.kind, commands::Reply::Kind::Value) << fine.error;
}

}  // namespace
}  // namespace vd
