/*
 * Runs the library scanner with the real tag and cover reader over MP3 files that ffmpeg makes on
 * the spot, then checks the database rows and the art folder. Two fixture makers each write a
 * source file into the test's temporary folder, and the scan tests copy it under many names, so
 * that all copies of one source carry the same tags and cover bytes. The scans reach the reader
 * through ScanContext, which also carries the art folder. The last test calls the reader directly,
 * without a database.
 */
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <set>

#include "helpers.h"
#include "library/scanner.h"
#include "library/track_reader.h"
#include "support/program.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vd::library {
namespace {

namespace fs = std::filesystem;

bool run(std::vector<std::string> args) { return vd::test::run_program(std::move(args)); }

// A one-second MP3 with tags and an embedded 400 x 200 PNG cover.
fs::path make_mp3(const test::TempDir& dir) {
  // The picture has an alpha channel and is filled half transparent (the last byte of the fill
  // colour, 0x80). JPEG has no alpha, so the art file cannot simply take over the pixels.
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 400, 200);
  gdk_pixbuf_fill(p, 0x80c0ff80u);
  auto cover = dir / "cover.png";
  EXPECT_TRUE(gdk_pixbuf_save(p, cover.c_str(), "png", nullptr, nullptr));
  g_object_unref(p);
  auto out = dir / "src.mp3";
  // Input 0 is the tone and input 1 the picture; the two maps put both into the MP3. The picture
  // is copied, so the embedded cover stays a PNG, and "attached_pic" marks it as a cover rather
  // than a video track.
  bool ok = run({"ffmpeg",
                 "-nostdin",
                 "-y",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=frequency=440:duration=1",
                 "-i",
                 cover.string(),
                 "-map",
                 "0:a",
                 "-map",
                 "1:v",
                 "-c:a",
                 "libmp3lame",
                 "-c:v",
                 "copy",
                 "-id3v2_version",
                 "3",
                 "-metadata",
                 "title=Song",
                 "-metadata",
                 "artist=Band",
                 "-metadata",
                 "album=Record",
                 "-metadata",
                 "track=4",
                 "-disposition:v",
                 "attached_pic",
                 out.string()});
  EXPECT_TRUE(ok) << "ffmpeg could not make the fixture";
  return out;
}

TEST(TrackReader, AlbumWithOneCoverGivesOneArtFile) {
  test::TempDir dir;
  auto mp3 = make_mp3(dir);
  if (!fs::exists(mp3)) GTEST_SKIP() << "no ffmpeg";
  std::string music = (dir / "music").string();
  fs::create_directories(music);
  for (int i = 0; i < 12; ++i) fs::copy_file(mp3, music + "/" + std::to_string(i) + ".mp3");
  // 5000 bytes of 0x7f hold no MPEG sync word (which starts with 0xff) and no tags, so title and
  // artist can come only from the file name, split at " - ".
  dir.write("music/Some One - Broken.mp3", std::string(5000, '\x7f'));
  fs::create_directories(dir / "art");
  auto db = test::must(open_library_db(dir / "dorv.db"));
  ScanContext ctx;
  ctx.art_folder = dir / "art";
  ctx.reader = read_track_and_art;
  auto outcome = test::must(scan_library(db, {music}, {music}, ctx));
  // Twelve copies and the broken file: one that cannot be decoded still counts as read and still
  // gets a row.
  EXPECT_EQ(outcome.read, 13u);
  auto tracks = test::must(db::visible_tracks(db));
  ASSERT_EQ(tracks.size(), 13u);
  std::set<std::string> keys;
  for (const auto& t : tracks) {
    if (t.path.find("Broken") != std::string::npos) {
      EXPECT_EQ(t.title, "Broken");
      EXPECT_EQ(t.artist, "Some One");
      EXPECT_FALSE(t.art);
      continue;
    }
    EXPECT_EQ(t.title, "Song");
    EXPECT_EQ(t.artist, "Band");
    EXPECT_EQ(t.album, "Record");
    EXPECT_EQ(t.track, 4u);
    ASSERT_TRUE(t.duration);
    // An MP3 holds whole frames plus encoder padding, so the length is never exactly one second.
    EXPECT_NEAR(*t.duration, 1.0, 0.2);
    ASSERT_TRUE(t.art);
    keys.insert(*t.art);
  }
  // Twelve equal covers must lead to one key, and that key is the name of the art file without
  // ".jpg".
  ASSERT_EQ(keys.size(), 1u);
  std::vector<fs::path> art(fs::directory_iterator(dir / "art"), fs::directory_iterator());
  ASSERT_EQ(art.size(), 1u);
  EXPECT_EQ(art[0].filename(), *keys.begin() + ".jpg");
  GdkPixbuf* jpeg = gdk_pixbuf_new_from_file(art[0].c_str(), nullptr);
  ASSERT_NE(jpeg, nullptr);
  // The 400 x 200 cover is scaled by 0.75 to 300 x 150, which keeps its shape.
  EXPECT_EQ(gdk_pixbuf_get_width(jpeg), 300);
  EXPECT_EQ(gdk_pixbuf_get_height(jpeg), 150);
  g_object_unref(jpeg);
}

