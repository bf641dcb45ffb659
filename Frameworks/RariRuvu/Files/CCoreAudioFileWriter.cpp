/*
 * Writes one audio file through the AudioFile service, with its audio, loop description, texts,
 * markers and chunks carried over from another file. The constructor opens or creates the file,
 * write() converts frames from the virtual format to the file's and stores them, and the metadata
 * methods choose their form by m_fileType. Chunks go to the service at once, but CAF strings
 * gather in m_cafStrings until the destructor stores them. That destructor is the commit: it
 * closes the file and raises when the close fails. abandon() discards the file instead and clears
 * the handle, which leaves the destructor nothing to do.
 */
#include "CCoreAudioFileWriter.h"

#include "AudioFileUtilities.h"
#include "CCoreAudioFileParser.h"
#include "CException.h"
#include "CString.h"
#include "SavedAudioCheck.h"

#include <AudioToolbox/AudioFileCompressionName.h>
#include <AudioToolbox/AudioFileSaveStatus.h>
#include <AudioToolbox/AudioFileUserData.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFStringUTF8.h>
#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace loop
{

// An override may not have a looser exception specification than its base, so the base has to
// permit exceptions for the writer's destructor to raise a failed close.
IFileWriter::~IFileWriter() noexcept(false) = default;

namespace
{

// Frames the writes still to come leave out (loseFramesForTesting).
std::int64_t framesToLose = 0;

std::string textOf(const rurize::CStringRef& string)
{
    return rurize::cStringOf(string ? string->getCFString() : nullptr);
}

bool isPathChunk(const ChunkBytes& body)
{
    return isApplicationChunkOfKind(body, kPathKind);
}

bool isTakeChunk(const ChunkBytes& body)
{
    return isApplicationChunkOfKind(body, kTakeKind);
}

bool isSignatureChunk(const ChunkBytes& body)
{
    // The signature is recognised by its whole body, not by a kind as paths and takes are. A chunk
    // that differs in one byte is not taken for it and stays as it is.
    return body == encodeSignatureChunk();
}

bool sameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    // The structure is one Float64 and eight UInt32, 40 bytes without padding, so comparing bytes
    // compares exactly the fields, mReserved included.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

CFScoped<CFStringRef> cfString(const char* utf8)
{
    // The result is null when the bytes are not valid UTF-8, so a caller passing text from outside
    // has to test it. The holder releases the string.
    return CFScoped<CFStringRef>(CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8));
}

// The file's info dictionary, held; empty when it has none.
CFScoped<CFDictionaryRef> infoDictionary(AudioFileID file)
{
    CFDictionaryRef dictionary = nullptr;
    UInt32 size = sizeof dictionary;
    if (AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &dictionary) != noErr)
        return CFScoped<CFDictionaryRef>();
    // The service hands over a dictionary the caller must release; the holder takes over that
    // duty.
    return CFScoped<CFDictionaryRef>(dictionary);
}

} // namespace

