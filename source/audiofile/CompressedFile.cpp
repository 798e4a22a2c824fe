#include "CompressedFile.h"

#include "FfmpegLibraries.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace vmcwm::audiofile
{
namespace
{
    // Valid once ffmpegLibraries() has loaded: open() and openMemory() check that before any call.
    const FfmpegFunctions& ff() { return ffmpegLibraries().functions; }

    // The end of a sentence that begins with the file's name, when FFmpeg cannot be used at all.
    bool librariesMissing (std::string& error)
    {
        const auto& libraries = ffmpegLibraries();
        if (! libraries.loaded)
            error = "cannot be decoded: FFmpeg's libraries could not be loaded (" + libraries.error + ")";
        return ! libraries.loaded;
    }

    // FFmpeg's messages go nowhere but here: the errors of the reader working on this thread, so
    // that a refusal can say what FFmpeg found. One sink per reader call; nothing is shared.
    struct LogSink
    {
        const void* demuxer = nullptr; // the format context, whose errors mark a damaged stream
        std::string lastError;
        int demuxerErrors = 0;
    };
    thread_local LogSink* currentSink = nullptr;

    void logToSink (void* context, int level, const char* format, va_list args)
    {
        LogSink* sink = currentSink;
        if (sink == nullptr || level > AV_LOG_ERROR)
            return;
        char line[512];
        int printPrefix = 0;
        ff().av_log_format_line2 (context, level, format, args, line, sizeof (line), &printPrefix);
        std::string text (line);
        while (! text.empty() && (text.back() == '\n' || text.back() == '.' || text.back() == ' '))
            text.pop_back();
        if (text.empty())
            return;
        sink->lastError = text;
        if (context != nullptr && context == sink->demuxer)
            ++sink->demuxerErrors;
    }

    class SinkScope
    {
    public:
        explicit SinkScope (LogSink& sink) : previous (currentSink)
        {
            static std::once_flag once;
            std::call_once (once,
                            []
                            {
                                ff().av_log_set_level (AV_LOG_QUIET);
                                ff().av_log_set_callback (logToSink);
                            });
            currentSink = &sink;
        }
        ~SinkScope() { currentSink = previous; }
        SinkScope (const SinkScope&) = delete;
        SinkScope& operator= (const SinkScope&) = delete;

    private:
        LogSink* previous;
    };

    std::string ffmpegError (int code)
    {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        ff().av_strerror (code, text, sizeof (text));
        return text;
    }

    std::string seconds (std::uint64_t frames, int rate)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%.2f s", rate > 0 ? static_cast<double> (frames) / rate : 0.0);
        return text;
    }

    // Empty when nothing changed; else what did, as the end of a sentence.
    std::string shapeChange (int channels, int rate, int newChannels, int newRate, bool ogg)
    {
        std::string change;
        if (newChannels != channels)
            change = "changes its channel count from " + std::to_string (channels) + " to " +
                     std::to_string (newChannels) + " part way";
        else if (newRate != rate)
            change = "changes its sample rate from " + std::to_string (rate) + " to " + std::to_string (newRate) +
                     " Hz part way";
        if (! change.empty() && ogg)
            change += " (a chained Ogg stream)";
        return change;
    }

    std::string tooManyChannels (int channels, int maximum)
    {
        return "has " + std::to_string (channels) + " channels; only " +
               (maximum == 1   ? std::string ("mono is")
                : maximum == 2 ? std::string ("mono and stereo are")
                               : "up to " + std::to_string (maximum) + " channels are") +
               " rendered";
    }

    // Timestamps from a hostile file can be anything; sums of these cannot overflow.
    bool plausible (std::int64_t t)
    {
        return t != AV_NOPTS_VALUE && t > -(std::int64_t (1) << 60) && t < (std::int64_t (1) << 60);
    }

    std::string plural (std::uint64_t n, const char* thing)
    {
        return std::to_string (n) + " " + thing + (n == 1 ? "" : "s");
    }

    //==============================================================================================
    class Input
    {
    public:
        virtual ~Input() = default;
        virtual std::int64_t size() const = 0;
        virtual std::size_t readAt (std::int64_t offset, unsigned char* into, std::size_t bytes) = 0;

        std::vector<unsigned char> bytesAt (std::int64_t offset, std::size_t count)
        {
            std::vector<unsigned char> bytes (count);
            bytes.resize (offset < 0 ? 0 : readAt (offset, bytes.data(), count));
            return bytes;
        }
    };

    class MemoryInput final : public Input
    {
    public:
        MemoryInput (const unsigned char* d, std::size_t n) : data (d), bytes (static_cast<std::int64_t> (n)) {}
        std::int64_t size() const override { return bytes; }
        std::size_t readAt (std::int64_t offset, unsigned char* into, std::size_t count) override
        {
            if (offset < 0 || offset >= bytes)
                return 0;
            count = std::min (count, static_cast<std::size_t> (bytes - offset));
            std::memcpy (into, data + offset, count);
            return count;
        }

    private:
        const unsigned char* data;
        std::int64_t bytes;
    };

    class FileInput final : public Input
    {
    public:
        explicit FileInput (std::FILE* f) : file (f)
        {
            if (fseeko (file, 0, SEEK_END) == 0)
                bytes = ftello (file);
        }
        ~FileInput() override { std::fclose (file); }
        FileInput (const FileInput&) = delete;
        FileInput& operator= (const FileInput&) = delete;

        std::int64_t size() const override { return bytes; }
        std::size_t readAt (std::int64_t offset, unsigned char* into, std::size_t count) override
        {
            if (offset < 0 || offset >= bytes || fseeko (file, offset, SEEK_SET) != 0)
                return 0;
            return std::fread (into, 1, count, file);
        }

    private:
        std::FILE* file;
        std::int64_t bytes = 0;
    };

    //==============================================================================================
    // What the first MPEG audio frame's Xing/Info (LAME) or VBRI header announces.
    struct MpegHeader
    {
        std::uint32_t frames = 0; // MPEG frames after the header frame; 0 when none is declared
        const char* tag = "Xing";
        int samplesPerFrame = 1152;
        int delay = 0, padding = 0; // the encoder's, from a LAME tag
    };

    std::uint32_t be32 (const unsigned char* p)
    {
        return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | p[3];
    }
    std::uint32_t le32 (const unsigned char* p)
    {
        return std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) | (std::uint32_t (p[2]) << 16) |
               (std::uint32_t (p[3]) << 24);
    }

    // Read as FFmpeg's mp3 demuxer does: the header must be the frame right after the ID3v2 tags.
    MpegHeader readMpegHeader (Input& input)
    {
        MpegHeader h;
        std::int64_t offset = 0;
        for (;;)
        {
            const auto tag = input.bytesAt (offset, 10);
            if (tag.size() < 10 || std::memcmp (tag.data(), "ID3", 3) != 0)
                break;
            const std::int64_t length =
                (tag[6] & 0x7F) << 21 | (tag[7] & 0x7F) << 14 | (tag[8] & 0x7F) << 7 | (tag[9] & 0x7F);
            offset += 10 + length + ((tag[5] & 0x10) != 0 ? 10 : 0);
        }
        const auto f = input.bytesAt (offset, 4 + 32 + 200);
        if (f.size() < 4 + 32 + 24 || f[0] != 0xFF || (f[1] & 0xE0) != 0xE0)
            return h;
        const int version = (f[1] >> 3) & 3, layer = (f[1] >> 1) & 3;
        if (version == 1 || layer != 1 || (f[2] >> 4) == 15 || ((f[2] >> 2) & 3) == 3)
            return h;
        const bool lsf = version != 3, mono = (f[3] >> 6) == 3;
        h.samplesPerFrame = lsf ? 576 : 1152;

        const std::size_t xing = 4 + (lsf ? (mono ? 9u : 17u) : (mono ? 17u : 32u));
        if (std::memcmp (&f[xing], "Xing", 4) == 0 || std::memcmp (&f[xing], "Info", 4) == 0)
        {
            const auto flags = be32 (&f[xing + 4]);
            std::size_t at = xing + 8;
            if ((flags & 1) != 0)
                h.frames = be32 (&f[at]), at += 4;
            at += ((flags & 2) != 0 ? 4u : 0u) + ((flags & 4) != 0 ? 100u : 0u) + ((flags & 8) != 0 ? 4u : 0u);
            const bool lame =
                at + 24 <= f.size() && (std::memcmp (&f[at], "LAME", 4) == 0 || std::memcmp (&f[at], "Lavf", 4) == 0 ||
                                        std::memcmp (&f[at], "Lavc", 4) == 0);
            if (lame)
            {
                const auto delays = (std::uint32_t (f[at + 21]) << 16) | (std::uint32_t (f[at + 22]) << 8) | f[at + 23];
                h.delay = static_cast<int> (delays >> 12);
                h.padding = static_cast<int> (delays & 0xFFF);
            }
        }
        else if (std::memcmp (&f[36], "VBRI", 4) == 0 && f[40] == 0 && f[41] == 1)
        {
            h.frames = be32 (&f[36 + 14]);
            h.tag = "VBRI";
        }
        return h;
    }

    //==============================================================================================
    // Whether an Ogg file ends as a finished stream does: with a whole page, CRC intact, that
    // carries the end-of-stream flag. A cut file stops inside a page or before its last one.
    enum class OggEnding
    {
        complete,
        cutInsidePage,
        noEndOfStream
    };

    std::uint32_t oggCrc (const unsigned char* p, std::size_t n, std::size_t crcAt)
    {
        static const auto table = []
        {
            std::array<std::uint32_t, 256> t {};
            for (std::uint32_t i = 0; i < 256; ++i)
            {
                std::uint32_t r = i << 24;
                for (int k = 0; k < 8; ++k)
                    r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
                t[i] = r;
            }
            return t;
        }();
        std::uint32_t crc = 0;
        for (std::size_t i = 0; i < n; ++i)
        {
            const unsigned char byte = i >= crcAt && i < crcAt + 4 ? 0 : p[i];
            crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
        }
        return crc;
    }

    OggEnding oggEnding (Input& input)
    {
        constexpr std::int64_t longestPage = 27 + 255 + 255 * 255;
        const std::int64_t size = input.size();
        const std::int64_t from = std::max<std::int64_t> (0, size - 2 * longestPage);
        const auto tail = input.bytesAt (from, static_cast<std::size_t> (size - from));
        const auto n = tail.size();
        for (std::size_t at = n >= 27 ? n - 27 : 0; n >= 27; --at)
        {
            const unsigned char* p = &tail[at];
            if (std::memcmp (p, "OggS", 4) == 0 && at + 27 + p[26] <= n)
            {
                std::size_t length = 27u + p[26];
                for (int s = 0; s < p[26]; ++s)
                    length += p[27 + s];
                if (at + length <= n && oggCrc (p, length, 22) == le32 (p + 22))
                {
                    // What follows the last whole page is either the start of a cut one or foreign
                    // bytes (a tag some programs append), which are no part of the stream.
                    const std::size_t end = at + length;
                    if (end < n && std::memcmp (&tail[end], "OggS", std::min<std::size_t> (4, n - end)) == 0)
                        return OggEnding::cutInsidePage;
                    return (p[5] & 4) != 0 ? OggEnding::complete : OggEnding::noEndOfStream;
                }
            }
            if (at == 0)
                break;
        }
        return OggEnding::cutInsidePage;
    }

    //==============================================================================================
    bool isMp4 (const AVFormatContext* f) { return std::strncmp (f->iformat->name, "mov,mp4", 7) == 0; }
    bool isOgg (const AVFormatContext* f) { return std::strcmp (f->iformat->name, "ogg") == 0; }

    std::string formatNameFor (const AVFormatContext* format, const AVCodec* codec, AVCodecID id)
    {
        const std::string container = format->iformat->name;
        if (id == AV_CODEC_ID_MP3 && container == "mp3")
            return "MP3";
        if (id == AV_CODEC_ID_OPUS && container == "ogg")
            return "Opus";
        if (id == AV_CODEC_ID_VORBIS && container == "ogg")
            return "Ogg Vorbis";
        if (id == AV_CODEC_ID_AAC && isMp4 (format))
            return "AAC (M4A)";
        if (id == AV_CODEC_ID_AAC && container == "aac")
            return "AAC (ADTS)";
        if (id == AV_CODEC_ID_ALAC && isMp4 (format))
            return "Apple Lossless (M4A)";
        std::string name = codec->long_name != nullptr ? codec->long_name : ff().avcodec_get_name (id);
        if (container != ff().avcodec_get_name (id) && format->iformat->long_name != nullptr)
            name += std::string (" in ") + format->iformat->long_name;
        return name;
    }

    // iTunes' gapless record, " 00000000 PPPPPPPP RRRRRRRR SSSSSSSSSSSSSSSS": priming P, then S frames of audio.
    struct ItunesGapless
    {
        std::int64_t priming = 0, frames = 0;
    };

    ItunesGapless readItunSmpb (const AVFormatContext* format, const AVStream* stream)
    {
        const AVDictionaryEntry* e = ff().av_dict_get (format->metadata, "iTunSMPB", nullptr, 0);
        if (e == nullptr)
            e = ff().av_dict_get (stream->metadata, "iTunSMPB", nullptr, 0);
        unsigned priming = 0, remainder = 0;
        unsigned long long frames = 0;
        if (e == nullptr || std::sscanf (e->value, "%*x %x %x %llx", &priming, &remainder, &frames) != 3 ||
            priming >= 65536 || frames == 0 || frames > (1ull << 48))
            return {};
        return { static_cast<std::int64_t> (priming), static_cast<std::int64_t> (frames) };
    }

    //==============================================================================================
    // One pass over the stream: demuxer, decoder, and the trimming of the encoder's delay and
    // padding, yielding each decoded frame's part that belongs to the audio.
    class Session
    {
    public:
        enum class Step
        {
            frame,
            end,
            failed
        };

        // The part [begin, end) of `frame` to play; `endDiscard` more samples before `end` are the
        // stream's declared end padding (removed unless the stream's header is found to lie).
        struct Trim
        {
            int begin = 0, end = 0, endDiscard = 0;
        };

        ~Session()
        {
            ff().av_frame_free (&frame);
            ff().av_packet_free (&packet);
            ff().avcodec_free_context (&codec);
            ff().avformat_close_input (&format);
            if (io != nullptr)
                ff().av_freep (&io->buffer);
            ff().avio_context_free (&io);
        }

        static std::unique_ptr<Session> open (Input& input, const std::string& name, LogSink& log,
                                              const DecodeLimits& limits, std::string& error)
        {
            std::unique_ptr<Session> s (new Session (input, log));
            return s->start (name, limits, error) ? std::move (s) : nullptr;
        }

        Step next (Trim& t);

        AVFormatContext* format = nullptr;
        AVCodecContext* codec = nullptr;
        const AVCodec* decoder = nullptr;
        AVStream* stream = nullptr;
        AVFrame* frame = nullptr;

        std::uint64_t packets = 0;
        int longestFrame = 0;
        bool distrustedEnd = false;       // an Ogg end trim longer than its packet: a lying granule
        int links = 1;                    // of a chained Ogg stream
        std::string failure;              // why next() failed
        std::uint64_t damagedPackets = 0; // packets the demuxer or decoder found broken
        std::string damage;               // FFmpeg's word on the first of them
        std::uint64_t damageAt = 0;       // frames decoded before it
        static constexpr auto unknownPosition = ~std::uint64_t (0);
        bool decodedAfterDamage = false;
        std::uint64_t decoded = 0; // frames yielded so far
        ItunesGapless itunes;

    private:
        Session (Input& i, LogSink& l) : input (i), log (l) {}

        bool start (const std::string& name, const DecodeLimits& limits, std::string& error);
        bool isLinkHeader();
        Step decodeFrame();
        void markDamage (const std::string& what);

        static int readPacket (void* opaque, std::uint8_t* into, int bytes)
        {
            auto* s = static_cast<Session*> (opaque);
            const auto n = bytes > 0 ? s->input.readAt (s->position, into, static_cast<std::size_t> (bytes)) : 0;
            s->position += static_cast<std::int64_t> (n);
            return n == 0 ? AVERROR_EOF : static_cast<int> (n);
        }
        static std::int64_t seek (void* opaque, std::int64_t offset, int whence)
        {
            auto* s = static_cast<Session*> (opaque);
            const std::int64_t size = s->input.size();
            std::int64_t base = 0;
            switch (whence & ~AVSEEK_FORCE)
            {
            case AVSEEK_SIZE:
                return size;
            case SEEK_SET:
                break;
            case SEEK_CUR:
                base = s->position;
                break;
            case SEEK_END:
                base = size;
                break;
            default:
                return AVERROR (EINVAL);
            }
            if (__builtin_add_overflow (offset, base, &offset) || offset < 0)
                return AVERROR (EINVAL);
            s->position = offset;
            return offset;
        }
        // Nothing but the one file: no playlist or reference inside it opens another.
        static int refuseNestedOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
        {
            return AVERROR (EPERM);
        }

        Input& input;
        LogSink& log;
        std::int64_t position = 0;
        AVIOContext* io = nullptr;
        AVPacket* packet = nullptr;
        bool flushed = false;
        bool started = false;
        bool mp4End = false;
        std::int64_t declaredEnd = AV_NOPTS_VALUE; // in the stream's time base: the latest packet's end
        std::int64_t pendingSkip = 0;
        bool dropNextFrame = false;
        int shapeChannels = 0, shapeRate = 0; // the stream's parameters when opened
        int decoderErrors = 0;
    };

    bool Session::start (const std::string& name, const DecodeLimits& limits, std::string& error)
    {
        constexpr int ioBufferBytes = 1 << 16;
        auto* buffer = static_cast<unsigned char*> (ff().av_malloc (ioBufferBytes));
        io = buffer != nullptr ? ff().avio_alloc_context (buffer, ioBufferBytes, 0, this, readPacket, nullptr, seek)
                               : nullptr;
        format = ff().avformat_alloc_context();
        packet = ff().av_packet_alloc();
        frame = ff().av_frame_alloc();
        if (io == nullptr || format == nullptr || packet == nullptr || frame == nullptr)
        {
            if (io == nullptr)
                ff().av_free (buffer);
            error = "cannot be decoded: out of memory";
            return false;
        }
        log.demuxer = format;
        log.demuxerErrors = 0;
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->probesize = 1 << 20;
        format->io_open = refuseNestedOpen;
        const std::string unreadable = "is not an audio file FFmpeg's libraries can read";
        // The name only hints at the format (its extension); all bytes come through `io`.
        if (ff().avformat_open_input (&format, name.c_str(), nullptr, nullptr) < 0)
        {
            error = unreadable + (log.lastError.empty() ? "" : " (" + log.lastError + ")");
            return false; // avformat_open_input freed the context
        }
        if (ff().avformat_find_stream_info (format, nullptr) < 0)
        {
            error = unreadable + (log.lastError.empty() ? "" : " (" + log.lastError + ")");
            return false;
        }
        const int index = ff().av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (index == AVERROR_STREAM_NOT_FOUND)
        {
            error = "holds no audio stream";
            return false;
        }
        if (index < 0)
        {
            int audio = -1;
            for (unsigned i = 0; i < format->nb_streams && audio < 0; ++i)
                if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                    audio = static_cast<int> (i);
            const char* codecName =
                audio >= 0 ? ff().avcodec_get_name (format->streams[audio]->codecpar->codec_id) : "its";
            error = std::string ("holds ") + codecName + " audio, which FFmpeg's libraries here cannot decode";
            return false;
        }
        stream = format->streams[index];
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (static_cast<int> (i) != index)
                format->streams[i]->discard = AVDISCARD_ALL;

        const AVCodecParameters* p = stream->codecpar;
        const int channels = p->ch_layout.nb_channels;
        if (channels > limits.maximumChannels)
        {
            error = tooManyChannels (channels, limits.maximumChannels);
            return false;
        }
        if (p->sample_rate <= 0)
        {
            error = "declares a sample rate of " + std::to_string (p->sample_rate) + " Hz";
            return false;
        }
        // Far beyond any real codec's setup data (Vorbis's codebooks run to a few kilobytes).
        if (p->extradata_size > (1 << 20))
        {
            error = "is damaged: its codec setup data is " + std::to_string (p->extradata_size) + " bytes long";
            return false;
        }

        codec = ff().avcodec_alloc_context3 (decoder);
        if (codec == nullptr || ff().avcodec_parameters_to_context (codec, p) < 0)
        {
            error = "cannot be decoded: out of memory";
            return false;
        }
        codec->pkt_timebase = stream->time_base;
        codec->thread_count = 1; // the renderer decodes files in parallel, one thread each
        // Trimming is ours (the stream's declared padding is checked against what is there), and a
        // checksum or bitstream error stops a frame instead of being concealed.
        codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
        codec->err_recognition = AV_EF_CRCCHECK | AV_EF_EXPLODE;
        codec->request_sample_fmt = AV_SAMPLE_FMT_FLT;
        codec->max_samples = 1 << 20; // per frame; real codecs use at most a few thousand
        if (const int r = ff().avcodec_open2 (codec, decoder, nullptr); r < 0)
        {
            error = "cannot be decoded: " + (log.lastError.empty() ? ffmpegError (r) : log.lastError);
            return false;
        }
        shapeChannels = p->ch_layout.nb_channels;
        shapeRate = p->sample_rate;
        mp4End = isMp4 (format);
        if (mp4End)
            itunes = readItunSmpb (format, stream);
        // Opening reads pages ahead (an Ogg file's last ones, for its length; packets for the stream's
        // parameters): a broken one among them is damage too, though where it lies is not known.
        if (log.demuxerErrors > 0)
        {
            markDamage ("the container is damaged");
            damageAt = unknownPosition;
        }
        log.lastError.clear();
        return true;
    }

    void Session::markDamage (const std::string& what)
    {
        if (damagedPackets++ == 0)
        {
            damage = log.lastError.empty() ? what : log.lastError;
            damageAt = decoded;
        }
        log.lastError.clear();
    }

    Session::Step Session::decodeFrame()
    {
        for (;;)
        {
            const int received = ff().avcodec_receive_frame (codec, frame);
            if (received == 0)
            {
                if (damagedPackets > 0)
                    decodedAfterDamage = true;
                return Step::frame;
            }
            if (received == AVERROR_EOF)
                return Step::end;
            if (received != AVERROR (EAGAIN))
            {
                markDamage (ffmpegError (received));
                if (++decoderErrors > 100000)
                {
                    failure = "cannot be decoded: " + damage;
                    return Step::failed;
                }
                continue;
            }
            if (flushed)
                return Step::end;

            const int demuxerErrors = log.demuxerErrors;
            const int read = ff().av_read_frame (format, packet);
            if (log.demuxerErrors != demuxerErrors)
                markDamage ("the container is damaged");
            if (read < 0)
            {
                if (read != AVERROR_EOF)
                    markDamage (ffmpegError (read));
                flushed = true;
                ff().avcodec_send_packet (codec, nullptr);
                continue;
            }
            if (packet->stream_index != stream->index)
            {
                ff().av_packet_unref (packet);
                continue;
            }
            if (isOgg (format) && packets > 0 && isLinkHeader())
            {
                ff().av_packet_unref (packet);
                if (! failure.empty())
                    return Step::failed;
                continue;
            }
            // A chained Ogg link with other headers replaces the stream's parameters in place, and
            // FFmpeg's Opus decoder would go on as before (a mono link decoded as stereo).
            if (const AVCodecParameters* p = stream->codecpar;
                shapeChannels > 0 && p->ch_layout.nb_channels > 0 && p->sample_rate > 0)
            {
                failure =
                    shapeChange (shapeChannels, shapeRate, p->ch_layout.nb_channels, p->sample_rate, isOgg (format));
                if (! failure.empty())
                {
                    ff().av_packet_unref (packet);
                    return Step::failed;
                }
            }
            ++packets;
            if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0 && log.demuxerErrors == demuxerErrors)
                markDamage ("a packet is damaged");
            if (plausible (packet->pts) && plausible (packet->duration) && packet->duration > 0)
                declaredEnd = declaredEnd == AV_NOPTS_VALUE ? packet->pts + packet->duration
                                                            : std::max (declaredEnd, packet->pts + packet->duration);
            const int sent = ff().avcodec_send_packet (codec, packet);
            ff().av_packet_unref (packet);
            if (sent < 0 && sent != AVERROR (EAGAIN))
                markDamage (ffmpegError (sent));
        }
    }

    // A chained Ogg stream's next link starts with its own headers. FFmpeg's Vorbis decoder takes
    // them and starts afresh, though its first block then yields the overlap with nothing that a
    // fresh decoder drops; its Opus decoder takes them for audio, so they are read here instead:
    // the link's channel count, and its pre-skip, dropped as at the start.
    bool Session::isLinkHeader()
    {
        const unsigned char* d = packet->data;
        const int size = packet->size;
        const AVCodecID id = stream->codecpar->codec_id;
        if (id == AV_CODEC_ID_VORBIS && size > 7 && d[0] == 1 && std::memcmp (d + 1, "vorbis", 6) == 0)
        {
            ++links;
            dropNextFrame = true;
            return false;
        }
        if (id != AV_CODEC_ID_OPUS || size < 8)
            return false;
        if (std::memcmp (d, "OpusTags", 8) == 0)
            return true;
        if (size < 19 || std::memcmp (d, "OpusHead", 8) != 0)
            return false;
        ++links;
        failure = shapeChange (codec->ch_layout.nb_channels, 48000, d[9], 48000, true);
        pendingSkip = d[10] | d[11] << 8;
        return true;
    }

    Session::Step Session::next (Trim& t)
    {
        for (;;)
        {
            const Step step = decodeFrame();
            if (step != Step::frame)
                return step;
            const int n = frame->nb_samples;
            if (n <= 0)
                continue;
            longestFrame = std::max (longestFrame, n);
            if (dropNextFrame)
            {
                dropNextFrame = false;
                continue;
            }
            std::int64_t skip = 0, discard = 0;
            if (const AVFrameSideData* side = ff().av_frame_get_side_data (frame, AV_FRAME_DATA_SKIP_SAMPLES);
                side != nullptr && side->size >= 10)
            {
                skip = le32 (side->data);
                discard = le32 (side->data + 4);
            }
            const bool discardFrame = (frame->flags & AV_FRAME_FLAG_DISCARD) != 0;
            if (! started && skip == 0 && ! discardFrame)
                pendingSkip = itunes.priming; // when the container's edit list has not already removed it
            if (skip > 0)
            {
                // A later link of a chained Ogg stream whose headers differ from the first's: FFmpeg
                // replaces the stream in place and skips the new link's pre-skip.
                if (started && isOgg (format))
                    ++links;
                pendingSkip = skip;
            }
            started = true;
            if (discardFrame)
            {
                pendingSkip = std::max<std::int64_t> (0, pendingSkip - n);
                continue;
            }
            const auto cut = static_cast<int> (std::min<std::int64_t> (pendingSkip, n));
            pendingSkip -= cut;
            if (cut == n)
                continue;
            t = { cut, n, 0 };
            if (discard > 0)
            {
                // An Ogg stream's end trim comes from its last granule position, which must fall inside
                // the last packet; a trim of the whole packet or more is a granule that lies.
                if (isOgg (format) ? discard < n - cut : discard <= n - cut)
                    t.endDiscard = static_cast<int> (discard);
                else if (isOgg (format))
                    distrustedEnd = true;
            }
            // MP4 declares its end by the packets' durations (the edit list's end); the decoder
            // does not trim to it.
            if (mp4End && declaredEnd != AV_NOPTS_VALUE)
            {
                const std::int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
                if (plausible (pts))
                {
                    const AVRational perSample { 1, frame->sample_rate > 0 ? frame->sample_rate : 1 };
                    const std::int64_t keep = ff().av_rescale_q (declaredEnd - pts, stream->time_base, perSample);
                    if (keep < t.end)
                        t.end = static_cast<int> (std::max<std::int64_t> (t.begin, keep));
                    t.endDiscard = std::min (t.endDiscard, t.end - t.begin);
                }
            }
            if (t.end == t.begin)
                continue;
            decoded += static_cast<std::uint64_t> (t.end - t.begin - t.endDiscard);
            return Step::frame;
        }
    }

    //==============================================================================================
    template <typename Sample>
    void convert (const AVFrame& f, int channel, int from, int count, float* out, double scale, double offset)
    {
        const bool planar = ff().av_sample_fmt_is_planar (static_cast<AVSampleFormat> (f.format)) != 0;
        const int stride = planar ? 1 : f.ch_layout.nb_channels;
        const auto* in = reinterpret_cast<const Sample*> (f.extended_data[planar ? channel : 0]) +
                         static_cast<std::ptrdiff_t> (from) * stride + (planar ? 0 : channel);
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<float> ((static_cast<double> (in[static_cast<std::ptrdiff_t> (i) * stride]) - offset) *
                                         scale);
    }

    template <> void convert<float> (const AVFrame& f, int channel, int from, int count, float* out, double, double)
    {
        const bool planar = ff().av_sample_fmt_is_planar (static_cast<AVSampleFormat> (f.format)) != 0;
        const int stride = planar ? 1 : f.ch_layout.nb_channels;
        const auto* in = reinterpret_cast<const float*> (f.extended_data[planar ? channel : 0]) +
                         static_cast<std::ptrdiff_t> (from) * stride + (planar ? 0 : channel);
        if (stride == 1)
            std::memcpy (out, in, static_cast<std::size_t> (count) * sizeof (float));
        else
            for (int i = 0; i < count; ++i)
                out[i] = in[static_cast<std::ptrdiff_t> (i) * stride];
    }

    bool convertible (const AVFrame& f)
    {
        switch (ff().av_get_packed_sample_fmt (static_cast<AVSampleFormat> (f.format)))
        {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S64:
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_DBL:
            return true;
        default:
            return false;
        }
    }

    // Samples [from, from + count) of one channel as float; integers scaled so full scale is 1.
    void convertChannel (const AVFrame& f, int channel, int from, int count, float* out)
    {
        switch (ff().av_get_packed_sample_fmt (static_cast<AVSampleFormat> (f.format)))
        {
        case AV_SAMPLE_FMT_U8:
            return convert<std::uint8_t> (f, channel, from, count, out, 1.0 / 128.0, 128.0);
        case AV_SAMPLE_FMT_S16:
            return convert<std::int16_t> (f, channel, from, count, out, 1.0 / 32768.0, 0.0);
        case AV_SAMPLE_FMT_S32:
            return convert<std::int32_t> (f, channel, from, count, out, 1.0 / 2147483648.0, 0.0);
        case AV_SAMPLE_FMT_S64:
            return convert<std::int64_t> (f, channel, from, count, out, std::ldexp (1.0, -63), 0.0);
        case AV_SAMPLE_FMT_FLT:
            return convert<float> (f, channel, from, count, out, 1.0, 0.0);
        case AV_SAMPLE_FMT_DBL:
            return convert<double> (f, channel, from, count, out, 1.0, 0.0);
        default:
            return;
        }
    }
} // namespace

