// Equalizer presets: the JSON forms, the statements on eq_presets over a real database file, the
// preset commands, and preset files written by us and read back.

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "library/presets.h"
#include "store_rig.h"
#include "support/program.h"

namespace vd::library {
namespace {

using test::must;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Bands that are not given stay at 0.
Preset preset(std::string name, float preamp, float band0 = 0) {
  Preset p;
  p.name = std::move(name);
  p.preamp = preamp;
  p.bands[0] = band0;
  return p;
}

// Gains are floats but print in their shortest form, 0.7 and not 0.699999988. Infinity has no JSON
// form and becomes null.
TEST(PresetJson, WritesShortestFormsAndReadsBothShapes) {
  Preset p = preset("Mine", 0.7f, 8);
  p.bands[1] = -4;
  p.bands[9] = kInf;
  EXPECT_EQ(dump(ojson(p)), R"({"name":"Mine","preamp":0.7,"bands":[8.0,-4.0,0.0,0.0,0.0,0.0,)"
                            R"(0.0,0.0,0.0,null],"builtin":false})");
  EXPECT_EQ(bands_text(builtin_presets()[4]), "[5.0,3.0,-2.0,-4.0,-1.0,2.0,5.0,6.0,6.0,6.0]");

  const json ten = json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  struct Case {
    json value;
    bool ok;
    bool builtin = false;
  };
  // A preset may be an object or an array of name, preamp, bands and an optional builtin flag.
  // Unknown keys in an object are ignored, but a fifth array element is refused. Numbers may be
  // integers, never strings or null, and there must be exactly ten bands.
  const Case cases[] = {
      {{{"name", "a"}, {"preamp", 1.5}, {"bands", ten}}, true},
      {{{"name", "a"}, {"preamp", 1}, {"bands", ten}, {"builtin", true}, {"x", 1}}, true, true},
      {json::array({"a", -2, ten}), true},
      {json::array({"a", -2, ten, true}), true, true},
      {json::array({"a", -2}), false},
      {json::array({"a", -2, ten, true, 1}), false},
      {{{"name", "a"}, {"preamp", "1"}, {"bands", ten}}, false},
      {{{"name", "a"}, {"preamp", nullptr}, {"bands", ten}}, false},
      {{{"name", "a"}, {"bands", ten}}, false},
      {{{"name", 5}, {"preamp", 1}, {"bands", ten}}, false},
      {{{"name", "a"}, {"preamp", 1}, {"bands", json::array({0, 0, 0, 0, 0, 0, 0, 0, 0})}}, false},
      {{{"name", "a"}, {"preamp", 1}, {"bands", json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, "0"})}},
       false},
      {{{"name", "a"}, {"preamp", 1}, {"bands", ten}, {"builtin", 1}}, false},
      {json("a"), false},
      {json(nullptr), false},
      {json(3), false},
  };
  for (const auto& c : cases) {
    auto r = commands::decode<Preset>(c.value);
    ASSERT_EQ(r.ok(), c.ok) << c.value.dump();
    if (c.ok) {
      EXPECT_EQ(r->name, "a");
      EXPECT_EQ(r->builtin, c.builtin) << c.value.dump();
    }
  }
  auto huge = commands::decode<Preset>(json::parse(R"(["a", 1e300, [0,0,0,0,0,0,0,0,0,0]])"));
  ASSERT_TRUE(huge.ok());
  // 1e300 fits a double but not a float, so it decodes to infinity rather than failing. Saving
  // later turns such values into 0.
  EXPECT_TRUE(std::isinf(huge->preamp));
}

// The order counts: other tests take index 4 as Rock and treat everything from index 15 on as
// stored presets.
TEST(BuiltinPresets, FifteenInTableOrder) {
  auto all = builtin_presets();
  ASSERT_EQ(all.size(), 15u);
  EXPECT_EQ(all.front().name, "Flat");
  EXPECT_EQ(all.back().name, "Late night");
  EXPECT_EQ(all[1].name, "Bass boost");
  EXPECT_EQ(all[1].preamp, -4);
  EXPECT_EQ(all[1].bands[0], 8);
  for (const auto& p : all) EXPECT_TRUE(p.builtin) << p.name;
  EXPECT_NE(find_builtin(all, "ROCK"), nullptr);
  // The look-up ignores case but neither trims nor matches prefixes, so callers must pass a
  // trimmed name.
  EXPECT_EQ(find_builtin(all, " rock"), nullptr);
  EXPECT_EQ(find_builtin(all, "Rocks"), nullptr);
}

