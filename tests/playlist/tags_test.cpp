/*
 * Checks what is read from audio files: tags, length, bit rate and pictures, and the fallback to
 * the file name when the tags give nothing. The fixture's tests have ffmpeg encode short files
 * into one temporary directory shared by the suite, sometimes edit the tags with TagLib, then read
 * the file back through read_track_tags. An edit sits in its own block so that the TagLib file is
 * closed before the read. The MPEG header parser, the read-ahead stream and the number and year
 * parsers are tested directly and need no ffmpeg.
 */
#include "playlist/tags.h"
#include "playlist/tags_mpeg.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "playlist/tag_stream.h"
#include "support/program.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vd::playlist {
namespace {

bool run(std::vector<std::string> args) { return vd::test::run_program(std::move(args)); }

// One second of a stereo sine, encoded by ffmpeg with the given codec options and tags.
bool encode(const std::filesystem::path& out, std::vector<std::string> codec,
            std::vector<std::pair<std::string, std::string>> tags = {}) {
  // The -y option overwrites an existing file, so a test may reuse a name. Dropping input metadata
  // and asking for bitexact output keep ffmpeg from adding text of its own beside the tags given
  // here.
  std::vector<std::string> args = {
      "ffmpeg", "-nostdin", "-v",
      "error",  "-y",       "-f",
      "lavfi",  "-i",       "sine=frequency=440:duration=1:sample_rate=44100",
      "-ac",    "2",        "-map_metadata",
      "-1",     "-fflags",  "+bitexact"};
  args.insert(args.end(), codec.begin(), codec.end());
  for (const auto& [k, v] : tags) {
    args.push_back("-metadata");
    args.push_back(k + "=" + v);
  }
  // ffmpeg applies options to the next file on the command line, so the output path has to come
  // last.
  args.push_back(out.string());
  return run(args);
}

// The spaces around the title check trimming, and the full date checks that the year alone is
// taken from it.
const std::vector<std::pair<std::string, std::string>> FULL_TAGS = {
    {"title", " Title "}, {"artist", "Artist"}, {"album", "Album"},     {"genre", "Jazz"},
    {"track", "3"},       {"disc", "2"},        {"date", "1999-05-01"}, {"album_artist", "Band"},
};

// Creates the directory and looks for ffmpeg once for the whole suite. Files made by one test stay
// visible to the next, so tests use distinct names to keep out of each other's way.
class Tags : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new vd::test::TempDir();
    have_ffmpeg_ = run({"ffmpeg", "-nostdin", "-v", "quiet", "-version"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test has to check for ffmpeg
    // itself.
    if (!have_ffmpeg_) GTEST_SKIP() << "ffmpeg is not installed";
  }
  static std::string path(const std::string& name) { return (*dir_ / name).string(); }

  static vd::test::TempDir* dir_;
  static bool have_ffmpeg_;
};

vd::test::TempDir* Tags::dir_ = nullptr;
bool Tags::have_ffmpeg_ = false;

// One encoding to try. ffmpeg picks the container from the extension of file unless codec names
// one with -f; the two flags turn off checks for tags that are not expected back from that format.
struct Format {
  const char* file;
  std::vector<std::string> codec;
  bool has_album_artist;
  bool has_disc;
};

TEST_F(Tags, EachFormatGivesItsTagsAndProperties) {
  // The AIFF and ADTS writers add an ID3v2 tag only when told to, hence -write_id3v2 for those
  // two.
  const Format formats[] = {
      {"t.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, true, true},
      {"t.flac", {"-c:a", "flac"}, true, true},
      {"t.ogg", {"-c:a", "libvorbis"}, true, true},
      {"t.opus", {"-c:a", "libopus"}, true, true},
      {"t.m4a", {"-c:a", "aac"}, true, true},
      {"t.aiff", {"-c:a", "pcm_s16be", "-write_id3v2", "1"}, true, true},
      {"t.aac", {"-c:a", "aac", "-f", "adts", "-write_id3v2", "1"}, true, true},
      {"t.wav", {"-c:a", "pcm_s16le"}, false, false},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.file);
    ASSERT_TRUE(encode(path(f.file), f.codec, FULL_TAGS));
    TrackTags t = read_track_tags(path(f.file), false);
    EXPECT_EQ(t.title, "Title");
    EXPECT_EQ(t.artist, "Artist");
    EXPECT_EQ(t.album, "Album");
    EXPECT_EQ(t.genre, "Jazz");
    EXPECT_EQ(t.track, 3u);
    EXPECT_EQ(t.year, 1999u);
    if (f.has_album_artist) {
      EXPECT_EQ(t.album_artist, "Band");
    }
    if (f.has_disc) {
      EXPECT_EQ(t.disc, 2u);
    }
    ASSERT_TRUE(t.duration);
    EXPECT_NEAR(*t.duration, 1.0, 0.1);
    EXPECT_TRUE(t.bitrate);
    // The files carry no picture and none was asked for.
    EXPECT_FALSE(t.picture);
  }
}

TEST_F(Tags, AudioBitRateIsReported) {
  ASSERT_TRUE(encode(path("cbr.mp3"), {"-c:a", "libmp3lame", "-b:a", "128k"}));
  auto kbps = read_track_tags(path("cbr.mp3"), false).bitrate;
  ASSERT_TRUE(kbps);
  EXPECT_NEAR(*kbps, 128, 5);  // the tag library averages over the measured stream
}

// 20 s whose bit rate varies when encoded with a quality target: a quiet tone, then loud noise.
bool encode_varying(const std::filesystem::path& out, std::vector<std::string> codec) {
  // The quiet half comes first on purpose of the length tests: with a quality target its frames
  // are small, so a length worked out from the opening bit rate alone would be far from 20 s.
  std::vector<std::string> args = {"ffmpeg",
                                   "-nostdin",
                                   "-v",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=440:duration=10,volume=0.3",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "anoisesrc=duration=10:amplitude=0.5",
                                   "-filter_complex",
                                   "[0][1]concat=n=2:v=0:a=1",
                                   "-map_metadata",
                                   "-1"};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(out.string());
  return run(args);
}

// Without a Xing or VBRI header the length comes from the frames themselves when the bit rate
// varies; with one, or at a constant rate, the tag library's figure stands.
TEST_F(Tags, MpegLengthWithoutAVbrHeader) {
  // The bare files lack the header that would state the frame count. One of them also ends in an
  // ID3v1 tag, which is not audio, and one is at 22050 Hz, where a frame holds 576 samples and not
  // 1152. The last two cases are the ones where the tag library's figure is kept.
  struct Case {
    const char* file;
    std::vector<std::string> codec;
  } cases[] = {
      {"vbr-bare.mp3", {"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"}},
      {"vbr-bare-v1.mp3",
       {"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0", "-write_id3v1", "1"}},
      {"vbr-bare-22k.mp3", {"-c:a", "libmp3lame", "-q:a", "4", "-ar", "22050", "-write_xing", "0"}},
      {"vbr-xing.mp3", {"-c:a", "libmp3lame", "-q:a", "2"}},
      {"cbr-bare.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(encode_varying(path(c.file), c.codec));
    TrackTags t = read_track_tags(path(c.file), false);
    ASSERT_TRUE(t.duration);
    EXPECT_NEAR(*t.duration, 20.0, 0.2);
    ASSERT_TRUE(t.bitrate);
    // Bytes times 8 over 20000 ms gives kbit/s: 320000 bytes would be 128. The small share taken
    // by tags and headers is covered by the 10% margin.
    const double kbps = static_cast<double>(std::filesystem::file_size(path(c.file))) * 8 / 20000;
    EXPECT_NEAR(*t.bitrate, kbps, kbps * 0.1);
  }
}

TEST(MpegFrames, HeadersGiveRateAndLength) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    std::optional<std::uint32_t> length;
    std::uint32_t kbps, rate, samples;
  } cases[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, 417, 128, 44100, 1152},  // MPEG 1 layer III
      {{0xFF, 0xFB, 0x92, 0x64}, 418, 128, 44100, 1152},  // the same, padded
      {{0xFF, 0xF3, 0x80, 0xC4}, 208, 64, 22050, 576},    // MPEG 2 layer III
      {{0xFF, 0xE3, 0x48, 0xC4}, 288, 32, 8000, 576},     // MPEG 2.5 layer III
      {{0xFF, 0xFD, 0x80, 0x04}, 417, 128, 44100, 1152},  // MPEG 1 layer II
      {{0xFF, 0xFF, 0x40, 0x04}, 136, 128, 44100, 384},   // MPEG 1 layer I
      {{0xFF, 0xFB, 0x00, 0x64}, std::nullopt, 0, 0, 0},  // free format
      {{0xFF, 0xFB, 0xF0, 0x64}, std::nullopt, 0, 0, 0},  // bad bit rate
      {{0xFF, 0xFB, 0x9C, 0x64}, std::nullopt, 0, 0, 0},  // reserved sample rate
      {{0xFF, 0xEB, 0x90, 0x64}, std::nullopt, 0, 0, 0},  // reserved version
      {{0xFF, 0xF9, 0x90, 0x64}, std::nullopt, 0, 0, 0},  // reserved layer
      {{0x54, 0x41, 0x47, 0x20}, std::nullopt, 0, 0, 0},  // "TAG "
  };
  for (const auto& c : cases) {
    auto h = parse_mpeg_frame_header(c.bytes);
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    ASSERT_EQ(h.has_value(), c.length.has_value());
    // Refused headers have nothing more to compare; the zeros in their rows are never read.
    if (!h) continue;
    EXPECT_EQ(h->length, *c.length);
    EXPECT_EQ(h->kbps, c.kbps);
    EXPECT_EQ(h->sample_rate, c.rate);
    EXPECT_EQ(h->samples, c.samples);
  }
}