//==================================================================================================
struct CompressedReader::State
{
    std::unique_ptr<Input> input;
    std::string name;
    DecodeLimits limits;
    CompressedInfo info;
    LogSink log;
    bool honourEndDiscard = true;
    std::unique_ptr<Session> session; // null until the first read, and after a failed one
    bool failedBefore = false;
    Session::Trim current; // what is left of session->frame to read out
    std::uint64_t position = 0;

    bool sameShape (const AVFrame& f, std::string& error) const
    {
        error = shapeChange (info.channels, static_cast<int> (info.sampleRate), f.ch_layout.nb_channels, f.sample_rate,
                             isOgg (session->format));
        if (error.empty() && ! convertible (f))
        {
            const char* sampleFormat = ff().av_get_sample_fmt_name (static_cast<AVSampleFormat> (f.format));
            error = std::string ("decodes to samples of a format not read here (") +
                    (sampleFormat != nullptr ? sampleFormat : "?") + ")";
        }
        return error.empty();
    }

    // Decodes the whole stream once: its length, its shape, and whether its headers tell the truth.
    bool scan (std::string& error);
    // scan(), then back to frame 0 with no decoder: read() makes its own when it is first called.
    bool scanThenRewind (std::string& error)
    {
        if (! scan (error))
            return false;
        session.reset();
        current = {};
        position = 0;
        return true;
    }
    // A fresh pass from the start: the same decoder on the same bytes gives the same samples.
    bool restart (std::string& error);
    std::size_t read (float* const* destinations, int numDestinations, std::size_t frames, std::string& error);
};