class PresetStatements : public ::testing::Test {
protected:
  test::TempDir dir;
  Db db = must(open_library_db(dir / "dorv.db"));
  // Returns the names in the order load_presets gives, which ignores case.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& p : must(db::load_presets(db))) out.push_back(p.name);
    return out;
  }
};

// Names are unique without regard to case. Unlike a saved list, which keeps its first spelling, a
// preset saved again takes the new one, so "BETA" replaces "beta" and the count stays 3.
TEST_F(PresetStatements, SaveTrimsUpsertsAndZeroesNonFiniteValues) {
  ASSERT_TRUE(save_eq_preset(db, preset("beta", 1)).ok());
  // U+3000 is a space outside ASCII, so trimming has to cover Unicode spaces too.
  ASSERT_TRUE(save_eq_preset(db, preset("  Alpha\u3000", 2)).ok());
  ASSERT_TRUE(save_eq_preset(db, preset("gamma", 3)).ok());
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  ASSERT_TRUE(save_eq_preset(db, preset("BETA", -20, 30)).ok());
  auto loaded = must(db::load_presets(db));
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[1].name, "BETA");
  // No range is enforced on save; only values that are not finite become 0.
  EXPECT_EQ(loaded[1].preamp, -20);
  EXPECT_EQ(loaded[1].bands[0], 30);
  EXPECT_FALSE(loaded[1].builtin);

  Preset odd = preset("odd", kNan, -kInf);
  odd.bands[5] = kInf;
  ASSERT_TRUE(save_eq_preset(db, odd).ok());
  // Reads the raw columns, because load_presets could otherwise hide a bad value that had been
  // stored.
  auto stmt = must(db.prepare("SELECT preamp, bands FROM eq_presets WHERE name = 'odd'"));
  ASSERT_TRUE(*stmt.step());
  EXPECT_EQ(stmt.real(0), 0.0);
  EXPECT_EQ(stmt.text(1), "[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]");

  auto empty = save_eq_preset(db, preset(" \t ", 0));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "Give the preset a name");
  // The four are Alpha, BETA, gamma and odd; the refused blank name added no row.
  EXPECT_EQ(names().size(), 4u);
}

// Writes rows directly, past the checks made on saving. Each name tells what is odd about its row:
// spaces around the array are accepted, while text after it, nine bands, a null band, a blob or a
// preamp that is text drop that row alone and do not fail the load.
TEST_F(PresetStatements, RowsThatDoNotReadAsPresetsAreLeftOut) {
  ASSERT_TRUE(db.exec("INSERT INTO eq_presets VALUES ('ok', 1.5, '[1,2,3,4,5,6,7,8,9,10]'),"
                      "('nine', 0, '[1,2,3,4,5,6,7,8,9]'),"
                      "('null', 0, '[1,2,3,4,5,6,7,8,9,null]'),"
                      "('trailing', 0, '[1,2,3,4,5,6,7,8,9,10] x'),"
                      "('spaces', 0, ' [1,2,3,4,5,6,7,8,9,10] \n'),"
                      "('blob', 0, x'5b5d'),"
                      "('textpreamp', 'loud', '[1,2,3,4,5,6,7,8,9,10]')")
                  .ok());
  EXPECT_EQ(names(), (std::vector<std::string>{"ok", "spaces"}));
  auto loaded = must(db::load_presets(db));
  EXPECT_EQ(loaded[0].preamp, 1.5f);
  EXPECT_EQ(loaded[0].bands[9], 10.0f);
}

class PresetCommands : public test::StoreRig {
protected:
  // Skips the 15 built-in presets, which come first in the reply.
  std::vector<std::string> stored_names() {
    std::vector<std::string> out;
    auto all = ok("eq_presets");
    for (std::size_t i = 15; i < all.size(); ++i) out.push_back(all[i]["name"]);
    return out;
  }
  // The bands run from 1 to 10, so a stored preset cannot pass for one left at zero.
  json preset_arg(const std::string& name, float preamp = 0) {
    return {{"name", name},
            {"preamp", preamp},
            {"bands", json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}};
  }
  // Goes through eqf_write, so gains are already rounded to the file's steps and long names cut
  // before an import reads them.
  std::string write_eqf(const std::string& name, const std::vector<Preset>& presets) {
    return dir.write(name, audio::eqf_write(presets)).string();
  }
};