TEST_F(Tags, Id3v1FillsWhatId3v2Leaves) {
  const std::string p = path("mixed.mp3");
  ASSERT_TRUE(encode(p, {"-c:a", "libmp3lame"}));
  {
    TagLib::MPEG::File f(p.c_str());
    auto* v2 = f.ID3v2Tag(true);
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TIT2", TagLib::String::UTF8);
    // A title of spaces only has to count as missing, or the ID3v1 title would never be reached.
    frame->setText("  ");
    // The tag takes ownership of the frame, so it must not be deleted here.
    v2->addFrame(frame);
    v2->setArtist("From V2");
    auto* v1 = f.ID3v1Tag(true);
    v1->setTitle("From V1");
    v1->setArtist("V1 Artist");
    v1->setAlbum("V1 Album");
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::ID3v2));
  }
  TrackTags t = read_track_tags(p, false);
  // The choice is made field by field: title from ID3v1 because the newer one is blank, artist
  // from ID3v2 because it is filled, album from the only tag that has it.
  EXPECT_EQ(t.title, "From V1");
  EXPECT_EQ(t.artist, "From V2");
  EXPECT_EQ(t.album, "V1 Album");
}

TEST_F(Tags, VorbisCommentsAreTrimmedAndNumbersStrict) {
  const std::string p = path("c.flac");
  ASSERT_TRUE(encode(p, {"-c:a", "flac"}));
  {
    TagLib::FLAC::File f(p.c_str());
    auto* x = f.xiphComment(true);
    x->addField("TITLE", "  Song  ");
    // Zero counts as no track number, while a leading plus sign is accepted, as the disc number
    // shows.
    x->addField("TRACKNUMBER", "0");
    x->addField("DISCNUMBER", "+7");
    // Only the first four characters matter for the year, so the question mark does no harm.
    x->addField("YEAR", "1969?");
    // The spelling with a space is accepted as a name for the album artist.
    x->addField("ALBUM ARTIST", "Spaced");
    ASSERT_TRUE(f.save());
  }
  TrackTags t = read_track_tags(p, false);
  EXPECT_EQ(t.title, "Song");
  // The name of the file is not consulted for the artist once the title is tagged.
  EXPECT_EQ(t.artist, "");
  EXPECT_FALSE(t.track);
  EXPECT_EQ(t.disc, 7u);
  EXPECT_EQ(t.year, 1969u);
  EXPECT_EQ(t.album_artist, "Spaced");
}