bool CompressedReader::State::scan (std::string& error)
{
    session = Session::open (*input, name, log, limits, error);
    if (session == nullptr)
        return false;
    Session& s = *session;
    const AVCodecID id = s.stream->codecpar->codec_id;
    info.formatName = formatNameFor (s.format, s.decoder, id);
    info.codecName = ff().avcodec_get_name (id);

    std::uint64_t frames = 0, endPadding = 0; // frames with the declared end padding removed, and that padding
    std::int64_t lastFrame = 0;
    Session::Trim t;
    for (;;)
    {
        const auto step = s.next (t);
        if (step == Session::Step::failed)
        {
            error = s.failure;
            return false;
        }
        if (step == Session::Step::end)
            break;
        if (info.channels == 0)
        {
            info.channels = s.frame->ch_layout.nb_channels;
            info.sampleRate = s.frame->sample_rate;
            if (info.channels <= 0 || s.frame->sample_rate <= 0)
            {
                error = "decodes to " + std::to_string (info.channels) + " channels at " +
                        std::to_string (s.frame->sample_rate) + " Hz";
                return false;
            }
            if (info.channels > limits.maximumChannels)
            {
                error = tooManyChannels (info.channels, limits.maximumChannels);
                return false;
            }
        }
        if (! sameShape (*s.frame, error))
            return false;
        lastFrame = t.end - t.begin;
        frames += static_cast<std::uint64_t> (lastFrame - t.endDiscard);
        endPadding += static_cast<std::uint64_t> (t.endDiscard);
        if (frames + endPadding > limits.maximumFrames)
        {
            error = "is too long: it holds more than " + std::to_string (limits.maximumFrames) + " frames";
            return false;
        }
    }
    const int rate = static_cast<int> (info.sampleRate);
    const std::string damaged =
        "does not decode cleanly: " + s.damage +
        (s.damageAt == Session::unknownPosition ? ""
                                                : " (" + plural (s.damagedPackets, "damaged packet") + ", the first " +
                                                      seconds (s.damageAt, rate) + " in)");
    const bool damagedMidway = s.damagedPackets > 0 && s.decodedAfterDamage;

    // The MP3's Xing header against the frames there: fewer is a cut file; more is two files joined
    // or a wrong count, whose end trimming (placed by that count) would cut the audio.
    if (id == AV_CODEC_ID_MP3 && std::strcmp (s.format->iformat->name, "mp3") == 0)
    {
        const MpegHeader h = readMpegHeader (*input);
        const auto announced = std::int64_t (h.frames) * h.samplesPerFrame - h.delay - h.padding;
        if (damagedMidway)
        {
            error = damaged;
            return false;
        }
        if (h.frames > 0 && s.packets < h.frames)
        {
            error = "is truncated: its header announces " + std::to_string (std::max<std::int64_t> (0, announced)) +
                    " frames and the file holds " + std::to_string (frames);
            return false;
        }
        if (h.frames > 0 && s.packets > h.frames)
        {
            honourEndDiscard = false;
            frames += endPadding;
            info.note = std::string ("its ") + h.tag + " header counts " + plural (h.frames, "MPEG frame") +
                        " but it holds " + std::to_string (s.packets) +
                        " (files joined together, or a wrong header); all of them are decoded, with no padding "
                        "trimmed at the end";
        }
    }
    if (isMp4 (s.format))
    {
        const std::int64_t announced = plausible (s.stream->duration)
                                           ? ff().av_rescale_q (s.stream->duration, s.stream->time_base, { 1, rate })
                                           : 0;
        if (s.stream->nb_frames > 0 && s.packets < static_cast<std::uint64_t> (s.stream->nb_frames))
        {
            error = "is truncated: its header announces " + std::to_string (announced) + " frames and the file holds " +
                    std::to_string (frames);
            return false;
        }
        // iTunes' length, when the decoder's frames run on past it (its last frame's padding).
        const auto& itunes = s.itunes;
        if (itunes.frames > 0 && frames > static_cast<std::uint64_t> (itunes.frames) &&
            frames - static_cast<std::uint64_t> (itunes.frames) < 2 * static_cast<std::uint64_t> (s.longestFrame))
            frames = static_cast<std::uint64_t> (itunes.frames);
    }
    if (isOgg (s.format))
    {
        const auto ending = oggEnding (*input);
        if (ending != OggEnding::complete)
        {
            error = ending == OggEnding::cutInsidePage ? "is truncated: its last Ogg page is cut short"
                                                       : "is truncated: it stops before the page that ends its stream";
            return false;
        }
        const std::int64_t length = plausible (s.stream->duration)
                                        ? ff().av_rescale_q (s.stream->duration, s.stream->time_base, { 1, rate })
                                        : -1;
        const std::int64_t declared =
            plausible (length) && length >= 0 ? length - s.stream->codecpar->initial_padding : -1;
        // The end is where the last granule position puts it, inside the last frame: FFmpeg's own
        // trim misses it by a packet in a stream that fits in a page or two. A position outside
        // that frame is wrong, and the frames there are all decoded. In a chain, the position counts
        // its own link only, and FFmpeg's trim of each link is kept unless it is impossible.
        const auto whole = static_cast<std::int64_t> (frames + endPadding);
        if (s.links == 1 && declared >= 0)
        {
            honourEndDiscard = false;
            frames = static_cast<std::uint64_t> (whole);
            if (declared > whole - lastFrame && declared <= whole)
                frames = static_cast<std::uint64_t> (declared);
        }
        if (s.links == 1 ? declared >= 0 && frames != static_cast<std::uint64_t> (declared) : s.distrustedEnd)
            info.note = "its last Ogg page declares " + std::to_string (std::max<std::int64_t> (declared, 0)) +
                        " frames but the stream holds " + std::to_string (frames) +
                        "; all of them are decoded (a wrong granule position)";
    }
    if (s.damagedPackets > 0)
    {
        // Damage with nothing decoded after it is where a cut file ends, in a stream whose length
        // is declared nowhere else; an Ogg or MP4 file would have told its length above.
        error = damagedMidway || isOgg (s.format) || isMp4 (s.format)
                    ? damaged
                    : "is truncated: its last frame is cut short (" + s.damage + ")";
        return false;
    }
    if (frames == 0)
    {
        error = "holds no audio";
        return false;
    }
    info.frames = frames;
    return true;
}