TEST_F(PresetCommands, ListSaveAndDelete) {
  auto all = ok("eq_presets");
  ASSERT_EQ(all.size(), 15u);
  EXPECT_EQ(all[0].dump(), R"({"name":"Flat","preamp":0.0,"bands":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,)"
                           R"(0.0,0.0,0.0],"builtin":true})");
  EXPECT_EQ(all[14]["name"], "Late night");

  auto before = lists_counter();
  ok("eq_preset_save", {{"preset", preset_arg("beta")}});
  ok("eq_preset_save", {{"preset", preset_arg("  Alpha  ")}});
  // The array form is accepted as a command argument as well.
  ok("eq_preset_save",
     {{"preset", json::array({"gamma", -2, json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0})})}});
  EXPECT_EQ(lists_counter(), before + 3);
  EXPECT_EQ(last_event_lists(), static_cast<std::int64_t>(before + 3));
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  ok("eq_preset_save", {{"preset", preset_arg("ALPHA", 3)}});
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"ALPHA", "beta", "gamma"}));
  // Index 15 is the first stored preset, here the one that "ALPHA" replaced together with its
  // gains.
  EXPECT_EQ(ok("eq_presets")[15]["preamp"], 3.0);

  before = lists_counter();
  // The name is trimmed before it is compared with the built-in ones, and the message quotes it
  // trimmed but in the caller's letter case.
  EXPECT_EQ(error("eq_preset_save", {{"preset", preset_arg("  rock ")}}),
            "\u201crock\u201d is one of Varno Durav's own presets. Pick another name.");
  EXPECT_EQ(error("eq_preset_save", {{"preset", preset_arg("FLAT")}}),
            "\u201cFLAT\u201d is one of Varno Durav's own presets. Pick another name.");
  EXPECT_EQ(error("eq_preset_save", {{"preset", preset_arg("   ")}}), "Give the preset a name");
  auto bad = error("eq_preset_save",
                   {{"preset", {{"name", "x"}, {"preamp", "1"}, {"bands", json::array()}}}});
  EXPECT_EQ(bad.rfind("invalid args `preset` for command `eq_preset_save`: ", 0), 0u) << bad;
  // None of the refused saves may raise the counter.
  EXPECT_EQ(lists_counter(), before);

  ok("eq_preset_delete", {{"name", "BeTa"}});
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"ALPHA", "gamma"}));
  before = lists_counter();
  // These three delete nothing, yet each succeeds and raises the counter. Built-in presets are not
  // in the table, and the name is not trimmed here, so " gamma" does not match "gamma".
  ok("eq_preset_delete", {{"name", "nothing"}});
  ok("eq_preset_delete", {{"name", "Rock"}});
  ok("eq_preset_delete", {{"name", " gamma"}});
  EXPECT_EQ(lists_counter(), before + 3);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"ALPHA", "gamma"}));
}

// The built-in presets need no database, but the command reports the error instead of returning
// those alone, which would look as if the user's presets were gone.
TEST_F(PresetCommands, AnUnreadableStoreFailsTheWholeList) {
  ASSERT_TRUE(db().exec("DROP TABLE eq_presets").ok());
  auto text = error("eq_presets");
  EXPECT_EQ(text.rfind("library database: ", 0), 0u) << text;
}

// A name that belongs to a built-in preset gets " (imported)" added, since it could not be saved
// as it is. The reply counts the records in the file, and the whole import raises the counter
// once, not once per preset.
TEST_F(PresetCommands, ImportStoresEveryPresetAndRenamesBuiltinNames) {
  auto path = write_eqf("two.eqf", {preset("Rock", 2, 4), preset("My sound", -3, 12)});
  auto before = lists_counter();
  EXPECT_EQ(ok("eq_import", {{"path", path}}), 2);
  EXPECT_EQ(lists_counter(), before + 1);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"My sound", "Rock (imported)"}));
  // Importing the same file again replaces both presets and creates no second copies.
  EXPECT_EQ(ok("eq_import", {{"path", path}}), 2);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"My sound", "Rock (imported)"}));

  // Two records of one name: the later one's gains stay. A stored name in other letter case
  // is replaced and takes the file's case.
  ok("eq_preset_save", {{"preset", preset_arg("Twice")}});
  path = write_eqf("dup.eqf", {preset("twice", 1, 1), preset("twice", 6, 6)});
  // The reply is 2 although both records end up in one row, so the count can exceed the number of
  // presets added.
  EXPECT_EQ(ok("eq_import", {{"path", path}}), 2);
  auto all = ok("eq_presets");
  // 15 built-in ones plus "My sound", "Rock (imported)" and "twice".
  ASSERT_EQ(all.size(), 18u);
  EXPECT_EQ(all[17]["name"], "twice");
  // The later record's preamp of 6 reads as 5.9, because the file stores gains in coarse steps and
  // none falls on 6.
  EXPECT_EQ(all[17]["preamp"], 5.9);

  // Names cut to the file's field and a nameless record.
  path = write_eqf("long.eqf", {preset(std::string(300, 'n'), 0), preset("", 0)});
  EXPECT_EQ(ok("eq_import", {{"path", path}}), 2);
  auto names = stored_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "Imported"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), std::string(256, 'n')), names.end());
}

