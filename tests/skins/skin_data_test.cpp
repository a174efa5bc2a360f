/*
 * Packs skin archives in memory and checks what load_skin makes of them: which entries it takes,
 * under which keys, which of several copies wins, and the text of each refusal. Pictures come out
 * as PNG data and the two text files unchanged. The later tests cover the parsers for those text
 * files, and the rules that turn a file path into a skin name and judge whether a name is valid.
 */
#include "skins/skin_data.h"

#include <gtest/gtest.h>

#include "skins/image.h"
#include "support/bmp_writer.h"
#include "support/zip_writer.h"

namespace vd::skins {
namespace {

using test::make_zip;
using test::solid_bmp;
using test::write_bmp;

std::string png_of(std::uint32_t rgb) { return *skin_bitmap_to_png(solid_bmp(2, 2, rgb)); }

TEST(LoadSkin, TakesTheFileSet) {
  std::string main = solid_bmp(2, 2, 0x112233);
  std::string png = png_of(0x445566);
  // Folders, either kind of slash and letter case do not matter. Pictures are keyed by their stem
  // and text files by their whole name, so CBUTTONS.bmp becomes cbuttons while PlEdit.TXT becomes
  // pledit.txt.
  auto files = load_skin(make_zip({
      {"MySkin/", ""},
      {"MySkin/Main.BMP", main},
      {"MySkin\\CBUTTONS.bmp", solid_bmp(2, 2, 0x010203)},
      {"deep/er/PlEdit.TXT", "[Text]\r\nNormal=#00FF00\r\n"},
      {"viscolor.txt", "0,0,0"},
      {"text.png", png},                            // PNG kept as it is
      {"titlebar.png", solid_bmp(2, 2, 0x445566)},  // a BMP named .png is converted
      {"eqmain.bmp", png},                          // a PNG named .bmp is kept
      {"readme.txt", "hello"},
      {"main.jpg", "not taken"},
      {"mainx.bmp", main},
      {"balance.bmpx", main},
      {"region.txt", "x"},
  }));
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> keys;
  for (auto& [k, v] : *files) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"cbuttons", "eqmain", "main", "pledit.txt", "text",
                                            "titlebar", "viscolor.txt"}));
  EXPECT_EQ(files->at("main"), *skin_bitmap_to_png(main));
  EXPECT_EQ(files->at("text"), png);
  EXPECT_EQ(files->at("eqmain"), png);
  // The BMP inside titlebar.png has the same size and colour as the picture behind png, so
  // converting it must give the same bytes.
  EXPECT_EQ(files->at("titlebar"), png);
  EXPECT_EQ(files->at("pledit.txt"), "[Text]\r\nNormal=#00FF00\r\n");
}

TEST(LoadSkin, LaterDuplicateWins) {
  auto files = load_skin(make_zip({{"main.bmp", solid_bmp(2, 2, 0x111111)},
                                   {"a/MAIN.PNG", png_of(0x222222)},
                                   {"b/main.bmp", solid_bmp(2, 2, 0x333333)}}));
  ASSERT_TRUE(files);
  // All three entries share the key main, whatever their folder or extension, so the last one in
  // the archive counts.
  EXPECT_EQ(files->at("main"), png_of(0x333333));
  // A later duplicate that fails to convert leaves the earlier one.
  files =
      load_skin(make_zip({{"main.bmp", solid_bmp(2, 2, 0x111111)}, {"x/main.bmp", "BMbroken"}}));
  ASSERT_TRUE(files);
  EXPECT_EQ(files->at("main"), png_of(0x111111));
}

// A small run-length BMP declaring `side` x `side` pixels: one run of palette colour `index`,
// or data cut short after a valid header.
std::string rle_bmp(int side, std::uint8_t index, bool broken = false) {
  test::Bmp b;
  b.width = b.height = side;
  b.bits = 8;
  b.compression = 1;
  b.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  b.rle = broken ? std::string("\x02\x01\x00", 3)
                 : std::string{'\x04', static_cast<char>(index), '\0', '\x01'};
  return write_bmp(b);
}