TEST_F(Tags, PicturesOnlyWhenAsked) {
  const std::string p = path("pic.mp3");
  ASSERT_TRUE(encode(p, {"-c:a", "libmp3lame"}, {{"title", "P"}}));
  // The bytes need not form a real image; they are compared exactly as stored.
  const std::string back_cover = "BACK", front_cover = "\x89PNG front";
  {
    TagLib::MPEG::File f(p.c_str());
    auto* v2 = f.ID3v2Tag(true);
    // The back cover is added first, so taking simply the first picture would fail; the front
    // cover has to win by its type.
    for (auto [type, bytes] :
         {std::pair{TagLib::ID3v2::AttachedPictureFrame::BackCover, back_cover},
          {TagLib::ID3v2::AttachedPictureFrame::FrontCover, front_cover}}) {
      auto* pic = new TagLib::ID3v2::AttachedPictureFrame();
      pic->setType(type);
      pic->setMimeType("image/png");
      pic->setPicture(TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())));
      v2->addFrame(pic);
    }
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2));
  }
  EXPECT_FALSE(read_track_tags(p, false).picture);
  EXPECT_EQ(read_track_tags(p, true).picture, front_cover);

  const std::string fl = path("pic.flac");
  ASSERT_TRUE(encode(fl, {"-c:a", "flac"}));
  {
    TagLib::FLAC::File f(fl.c_str());
    auto* pic = new TagLib::FLAC::Picture();
    // With no front cover in the file, a picture of another type is used.
    pic->setType(TagLib::FLAC::Picture::Artist);
    pic->setData(TagLib::ByteVector("only", 4));
    // The file takes ownership of the picture.
    f.addPicture(pic);
    ASSERT_TRUE(f.save());
  }
  EXPECT_EQ(read_track_tags(fl, true).picture, std::string("only"));
}

