/*
 * Checks the ICY side of a station stream: reading a title out of a metadata block, deciding
 * whether a title is a song, and parsing the answer head with its metadata interval. Tables of
 * cases drive the title, filter and status line checks. The head tests go through head_of, which
 * can also drain what follows the head, so they show where the parser stopped as well as what it
 * found.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "durav/stream/icy.h"

namespace vd::durav::stream {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(IcyTitle, ParsesBlocks) {
  struct Case {
    std::string block;
    std::optional<std::string> title;
  };
  // A title ends at the first quote followed by a semicolon, so the quotes in Rock 'n' Roll
  // survive; failing that, at the last quote or the end of the text. A zero byte ends the text,
  // and strings holding one need an explicit length, such as 1 + 16 = 17. An empty title is still
  // a value, unlike a block with no StreamTitle.
  const std::vector<Case> cases = {
      {"StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song"},
      {"StreamTitle='Rock 'n' Roll';StreamUrl='';", "Rock 'n' Roll"},
      {"StreamTitle='  padded  ';", "padded"},
      {"StreamTitle='';", ""},
      {"StreamTitle='no end", "no end"},
      {"StreamTitle='last quote' here", "last quote"},
      {"StreamUrl='x';", std::nullopt},
      {std::string("StreamTitle='A';\0\0\0StreamTitle='B';", 36), "A"},
      {std::string("\0StreamTitle='A';", 17), std::nullopt},
      {"StreamTitle='Caf\xe9 del Mar';", "Caf\xc3\xa9 del Mar"},  // ISO-8859-1
      {"StreamTitle='Caf\xc3\xa9';", "Caf\xc3\xa9"},              // UTF-8 stays
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_icy_title(bytes(c.block)), c.title) << c.block;
  }
}

TEST(IcyTitle, SongTitleFilter) {
  struct Case {
    std::string title, name;
    bool song;
  };
  const std::vector<Case> cases = {
      {"Artist - Song", "Radio One", true},
      {"-", "Radio One", false},
      {"12:30:00", "Radio", false},
      {"", "Radio", false},
      {" radio one ", "Radio One", false},
      {"RADIO ONE", "radio one", false},
      {"Radio Two", "Radio One", true},
      {"\xc3\xa9\xc3\xa9", "x", true},                  // é above U+00A9
      {"\xc2\xa9 2024", "x", false},                    // © is not a letter by this rule
      {"\xd0\x9c\xd1\x83", "x", true},                  // Cyrillic
      {"\xe2\x80\x83Song\xe2\x80\x83", "Song", false},  // em spaces trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(is_song_title(c.title, c.name), c.song) << c.title;
}

// Anything but a whole number, blanks and a plus sign aside, gives 0, and so does a value too
// large for 64 bits.
TEST(IcyHead, Metaint) {
  EXPECT_EQ(parse_metaint("16000"), 16000u);
  EXPECT_EQ(parse_metaint(" +8192 "), 8192u);
  EXPECT_EQ(parse_metaint(""), 0u);
  EXPECT_EQ(parse_metaint("-5"), 0u);
  EXPECT_EQ(parse_metaint("12a"), 0u);
  EXPECT_EQ(parse_metaint("99999999999999999999999"), 0u);
}

Result<IcyHead> head_of(const std::string& raw, std::string* rest = nullptr,
                        std::size_t step = SIZE_MAX) {
  BufferedReader reader(std::make_unique<MemorySource>(bytes(raw), step));
  auto head = read_icy_head(reader);
  if (rest) {
    // The rest must come from the same reader, since its buffer may already hold body bytes read
    // along with the head.
    rest->clear();
    std::uint8_t buf[100];
    for (;;) {
      auto n = reader.read(buf);
      if (!n || *n == 0) break;
      rest->append(reinterpret_cast<char*>(buf), *n);
    }
  }
  return head;
}

TEST(IcyHead, StatusLines) {
  struct Case {
    std::string raw;
    std::string error;  // empty: accepted
  };
  // The code must be exactly 200, so 2000 is refused, and the version counts too: HTTP/2 fails
  // even with 200.
  const std::vector<Case> cases = {
      {"ICY 200 OK\r\n\r\n", ""},
      {"HTTP/1.0 200 OK\r\n\r\n", ""},
      {"HTTP/1.1 200 OK\r\n\r\n", ""},
      {"HTTP/2 200\r\n\r\n", "unexpected answer HTTP/2 200"},
      {"HTTP/1.0 404 Not Found\r\n\r\n", "unexpected answer HTTP/1.0 404 Not Found"},
      {"ICY 2000 OK\r\n\r\n", "unexpected answer ICY 2000 OK"},
      {"", "unexpected answer "},
      {"<html>\r\n", "unexpected answer <html>"},
  };
  for (const auto& c : cases) {
    auto head = head_of(c.raw);
    if (c.error.empty()) {
      EXPECT_TRUE(head.ok()) << c.raw;
    } else {
      ASSERT_FALSE(head.ok()) << c.raw;
      EXPECT_EQ(head.error(), c.error);
    }
  }
}

TEST(IcyHead, HeadersAndBodyStayAligned) {
  std::string rest;
  auto head = head_of(
      "ICY 200 OK\r\nicy-name: X\r\nContent-Type: audio/aac\r\n ICY-METAINT : 100\r\n"
      "icy-metaint: 16000\r\nno colon line\r\ncontent-type:  audio/mpeg \r\n\r\nBODYBYTES",
      &rest, 7);
  ASSERT_TRUE(head.ok()) << head.error();
  // The header appears twice and the later value wins, with its blanks trimmed.
  EXPECT_EQ(head->content_type, "audio/mpeg");
  EXPECT_EQ(head->metaint, 16000u);
  EXPECT_EQ(rest, "BODYBYTES");
}

TEST(IcyHead, BudgetEndsTheHead) {
  std::string raw = "ICY 200 OK\r\nicy-metaint: 512\r\n";
  while (raw.size() < 40'000) raw += "x-filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
  raw += "content-type: audio/late\r\n\r\nBODY";
  std::string rest;
  auto head = head_of(raw, &rest);
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->metaint, 512u);
  EXPECT_EQ(head->content_type, "");
  // The difference is what the head parser consumed. It stops at the budget without an error,
  // keeps the interval already seen and leaves the remaining filler in the body.
  EXPECT_EQ(raw.size() - rest.size(), ICY_HEAD_MAX);
}

}  // namespace
}  // namespace vd::durav::stream