// Every failure leaves the store and the counter untouched. Anything that is not a regular file is
// turned away before reading, as a FIFO could block and /dev/zero has no end.
TEST_F(PresetCommands, ImportFailures) {
  auto before = lists_counter();
  auto missing = (dir / "none.eqf").string();
  EXPECT_EQ(error("eq_import", {{"path", missing}}),
            "Could not read " + missing + ": No such file or directory");
  EXPECT_EQ(error("eq_import", {{"path", ""}}), "Could not read : No such file or directory");
  EXPECT_EQ(error("eq_import", {{"path", dir.path().string()}}),
            "Could not read " + dir.path().string() + ": not a regular file");
  auto fifo = (dir / "pipe.eqf").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error("eq_import", {{"path", fifo}}),
            "Could not read " + fifo + ": not a regular file");
  EXPECT_EQ(error("eq_import", {{"path", "/dev/zero"}}),
            "Could not read /dev/zero: not a regular file");
  // One byte over the limit is enough, and the size is reported before the contents, which are no
  // preset file either.
  auto big = dir.write("big.eqf", std::string(MAX_PRESET_FILE_BYTES + 1, '\0')).string();
  EXPECT_EQ(error("eq_import", {{"path", big}}), "Could not read " + big + ": file too big");

  // This text is 31 bytes long, the size of a file without presets, so the check must look at the
  // bytes and not just the length. A proper header with no records after it gets the other
  // message, below.
  auto text = dir.write("text.eqf", "Winamp EQ library file v1.0\x1a!--").string();
  EXPECT_EQ(error("eq_import", {{"path", text}}), "This isn't an equalizer preset file (.eqf)");
  auto empty = write_eqf("empty.eqf", {});
  EXPECT_EQ(error("eq_import", {{"path", empty}}), "The preset file is empty");
  EXPECT_EQ(lists_counter(), before);
  EXPECT_TRUE(stored_names().empty());
}

TEST_F(PresetCommands, ExportWritesInPlaceAndReadsBackInTheFilesSteps) {
  auto path = dir / "out.eqf";
  json mine = {
      {"name", "Mine"}, {"preamp", 12}, {"bands", {0, 2, -4, 8, 12, -12, 0.1, 30, -30, 0}}};
  // An existing file is truncated in place: a second link to it sees the new bytes.
  dir.write("out.eqf", std::string(5000, 'x'));
  // A hard link shares the file itself. Had the export written a new file and renamed it over the
  // old one, the link would still show the 5000 old bytes.
  ASSERT_EQ(::link(path.c_str(), (dir / "link.eqf").c_str()), 0);
  json rock = json::parse(dump(ojson(builtin_presets()[4])));
  ok("eq_export", {{"path", path.string()}, {"presets", {mine, rock}}});
  EXPECT_EQ(test::TempDir::read(dir / "link.eqf"), test::TempDir::read(path));
  // A header of 31 bytes and 268 for each preset make 567, so nothing of the longer old content is
  // left.
  EXPECT_EQ(test::TempDir::read(path).size(), 31u + 2 * 268u);

  auto read = must(audio::eqf_read(test::TempDir::read(path)));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].name, "Mine");
  EXPECT_EQ(read[0].preamp, 12.0f);
  // Gains snap to the nearest step of the file: 2 becomes 2.1, 8 becomes 8.2 and 0.1 becomes 0.
  // Values beyond the range are clamped, 30 to 12 and -30 to -12.
  const float expected[] = {0, 2.1f, -4.0f, 8.2f, 12, -12, 0, 12, -12, 0};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(read[0].bands[i], expected[i]) << i;
  EXPECT_EQ(read[1].name, "Rock");
  // The file has no place for the built-in mark, so Rock reads back as an ordinary preset and has
  // to be renamed on import.
  EXPECT_FALSE(read[1].builtin);

  EXPECT_EQ(ok("eq_import", {{"path", path.string()}}), 2);
  auto all = ok("eq_presets");
  ASSERT_EQ(all.size(), 17u);
  EXPECT_EQ(all[15]["name"], "Mine");
  EXPECT_EQ(all[15]["bands"].dump(), "[0.0,2.1,-4.0,8.2,12.0,-12.0,0.0,12.0,-12.0,0.0]");
  EXPECT_EQ(all[16]["name"], "Rock (imported)");

  ok("eq_export", {{"path", path.string()}, {"presets", json::array()}});
  // An export without presets is valid and leaves just the header, which the import then reports
  // as empty.
  EXPECT_EQ(test::TempDir::read(path).size(), 31u);
  EXPECT_EQ(error("eq_import", {{"path", path.string()}}), "The preset file is empty");

  // A path below a regular file cannot be opened; the message carries the full path and the
  // system's reason.
  auto blocked = (dir / "out.eqf" / "x.eqf").string();
  EXPECT_EQ(error("eq_export", {{"path", blocked}, {"presets", json::array()}}),
            "Could not save " + blocked + ": Not a directory");
  // A FIFO without a reader fails at once rather than waiting for one.
  auto fifo = (dir / "pipe.eqf").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error("eq_export", {{"path", fifo}, {"presets", json::array()}})
                .rfind("Could not save " + fifo + ": ", 0),
            0u);
  // A preset without preamp and bands is refused while the arguments are decoded.
  EXPECT_NE(error("eq_export", {{"path", path.string()}, {"presets", {{{"name", "x"}}}}}), "");
}