// Three ways in: without create an existing file is opened for rewriting; with create and
// replacing the URL's path is initialized whether or not a file is there; with create alone an
// existing file is initialized, and a new one is created if there is none or that fails. Each way
// ends with an open m_audioFile or an exception.
CCoreAudioFileWriter::CCoreAudioFileWriter(const CURLRef& url, UInt32 fileType,
    const AudioStreamBasicDescription& fileFormat, bool create, bool replacing)
    : m_fileURL(url)
    , m_inPlace(!create)
    , m_fileType(fileType)
    , m_fileFormat(fileFormat)
{
    if (!m_fileURL)
        rurize::raiseNullPointer("fileURL");
    // Although the folder reference is used just by AudioFileCreate below, it is resolved in every
    // mode, so a folder that cannot be reached fails before any file is touched.
    const CURLRef folder(m_fileURL->createByDeletingLastPathComponent());
    if (!folder)
        rurize::raiseNullPointer("folderURL");
    FSRef folderRef;
    if (!folder->getFSRef(&folderRef))
        rurize::CParamException("Failed to create file system reference for base directory.").raise();

    // The service wants the container's byte order spelled out; 8-bit WAVE data is unsigned.
    AudioStreamBasicDescription& f = m_fileFormat;
    const bool pcm = f.mFormatID == kAudioFormatLinearPCM;
    if (pcm) {
        f.mFormatFlags &= ~0x80000000u;
        if (m_fileType == kAudioFileWAVEType) {
            f.mFormatFlags &= ~UInt32(kAudioFormatFlagIsBigEndian);
            if (f.mBitsPerChannel <= 8)
                f.mFormatFlags &= ~UInt32(kAudioFormatFlagIsSignedInteger);
        } else {
            f.mFormatFlags |= kAudioFormatFlagIsBigEndian;
        }
        // Plain AIFF holds big-endian integer samples, so integer PCM asked for as AIFC becomes
        // AIFF; float samples need AIFC and keep it. Later branches see the changed type, so this
        // has to precede the open and create calls.
        if (m_fileType == kAudioFileAIFCType && !(f.mFormatFlags & kAudioFormatFlagIsFloat))
            m_fileType = kAudioFileAIFFType;
        f.mFormatFlags |= kAudioFormatFlagIsPacked;
    }

    FSRef fileRef;
    bool exists = m_fileURL->getFSRef(&fileRef);
    if (create && replacing && !exists) {
        // The path of a file still to come: the service replaces whatever is there at close.
        const std::string path = fileSystemPathOf(m_fileURL);
        // The path must be shorter than the field, not equal to it, so that the zeroed reference
        // still ends it with a null byte after the copy.
        if (path.empty() || path.size() >= sizeof fileRef.path)
            rurize::CParamException("Failed to create file system reference for audio file.").raise();
        std::memset(&fileRef, 0, sizeof fileRef);
        std::memcpy(fileRef.path, path.data(), path.size());
        exists = true;
    }
    // A value other than noErr, so that a file that does not exist goes into the failure branch
    // below: there it is created, or, when it was to be opened, reported.
    OSStatus status = -1;
    if (exists) {
        status = create ? AudioFileInitialize(&fileRef, m_fileType, &m_fileFormat, 0, &m_audioFile)
                        : AudioFileOpen(&fileRef, kAudioFileReadWritePermission, m_fileType, &m_audioFile);
    }
    if (status != noErr) {
        m_audioFile = nullptr;
        // A replacing create gets no second attempt: its initialization was the one way, and its
        // status is what is raised.
        if (create && !replacing) {
            // The name is used as it is: ':' is an ordinary character here.
            const rurize::CStringRef name = m_fileURL->getLastPathComponent();
            status = name ? AudioFileCreate(
                         &folderRef, name->getCFString(), m_fileType, &m_fileFormat, 0, nullptr, &m_audioFile)
                          : OSStatus(paramErr);
        }
        if (status != noErr) {
            m_audioFile = nullptr;
            raiseStatus(status, "Failed to open or create audio file for writing.");
        }
    }

    // A file is rewritten in place only when its header accounts for every byte it holds: what it
    // does not account for would be lost, or may be what another program plays.
    if (!create) {
        // The destructor does not run for an object whose constructor throws, so the open file has
        // to be released here before the exception goes on.
        try {
            checkEveryByteIsAccountedFor(m_audioFile);
        } catch (...) {
            AudioFileDiscard(m_audioFile);
            m_audioFile = nullptr;
            throw;
        }
    }

    // Encoded audio has no native frames to take: it is copied as packets.
    if (pcm) {
        try {
            AudioStreamBasicDescription native = m_fileFormat;
            // WAVE has had this flag cleared already, so its native form equals the file format
            // and needs no converter. A 16-bit AIFF differs in just this flag and gets one that
            // swaps the bytes.
            native.mFormatFlags &= ~UInt32(kAudioFormatFlagIsBigEndian);
            m_virtualFormat = m_fileFormat; // what stays should the native form be refused
            setVirtualFormat(native);
        } catch (...) {
            AudioFileDiscard(m_audioFile);
            throw;
        }
    }
    setFileTypeAndCreatorFromBundle(m_fileURL, m_fileType);
    // The destructor stamps this moment on the closed file unless writeTransients() replaces it
    // with the one it stores.
    gettimeofday(&m_fileTime, nullptr);
}

CCoreAudioFileWriter::~CCoreAudioFileWriter() noexcept(false)
{
    if (!m_audioFile)
        return; // abandoned
    // Released while an exception unwinds: whatever failed, the file is not complete.
    if (std::uncaught_exceptions() > 0) {
        // The test counts any exception in flight on this thread, related to this file or not. A
        // writer whose file is to be saved must be released before unwinding begins.
        abandon();
        return;
    }
    OSStatus status = noErr;
    if (m_cafStrings && m_fileType == kAudioFileCAFType) {
        // All string pairs share one chunk, so it is encoded once, when no further pair can come,
        // and before the close that saves it.
        const ChunkBytes body = encodeCAFStrings(*m_cafStrings);
        // The reader takes the last key/value chunk.
        const UInt32 index = ownIndex(m_stringUUIDIndex, 'uuid', isCAFStringChunk, Existing::kLast);
        AudioFileSetUserData(m_audioFile, 'uuid', index, UInt32(body.size()), body.data());
    }
    if (m_audioFile)
        status = AudioFileClose(m_audioFile);
    // This comes before the raises below because the converter is a plain reference that no member
    // destructor would release.
    disposeConverter();
    // The check of the new file refused it: its cause is the failure.
    if (status != noErr && m_saveCheckFailure)
        m_saveCheckFailure->raise();
    if (status == kAudioFileSavedNotAllKeptError) {
        // The description is saved; what the old file had beyond its bytes (another hard link,
        // its owner, an attribute) could not all be kept, which the user should hear of.
        std::fprintf(stderr, "CCoreAudioFileWriter: saved %s, but not everything the old file had was kept\n",
            fileSystemPathOf(m_fileURL).c_str());
        // From here the save counts as a success, so the Finder codes and times are still set.
        status = noErr;
    }
    // A file that could not be completed must not pass for a saved one.
    if (status != noErr)
        raiseStatus(status, "Failed to close audio file.");
    // An opened file was replaced by its rewritten copy: the Finder codes go onto the new one.
    setFileTypeAndCreatorFromBundle(m_fileURL, m_fileType);
    const std::string path = fileSystemPathOf(m_fileURL);
    // Access and modification time get the same moment. It has to be set after the close, since
    // writing the file moves its modification time.
    const timeval times[2] = { m_fileTime, m_fileTime };
    ::utimes(path.c_str(), times);
}

