#pragma once

// A song's tags and front cover, read from any audio file TagLib reads (MP3's ID3, MP4 atoms, Vorbis
// comments in FLAC and Ogg, WAV's LIST INFO and `id3 ` chunk, AIFF's ID3) and written into the
// renderer's outputs (WAV, FLAC, AIFF). A WAV's `bext` chunk is carried as its raw bytes. Plain C++
// over TagLib, no framework, so it can be tested and fuzzed on its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vmcwm::audiofile
{

struct Picture
{
    std::string mimeType; // "image/jpeg", "image/png", ...
    std::string description;
    std::vector<unsigned char> data;
};

struct TagSet
{
    std::string title, artist, album, albumArtist, date, genre, comment, isrc;
    int track = 0, trackTotal = 0, disc = 0, discTotal = 0; // 0: not given
    bool hasFrontCover = false;
    Picture frontCover;
    // Tags that describe the file's level (REPLAYGAIN_*, iTunNORM) as NAME=VALUE in Vorbis-comment
    // naming ("REPLAYGAIN_TRACK_GAIN", "ITUNNORM"): valid only while the level is unchanged.
    std::vector<std::pair<std::string, std::string>> levelTags;
    // The body of a WAV's `bext` chunk (Broadcast Wave), empty if none.
    std::vector<unsigned char> bext;

    bool empty() const noexcept;
};

enum class TagTarget
{
    wav,
    flac,
    aiff
};

// Pictures larger than this are skipped with a warning, on reading and on writing.
inline constexpr std::size_t maximumPictureBytes = 16u << 20;

struct TagReadResult
{
    TagSet tags;
    // Things skipped, for people ("the cover picture (40 MB) is larger than 16 MB; not kept").
    std::vector<std::string> warnings;
};

// Reads what the file carries. A file without tags (or that TagLib does not read) gives an empty
// set, never an error: tags never stop a render.
TagReadResult readTags (const std::string& path);

// The same on a file held in memory, for the fuzzer.
TagReadResult readTags (const unsigned char* data, std::size_t size);

struct TagWriteResult
{
    // Fields the target cannot hold or that failed to write, each named ("ISRC: AIFF's ID3 ...");
    // the audio is kept whatever happens here.
    std::vector<std::string> warnings;
    bool levelTagsDropped = false; // level tags were in the set and were not written
};

// Adds `tags` to an audio file already written completely at `path` (the renderer's temporary,
// whose name says nothing of its format, hence `target`). `keepLevelTags` false leaves the level
// tags out (the run changed the level). WAV gets both a LIST INFO chunk (for Windows and older
// readers) and an ID3v2.4 chunk with everything; FLAC gets Vorbis comments and a PICTURE block;
// AIFF an ID3v2.4 chunk. iTunNORM, kept only with the other level tags, goes into ID3 as iTunes
// writes it (a COMM frame described "iTunNORM") and into FLAC as an ITUNNORM comment, where it is
// carried for a later conversion rather than read by players. `bext` goes only into plain RIFF
// WAV files.
TagWriteResult writeTags (const std::string& path, TagTarget target, const TagSet& tags, bool keepLevelTags);

} // namespace vmcwm::audiofile