// Another equalizer's reader and writer of the same files (see tests/library/CMakeLists.txt).
// Reads compare, not bytes: the file's bytes 31 and 32 both read as 0 dB here.
#ifdef VD_EQF_PEER
void expect_same(const Preset& got, const Preset& want) {
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.preamp, want.preamp) << want.name;
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_EQ(got.bands[i], want.bands[i]) << want.name << " " << i;
}
#endif

TEST(EqfPeer, AnotherEqualizerReadsAndWritesOurFiles) {
#ifndef VD_EQF_PEER
  GTEST_SKIP() << "no second preset-file program at build time (Debian's audacious-dev)";
#else
  test::TempDir dir;
  auto ours = builtin_presets();
  // A name outside ASCII and gains that fall between the file's steps, or at its ends, are where
  // two programs would most likely disagree.
  Preset odd = preset("\u00c9t\u00e9 \u2014 mine", 0.2f, -0.2f);
  odd.bands = {11.9f, -11.9f, 0.3f, -0.3f, 5.5f, -5.5f, 12, -12, 1, -1};
  ours.push_back(odd);
  auto file = dir.write("ours.eqf", audio::eqf_write(ours));
  // The copies are compared with our own reading of the file and not with the presets in memory,
  // whose gains were rounded when written.
  auto read_ours = must(audio::eqf_read(test::TempDir::read(file)));
  auto prefix = (dir / "copy-").string();
  // The other program writes each preset to a file of its own, numbered from 0 in the order of the
  // records.
  ASSERT_TRUE(test::run_program({VD_EQF_PEER, "copy", file.string(), prefix}));
  for (std::size_t i = 0; i < read_ours.size(); ++i) {
    auto copy = must(audio::eqf_read(test::TempDir::read(prefix + std::to_string(i) + ".eqf")));
    ASSERT_EQ(copy.size(), 1u);
    expect_same(copy[0], read_ours[i]);
  }
  // There must be no file after the last index: the other program found exactly as many records as
  // we did.
  EXPECT_FALSE(std::filesystem::exists(prefix + std::to_string(read_ours.size()) + ".eqf"));

  // Its own file: read, written by us, read again to the same preset.
  auto theirs = dir / "theirs.eqf";
  ASSERT_TRUE(test::run_program({VD_EQF_PEER, "write", theirs.string()}));
  auto first = must(audio::eqf_read(test::TempDir::read(theirs)));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].name, "Peer preset");
  // It wrote a preamp of 6.0, which reads as 5.9 because 6 is not on a step.
  EXPECT_EQ(first[0].preamp, 5.9f);
  EXPECT_EQ(first[0].bands[0], -12.0f);
  EXPECT_EQ(first[0].bands[4], 0.0f);
  EXPECT_EQ(first[0].bands[9], 12.0f);
  // Once gains lie on the steps, writing and reading again must not move them any further.
  auto again = must(audio::eqf_read(audio::eqf_write(first)));
  ASSERT_EQ(again.size(), 1u);
  expect_same(again[0], first[0]);
  // And back through the other program once more.
  auto ours_again = dir.write("ours-again.eqf", audio::eqf_write(first));
  // This reuses the prefix and overwrites copy 0. The higher numbers still hold files from the
  // first run, so only index 0 may be read here.
  ASSERT_TRUE(test::run_program({VD_EQF_PEER, "copy", ours_again.string(), prefix}));
  auto last = must(audio::eqf_read(test::TempDir::read(prefix + "0.eqf")));
  ASSERT_EQ(last.size(), 1u);
  expect_same(last[0], first[0]);
#endif
}

}  // namespace
}  // namespace vd::library