void CCoreAudioFileWriter::abandon() noexcept
{
    if (m_audioFile)
        AudioFileDiscard(m_audioFile);
    // The null handle is what tells the destructor that there is nothing to save; a second call
    // finds nothing left to release.
    m_audioFile = nullptr;
    m_cafStrings.reset();
    disposeConverter();
}

// ---- Factories ---------------------------------------------------------------------------------

rurize::CStringRef CCoreAudioFileWriter::extensionForFileType(UInt32 fileType)
{
    const char* extension = nullptr;
    switch (fileType) {
    case kAudioFileAIFFType:
    case kAudioFileAIFCType:
        // Both types share one extension, so the name stays right when the constructor turns
        // integer AIFC into AIFF after the URL was made.
        extension = "aiff";
        break;
    case kAudioFileWAVEType:
        extension = "wav";
        break;
    case kAudioFileCAFType:
        extension = "caf";
        break;
    case kAudioFileSoundDesigner2Type:
        extension = "sd2";
        break;
    case kAudioFileNextType:
        extension = "au";
        break;
    default:
        // An unknown type yields an empty reference, not an exception.
        return {};
    }
    return rurize::CStringRef(new rurize::CString(extension, kCFStringEncodingASCII));
}

// Tries the given folder, then the render folder, then the temporary one, and stops at the first
// where a file could be created. The answer is an empty reference when all of them fail, so
// callers must test it.
CCoreAudioFileWriterRef CCoreAudioFileWriter::createInFolder(const rurize::CStringRef& folder,
    const rurize::CStringRef& name, UInt32 fileType, const AudioStreamBasicDescription& format)
{
    const rurize::CStringRef extension = extensionForFileType(fileType);
    // The URL is made inside the try block, so a failure to build it counts like a failure to
    // create the file: either gives an empty reference and lets the next place be tried.
    // Exceptions that are not a CException still pass through.
    auto attempt = [&](auto makeURL) -> CCoreAudioFileWriterRef {
        try {
            const CURLRef url = makeURL();
            if (!url)
                return {};
            return CCoreAudioFileWriterRef(new CCoreAudioFileWriter(url, fileType, format, true));
        } catch (const rurize::CException&) {
            return {};
        }
    };
    if (folder && folder->getLength() > 0)
        if (auto writer = attempt([&] { return getFileLocationURL(folder, name, extension); }))
            return writer;
    if (auto writer = attempt([&] { return getRenderFileLocationURL(name, extension); }))
        return writer;
    return attempt([&] { return temporaryFileURL(name, extension); });
}

CCoreAudioFileWriterRef CCoreAudioFileWriter::createInRenderFolder(
    const rurize::CStringRef& name, UInt32 fileType, const AudioStreamBasicDescription& format)
{
    // An empty folder skips the first attempt, so the search starts at the render folder and can
    // still end in the temporary one.
    return createInFolder({}, name, fileType, format);
}

CCoreAudioFileWriterRef CCoreAudioFileWriter::createTemporary(
    const rurize::CStringRef& name, UInt32 fileType, const AudioStreamBasicDescription& format)
{
    // There is no further place to try, so a CException becomes an empty reference and its cause
    // is dropped.
    try {
        const CURLRef url = temporaryFileURL(name, extensionForFileType(fileType));
        return CCoreAudioFileWriterRef(new CCoreAudioFileWriter(url, fileType, format, true));
    } catch (const rurize::CException&) {
        return {};
    }
}

// ---- Audio -------------------------------------------------------------------------------------