bool CompressedReader::State::restart (std::string& error)
{
    session.reset();
    current = {};
    position = 0;
    session = Session::open (*input, name, log, limits, error);
    failedBefore = session == nullptr;
    return session != nullptr;
}

std::size_t CompressedReader::State::read (float* const* destinations, int numDestinations, std::size_t frames,
                                           std::string& error)
{
    if (session == nullptr)
    {
        if (failedBefore)
        {
            error = "cannot be read after an earlier error";
            return 0;
        }
        // The first read after open(): the decoder is made only now, so that a batch of opened
        // files holds one decoder per file being read rather than one per file named.
        if (! restart (error))
        {
            failedBefore = true;
            return 0;
        }
    }
    frames = static_cast<std::size_t> (std::min<std::uint64_t> (frames, info.frames - position));
    std::size_t written = 0;
    while (written < frames)
    {
        Session& s = *session;
        const int available = current.end - current.begin - (honourEndDiscard ? current.endDiscard : 0);
        if (available <= 0)
        {
            const auto step = s.next (current);
            if (step == Session::Step::frame && s.damagedPackets == 0 && sameShape (*s.frame, error))
                continue;
            if (error.empty())
                error = step == Session::Step::failed ? s.failure
                        : s.damagedPackets > 0        ? "no longer decodes cleanly: " + s.damage
                                                      : "ends " + std::to_string (info.frames - position) +
                                                     " frames sooner than it did when opened";
            session.reset();
            failedBefore = true;
            return written;
        }
        const int count =
            static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (available), frames - written));
        for (int c = 0; c < std::min (numDestinations, info.channels); ++c)
            if (destinations[c] != nullptr)
                convertChannel (*s.frame, c, current.begin, count, destinations[c] + written);
        current.begin += count;
        written += static_cast<std::size_t> (count);
        position += static_cast<std::uint64_t> (count);
    }
    return written;
}

