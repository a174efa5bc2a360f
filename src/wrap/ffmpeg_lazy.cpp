// FFmpeg is opened on first use: the functions we call are defined here with the headers'
// signatures and forward to the libraries', resolved together once. When a library cannot be
// opened, every call fails as FFmpeg's own would (a null object, a negative code) and error
// texts name the library.

#include <cerrno>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include "wrap/lazy.h"

namespace {

// Sorted by the library that defines them.
// clang-format off
#define VD_AVUTIL(X) \
  X(av_channel_layout_channel_from_index) \
  X(av_channel_layout_default) \
  X(av_channel_layout_from_mask) \
  X(av_channel_layout_uninit) \
  X(av_frame_alloc) \
  X(av_frame_free) \
  X(av_frame_unref) \
  X(av_free) \
  X(av_freep) \
  X(av_get_packed_sample_fmt) \
  X(av_log_set_level) \
  X(av_malloc) \
  X(av_match_list) \
  X(av_max_alloc) \
  X(av_sample_fmt_is_planar) \
  X(av_strdup) \
  X(av_strerror)
// The packet functions sit here because libavcodec defines them, though they share the av_ prefix
// with libavutil's. Listed under libavutil, they would be looked up before libavcodec has been
// opened.
#define VD_AVCODEC(X) \
  X(av_packet_alloc) \
  X(av_packet_free) \
  X(av_packet_unref) \
  X(avcodec_alloc_context3) \
  X(avcodec_find_decoder) \
  X(avcodec_flush_buffers) \
  X(avcodec_free_context) \
  X(avcodec_get_name) \
  X(avcodec_open2) \
  X(avcodec_parameters_to_context) \
  X(avcodec_receive_frame) \
  X(avcodec_send_packet)
// Calling one more FFmpeg function takes two additions: its name in one of these three lists, for
// the slot and the lookup, and a definition below that forwards to it.
#define VD_AVFORMAT(X) \
  X(av_find_best_stream) \
  X(av_probe_input_buffer2) \
  X(av_read_frame) \
  X(avformat_alloc_context) \
  X(avformat_close_input) \
  X(avformat_find_stream_info) \
  X(avformat_open_input) \
  X(avformat_seek_file) \
  X(avio_alloc_context) \
  X(avio_context_free)
// clang-format on

struct Table {
  // The lists that make the slots also drive the lookups in loaded(), so a slot cannot be added
  // without its lookup.
  VD_AVUTIL(VD_LAZY_SLOT)
  VD_AVCODEC(VD_LAZY_SLOT)
  VD_AVFORMAT(VD_LAZY_SLOT)
};

// The file names carry the major version of the headers compiled against, because ffmpeg.cpp reads
// struct fields such as AVFrame's directly and their layout may change between major versions.
const vd::wrap::LazyTable<Table>& loaded() {
  // The callback fills the table in place and returns the reason for a failure; an empty string
  // means success.
  return vd::wrap::lazy_table<Table>([](Table& t) {
    // Each dependency before the libraries that need it.
    std::string error = vd::wrap::open_library(
        "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), [&](vd::wrap::LibraryHandle& lib) {
          // The macro expansion below works on the local names ok, lib and t, so they must keep
          // these names in all three callbacks.
          bool ok = true;
          VD_AVUTIL(VD_LAZY_RESOLVE)
          return ok;
        });
    // Without this test a later success would overwrite an earlier error: libavutil missing but
    // libavcodec found would end with an empty string, and the table would pass as complete with
    // libavutil's slots unfilled.
    if (error.empty())
      error = vd::wrap::open_library("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
                                     [&](vd::wrap::LibraryHandle& lib) {
                                       bool ok = true;
                                       VD_AVCODEC(VD_LAZY_RESOLVE)
                                       return ok;
                                     });
    // After a libavutil failure the error still holds its text, so this step is skipped too and
    // the first failure is the one reported.
    if (error.empty())
      error = vd::wrap::open_library("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
                                     [&](vd::wrap::LibraryHandle& lib) {
                                       bool ok = true;
                                       VD_AVFORMAT(VD_LAZY_RESOLVE)
                                       return ok;
                                     });
    // One missing library disables all three: if only libavformat fails, av_malloc also answers
    // null although its own library was opened.
    return error;
  });
}

// Null when loading failed, so test it before using a slot. Whichever call comes first, even
// av_log_set_level, triggers the loading.
const Table* table() { return loaded().get(); }

}  // namespace

namespace vd::wrap {
// Demuxer::open asks this before anything else. Otherwise the null from av_malloc would be
// reported as "out of memory" instead of the missing library.
Status ffmpeg_loaded() { return loaded().status(); }
}  // namespace vd::wrap

// Negative, so the callers' rc < 0 tests take the failure path, and distinct from AVERROR_EOF and
// AVERROR(EAGAIN), which are normal answers while decoding.
constexpr int UNAVAILABLE = AVERROR(ENOSYS);

// The arguments are return type, name, parameters, the arguments passed on, and the answer without
// FFmpeg. The answers lead callers to a refusal: AV_SAMPLE_FMT_NONE reaches the default case of
// append_interleaved_f32, which returns 0, and a 0 from av_match_list means no demuxer matched.
VD_LAZY_FORWARD(enum AVChannel, av_channel_layout_channel_from_index,
                (const AVChannelLayout* channel_layout, unsigned int idx), (channel_layout, idx),
                AV_CHAN_NONE)
VD_LAZY_FORWARD(void, av_channel_layout_default, (AVChannelLayout * ch_layout, int nb_channels),
                (ch_layout, nb_channels), void())