void CCoreAudioFileWriter::setVirtualFormat(const AudioStreamBasicDescription& format)
{
    if (format.mSampleRate != m_fileFormat.mSampleRate)
        rurize::CParamException("Virtual sample rate must match file sample rate.").raise();
    if (format.mFormatID != kAudioFormatLinearPCM)
        rurize::CParamException("Virtual sample format must be linear PCM.").raise();
    // write() takes one buffer and works out its size as frames times mBytesPerFrame, which holds
    // for interleaved samples.
    if (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved)
        rurize::CParamException("Virtual sample format must be interleaved.").raise();
    // Zero bytes per frame is how write() recognises a file without a virtual format, so it may
    // not get in through here.
    if (format.mBytesPerFrame == 0)
        rurize::CParamException("Virtual sample format must be linear PCM.").raise();
    // createConverter() reads m_virtualFormat, so the new format has to be in place before the
    // call and is taken back if it throws. The old converter then still stands and matches the
    // restored format.
    const AudioStreamBasicDescription previous = m_virtualFormat;
    m_virtualFormat = format;
    if (sameFormat(m_virtualFormat, m_fileFormat)) {
        disposeConverter();
        m_isConverting = false;
        return;
    }
    try {
        createConverter();
    } catch (...) {
        m_virtualFormat = previous;
        throw;
    }
}

void CCoreAudioFileWriter::createConverter()
{
    AudioConverterRef converter = nullptr;
    const OSStatus status = AudioConverterNew(&m_virtualFormat, &m_fileFormat, &converter);
    if (status != noErr)
        raiseStatus(status, "Failed to create audio converter.");
    // The old converter goes after the new one exists, so a refused format leaves the writer able
    // to go on as before.
    disposeConverter();
    m_converter = converter;
    // This is a starting size; write() enlarges the buffer when a block needs more.
    m_conversionBuffer = rurize::CBufferRef(new rurize::CBuffer(4096, false));
    m_isConverting = true;
}

// m_isConverting is left alone, so a caller that goes on writing has to set it: write() would
// otherwise use a null converter.
void CCoreAudioFileWriter::disposeConverter() noexcept
{
    if (m_converter)
        AudioConverterDispose(m_converter);
    m_converter = nullptr;
}

void CCoreAudioFileWriter::loseFramesForTesting(std::int64_t frames)
{
    // The count belongs to no single writer: whichever writes next uses it up.
    framesToLose = frames;
}

// Drops the frames asked for by loseFramesForTesting(), converts the rest if the formats differ,
// and stores them from startFrame. The answer is what the service wrote, except when frames were
// dropped.
std::uint32_t CCoreAudioFileWriter::write(std::int64_t startFrame, std::int64_t frameCount, const void* data)
{
    if (m_virtualFormat.mBytesPerFrame == 0)
        raiseStatus(kAudioFileUnsupportedDataFormatError,
            "Encoded audio is copied as packets, not written as frames.");
    const auto asked = static_cast<UInt32>(frameCount);
    // frameCount must not be negative, since the clamp needs its upper bound at or above zero.
    // With 100 frames to lose, a write of 512 stores the first 412 and answers 512, and the count
    // falls to 0. A write of 0 frames ends just below without reaching the service.
    const std::int64_t lost = std::clamp<std::int64_t>(framesToLose, 0, frameCount);
    framesToLose -= lost;
    if (lost == frameCount)
        return asked;
    UInt32 packets = static_cast<UInt32>(frameCount - lost);
    // The product is taken in 64 bits so that the test below can see an overflow: 1,073,741,824
    // frames of 8 bytes make 8,589,934,592 bytes, which 32 bits would wrap to 0.
    const std::uint64_t byteCount = std::uint64_t(packets) * m_virtualFormat.mBytesPerFrame;
    if (byteCount > 0xFFFFFFFFu)
        raiseStatus(paramErr, "Failed to write audio file data.");
    const void* bytes = data;
    UInt32 size = static_cast<UInt32>(byteCount);
    if (m_isConverting) {
        // The property works in both directions: the variable goes in holding the input's byte
        // count and comes back holding the output's.
        UInt32 outSize = size;
        UInt32 propertySize = sizeof outSize;
        OSStatus status = AudioConverterGetProperty(
            m_converter, kAudioConverterPropertyCalculateOutputBufferSize, &propertySize, &outSize);
        if (status != noErr)
            raiseStatus(status, "Failed to calculate conversion buffer size.");
        // The buffer's sizes are signed, so a larger value would turn negative in the casts below.
        if (outSize > 0x7FFFFFFFu)
            raiseStatus(paramErr, "Failed to calculate conversion buffer size.");
        // The buffer grows and is not shrunk again, so writes of equal size allocate at most once.
        if (m_conversionBuffer->getSize() < SInt32(outSize))
            m_conversionBuffer->resize(SInt32(outSize));
        // outSize goes in as the room available and comes back as the bytes produced, which is the
        // size to be written.
        status
            = AudioConverterConvertBuffer(m_converter, size, data, &outSize, m_conversionBuffer->getData());
        if (status != noErr)
            raiseStatus(status, "Failed to convert audio file data.");
        bytes = m_conversionBuffer->getConstData();
        size = outSize;
    }
    // PCM has one frame per packet, so the start frame serves as the packet index, and packets of
    // constant size need no descriptions. The call updates packets to the number it stored.
    const OSStatus status
        = AudioFileWritePackets(m_audioFile, false, size, nullptr, startFrame, &packets, bytes);
    if (status != noErr)
        raiseStatus(status, "Failed to write audio file data.");
    // After a loss the full count is claimed, so the caller cannot tell that the file came out
    // short.
    return lost > 0 ? asked : packets;
}