TEST_F(Tags, FileNameFallback) {
  // The name is split at " - " only when both artist and title are missing from the tags. With an
  // artist tag the whole stem becomes the title, and with a title tag the artist stays empty. Text
  // from the name is not trimmed, so "Plain  " keeps its spaces.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> tags;
    const char* artist;
    const char* title;
  } cases[] = {
      {"Artist - Title.mp3", {}, "Artist", "Title"},
      {"Live - .mp3", {}, "Live", ""},
      {"Plain  .mp3", {}, "", "Plain  "},
      {"Artist - Title2.mp3", {{"artist", "X"}}, "X", "Artist - Title2"},
      {"A - B.mp3", {{"title", "Tagged"}}, "", "Tagged"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(encode(path(c.name), {"-c:a", "libmp3lame"}, c.tags));
    TrackTags t = read_track_tags(path(c.name), false);
    EXPECT_EQ(t.artist, c.artist) << c.name;
    EXPECT_EQ(t.title, c.title) << c.name;
  }
}

TEST_F(Tags, DamagedAndMissingFilesFallBackToTheName) {
  std::string noise;
  // Repeatable noise: 7919 is odd, so the low byte runs through all 256 values before it repeats.
  for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919) & 0xFF);
  dir_->write("Noise - One.mp3", noise);
  // The explicit length of 8 is needed because the literal contains zero bytes, which would
  // otherwise end the string after "fLaC".
  dir_->write("Head - Only.flac", std::string("fLaC\0\0\0\x22", 8));
  ASSERT_TRUE(encode(path("whole.m4a"), {"-c:a", "aac"}, {{"title", "Whole"}}));
  std::string m4a = vd::test::TempDir::read(path("whole.m4a"));
  // Keeps the first third of a valid file, so structures announced there can point past its end.
  dir_->write("Cut - M4a.m4a", m4a.substr(0, m4a.size() / 3));
  dir_->write("Tiny - Ogg.ogg", "OggS");
  struct Case {
    const char* name;
    const char* artist;
    const char* title;
  } cases[] = {
      {"Noise - One.mp3", "Noise", "One"},
      {"Head - Only.flac", "Head", "Only"},
      {"Tiny - Ogg.ogg", "Tiny", "Ogg"},
      {"Nobody - Here.mp3", "Nobody", "Here"},
  };
  for (const auto& c : cases) {
    TrackTags t = read_track_tags(path(c.name), true);
    EXPECT_EQ(t.artist, c.artist) << c.name;
    EXPECT_EQ(t.title, c.title) << c.name;
    EXPECT_FALSE(t.album.size()) << c.name;
    EXPECT_FALSE(t.picture) << c.name;
  }
  TrackTags cut = read_track_tags(path("Cut - M4a.m4a"), true);  // whatever is left, no crash
  // The title may come from the tag or from the name, depending on what survived the cut, so only
  // its presence is checked.
  EXPECT_FALSE(cut.title.empty());
  // A path ending in a slash has no file name to fall back on, which leaves the title empty.
  EXPECT_EQ(read_track_tags(path("sub/"), false).title, "");
}

