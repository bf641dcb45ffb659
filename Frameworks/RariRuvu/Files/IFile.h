#pragma once
// loop::IFile: one opened audio file as the rest of the program sees it: a data source that
// delivers its frames and a parser that holds its loop description. IFile::create classifies a
// file URL and builds the pair that fits; missing media share one offline file instead.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CURL.h"
#include "IFileData.h"
#include "IFileParser.h"

#include <cstdint>

namespace loop
{

class IFile;
using IFileRef = rurize::CSharedObjectRef<IFile>;

class IFile : public rurize::CSharedObject
{
public:
    IFile() = default;
    ~IFile() noexcept(false) override;

    // A new file whose parser has read the basic information, format and length, with the chunk
    // filter of its kind (AIFF: every chunk we do not read ourselves; WAV: 'iXML'); or, with
    // offline, the shared offline file. audioTrackIndex and singleTrack concern movies only: a
    // movie gets a CQTFileParser and a CQTFileData over that sound track, an MP3 file always
    // single-track. unusedFlag changes nothing. An empty URL
    // throws CNullPointerException; a kind without a parser throws CParamException; failures of
    // the parser propagate and nothing stays referenced. Any thread. A linear-PCM file gets a
    // CFileData, any other a CCAFileData.
    static IFileRef create(
        const CURLRef& url, std::uint32_t audioTrackIndex, bool unusedFlag, bool offline, bool singleTrack);
    // Sound track 0, not offline.
    static IFileRef create(const CURLRef& url, bool unusedFlag, bool singleTrack);

    // The data source for a file whose parsed data format is format.
    static IFileDataRef createFileData(const CURLRef& url, const AudioStreamBasicDescription& format);

    const IFileDataRef& fileData() const { return m_fileData; }
    void setFileData(const IFileDataRef& data) { m_fileData = data; }
    const IFileParserRef& parser() const { return m_parser; }
    void setParser(const IFileParserRef& parser) { m_parser = parser; }

private:
    IFileDataRef m_fileData;
    IFileParserRef m_parser;
};

} // namespace loop