// For PCM this is the length in frames. A failed query answers 0, just as an empty file does.
std::uint64_t CCoreAudioFileWriter::packetCount()
{
    UInt64 count = 0;
    UInt32 size = sizeof count;
    if (AudioFileGetProperty(m_audioFile, kAudioFilePropertyAudioDataPacketCount, &size, &count) != noErr)
        return 0;
    return count;
}

void CCoreAudioFileWriter::trim(std::uint64_t packetsToRemove)
{
    const UInt64 count = packetCount();
    // Removing more than there is would wrap to a huge count; the service refuses that too.
    const UInt64 remaining = packetsToRemove > count ? 0 : count - packetsToRemove;
    // Setting a smaller count cuts the audio at its end: 1000 packets with 24 to remove leave 976.
    const OSStatus status = AudioFileSetProperty(
        m_audioFile, kAudioFilePropertyAudioDataPacketCount, sizeof remaining, &remaining);
    if (status != noErr)
        raiseStatus(status, "Failed to trim written file length.");
}

void CCoreAudioFileWriter::setChannelMap(const std::vector<SInt32>& sourceChannels)
{
    // The map belongs to the converter, not to the writer: without one it has no effect, and
    // setVirtualFormat() making a new one loses it. Set the format first, then the map.
    if (!m_converter)
        return;
    // One entry per channel of the file, each naming the source channel that feeds it: { 1, 0 }
    // swaps a stereo pair. Entries beyond the file's channels are not read, but too few would let
    // the call read past the vector.
    const UInt32 size = UInt32(sizeof(SInt32) * m_fileFormat.mChannelsPerFrame);
    if (sourceChannels.size() < m_fileFormat.mChannelsPerFrame)
        raiseStatus(paramErr, "Could not set channel map.");
    const OSStatus status
        = AudioConverterSetProperty(m_converter, kAudioConverterChannelMap, size, sourceChannels.data());
    if (status != noErr)
        raiseStatus(status, "Could not set channel map.");
}

void CCoreAudioFileWriter::setChannelLayout(const rurize::CAudioChannelLayoutRef& layout)
{
    if (!layout)
        return;
    AudioFileSetProperty(
        m_audioFile, kAudioFilePropertyChannelLayout, layout->getSize(), layout->getLayout());
}

// ---- Loop description ----------------------------------------------------------------------------

void CCoreAudioFileWriter::setUserData(UInt32 chunkID, UInt32 index, const ChunkBytes& body)
{
    // An index in use replaces that chunk, and an index equal to the count appends one. The status
    // is not raised, so a chunk that is refused does not stop the save.
    AudioFileSetUserData(m_audioFile, chunkID, index, UInt32(body.size()), body.data());
}

// Missing, empty and unreadable chunks all come back as an empty body, so callers have one case to
// test.
ChunkBytes CCoreAudioFileWriter::userData(UInt32 chunkID, UInt32 index)
{
    UInt32 size = 0;
    if (AudioFileGetUserDataSize(m_audioFile, chunkID, index, &size) != noErr || size == 0)
        return {};
    ChunkBytes body(size);
    if (AudioFileGetUserData(m_audioFile, chunkID, index, &size, body.data()) != noErr)
        return {};
    body.resize(size);
    return body;
}

// Finds the index under which this writer keeps its one chunk of a kind among others sharing the
// ID. A new kind gets the index after the last chunk, so it must be stored before another kind of
// the same ID asks, or both would get the same index.
UInt32 CCoreAudioFileWriter::ownIndex(
    UInt32& slot, UInt32 chunkID, bool (*isKind)(const ChunkBytes&), Existing which)
{
    // The value means that no index is chosen yet. Once chosen it is kept, so a repeated write
    // replaces the writer's own chunk. Removing chunks of this ID afterwards would make the kept
    // index stale.
    if (slot != 0xFFFFFFFF)
        return slot;
    UInt32 count = 0;
    if (AudioFileCountUserData(m_audioFile, chunkID, &count) != noErr)
        count = 0;
    slot = count;
    // Appending at every save would leave the reader with the first, stale chunk.
    if (m_inPlace)
        for (UInt32 i = 0; i < count; ++i)
            if (isKind(userData(chunkID, i))) {
                // With matches at 1 and 4, kFirst ends with 1 and kLast with 4; without a match
                // the appending index stays.
                slot = i;
                if (which == Existing::kFirst)
                    break;
            }
    return slot;
}

