#pragma once
// loop::CQTFileParser: the parser of files read through the movie layer (movies with sound and
// MP3 files). They carry no loop metadata: it reports the sound's format, channel layout, length
// and, from a timecode track, the start timecode; the file is a one-shot.

#include "CMovieInstance.h"
#include "IFileParser.h"

namespace loop
{

class CQTFileParser : public IFileParser
{
public:
    // audioTrackIndex (0-based) names the enabled sound track to report when singleTrack is set;
    // otherwise all tracks are reported mixed.
    CQTFileParser(const CURLRef& url, std::uint32_t audioTrackIndex, bool singleTrack);
    ~CQTFileParser() noexcept(false) override;

    void open() override { }
    // Opens the movie and reads format, layout, length and timecode once. Failing extraction
    // calls raise type 1 with "error: " and what failed.
    void readFormatInfo() override;
    void readLength() override { readFormatInfo(); }
    void readTransients() override { }
    void readHasTransients() override { m_hasTransients = false; }
    void readTextInfo() override { readFormatInfo(); }
    void readCategories() override { }
    void readBasicInfo() override;
    void parse(std::uint16_t mask) override;
    // Raises type 1 "function is not implemented".
    bool supportsMetadata() override;
    void prepare() override { readFormatInfo(); }

    std::uint32_t audioTrackIndex() const { return m_audioTrackIndex; }
    bool singleTrack() const { return m_singleTrack; }

private:
    std::uint32_t m_audioTrackIndex;
    rurize::CMovieInstanceRef m_movie;
    bool m_singleTrack;
};

} // namespace loop