// Each format saved under another format's name reads as what it is.
TEST_F(Tags, ContentDecidesOverTheExtension) {
  // real is the name ffmpeg encodes to and as is the misleading name that gets read. Opus under
  // .ogg is the subtle case: both use the Ogg container, so the reader has to look at the stream
  // inside it.
  struct Renamed {
    const char* real;
    std::vector<std::string> codec;
    const char* as;
  } cases[] = {
      {"r.mp3", {"-c:a", "libmp3lame"}, "r-mp3.ogg"},
      {"r2.mp3", {"-c:a", "libmp3lame"}, "r-mp3.flac"},
      {"r3.mp3", {"-c:a", "libmp3lame"}, "r-mp3-noext"},
      {"r.flac", {"-c:a", "flac"}, "r-flac.mp3"},
      {"r.ogg", {"-c:a", "libvorbis"}, "r-ogg.mp3"},
      {"r.opus", {"-c:a", "libopus"}, "r-opus.ogg"},
      {"r.m4a", {"-c:a", "aac"}, "r-m4a.mp3"},
      {"r.aiff", {"-c:a", "pcm_s16be", "-write_id3v2", "1"}, "r-aiff.wav"},
      {"r.wav", {"-c:a", "pcm_s16le"}, "r-wav.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.as);
    ASSERT_TRUE(encode(path(c.real), c.codec, {{"title", "Inside"}, {"artist", "Who"}}));
    // copy_file throws if the target exists, so each name under as has to be unique in the shared
    // directory.
    std::filesystem::copy_file(path(c.real), path(c.as));
    TrackTags t = read_track_tags(path(c.as), false);
    EXPECT_EQ(t.title, "Inside");
    EXPECT_EQ(t.artist, "Who");
    ASSERT_TRUE(t.duration);
    EXPECT_NEAR(*t.duration, 1.0, 0.1);
    EXPECT_TRUE(t.bitrate);
  }
}

// "n/N" numbers, as most taggers write them, in each tag kind that stores them as text.
TEST_F(Tags, TrackAndDiscWithTotals) {
  auto numbers = [](const std::string& p) {
    TrackTags t = read_track_tags(p, false);
    return std::pair{t.track, t.disc};
  };
  const std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> want{3u, 1u};
  // Both ID3v2 versions are written, as the tag library renders frames differently for each.
  for (auto version : {TagLib::ID3v2::v3, TagLib::ID3v2::v4}) {
    const std::string p = path(version == TagLib::ID3v2::v3 ? "n23.mp3" : "n24.mp3");
    ASSERT_TRUE(encode(p, {"-c:a", "libmp3lame"}));
    {
      TagLib::MPEG::File f(p.c_str());
      auto* v2 = f.ID3v2Tag(true);
      for (auto [id, text] : {std::pair{"TRCK", "3/12"}, {"TPOS", "1/2"}}) {
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::Latin1);
        frame->setText(text);
        v2->addFrame(frame);
      }
      // Stripping the other tag kinds leaves ID3v2 as the only place the numbers can come from;
      // the APE case below does the same.
      ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, version));
    }
    EXPECT_EQ(numbers(p), want) << p;
  }
  const std::string ogg = path("n.ogg");
  ASSERT_TRUE(encode(ogg, {"-c:a", "libvorbis"}));
  {
    TagLib::Ogg::Vorbis::File f(ogg.c_str());
    f.tag()->addField("TRACKNUMBER", "3/12");
    f.tag()->addField("DISCNUMBER", "1/2");
    ASSERT_TRUE(f.save());
  }
  EXPECT_EQ(numbers(ogg), want);
  const std::string ape = path("n-ape.mp3");
  ASSERT_TRUE(encode(ape, {"-c:a", "libmp3lame"}));
  {
    TagLib::MPEG::File f(ape.c_str());
    // The second call returns the tag the first one created, so both values end up in one tag.
    f.APETag(true)->addValue("TRACK", "3/12");
    f.APETag(true)->addValue("DISC", "1/2");
    ASSERT_TRUE(f.save(TagLib::MPEG::File::APE, TagLib::File::StripOthers));
  }
  EXPECT_EQ(numbers(ape), want);
}