CAFStrings& CCoreAudioFileWriter::cafStrings()
{
    if (m_cafStrings)
        return *m_cafStrings;
    m_cafStrings.emplace();
    // In place, the pairs this writer does not set (another program's keys too) stay.
    if (m_inPlace) {
        // Each string chunk found replaces what was decoded before, so the last one counts. It is
        // also the one the destructor overwrites, so the pairs read here go back to where they
        // came from.
        UInt32 count = 0;
        if (AudioFileCountUserData(m_audioFile, 'uuid', &count) == noErr)
            for (UInt32 i = 0; i < count; ++i)
                if (const ChunkBytes body = userData('uuid', i); isCAFStringChunk(body))
                    *m_cafStrings = decodeCAFStrings(body);
    }
    return *m_cafStrings;
}

void CCoreAudioFileWriter::writeBasicInfo(const BasicInfo& info)
{
    // AIFF stores the chunk now, at a fixed index so that a second call replaces it; CAF merely
    // updates the held strings, which reach the file at the close.
    if (isAIFF())
        setUserData('basc', 0, encodeBasicInfo(info));
    else if (m_fileType == kAudioFileCAFType)
        storeBasicInfo(info, cafStrings());
}

void CCoreAudioFileWriter::writeTransients(
    std::uint16_t division, std::uint16_t detectionPercent, const std::vector<TransientEntry>& entries)
{
    if (isAIFF()) {
        // The file's times at close repeat the whole second stored here.
        gettimeofday(&m_fileTime, nullptr);
        // The chunk holds whole seconds, so the fraction is dropped for the two to agree exactly.
        m_fileTime.tv_usec = 0;
        setUserData('trns', 0,
            encodeTransients(division, detectionPercent, entries, std::uint32_t(m_fileTime.tv_sec)));
    } else if (m_fileType == kAudioFileCAFType) {
        const ChunkBytes body = encodeCAFTransients(division, detectionPercent, entries);
        setUserData(
            'uuid', ownIndex(m_transientUUIDIndex, 'uuid', isCAFTransientChunk, Existing::kFirst), body);
    }
}

void CCoreAudioFileWriter::writeSyncChunk(const std::vector<MarkerInfo>& syncPoints)
{
    if (isAIFF())
        setUserData('sync', 0, encodeSyncPoints(syncPoints));
}

// In one pass: a file may hold many thousands of chunks of one ID.
void CCoreAudioFileWriter::removeChunks(UInt32 chunkID)
{
    AudioFileRemoveAllUserData(m_audioFile, chunkID);
}

void CCoreAudioFileWriter::writeCategories(const CategoryPair& category, const TextField& genre,
    const TextField& collection, const TextField& theme, const std::vector<TextField>& descriptors)
{
    if (!isAIFF() && m_fileType != kAudioFileCAFType)
        return;
    Categories c;
    c.category = category[0];
    c.subcategory = category[1];
    c.genre = genre;
    c.collection = collection;
    c.theme = theme;
    c.descriptors = descriptors;
    if (m_fileType == kAudioFileCAFType) {
        storeCategories(c, cafStrings());
        return;
    }
    // The two chunks are written together or not at all; when nothing is encoded, those already in
    // an opened file stay.
    if (const auto chunks = encodeCategories(c)) {
        setUserData('cate', 0, chunks->first);
        setUserData('coll', 0, chunks->second);
    }
}

void CCoreAudioFileWriter::writeTextInfo(const TextInfo& text)
{
    const std::string title = textOf(text.title), artist = textOf(text.artist),
                      copyright = textOf(text.copyright), comments = textOf(text.comments);
    if (isAIFF()) {
        const bool aifc = m_fileType == kAudioFileAIFCType;
        const std::pair<UInt32, const std::string*> chunks[]
            = { { 'NAME', &title }, { 'AUTH', &artist }, { 'ANNO', &comments }, { '(c) ', &copyright } };
        // An empty text writes nothing, so a chunk already in an opened file keeps its old text.
        // The CAF branch below differs: there an empty text removes the entry.
        for (const auto& [id, value] : chunks)
            if (!value->empty())
                setUserData(id, 0, encodeAIFFText(*value, aifc));
    } else if (m_fileType == kAudioFileWAVEType) {
        const auto list = encodeWaveInfoList(title, artist, comments, copyright);
        if (!list)
            return;
        // The INFO list replaces the INFO list, never a marker-label list that may come first.
        UInt32 count = 0, index = 0;
        AudioFileCountUserData(m_audioFile, 'LIST', &count);
        // The search ends at the INFO list or at the count, which appends a new one. With a label
        // list at 0 and INFO at 1 the index is 1; with the label list alone it is also 1, now
        // meaning a new chunk.
        for (; index < count; ++index) {
            UInt8 kind[4] = {};
            // Four bytes are enough to read the list's type without fetching the whole chunk.
            UInt32 size = sizeof kind;
            if (AudioFileGetUserData(m_audioFile, 'LIST', index, &size, kind) == noErr && size == 4
                && std::memcmp(kind, "INFO", 4) == 0)
                break;
        }
        setUserData('LIST', index, *list);
    } else if (m_fileType == kAudioFileCAFType) {
        const CFScoped<CFDictionaryRef> current = infoDictionary(m_audioFile);
        if (!current)
            return;
        // The property replaces the dictionary as a whole, so the new one starts as a copy of the
        // current one to keep keys other than the four texts.
        CFMutableDictionaryRef merged = CFDictionaryCreateMutableCopy(nullptr, 0, current.get());
        const CFScoped<CFMutableDictionaryRef> heldMerged(merged);
        const std::pair<const char*, const std::string*> entries[]
            = { { kAFInfoDictionary_Title, &title }, { kAFInfoDictionary_Artist, &artist },
                  { kAFInfoDictionary_Comments, &comments }, { kAFInfoDictionary_Copyright, &copyright } };
        for (const auto& [key, value] : entries) {
            const CFScoped<CFStringRef> cfKey = cfString(key);
            // The key goes first, so a text that is empty or cannot be converted leaves no old
            // value behind.
            CFDictionaryRemoveValue(merged, cfKey.get());
            if (value->empty())
                continue;
            if (const CFScoped<CFStringRef> cfValue = cfString(value->c_str()))
                CFDictionarySetValue(merged, cfKey.get(), cfValue.get());
        }
        AudioFileSetProperty(m_audioFile, kAudioFilePropertyInfoDictionary, sizeof merged, &merged);
    }
}