CompressedReader::CompressedReader (std::unique_ptr<State> s) : state (std::move (s)) {}
CompressedReader::~CompressedReader() = default;

std::unique_ptr<CompressedReader> CompressedReader::open (const std::string& path, std::string& error,
                                                          const DecodeLimits& limits)
{
    if (librariesMissing (error))
        return nullptr;
    std::error_code ec;
    if (std::filesystem::exists (path, ec) && ! std::filesystem::is_regular_file (path, ec))
    {
        error = "is not a file";
        return nullptr;
    }
    std::FILE* file = std::fopen (path.c_str(), "rb");
    if (file == nullptr)
    {
        error = std::string ("cannot be opened (") + std::strerror (errno) + ")";
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->input = std::make_unique<FileInput> (file);
    state->name = path;
    state->limits = limits;
    SinkScope scope (state->log);
    if (! state->scanThenRewind (error))
        return nullptr;
    return std::unique_ptr<CompressedReader> (new CompressedReader (std::move (state)));
}

std::unique_ptr<CompressedReader> CompressedReader::openMemory (const unsigned char* data, std::size_t size,
                                                                std::string& error, const DecodeLimits& limits)
{
    if (librariesMissing (error))
        return nullptr;
    auto state = std::make_unique<State>();
    state->input = std::make_unique<MemoryInput> (data, size);
    state->limits = limits;
    SinkScope scope (state->log);
    if (! state->scanThenRewind (error))
        return nullptr;
    return std::unique_ptr<CompressedReader> (new CompressedReader (std::move (state)));
}

const CompressedInfo& CompressedReader::info() const noexcept { return state->info; }
std::uint64_t CompressedReader::position() const noexcept { return state->position; }

bool CompressedReader::rewind (std::string& error)
{
    SinkScope scope (state->log);
    return state->restart (error);
}

std::size_t CompressedReader::read (float* const* destinations, int numDestinations, std::size_t frames,
                                    std::string& error)
{
    SinkScope scope (state->log);
    return state->read (destinations, numDestinations, frames, error);
}

} // namespace vmcwm::audiofile