// What is not a regular file gives the name at once: no blocked or spinning reader.
TEST_F(Tags, FifosAndDevicesGiveTheName) {
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo(path("Pipe - Song.mp3").c_str(), 0600), 0);
  // /dev/zero never reaches an end. The expected title also shows that the link's own name is
  // used, not that of its target.
  std::filesystem::create_symlink("/dev/zero", path("Zero - Song.mp3"));
  std::filesystem::create_directories(path("Folder - Song.flac"));
  for (const char* name : {"Pipe - Song.mp3", "Zero - Song.mp3", "Folder - Song.flac"}) {
    TrackTags t = read_track_tags(path(name), true);
    EXPECT_EQ(t.title, "Song") << name;
    EXPECT_FALSE(t.duration) << name;
  }
}

// A tag bigger than the reader accepts gives the file's properties and no tags, without
// reading the tag into memory.
TEST_F(Tags, OversizedTagIsNotRead) {
  const std::string p = path("Big - Tag.mp3");
  ASSERT_TRUE(encode(p, {"-c:a", "libmp3lame"}, {{"title", "Small"}}));
  {
    TagLib::MPEG::File f(p.c_str());
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TXXX", TagLib::String::Latin1);
    // 20 << 20 is 20971520 characters, a frame of 20 MiB.
    frame->setText(TagLib::String(std::string(20u << 20, 'x')));
    f.ID3v2Tag(true)->addFrame(frame);
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2));
  }
  TrackTags t = read_track_tags(p, true);
  // "Small" sits in the same ID3v2 tag as the huge frame, so it is given up with it and the title
  // comes from the file name.
  EXPECT_EQ(t.title, "Tag");
  ASSERT_TRUE(t.duration);
  EXPECT_NEAR(*t.duration, 1.0, 0.1);
}

