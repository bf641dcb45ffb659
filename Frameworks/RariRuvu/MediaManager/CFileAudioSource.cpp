/*
 * Answers for the sound of one audio file or movie track by joining a file object, that file's
 * parser and a reading context that is made on first use. create() first decides whether a movie
 * track needs an extraction source; otherwise the constructor opens the file, parses its loop
 * information and derives the source type. Going offline, reloading and installing another file
 * each replace the parser along with the file and drop the context, since both belong to the old
 * file. While offline, the data comes from one shared offline file. The factory functions at the
 * end pick a video source, an audio project or this class from the URL's node type.
 */
#include "CFileAudioSource.h"

#include "CCoreAudioFileParser.h"
#include "CException.h"
#include "CFileVideoSource.h"
#include "CMediaManager.h"
#include "CMemoryFileContext.h"
#include "CMovieInstance.h"
#include "COfflineIFile.h"
#include "CWAVFileParser.h"
#include "DecodedAudioBudget.h"
#include "MovieSearchMask.h"
#include "NodeTypesHelper.h"

#include <CoreServices/FileRefCompare.h>

#include <atomic>

namespace loop
{

namespace
{

// Both stay null until InstallEditedDataOperations runs, so each user loads the pointer once into
// a local and tests that copy before calling it.
std::atomic<IFileDataRef (*)(const IFileDataRef&)> gMakeEdited { nullptr };
std::atomic<void (*)(const IFileDataRef&, double*)> gUpdateSegmentContexts { nullptr };

// What every newly read file is parsed for. Takes and format information are not in the set; the
// methods that need them ask the parser separately.
constexpr std::uint16_t kLoopInformationParts
    = kParseBasicInfo | kParseTextInfo | kParseCategories | kParseHasTransients | kParseMarkers;

rurize::CMovieInstanceRef openMovie(const CURLRef& url)
{
    return rurize::CMovieInstanceRef(new rurize::CMovieInstance(url, false, LoopSearchFileTypeMask(), false));
}

// The formats the movie data source reads directly; anything else is decompressed first.
bool isDirectlyReadable(OSType format)
{
    switch (format) {
    case kAudioFormatLinearPCM:
    case 'ima4':
    case 'ulaw':
    case 'alaw':
    case 'aac ':
    case 'alac':
    case 0x6D730055: // MPEG Layer 3 in its 'ms' + WAVE-tag form
    case '.mp3':
        return true;
    default:
        return false;
    }
}

// Compares the files on disk rather than the URL text, so two spellings of one path match. A URL
// that yields no FSRef matches nothing, not even itself.
bool sameFile(const CURLRef& a, const CURLRef& b)
{
    FSRef refA {};
    FSRef refB {};
    return a && b && a->getFSRef(&refA) && b->getFSRef(&refB) && FSCompareFSRefs(&refA, &refB) == noErr;
}

} // namespace

void InstallEditedDataOperations(const EditedDataOperations& operations)
{
    gMakeEdited.store(operations.makeEdited);
    gUpdateSegmentContexts.store(operations.updateSegmentContexts);
}

IAudioSourceRef CFileAudioSource::create(const CURLRef& url, std::int32_t trackIndex, bool flag, bool offline,
    bool fromMovie, bool readAsSeparateTracks)
{
    if (fromMovie && !offline) {
        if (!url)
            rurize::raiseNullPointer("url");
        AudioStreamBasicDescription format {};
        // Tracks count from 0 here and from 1 in the movie, so track 0 asks for 1. The sign test
        // must come first, because -1 would wrap round to movie track 0.
        if (trackIndex < 0 || !openMovie(url)->getAudioTrackFormat(std::uint32_t(trackIndex) + 1, format))
            return {};
        // Without a registry, or when it offers no extraction source, control falls through and
        // the track is read directly.
        if (requiresDecompression(url, trackIndex) && gCMediaManager) {
            if (IAudioSourceRef extracted = gCMediaManager->startExtraction(url, trackIndex))
                return extracted;
        }
    }
    return IAudioSourceRef(
        new CFileAudioSource(url, trackIndex, flag, offline, fromMovie, readAsSeparateTracks));
}

// A movie that raises while being opened answers false, the same as a track without a readable
// format, so callers need no handler of their own.
bool CFileAudioSource::requiresDecompression(const CURLRef& url, std::int32_t trackIndex)
{
    try {
        if (!url || trackIndex < 0)
            return false;
        AudioStreamBasicDescription format {};
        if (!openMovie(url)->getAudioTrackFormat(std::uint32_t(trackIndex) + 1, format))
            return false;
        return !isDirectlyReadable(format.mFormatID);
    } catch (const rurize::CException&) {
        return false;
    }
}

CFileAudioSource::CFileAudioSource(const CURLRef& url, std::int32_t trackIndex, bool flag, bool offline,
    bool fromMovie, bool readAsSeparateTracks)
    : m_file(IFile::create(
        url, std::uint32_t(trackIndex < 0 ? 0 : trackIndex), flag, offline, readAsSeparateTracks))
    , m_url(url)
    , m_trackIndex(trackIndex)
    , m_offline(offline)
    , m_fromMovie(fromMovie)
    , m_readAsSeparateTracks(readAsSeparateTracks)
{
    if (!m_file)
        rurize::raiseNullPointer("m_file");
    if (fromMovie)
        setSourceType(kSourceTypeOneShot);
    m_parser = m_file->parser();
    if (!m_parser)
        rurize::raiseNullPointer("m_parser");
    readLoopInformation();
    if (m_parser->loopType() == BasicInfo::kOneShot)
        setSourceType(kSourceTypeOneShot);
    // This has to follow the parser setup, because the channel count is read through m_parser. An
    // offline source on the shared parser reports 0 channels and passes; movie sound is exempt
    // from the limit.
    if (!fromMovie && numberOfChannels() > kMaxChannels)
        rurize::CParamException("UnsupportedNumberOfChannels").raise();
}

CFileAudioSource::~CFileAudioSource() noexcept(false)
{
    // The file's audio goes with the source (a file removed from the list), not when the caches
    // recycle the blocks that hold its data source.
    const IFileDataRef data = m_file && !m_offline ? m_file->fileData() : IFileDataRef();
    // The local reference keeps the data alive past m_file, so its cached audio can still be named
    // after the members are released. An offline source leaves it empty, because the shared
    // offline file also serves others.
    m_context.reset();
    m_parser.reset();
    m_file.reset();
    if (data)
        decodedaudio::forgetCachedAudio(*data);
}

void CFileAudioSource::readLoopInformation()
{
    m_parser->parse(kLoopInformationParts);
}

double CFileAudioSource::lengthInBeats()
{
    return double(m_parser->lengthInQuarterNotes());
}

CURLRef CFileAudioSource::getURL()
{
    return m_backingURL ? m_backingURL : m_url;
}

void CFileAudioSource::setURL(const CURLRef& url)
{
    // A decompressed source keeps its work file when asked to read its own backing file.
    if (m_backingURL && sameFile(url, m_backingURL))
        return;
    // A backing URL stays in force here, so getURL() goes on answering the work file; only
    // uncompressedURL() shows the new value.
    m_url = url;
}

// Changes whichever URL getURL() is answering at the time: the work file's if there is one,
// otherwise the source's own.
void CFileAudioSource::rename(const CURLRef& url)
{
    if (m_backingURL)
        m_backingURL = url;
    else
        setURL(url);
}

// Answers true only when the source has just come back from offline; going offline, or asking for
// online when already online, answers false.
bool CFileAudioSource::setOffline(bool offline)
{
    if (offline) {
        m_file = COfflineIFile::sharedOfflineFile();
        m_parser = m_file->parser();
        m_context.reset();
        m_offline = true;
        return false;
    }
    if (!m_offline)
        return false;
    // The flag is cleared only after the reload, so a file that still cannot be opened raises and
    // leaves the source marked offline.
    reload();
    m_offline = false;
    return true;
}

void CFileAudioSource::reload()
{
    // Opened into a local first: if this raises, the source keeps its present file, parser and
    // context. A negative track index means track 0.
    IFileRef file = IFile::create(
        m_url, std::uint32_t(m_trackIndex < 0 ? 0 : m_trackIndex), false, false, m_readAsSeparateTracks);
    m_file = file;
    m_context.reset();
    // A decompressed source stays the sound of its backing movie, though it reads a work file.
    if (!m_backingURL)
        m_fromMovie = nodeTypeOfURL(m_url) == kNodeTypeMovie;
    m_parser = m_file->parser();
    if (!m_parser)
        rurize::raiseNullPointer("m_parser");
    readLoopInformation();
    adoptParserOfNewFile();
}

// Movie and extracted sound keep their source type and only have their format parsed. For other
// files the type follows the new file, so a reload can turn a loop into a one shot, which also
// drops the loop's context.
void CFileAudioSource::adoptParserOfNewFile()
{
    if (m_sourceType == kSourceTypeExtractedFromMovie || m_fromMovie)
        m_parser->parse(kParseFormatInfo);
    else
        setSourceType(m_parser->loopType() == BasicInfo::kOneShot ? kSourceTypeOneShot : kSourceTypeLoop);
}

void CFileAudioSource::makeEditable()
{
    // The shared offline file stands for every missing file: it is never edited.
    auto* makeEdited = gMakeEdited.load();
    if (!m_offline && makeEdited && m_file) {
        // The isEdited() test keeps data from being wrapped twice when this is called again.
        const IFileDataRef data = m_file->fileData();
        if (data && !data->isEdited())
            m_file->setFileData(makeEdited(data));
    }
    // An existing context would go on reading the data from before the wrap; the next
    // getFileContext() builds one over the current data.
    m_context.reset();
}

void CFileAudioSource::commitChanges()
{
    if (m_context)
        m_context->refresh();
}

IFileContextRef CFileAudioSource::makeContext(std::uint8_t type)
{
    return getFileData()->createContext(
        type == kSourceTypeLoop ? IFileData::kMemoryContext : IFileData::kConvertingContext);
}

IFileContextRef CFileAudioSource::getFileContext()
{
    // Kept until the file, its data or the source type changes, each of which resets it.
    if (!m_context)
        m_context = makeContext(m_sourceType);
    return m_context;
}

IFileDataRef CFileAudioSource::getFileData()
{
    return getIFile()->fileData();
}

// While offline, the shared file is answered even if m_file holds something else, and
// getFileData() follows since it goes through here. The registry must exist by then, or this
// raises.
IFileRef CFileAudioSource::getIFile()
{
    if (!m_offline)
        return m_file;
    if (!gCMediaManager)
        rurize::raiseNullPointer("gCMediaManager");
    return COfflineIFile::sharedOfflineFile();
}

// The answer points into the caller's storage, so it is valid only as long as that is. Null means
// no format is known, which the callers turn into 0.
const FormatInfo* CFileAudioSource::formatInfo(FormatInfo& storage)
{
    if (!hasFormatInfo())
        return nullptr;
    try {
        m_parser->getFormatInfo(storage);
    } catch (const rurize::CException&) {
        return nullptr; // the parser has read no format
    }
    return &storage;
}

std::uint32_t CFileAudioSource::numberOfChannels()
{
    FormatInfo storage;
    const FormatInfo* info = formatInfo(storage);
    return info ? info->description.mChannelsPerFrame : 0;
}

std::uint32_t CFileAudioSource::bitDepth()
{
    FormatInfo storage;
    const FormatInfo* info = formatInfo(storage);
    return info ? info->description.mBitsPerChannel : 0;
}

std::int64_t CFileAudioSource::lengthInFrames()
{
    if (!hasFormatInfo())
        return 0;
    // Online, the length is that of the data source being read, which may be edited data; offline,
    // only the parser can tell.
    if (m_offline)
        return std::int64_t(m_parser->lengthInFrames());
    return getFileData()->lengthInFrames();
}

double CFileAudioSource::sampleRate()
{
    FormatInfo storage;
    const FormatInfo* info = formatInfo(storage);
    return info ? info->description.mSampleRate : 0.0;
}

double CFileAudioSource::lengthInSeconds()
{
    const double rate = sampleRate();
    // The guard avoids dividing by an unknown rate of 0. 88200 frames at 44100 Hz give 2.0.
    return rate > 0.0 ? double(lengthInFrames()) / rate : 0.0;
}

std::int32_t CFileAudioSource::numberOfTakes()
{
    m_parser->parse(kParseTakes);
    return std::int32_t(m_parser->takeCount());
}

std::int64_t CFileAudioSource::startOfTakeInFrames(std::int32_t index)
{
    m_parser->parse(kParseTakes);
    if (index < 0)
        return -1;
    TakeInfo take;
    // An index past the last take answers the file's length, so the end of take i is always the
    // start of i + 1. With takes at 0 and 1000 in a file of 3000 frames, index 2 answers 3000.
    if (m_parser->getTake(std::size_t(index), take))
        return std::int64_t(take.first);
    return std::int64_t(m_parser->lengthInFrames());
}

// Test the sign of the answer, not equality with -1: an unknown rate gives -1.0, but a negative
// index gives -1 divided by the rate.
double CFileAudioSource::startOfTakeInSeconds(std::int32_t index)
{
    const double rate = sampleRate();
    if (!(rate > 0.0))
        return -1.0;
    return double(startOfTakeInFrames(index)) / rate;
}

bool CFileAudioSource::getBextChunk(CBextChunk& out)
{
    const auto* wav = dynamic_cast<CWAVFileParser*>(m_parser.get());
    if (!wav)
        return false;
    wav->getBextChunk(out);
    return true;
}

CiXMLMetadataRef CFileAudioSource::getIXMLMetadata()
{
    const auto* parser = dynamic_cast<CCoreAudioFileParser*>(m_parser.get());
    return parser ? parser->iXMLMetadata() : CiXMLMetadataRef();
}

void CFileAudioSource::getTimeSignature(std::int16_t& numerator, std::int16_t& denominator)
{
    m_parser->getTimeSignature(numerator, denominator);
}

void CFileAudioSource::setTimeSignature(std::int16_t numerator, std::int16_t denominator)
{
    m_parser->setTimeSignature(numerator, denominator);
}

void CFileAudioSource::setGenre(const char* genre)
{
    TextField field {};
    // A null genre is stored as empty text; building a string_view from a null pointer would be
    // undefined.
    setTextField(field, genre ? std::string_view(genre) : std::string_view());
    m_parser->setGenre(field);
}

void CFileAudioSource::setSourceType(std::uint8_t type)
{
    // Extracted sound stays extracted even when its file reads as a one shot; any other type may
    // still replace it.
    if (m_sourceType == kSourceTypeExtractedFromMovie && type == kSourceTypeOneShot)
        return;
    // The context of the new type waits for first use: a loop's holds all its audio in memory,
    // and of thousands of listed files only those played or drawn need one.
    if (type != m_sourceType)
        m_context.reset();
    m_sourceType = type;
}

// Extraction rules the timer out before anything else. Movie sound then uses it at any length,
// while audio files need to be one shots of more than 30 seconds; a loop never qualifies.
bool CFileAudioSource::shouldBuildPeaksWithTimer()
{
    if (m_audioBeingExtracted)
        return false;
    if (m_fromMovie)
        return true;
    return m_sourceType == kSourceTypeOneShot && lengthInSeconds() > kTimerPeaksThresholdSeconds;
}

bool CFileAudioSource::makeMemoryResident()
{
    // The cast also yields null when there is no context yet, so a missing context and one of
    // another kind are both replaced.
    if (!dynamic_cast<CMemoryFileContext*>(m_context.get()))
        m_context = getFileData()->createContext(IFileData::kMemoryContext);
    return true;
}

bool CFileAudioSource::hasFormatInfo()
{
    if (!m_offline)
        return true;
    // An offline source can still hold a parser of its own, for instance after
    // attachBackingFile(). Only the shared offline file's parser means that nothing is known.
    return m_parser.get() != COfflineIFile::sharedOfflineFile()->parser().get();
}

IFileRef CFileAudioSource::reloadWithURL(const CURLRef& url)
{
    return installFile(IFile::create(url, 0, false, false, false), url);
}

IFileRef CFileAudioSource::reloadWithFile(const IFileRef& file)
{
    if (!file)
        rurize::raiseNullPointer("file");
    return installFile(file, m_url);
}

IFileRef CFileAudioSource::installFile(const IFileRef& file, const CURLRef& kindURL)
{
    // Handed back to the caller, which can put it back later through reloadWithFile(). Neither
    // reload variant changes m_url.
    IFileRef previous = m_file;
    m_file = file;
    m_context.reset();
    m_fromMovie = nodeTypeOfURL(kindURL) == kNodeTypeMovie;
    m_parser = m_file->parser();
    if (m_parser)
        adoptParserOfNewFile();
    return previous;
}

void CFileAudioSource::setURLDroppingBackingURL(const CURLRef& url)
{
    m_url = url;
    m_backingURL.reset();
}

// Replaces only the parser and the backing URL; the file and its context stay. Both members are
// set last, so a work file that fails to open or parse leaves the source as it was.
void CFileAudioSource::attachBackingFile(const CURLRef& url)
{
    const IFileRef file = IFile::create(url, 0, false, false, false);
    IFileParserRef parser = file->parser();
    if (!parser)
        rurize::raiseNullPointer("m_parser");
    parser->parse(kLoopInformationParts);
    m_parser = parser;
    m_backingURL = url;
}

void CFileAudioSource::updateSegmentContexts(double* value)
{
    auto* update = gUpdateSegmentContexts.load();
    const IFileDataRef data = m_file ? m_file->fileData() : IFileDataRef();
    // Unedited data has no segments to update, so the value is dropped for it.
    if (update && data && data->isEdited())
        update(data, value);
}

IMediaSourceRef createMediaSource(const CURLRef& url, bool flag, std::int32_t kind, bool offline)
{
    return createMediaSourceOfType(url, nodeTypeOfURL(url), flag, kind, offline);
}

IMediaSourceRef createMediaSourceOfType(
    const CURLRef& url, NodeType type, bool flag, std::int32_t kind, bool offline)
{
    // This test comes first, so a request for video wins over the node type, even for an MP3 file.
    if (type == kNodeTypeMovie || kind == IMediaSource::kVideoMediaSource)
        return CFileVideoSource::create(url, flag, offline);
    if (type == kNodeTypeMP3)
        return CFileAudioSource::create(url, 0, flag, offline, true, false);
    // An offline project is not opened through the registry; it falls through to a plain offline
    // audio source.
    if (type == kNodeTypeAudioProject && !offline) {
        if (!gCMediaManager)
            rurize::raiseNullPointer("gCMediaManager");
        return gCMediaManager->loadAudioProject(url);
    }
    return CFileAudioSource::create(url, 0, flag, offline, false, false);
}

IMediaSourceRef createAudioOrProjectSource(const CURLRef& url, bool flag)
{
    return createMediaSource(url, flag, IMediaSource::kAudioMediaSource, false);
}

} // namespace loop