void CCoreAudioFileWriter::writeMarkers(const std::vector<MarkerInfo>& markers)
{
    // The list structure is of variable length, so its size is computed for the number of markers.
    // An empty vector still gives a valid list, with a count of 0.
    std::vector<std::uint8_t> bytes(NumAudioFileMarkersToNumBytes(markers.size()), 0);
    auto* list = reinterpret_cast<AudioFileMarkerList*>(bytes.data());
    list->mSMPTE_TimeType = 0;
    list->mNumberMarkers = UInt32(markers.size());
    for (std::size_t i = 0; i < markers.size(); ++i) {
        AudioFileMarker m {};
        m.mFramePosition = Float64(markers[i].frame);
        // The name is borrowed: the caller's markers keep the string alive until the property is
        // set below.
        m.mName = markers[i].name ? markers[i].name->getCFString() : nullptr;
        m.mMarkerID = SInt32(markers[i].markerID);
        m.mType = markers[i].type;
        // The byte size of a list of i markers is also the offset of marker i, counted from 0.
        // Copying bytes avoids writing through the structure beyond its declared array.
        std::memcpy(bytes.data() + NumAudioFileMarkersToNumBytes(i), &m, sizeof m);
    }
    AudioFileSetProperty(m_audioFile, kAudioFilePropertyMarkerList, UInt32(bytes.size()), bytes.data());
}

void CCoreAudioFileWriter::writeTakes(const std::vector<TakeInfo>& takes)
{
    // An empty list leaves takes already in an opened file untouched.
    if (!isAIFF() || takes.empty())
        return;
    setUserData(
        'APPL', ownIndex(m_takeChunkIndex, 'APPL', isTakeChunk, Existing::kFirst), encodeTakes(takes));
}

void CCoreAudioFileWriter::writeSourcePath(const rurize::CStringRef& path)
{
    if (!isAIFF() && m_fileType != kAudioFileWAVEType && m_fileType != kAudioFileCAFType)
        return;
    const std::string text = textOf(path);
    if (text.empty())
        return;
    setUserData(
        'APPL', ownIndex(m_pathChunkIndex, 'APPL', isPathChunk, Existing::kFirst), encodeSourcePath(text));
}

void CCoreAudioFileWriter::writeApplicationSignature()
{
    if (!isAIFF())
        return;
    // When a file is opened again its own signature is found and overwritten, so repeated saves do
    // not pile up copies.
    setUserData('APPL', ownIndex(m_signatureChunkIndex, 'APPL', isSignatureChunk, Existing::kFirst),
        encodeSignatureChunk());
}

void CCoreAudioFileWriter::writeBextChunk(const CBextChunk& bext)
{
    if (m_fileType != kAudioFileWAVEType)
        return;
    const rurize::CBufferRef& bytes = bext.bytes();
    // The size is signed, so it is tested before the cast: a negative one would become a huge
    // count.
    if (!bytes || bytes->getSize() <= 0)
        return;
    AudioFileSetUserData(m_audioFile, 'bext', 0, UInt32(bytes->getSize()), bytes->getConstData());
}

void CCoreAudioFileWriter::writePreservedChunks(const IFileParserRef& parser)
{
    if (!parser)
        rurize::raiseNullPointer("parser");
    const CAudioFileChunkBufferListRef list = parser->chunkBufferList();
    // Chunks are carried over just to a container that the list accepts, since an ID need not mean
    // the same in another one.
    if (!list || !list->acceptsFileType(m_fileType))
        return;
    const UInt32 count = list->count();
    for (UInt32 i = 0; i < count; ++i) {
        const CAudioFileChunkDataBufferRef chunk = list->chunkAt(i);
        if (!chunk || !chunk->bytes())
            rurize::raiseNullPointer("chunk bytes");
        AudioFileSetUserData(
            m_audioFile, chunk->chunkID(), 0, chunk->byteCount(), chunk->bytes()->getConstData());
    }
}

