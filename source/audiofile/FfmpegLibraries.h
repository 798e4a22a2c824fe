#pragma once

// FFmpeg's libraries, opened the first time a compressed file is read rather than when the program
// starts. Linking them costs every process about 25 ms of CPU before main() (libavcodec and
// libavformat pull in some 130 shared objects, each mapped and relocated), which is a tenth of a
// bypass render of a WAV song that never needed a decoder. They are opened by their sonames, the
// major versions of the headers this was compiled with, so the ABI is the one the code expects.

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include <string>

namespace vmcwm::audiofile
{

// Every FFmpeg function the reader calls, by the library that exports it.
#define VMCWM_FFMPEG_AVUTIL(X)                                                                                         \
    X (av_dict_get)                                                                                                    \
    X (av_frame_alloc)                                                                                                 \
    X (av_frame_free)                                                                                                  \
    X (av_frame_get_side_data)                                                                                         \
    X (av_free)                                                                                                        \
    X (av_freep)                                                                                                       \
    X (av_get_packed_sample_fmt)                                                                                       \
    X (av_get_sample_fmt_name)                                                                                         \
    X (av_log_format_line2)                                                                                            \
    X (av_log_set_callback)                                                                                            \
    X (av_log_set_level)                                                                                               \
    X (av_malloc)                                                                                                      \
    X (av_rescale_q)                                                                                                   \
    X (av_sample_fmt_is_planar)                                                                                        \
    X (av_strerror)
#define VMCWM_FFMPEG_AVCODEC(X)                                                                                        \
    X (av_packet_alloc)                                                                                                \
    X (av_packet_free)                                                                                                 \
    X (av_packet_unref)                                                                                                \
    X (avcodec_alloc_context3)                                                                                         \
    X (avcodec_free_context)                                                                                           \
    X (avcodec_get_name)                                                                                               \
    X (avcodec_open2)                                                                                                  \
    X (avcodec_parameters_to_context)                                                                                  \
    X (avcodec_receive_frame)                                                                                          \
    X (avcodec_send_packet)
#define VMCWM_FFMPEG_AVFORMAT(X)                                                                                       \
    X (av_find_best_stream)                                                                                            \
    X (av_read_frame)                                                                                                  \
    X (avformat_alloc_context)                                                                                         \
    X (avformat_close_input)                                                                                           \
    X (avformat_find_stream_info)                                                                                      \
    X (avformat_open_input)                                                                                            \
    X (avio_alloc_context)                                                                                             \
    X (avio_context_free)

struct FfmpegFunctions
{
#define VMCWM_FFMPEG_POINTER(name) decltype (&::name) name = nullptr;
    VMCWM_FFMPEG_AVUTIL (VMCWM_FFMPEG_POINTER)
    VMCWM_FFMPEG_AVCODEC (VMCWM_FFMPEG_POINTER)
    VMCWM_FFMPEG_AVFORMAT (VMCWM_FFMPEG_POINTER)
#undef VMCWM_FFMPEG_POINTER
};

struct FfmpegLibraries
{
    bool loaded = false;
    // Why they could not be opened (the loader's own words), when not loaded.
    std::string error;
    FfmpegFunctions functions;
};

// Opened once per process, on the first call, from any thread; never closed.
const FfmpegLibraries& ffmpegLibraries();

} // namespace vmcwm::audiofile
