/*
 * Pairs a parser with a data source according to the node type of a URL. Movies and MP3 files take
 * a branch of their own that returns early; the other kinds share a tail in which the parsed
 * format decides the data source. Parser and file are handed the same source. Nothing is attached
 * to the file until the first parse has succeeded, so an exception leaves only local references to
 * unwind.
 */
#include "IFile.h"

#include "AudioFileUtilities.h"
#include "CAIFFileParser.h"
#include "CAIFPreserveAllUnknownChunksFilter.h"
#include "CCAFFileParser.h"
#include "CCAFileData.h"
#include "CException.h"
#include "CFileData.h"
#include "COfflineIFile.h"
#include "CPreserveIXMLFilter.h"
#include "CQTFileData.h"
#include "CQTFileParser.h"
#include "CString.h"
#include "CWAVFileParser.h"
#include "NodeTypesHelper.h"

namespace loop
{

IFile::~IFile() noexcept(false)
{
    // The parser was handed the same data source, so it goes before the file gives up its own
    // reference.
    m_parser.reset();
    m_fileData.reset();
}

namespace
{

CAudioFileChunkBufferListRef keptChunks(CAudioFileChunkFilter* filter)
{
    return CAudioFileChunkBufferListRef(new CAudioFileChunkBufferList(CAudioFileChunkFilterRef(filter)));
}

} // namespace

IFileRef IFile::create(const CURLRef& url, std::uint32_t trackIndex, bool, bool offline, bool singleTrack)
{
    if (!url)
        rurize::raiseNullPointer("fileURL");
    // Tested after the URL, so even an offline request needs one. The answer is shared: a setter
    // called on it affects every holder.
    if (offline)
        return COfflineIFile::sharedOfflineFile();

    IFileRef file(new IFile());
    IFileParserRef parser;
    const NodeType type = loop::nodeTypeOfURL(url);
    switch (type) {
    case kNodeTypeAIFF:
        parser = new CAIFFileParser(url, keptChunks(new CAIFPreserveAllUnknownChunksFilter()));
        break;
    case kNodeTypeWAVE:
        parser = new CWAVFileParser(url, keptChunks(new CPreserveIXMLFilter()));
        break;
    case kNodeTypeAU:
    case kNodeTypeSD2:
    case kNodeTypeMPEG4Audio:
        parser = new CCoreAudioFileParser(url, {});
        break;
    case kNodeTypeCAF:
        parser = new CCAFFileParser(url);
        break;
    case kNodeTypeMovie:
    case kNodeTypeMP3: {
        // An MP3 file is always read as its one track, whatever its channels.
        const bool single = singleTrack || type == kNodeTypeMP3;
        parser = new CQTFileParser(url, trackIndex, single);
        parser->parse(kParseBasicInfo | kParseFormatInfo | kParseLength);
        const IFileDataRef data(new CQTFileData(url, trackIndex, single));
        parser->setFileData(data);
        file->setFileData(data);
        file->setParser(parser);
        return file;
    }
    default:
        // Has to leave by exception: parser is still empty here and is dereferenced below.
        rurize::CParamException("Could not parse file URL '%s'.", urlTextOf(url).c_str()).raise();
    }
    // Linear PCM is described from the file the parser has open rather than opened again; every
    // parser of this branch reads through the AudioFile service.
    auto& fileParser = static_cast<CCoreAudioFileParser&>(*parser);
    const IFileDataRef data = fileParser.withOpenFile([&](AudioFileID opened) {
        parser->parse(kParseBasicInfo | kParseFormatInfo | kParseLength);
        FormatInfo format;
        parser->getFormatInfo(format);
        // Valid only after the parse above has filled in the format. A 16-bit PCM WAVE file gets a
        // CFileData on the open ID, an AAC one in CAF a CCAFileData made from the URL.
        return format.description.mFormatID == kAudioFormatLinearPCM
            ? IFileDataRef(new CFileData(url, opened))
            : createFileData(url, format.description);
    });
    parser->setFileData(data);
    file->setFileData(data);
    file->setParser(parser);
    return file;
}

IFileDataRef IFile::createFileData(const CURLRef& url, const AudioStreamBasicDescription& format)
{
    // Linear PCM is read as stored through the disk cache; anything else is decoded.
    if (format.mFormatID == kAudioFormatLinearPCM)
        return IFileDataRef(new CFileData(url));
    return IFileDataRef(new CCAFileData(url));
}

IFileRef IFile::create(const CURLRef& url, bool unusedFlag, bool singleTrack)
{
    // The third argument is singleTrack here but unusedFlag in the five-argument form, so the two
    // calls are easily confused.
    return create(url, 0, unusedFlag, false, singleTrack);
}

} // namespace loop