void CCoreAudioFileWriter::writeUnrewrittenChunks(const IFileParserRef& parser)
{
    // Raw chunks can be read from this kind of parser alone; for a null reference or another
    // parser the cast gives null and nothing is copied.
    auto* source = dynamic_cast<CCoreAudioFileParser*>(parser.get());
    if (!source || !source->audioFile())
        return;
    UInt32 type = 0, size = sizeof type;
    if (AudioFileGetProperty(source->audioFile(), kAudioFilePropertyFileFormat, &size, &type) != noErr)
        return;
    if (isAIFF() && (type == kAudioFileAIFFType || type == kAudioFileAIFCType)) {
        // The AIFF filter's drop list less what the container and the description write.
        constexpr UInt32 kUnrewritten[] = { 'INST', 'MIDI', 'AESD', 'APPL', 'COMT', 'qmrt', 'take', 'path' };
        for (const UInt32 chunkID : kUnrewritten) {
            const UInt32 count = source->countUserData(chunkID);
            // A separate counter keeps the written indices without gaps: of three bodies with the
            // middle one empty, the others go to 0 and 1. Since it starts at 0, this must run
            // before the writer stores its own 'APPL' chunks, or it would overwrite them.
            UInt32 written = 0;
            for (UInt32 i = 0; i < count; ++i)
                if (const ChunkBytes body = source->userDataBytes(chunkID, i); !body.empty())
                    setUserData(chunkID, written++, body);
        }
    } else if (m_fileType == kAudioFileCAFType && type == kAudioFileCAFType) {
        const CFScoped<CFDictionaryRef> theirs = infoDictionary(source->audioFile());
        if (!theirs)
            return;
        const CFScoped<CFDictionaryRef> current = infoDictionary(m_audioFile);
        if (!current)
            return;
        CFMutableDictionaryRef merged = CFDictionaryCreateMutableCopy(nullptr, 0, current.get());
        const CFScoped<CFMutableDictionaryRef> heldMerged(merged);
        const std::size_t entries = std::size_t(std::max<CFIndex>(CFDictionaryGetCount(theirs.get()), 0));
        // The arrays borrow their keys and values from the source dictionary, which has to stay
        // held until the merge is done.
        std::vector<const void*> keys(entries), values(entries);
        CFDictionaryGetKeysAndValues(theirs.get(), keys.data(), values.data());
        // The texts are the description's: one it cleared stays cleared.
        std::vector<CFScoped<CFStringRef>> texts;
        for (const char* key : { kAFInfoDictionary_Title, kAFInfoDictionary_Artist,
                 kAFInfoDictionary_Comments, kAFInfoDictionary_Copyright })
            texts.push_back(cfString(key));
        for (std::size_t i = 0; i < entries; ++i) {
            const bool isText = std::any_of(texts.begin(), texts.end(),
                [&](const CFScoped<CFStringRef>& text) { return CFEqual(text.get(), keys[i]); });
            // An entry the new file already has wins; the source fills in just the keys that are
            // missing.
            if (!isText && !CFDictionaryContainsKey(merged, keys[i]))
                CFDictionarySetValue(merged, keys[i], values[i]);
        }
        AudioFileSetProperty(m_audioFile, kAudioFilePropertyInfoDictionary, sizeof merged, &merged);
    }
}

// Copies the parts the parser has and skips the others without removing anything already in the
// file.
void CCoreAudioFileWriter::writeLoopInfo(const IFileParserRef& parser)
{
    if (!parser)
        rurize::raiseNullPointer("parser");
    if (parser->hasBasicInfo()) {
        BasicInfo info;
        parser->getBasicInfo(info);
        writeBasicInfo(info);
    }
    if (parser->hasCategories()) {
        CategoryPair category;
        TextField genre, collection, theme;
        parser->getCategory(category);
        parser->getGenre(genre);
        parser->getCollection(collection);
        parser->getTheme(theme);
        std::vector<TextField> descriptors;
        parser->getDescriptors(descriptors);
        writeCategories(category, genre, collection, theme, descriptors);
    }
    // Transient positions fit just the audio they were found in, so they are copied only for a
    // loop of the same length. The count is that of the file as written so far, so the audio has
    // to be written, and trimmed, before this call.
    if (parser->loopType() == BasicInfo::kLoop && parser->hasTransients()
        && parser->lengthInFrames() == packetCount())
        writeTransients(parser->transientDivision(), std::uint16_t(parser->transientDetectionPercent()),
            parser->transients());
}

} // namespace loop