TEST_F(Tags, ManyThreadsReadAtOnce) {
  ASSERT_TRUE(encode(path("par.mp3"), {"-c:a", "libmp3lame"}, {{"title", "Mp3"}}));
  ASSERT_TRUE(encode(path("par.flac"), {"-c:a", "flac"}, {{"title", "Flac"}}));
  dir_->write("par - junk.ogg", "OggS junk");
  std::vector<std::thread> threads;
  // Each thread counts its mismatches in its own element, so no lock is needed, and the vector is
  // read only after every join.
  std::vector<int> wrong(4, 0);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 10; ++n) {
        wrong[i] += read_track_tags(path("par.mp3"), true).title != "Mp3";
        wrong[i] += read_track_tags(path("par.flac"), true).title != "Flac";
        wrong[i] += read_track_tags(path("par - junk.ogg"), true).title != "junk";
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Reads served from the read-ahead window give the file's bytes wherever they fall: at the
// start, the end, across the window's edge, larger than the window, and past a cut.
TEST(TagStream, ReadsGiveTheFileBytesWhereverTheyFall) {
  vd::test::TempDir dir;
  std::string bytes(3 * TAG_READ_WINDOW + 123, '\0');
  // Adding i / 251 breaks the 256-byte cycle that i * 131 alone would have; without it a read that
  // is off by a multiple of 256 would look right.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 251);
  const std::string p = dir.write("stream.bin", bytes).string();
  auto fd = open_regular_file(p);
  ASSERT_TRUE(fd);
  TagStream stream(std::move(*fd));
  const long size = static_cast<long>(bytes.size()), window = static_cast<long>(TAG_READ_WINDOW);
  // The reads share one stream, so each starts with whatever window the one before left behind.
  // The pairs are offset and length: some cross the window's edge, some ask for more than is left,
  // one asks for nothing and one starts exactly at the end.
  const std::vector<std::pair<long, unsigned long>> reads = {
      {0, 10},          {10, 64},          {window - 5, 10},     {size - 128, 128},
      {size - 160, 32}, {window, 2000000}, {size - 10, 100},     {5, 0},
      {window + 7, 1},  {size, 10},        {1, TAG_READ_WINDOW}, {2, TAG_READ_WINDOW + 1}};
  for (auto [at, length] : reads) {
    stream.seek(at);
    auto got = stream.readBlock(length);
    // substr shortens the expected text at the end of the file, so {size - 10, 100} wants 10
    // bytes.
    std::string want = bytes.substr(static_cast<std::size_t>(std::min(at, size)), length);
    EXPECT_EQ(std::string(got.data(), got.size()), want) << at << " + " << length;
    // The position moves by the bytes delivered, not by those asked for.
    EXPECT_EQ(stream.tell(), std::min(at, size) + static_cast<long>(want.size()));
  }
  // Cut short after it was measured: what is left, then nothing.
  ASSERT_EQ(::truncate(p.c_str(), 100), 0);
  // A new descriptor and stream are needed so that the size is taken at 100 bytes, before the next
  // truncation to 50.
  auto cut_fd = open_regular_file(p);
  ASSERT_TRUE(cut_fd);
  TagStream cut(std::move(*cut_fd));
  ASSERT_EQ(::truncate(p.c_str(), 50), 0);
  EXPECT_EQ(cut.readBlock(80).size(), 50u);
  // Offset 60 lies inside the size measured earlier but beyond what the file still holds.
  cut.seek(60);
  EXPECT_EQ(cut.readBlock(10).size(), 0u);
}

TEST(TagText, NumbersAndYears) {
  // Accepted is one optional plus sign, digits and, if there is a slash, digits after it as well.
  // Zero and values beyond 32 bits give nothing, and spaces are refused because trimming is not
  // done here.
  struct Num {
    const char* text;
    std::optional<std::uint32_t> value;
  } nums[] = {{"7", 7},
              {"+7", 7},
              {"0", std::nullopt},
              {"3/12", 3},
              {"1/2", 1},
              {"0/12", std::nullopt},
              {"3/", std::nullopt},
              {"/12", std::nullopt},
              {"3/x", std::nullopt},
              {"3 /12", std::nullopt},
              {"", std::nullopt},
              {" 3", std::nullopt},
              {"-1", std::nullopt},
              {"99999999999", std::nullopt},
              {"++1", std::nullopt}};
  for (const auto& n : nums) EXPECT_EQ(parse_tag_number(n.text), n.value) << n.text;
  // The date is tried first and the year text serves when the date yields nothing, as with
  // "garbage" and "1985". Four digits must lead, which rules out "+985" and "19x9", and the years
  // 0999 and 3001 are out of range. A month of 13 does not cost the year.
  struct Year {
    const char* date;
    const char* year;
    std::optional<std::uint32_t> value;
  } years[] = {
      {"1969-07-20", "", 1969},   {"1969", "", 1969},
      {"", "1969?", 1969},        {"", "0999", std::nullopt},
      {"", "3001", std::nullopt}, {"2001-07-20T10:00", "", 2001},
      {"garbage", "1985", 1985},  {"", "+985", std::nullopt},
      {"", "", std::nullopt},     {"1969-13-01", "1969-13-01", 1969},
      {"", "19x9", std::nullopt},
  };
  for (const auto& y : years)
    EXPECT_EQ(parse_tag_year(y.date, y.year), y.value) << y.date << "|" << y.year;
}

}  // namespace
}  // namespace vd::playlist