// A short MP3 with an embedded 500 x 500 PNG cover of its own noise (seeded by `seed`), or
// without a cover.
fs::path make_album_seed(const test::TempDir& dir, int seed, bool cover) {
  // The "c" keeps the names of covered and bare files apart, as in "seed0c.mp3" and "seed2.mp3".
  auto out = dir / ("seed" + std::to_string(seed) + (cover ? "c" : "") + ".mp3");
  std::vector<std::string> args{
      "ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.2"};
  if (cover) {
    for (const char* a : {"-f", "lavfi", "-i"}) args.emplace_back(a);
    // The random value from 0 to 1 is stretched to 0..255 for the brightness, while both colour
    // planes stay at their neutral 128: the result is grey noise, which compresses badly and makes
    // a large cover.
    args.push_back("nullsrc=s=500x500:d=0.1,geq=random(" + std::to_string(seed) + ")*255:128:128");
    // The noise source runs for 0.1 s, so it has to be cut to one frame to serve as a cover.
    for (const char* a : {"-frames:v", "1", "-map", "0:a", "-map", "1:v", "-c:v", "png",
                          "-disposition:v", "attached_pic"})
      args.emplace_back(a);
  }
  for (const char* a : {"-c:a", "libmp3lame", "-b:a", "32k", "-id3v2_version", "3"})
    args.emplace_back(a);
  args.push_back("-metadata");
  args.push_back("album=Album " + std::to_string(seed));
  args.push_back(out.string());
  EXPECT_TRUE(run(args)) << "ffmpeg could not make the fixture";
  return out;
}

// Several workers meeting the same covers at once: the first scan stores every file once, under
// its own path, and a rescan opens none of them.
TEST(TrackReader, FirstScanOfAlbumsWithCoversStoresEveryFileOnce) {
  test::TempDir dir;
  std::string music = (dir / "music").string();
  std::set<std::string> files;
  for (int album = 0; album < 6; ++album) {
    // Albums 2 and 5 have no cover; 0, 1, 3 and 4 do. The count of rows with art below rests on
    // these four.
    const bool covered = album % 3 != 2;
    auto seed = make_album_seed(dir, album, covered);
    if (!fs::exists(seed)) GTEST_SKIP() << "no ffmpeg";
    auto folder = music + "/album " + std::to_string(album);
    fs::create_directories(folder);
    for (int i = 0; i < 60; ++i) {
      auto path = folder + "/track number " + std::to_string(i) + ".mp3";
      fs::copy_file(seed, path);
      files.insert(path);
    }
  }
  fs::create_directories(dir / "art");
  auto db = test::must(open_library_db(dir / "dorv.db"));
  // The reader runs on the scan's workers, so the count must be atomic.
  std::atomic<int> opened{0};
  ScanContext ctx;
  ctx.art_folder = dir / "art";
  ctx.workers = 8;
  ctx.reader = [&](const std::string& path, const fs::path& art) {
    ++opened;
    return read_track_and_art(path, art);
  };
  test::must(scan_library(db, {music}, {music}, ctx));
  std::size_t rows = 0, with_art = 0;
  // Starts with all paths and loses one for each row. A second row for a path, or a row for an
  // unknown path, erases nothing and fails; what is left at the end had no row.
  std::set<std::string> missing = files;
  for (const auto& t : test::must(db::visible_tracks(db))) {
    ++rows;
    EXPECT_EQ(missing.erase(t.path), 1u) << "a row for '" << t.path << "'";
    if (t.art) ++with_art;
  }
  EXPECT_EQ(rows, files.size());
  EXPECT_TRUE(missing.empty()) << missing.size() << " files without a row";
  EXPECT_EQ(with_art, 4u * 60u);
  opened = 0;
  test::must(scan_library(db, {music}, {music}, ctx));
  EXPECT_EQ(opened.load(), 0);
}

TEST(TrackReader, SpecialFilesAreNotOpened) {
  test::TempDir dir;
  // Opening a FIFO for reading waits until somebody writes to it, so a reader that opened this one
  // would hang the test instead of failing it.
  auto fifo = (dir / "Artist - Title.mp3").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto read = read_track_and_art(fifo, dir.path());
  EXPECT_EQ(read.title, "Title");
  EXPECT_EQ(read.artist, "Artist");
  EXPECT_FALSE(read.art);
  // A missing file gives a result too. Its name has no " - ", so the whole name without the
  // extension becomes the title.
  auto gone = read_track_and_art((dir / "gone.flac").string(), dir.path());
  EXPECT_EQ(gone.title, "gone");
}

}  // namespace
}  // namespace vd::library
