/*
 * Builds zip archives in memory and checks what Archive gives back or refuses. Opening reads the
 * list of entries and applies the cap on their number; unpacking waits for read, which applies the
 * caps on one entry and on the total and checks the data. A bad entry therefore fails its own
 * read, while a broken archive or too many entries fails the open.
 */
#include "wrap/zip.h"

#include <gtest/gtest.h>

#include "support/zip_writer.h"

namespace vd::zip {
namespace {

using test::make_zip;

TEST(ZipArchive, ReadsEntriesStoredAndDeflated) {
  // The third field stores the entry uncompressed; the others are deflated. The trailing slash is
  // what makes "dir/" a folder.
  auto archive = Archive::open(make_zip({{"a.txt", "hello", true},
                                         {"dir/", ""},
                                         {"dir/b.bin", std::string(70000, 'x')},
                                         {"empty", ""}}));
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_EQ(archive->size(), 4u);
  EXPECT_EQ(archive->entry(0).name, "a.txt");
  EXPECT_EQ(archive->entry(0).declared_size, 5u);
  EXPECT_TRUE(archive->entry(1).folder);
  EXPECT_FALSE(archive->entry(2).folder);
  EXPECT_EQ(archive->read(0).value_or("?"), "hello");
  EXPECT_EQ(archive->read(2).value_or("?"), std::string(70000, 'x'));
  EXPECT_EQ(archive->read(3).value_or("?"), "");
  // An index past the four entries fails its read without marking the archive as exhausted.
  EXPECT_FALSE(archive->read(9));
  EXPECT_FALSE(archive->exhausted());
}

TEST(ZipArchive, RefusesWhatIsNoArchive) {
  std::string good = make_zip({{"a.txt", std::string(3000, 'a')}});
  // Nothing at all, a signature with no archive behind it, zero bytes, half an archive, and one
  // short by three bytes. A zip's directory is found from its end, so even that small cut makes it
  // unreadable.
  for (std::string bytes :
       {std::string(), std::string("PK\x03\x04 not really"), std::string(5000, '\0'),
        good.substr(0, good.size() / 2), good.substr(0, good.size() - 3)}) {
    auto archive = Archive::open(bytes);
    ASSERT_FALSE(archive) << bytes.size();
    EXPECT_TRUE(archive.error().starts_with("not a readable zip archive: ")) << archive.error();
  }
}

TEST(ZipArchive, CapsTheNumberOfEntries) {
  std::vector<test::ZipEntry> entries;
  for (int i = 0; i < 11; ++i) entries.push_back({"f" + std::to_string(i), "x"});
  std::string bytes = make_zip(entries);
  // The caps are entries, bytes per entry and bytes in total. Each limit is inclusive: 11 entries
  // pass a cap of 11 and fail one of 10.
  EXPECT_TRUE(Archive::open(bytes, Caps{11, 100, 100}));
  auto archive = Archive::open(bytes, Caps{10, 100, 100});
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), "the archive has 11 entries, more than 10");
}

TEST(ZipArchive, CapsEachEntryByItsDeclaredSize) {
  auto archive =
      Archive::open(make_zip({{"big", std::string(101, 'b')}, {"ok", "1"}}), Caps{10, 100, 1000});
  ASSERT_TRUE(archive);
  // One byte over the cap of 100, refused on the declared size. The archive stays usable and the
  // next entry still reads.
  auto big = archive->read(0);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "entry \"big\": declares 101 bytes, more than 100");
  EXPECT_EQ(archive->read(1).value_or("?"), "1");
}

TEST(ZipArchive, RefusesEntriesThatUnpackToOtherThanTheyDeclare) {
  for (bool store : {false, true}) {
    // The real size is 1000, so these declare too little, nothing and too much. The mismatch shows
    // only on reading, for stored and deflated data alike.
    for (std::uint32_t declared : {10u, 0u, 5000u}) {
      std::string bytes = make_zip({{"a.bin", std::string(1000, 'z'), store}});
      test::patch_declared_sizes(bytes, declared);
      auto archive = Archive::open(bytes);
      ASSERT_TRUE(archive) << archive.error();
      auto read = archive->read(0);
      ASSERT_FALSE(read) << store << " " << declared;
      EXPECT_TRUE(read.error().starts_with("entry \"a.bin\": ")) << read.error();
    }
  }
}

TEST(ZipArchive, ZipBombStopsAtTheTotalCap) {
  // Forty entries of 1 MiB of zeros deflate to a few kilobytes each.
  std::vector<test::ZipEntry> entries;
  for (int i = 0; i < 40; ++i)
    entries.push_back({"z" + std::to_string(i), std::string(1 << 20, '\0')});
  std::string bytes = make_zip(entries);
  ASSERT_LT(bytes.size(), 400000u);
  // Each entry is exactly at the 1 MiB cap and passes it. The total of 8 MiB is used up after
  // eight entries, so the ninth read fails.
  auto archive = Archive::open(bytes, Caps{100, 1 << 20, 8 << 20});
  ASSERT_TRUE(archive);
  int read = 0;
  std::string error;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto r = archive->read(i);
    if (!r) {
      error = r.error();
      break;
    }
    ++read;
  }
  EXPECT_EQ(read, 8);
  EXPECT_EQ(error, "the archive unpacks to more than 8388608 bytes");
  EXPECT_TRUE(archive->exhausted());
  // Exhaustion is final: entry 0 was read without trouble before and is now refused as well.
  EXPECT_FALSE(archive->read(0));
}

TEST(ZipArchive, DamagedDataFailsItsRead) {
  std::string payload(20000, '\0');
  // The values repeat only every 251 bytes, which gives the compressor varied data rather than one
  // long run.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
  std::string bytes = make_zip({{"a.bin", payload}});
  // Flip bytes inside the compressed data, after the local header and name.
  for (std::size_t i = 60; i < 200; i += 3) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  // The damage lies within the entry's data and the directory is untouched, so opening succeeds
  // and only the read can notice.
  auto archive = Archive::open(bytes);
  ASSERT_TRUE(archive) << archive.error();
  auto read = archive->read(0);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("entry \"a.bin\": ")) << read.error();
}

}  // namespace
}  // namespace vd::zip