TEST(LoadSkin, DecodesOneEntryPerNameWithinThePixelBound) {
  const std::string big = rle_bmp(2048, 1), last = rle_bmp(2048, 2),
                    broken = rle_bmp(2048, 1, true);
  // The cases below rely on two pictures of 2048 x 2048 filling the bound exactly, at 8388608
  // pixels.
  ASSERT_EQ(std::uint64_t{2048} * 2048 * 2, MAX_SKIN_TOTAL_PIXELS);
  std::vector<test::ZipEntry> copies;
  for (int i = 0; i < 499; ++i) copies.push_back({"m" + std::to_string(i) + "/main.bmp", big});
  copies.push_back({"main.bmp", last});
  struct Case {
    const char* what;
    std::vector<test::ZipEntry> entries;
    std::optional<std::string> main;  // the picture main is made from; else the skin is refused
  };
  // Copies of one name are tried from the last backwards until one decodes, and each try uses up
  // pixels even if it fails. Two broken copies thus spend the whole bound and leave nothing for
  // the good first one. With two full pictures loaded, one extra pixel in text is enough to refuse
  // the skin.
  const Case cases[] = {
      {"500 copies: only the last is decoded", copies, last},
      {"the last fails: the one before it", {{"main.bmp", last}, {"b/main.bmp", broken}}, last},
      {"failed pictures count",
       {{"main.bmp", last}, {"b/main.bmp", broken}, {"c/main.bmp", broken}},
       std::nullopt},
      {"two names at the bound", {{"main.bmp", last}, {"titlebar.bmp", big}}, last},
      {"three names over it",
       {{"main.bmp", last}, {"titlebar.bmp", big}, {"text.bmp", solid_bmp(1, 1, 0)}},
       std::nullopt},
      {"PNGs count too",
       {{"main.bmp", last}, {"titlebar.bmp", big}, {"text.png", encode_png({1, 1, "abcd"})}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto files = load_skin(make_zip(c.entries));
    if (!c.main) {
      EXPECT_EQ(files.error(), texts::TOO_MANY_PIXELS) << c.what;
      continue;
    }
    ASSERT_TRUE(files) << c.what << ": " << files.error();
    EXPECT_EQ(files->at("main"), *skin_bitmap_to_png(*c.main)) << c.what;
  }
}

TEST(LoadSkin, RefusesWithItsTexts) {
  std::string good = make_zip({{"main.bmp", solid_bmp(4, 4, 0x123456)}});
  std::string lying = make_zip({{"main.bmp", solid_bmp(40, 40, 0x123456)}});
  // The 40 x 40 picture needs more than the 100 bytes now declared for it.
  test::patch_declared_sizes(lying, 100);
  // The two letters in front put this entry two bytes over the limit for one entry.
  std::string oversized = make_zip({{"main.bmp", "BM" + std::string(MAX_SKIN_ENTRY, '\0')}});
  struct Case {
    const char* what;
    std::string bytes;
    const char* text;
  };
  // An archive that can't be read gives NOT_A_SKIN. One that opens but yields no usable main
  // picture gives NO_MAIN, whether the entry is absent, corrupt, a folder or too large.
  const Case cases[] = {
      {"not a zip", "just text, no archive", texts::NOT_A_SKIN},
      {"empty", "", texts::NOT_A_SKIN},
      {"truncated", good.substr(0, good.size() - 10), texts::NOT_A_SKIN},
      {"no main", make_zip({{"pledit.txt", "x"}, {"cbuttons.bmp", solid_bmp(2, 2, 0)}}),
       texts::NO_MAIN},
      {"only main.jpg", make_zip({{"main.jpg", "\xff\xd8\xff"}}), texts::NO_MAIN},
      {"corrupt main.bmp", make_zip({{"main.bmp", "BM garbage"}}), texts::NO_MAIN},
      {"main is a folder", make_zip({{"main.bmp/", ""}}), texts::NO_MAIN},
      {"main lies about its size", lying, texts::NO_MAIN},
      {"main over 4 MiB", oversized, texts::NO_MAIN},
  };
  for (const auto& c : cases) {
    auto files = load_skin(c.bytes);
    ASSERT_FALSE(files) << c.what;
    EXPECT_EQ(files.error(), c.text) << c.what;
  }
}

TEST(LoadSkin, ZipBombIsRefusedAtTheTotalCap) {
  // Seventeen copies of a 4 MiB main picture deflate to a few kilobytes each; reading them all
  // would unpack 68 MiB.
  std::vector<test::ZipEntry> entries;
  // Sixteen entries of 4 MiB come to exactly 64 MiB, so the seventeenth is the one that passes the
  // cap.
  for (int i = 0; i < 17; ++i)
    entries.push_back({"d" + std::to_string(i) + "/main.bmp", std::string(MAX_SKIN_ENTRY, 'B')});
  std::string bomb = make_zip(entries);
  ASSERT_LT(bomb.size(), 17u * 20000);
  auto files = load_skin(bomb);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error(), "That skin file unpacks to more than 64 MiB.");
}

TEST(SkinText, PleditColoursAndFont) {
  struct Case {
    std::string text;
    PlaylistColors expected;
  };
  PlaylistColors d;
  // The colours are taken by value, so each case starts from untouched defaults and names only
  // what its text changes.
  auto with = [](PlaylistColors c, auto f) {
    f(c);
    return c;
  };
  // Colours keep their letter case, gain a # if they have none and lose digits after the sixth, so
  // ##000010FF gives #000010. Keys ignore case and surrounding blanks, and the last valid value
  // wins. An invalid value leaves the earlier one: five digits or a letter g for a colour, sixty
  // characters or only blanks for a font.
  const Case cases[] = {
      {"", d},
      {"[Text]\nNormal=#00ff00\nCurrent=FFFFFF\nNormalBG=##000010FF\nSelectedBG=#0000C6",
       with(d,
            [](auto& c) {
              c.normal = "#00ff00";
              c.current = "#FFFFFF";
              c.normal_bg = "#000010";
              c.selected_bg = "#0000C6";
            })},
      {"Font=Tahoma\r\nfont=Verdana\r\nFONT=" + std::string(60, 'x').append("\r\n"),
       with(d, [](auto& c) { c.font = "Verdana"; })},
      {"NormalBG=#123456\nNormalBG = #12345\n  normal  =  #abcdeg\n =x\nnormal",
       with(d, [](auto& c) { c.normal_bg = "#123456"; })},
      {"Font=" + std::string(59, 'y'), with(d, [](auto& c) { c.font = std::string(59, 'y'); })},
      {"Font=   \nmbcsfont=Lucida", d},
  };
  for (const auto& c : cases) {
    auto got = parse_pledit(c.text);
    EXPECT_EQ(playlist_colors_json(got), playlist_colors_json(c.expected)) << c.text;
  }
}

TEST(SkinText, VisualizerColours) {
  struct Case {
    const char* line;
    std::optional<std::string> colour;
  };
  // Any text between the numbers separates them, so a9b8c7 reads as 9, 8, 7. Leading zeros and a
  // fourth number are ignored, but fewer than three numbers or one above 255 gives no colour.
  const Case cases[] = {
      {"255,255,255", "#ffffff"}, {"0, 128, 255 // colour 2 of 24", "#0080ff"},
      {"300,0,0", std::nullopt},  {"1,2", std::nullopt},
      {"a9b8c7", "#090807"},      {"00010,0002,0003 4", "#0a0203"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(viscolor_line_colour(c.line), c.colour) << c.line;
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += std::to_string(i) + "," + std::to_string(i) + ",0\r\n";
  auto colours = viscolor_colours(thirty);
  ASSERT_EQ(colours.size(), 24u);
  EXPECT_EQ(colours[23], "#171700");
}

TEST(SkinNames, FromAddedPaths) {
  struct Case {
    const char* path;
    const char* name;
  };
  // The last extension is dropped, then separators, colons and outer blanks go. If that leaves
  // nothing or only dots, as with ...wsz whose stem is two dots, the name becomes Skin.
  const Case cases[] = {
      {"/x/  Blue Steel .zip", "Blue Steel"},
      {"/x/Blue.Steel.wsz", "Blue.Steel"},
      {"/x/.hidden", ".hidden"},
      {"/x/plain", "plain"},
      {"/x/   .wsz", "Skin"},
      {"/x/", "Skin"},
      {"a:b\\c.wsz", "abc"},
      {"/x/...wsz", "Skin"},
      {"/x/..wsz", "Skin"},
  };
  for (const auto& c : cases) EXPECT_EQ(skin_name_from_path(c.path), c.name) << c.path;
  std::string long_name = std::string(80, 'n');
  EXPECT_EQ(skin_name_from_path("/x/" + long_name + ".wsz"), std::string(60, 'n'));
  // Sixty characters, not bytes.
  std::string accents;
  for (int i = 0; i < 70; ++i) accents += "\xc3\xa9";
  // Each accented letter takes two bytes, so sixty of them make 120.
  EXPECT_EQ(skin_name_from_path("/" + accents + ".wsz").size(), 120u);

  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:", "../x"})
    EXPECT_FALSE(is_valid_skin_name(bad)) << bad;
  // The length is given because a plain C string would end at the zero byte and test only the
  // letter a.
  EXPECT_FALSE(is_valid_skin_name(std::string("a\0b", 3)));
  EXPECT_TRUE(is_valid_skin_name("Blue Steel"));
}

}  // namespace
}  // namespace vd::skins