VD_LAZY_FORWARD(int, av_channel_layout_from_mask, (AVChannelLayout * channel_layout, uint64_t mask),
                (channel_layout, mask), UNAVAILABLE)
VD_LAZY_FORWARD(void, av_channel_layout_uninit, (AVChannelLayout * channel_layout),
                (channel_layout), void())
VD_LAZY_FORWARD(AVFrame*, av_frame_alloc, (void), (), nullptr)
VD_LAZY_FORWARD(void, av_frame_free, (AVFrame * *frame), (frame), void())
VD_LAZY_FORWARD(void, av_frame_unref, (AVFrame * frame), (frame), void())
VD_LAZY_FORWARD(void, av_free, (void* ptr), (ptr), void())
VD_LAZY_FORWARD(void, av_freep, (void* ptr), (ptr), void())
VD_LAZY_FORWARD(enum AVSampleFormat, av_get_packed_sample_fmt, (enum AVSampleFormat sample_fmt),
                (sample_fmt), AV_SAMPLE_FMT_NONE)
VD_LAZY_FORWARD(void, av_log_set_level, (int level), (level), void())
VD_LAZY_FORWARD(void*, av_malloc, (size_t size), (size), nullptr)
VD_LAZY_FORWARD(int, av_match_list, (const char* name, const char* list, char separator),
                (name, list, separator), 0)
VD_LAZY_FORWARD(void, av_max_alloc, (size_t max), (max), void())
VD_LAZY_FORWARD(int, av_sample_fmt_is_planar, (enum AVSampleFormat sample_fmt), (sample_fmt), 0)
VD_LAZY_FORWARD(char*, av_strdup, (const char* s), (s), nullptr)

// Without FFmpeg, every code reads as the reason it is missing.
extern "C" VD_LAZY_HIDDEN int av_strerror(int errnum, char* errbuf, size_t errbuf_size) {
  // Written out by hand because the failure path must fill the caller's buffer, not just return a
  // value.
  if (const Table* t = table()) return t->av_strerror(errnum, errbuf, errbuf_size);
  // The code itself is ignored here. The "%s" keeps a percent sign in the reason from being read
  // as a format, and a reason longer than the buffer is cut to fit.
  if (errbuf_size > 0) std::snprintf(errbuf, errbuf_size, "%s", loaded().error.c_str());
  // Zero reports that a text was found; a negative value would make error_text drop the reason and
  // return UNKNOWN_ERROR.
  return 0;
}

// A null here makes the Packet constructor throw std::bad_alloc. A null from avcodec_find_decoder
// makes Decoder::open ask for the text of AVERROR_DECODER_NOT_FOUND, which av_strerror above
// answers with the loading error. avcodec_get_name gives a word rather than null, so its result
// can still be used as a string.
VD_LAZY_FORWARD(AVPacket*, av_packet_alloc, (void), (), nullptr)
VD_LAZY_FORWARD(void, av_packet_free, (AVPacket * *pkt), (pkt), void())
VD_LAZY_FORWARD(void, av_packet_unref, (AVPacket * pkt), (pkt), void())
VD_LAZY_FORWARD(AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec), nullptr)
VD_LAZY_FORWARD(const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id), nullptr)
VD_LAZY_FORWARD(void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx), void())
VD_LAZY_FORWARD(void, avcodec_free_context, (AVCodecContext * *avctx), (avctx), void())
VD_LAZY_FORWARD(const char*, avcodec_get_name, (enum AVCodecID id), (id), "unknown")
VD_LAZY_FORWARD(int, avcodec_open2,
                (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
                (avctx, codec, options), UNAVAILABLE)
VD_LAZY_FORWARD(int, avcodec_parameters_to_context,
                (AVCodecContext * codec, const AVCodecParameters* par), (codec, par), UNAVAILABLE)
VD_LAZY_FORWARD(int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame),
                (avctx, frame), UNAVAILABLE)
VD_LAZY_FORWARD(int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt),
                (avctx, avpkt), UNAVAILABLE)

VD_LAZY_FORWARD(int, av_find_best_stream,
                (AVFormatContext * ic, enum AVMediaType type, int wanted_stream_nb,
                 int related_stream, const AVCodec** decoder_ret, int flags),
                (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags), UNAVAILABLE)
VD_LAZY_FORWARD(int, av_probe_input_buffer2,
                (AVIOContext * pb, const AVInputFormat** fmt, const char* url, void* logctx,
                 unsigned int offset, unsigned int max_probe_size),
                (pb, fmt, url, logctx, offset, max_probe_size), UNAVAILABLE)
VD_LAZY_FORWARD(int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt), UNAVAILABLE)
VD_LAZY_FORWARD(AVFormatContext*, avformat_alloc_context, (void), (), nullptr)
VD_LAZY_FORWARD(void, avformat_close_input, (AVFormatContext * *s), (s), void())
VD_LAZY_FORWARD(int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options),
                (ic, options), UNAVAILABLE)
VD_LAZY_FORWARD(int, avformat_open_input,
                (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt,
                 AVDictionary** options),
                (ps, url, fmt, options), UNAVAILABLE)
VD_LAZY_FORWARD(int, avformat_seek_file,
                (AVFormatContext * s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts,
                 int flags),
                (s, stream_index, min_ts, ts, max_ts, flags), UNAVAILABLE)
VD_LAZY_FORWARD(AVIOContext*, avio_alloc_context,
                (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                 int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                 int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                 int64_t (*seek)(void* opaque, int64_t offset, int whence)),
                (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek), nullptr)
VD_LAZY_FORWARD(void, avio_context_free, (AVIOContext * *s), (s), void())
