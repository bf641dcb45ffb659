#include "CCoreAudioFileWriter.h"

#include "AudioFileUtilities.h"
#include "CException.h"
#include "CString.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstring>
#include <exception>
#include <string>

namespace loop
{

IFileWriter::~IFileWriter() noexcept(false) = default;

namespace
{

[[noreturn]] void failWithStatus(OSStatus status, const char* text)
{
    rurize::CException e(1, status, "error: ");
    e.appendMessage("%s", text);
    throw e;
}

[[noreturn]] void fail(const char* text)
{
    throw rurize::CException(1, "%s", text);
}

std::string utf8Of(const rurize::CStringRef& string)
{
    if (!string)
        return {};
    const char* text = string->getUTF8String();
    return text ? std::string(text) : std::string();
}

bool sameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

CFStringRef cfString(const char* utf8)
{
    return CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8);
}

} // namespace

CCoreAudioFileWriter::CCoreAudioFileWriter(
    const CURLRef& url, UInt32 fileType, const AudioStreamBasicDescription& fileFormat, bool create)
    : m_fileURL(url)
    , m_fileType(fileType)
    , m_fileFormat(fileFormat)
{
    if (!m_fileURL)
        throw rurize::CNullPointerException("Error: %s is null!", "fileURL");
    const CURLRef folder(m_fileURL->createByDeletingLastPathComponent());
    if (!folder)
        throw rurize::CNullPointerException("Error: %s is null!", "folderURL");
    FSRef folderRef;
    if (!folder->getFSRef(&folderRef))
        fail("Failed to create file system reference for base directory.");

    // The service wants the container's byte order spelled out; 8-bit WAVE data is unsigned.
    AudioStreamBasicDescription& f = m_fileFormat;
    f.mFormatFlags &= ~0x80000000u;
    if (m_fileType == kAudioFileWAVEType) {
        f.mFormatFlags &= ~UInt32(kAudioFormatFlagIsBigEndian);
        if (f.mBitsPerChannel <= 8)
            f.mFormatFlags &= ~UInt32(kAudioFormatFlagIsSignedInteger);
    } else {
        f.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    }
    if (m_fileType == kAudioFileAIFCType && f.mFormatID == kAudioFormatLinearPCM
        && !(f.mFormatFlags & kAudioFormatFlagIsFloat))
        m_fileType = kAudioFileAIFFType;
    f.mFormatFlags |= kAudioFormatFlagIsPacked;

    FSRef fileRef;
    const bool exists = m_fileURL->getFSRef(&fileRef);
    OSStatus status = -1;
    if (exists) {
        status = create ? AudioFileInitialize(&fileRef, m_fileType, &m_fileFormat, 0, &m_audioFile)
                        : AudioFileOpen(&fileRef, kAudioFileReadWritePermission, m_fileType, &m_audioFile);
    }
    if (status != noErr) {
        m_audioFile = nullptr;
        if (create) {
            // The name is used as it is: ':' is an ordinary character here.
            const rurize::CStringRef name = m_fileURL->getLastPathComponent();
            status = name ? AudioFileCreate(
                         &folderRef, name->getCFString(), m_fileType, &m_fileFormat, 0, nullptr, &m_audioFile)
                          : OSStatus(paramErr);
        }
        if (status != noErr) {
            m_audioFile = nullptr;
            failWithStatus(status, "Failed to open or create audio file for writing.");
        }
    }

    try {
        AudioStreamBasicDescription native = m_fileFormat;
        if (native.mFormatID == kAudioFormatLinearPCM)
            native.mFormatFlags &= ~UInt32(kAudioFormatFlagIsBigEndian);
        m_virtualFormat = m_fileFormat; // what stays should the native form be refused
        setVirtualFormat(native);
    } catch (...) {
        AudioFileClose(m_audioFile);
        throw;
    }
    setFileTypeAndCreatorFromBundle(m_fileURL, m_fileType);
    gettimeofday(&m_fileTime, nullptr);
}

CCoreAudioFileWriter::~CCoreAudioFileWriter() noexcept(false)
{
    OSStatus status = noErr;
    if (m_cafStrings && m_fileType == kAudioFileCAFType) {
        const ChunkBytes body = encodeCAFStrings(*m_cafStrings);
        const UInt32 index = ownIndex(m_stringUUIDIndex, 'uuid');
        AudioFileSetUserData(m_audioFile, 'uuid', index, UInt32(body.size()), body.data());
    }
    if (m_audioFile)
        status = AudioFileClose(m_audioFile);
    disposeConverter();
    if (status != noErr) {
        // A file that could not be completed must not pass for a saved one.
        if (std::uncaught_exceptions() == 0)
            failWithStatus(status, "Failed to close audio file.");
        return;
    }
    // An opened file was replaced by its rewritten copy: the Finder codes go onto the new one.
    setFileTypeAndCreatorFromBundle(m_fileURL, m_fileType);
    const std::string path = utf8Of(m_fileURL->getPath(CURL::kPOSIXPathStyle));
    const timeval times[2] = { m_fileTime, m_fileTime };
    ::utimes(path.c_str(), times);
}

// ---- Factories ---------------------------------------------------------------------------------

rurize::CStringRef CCoreAudioFileWriter::extensionForFileType(UInt32 fileType)
{
    const char* extension = nullptr;
    switch (fileType) {
    case kAudioFileAIFFType:
    case kAudioFileAIFCType:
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
        return {};
    }
    return rurize::CStringRef(new rurize::CString(extension, kCFStringEncodingASCII));
}

CCoreAudioFileWriterRef CCoreAudioFileWriter::createInFolder(const rurize::CStringRef& folder,
    const rurize::CStringRef& name, UInt32 fileType, const AudioStreamBasicDescription& format)
{
    const rurize::CStringRef extension = extensionForFileType(fileType);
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
    return createInFolder({}, name, fileType, format);
}

CCoreAudioFileWriterRef CCoreAudioFileWriter::createTemporary(
    const rurize::CStringRef& name, UInt32 fileType, const AudioStreamBasicDescription& format)
{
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
        fail("Virtual sample rate must match file sample rate.");
    if (format.mFormatID != kAudioFormatLinearPCM)
        fail("Virtual sample format must be linear PCM.");
    if (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved)
        fail("Virtual sample format must be interleaved.");
    if (format.mBytesPerFrame == 0)
        fail("Virtual sample format must be linear PCM.");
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
        failWithStatus(status, "Failed to create audio converter.");
    disposeConverter();
    m_converter = converter;
    m_conversionBuffer = rurize::CBufferRef(new rurize::CBuffer(4096, false));
    m_isConverting = true;
}

void CCoreAudioFileWriter::disposeConverter() noexcept
{
    if (m_converter)
        AudioConverterDispose(m_converter);
    m_converter = nullptr;
}

std::uint32_t CCoreAudioFileWriter::write(std::int64_t startFrame, std::int64_t frameCount, const void* data)
{
    UInt32 packets = static_cast<UInt32>(frameCount);
    const std::uint64_t byteCount = std::uint64_t(packets) * m_virtualFormat.mBytesPerFrame;
    if (byteCount > 0xFFFFFFFFu)
        failWithStatus(paramErr, "Failed to write audio file data.");
    const void* bytes = data;
    UInt32 size = static_cast<UInt32>(byteCount);
    if (m_isConverting) {
        UInt32 outSize = size;
        UInt32 propertySize = sizeof outSize;
        OSStatus status = AudioConverterGetProperty(
            m_converter, kAudioConverterPropertyCalculateOutputBufferSize, &propertySize, &outSize);
        if (status != noErr)
            failWithStatus(status, "Failed to calculate conversion buffer size.");
        if (outSize > 0x7FFFFFFFu)
            failWithStatus(paramErr, "Failed to calculate conversion buffer size.");
        if (m_conversionBuffer->getSize() < SInt32(outSize))
            m_conversionBuffer->resize(SInt32(outSize));
        status
            = AudioConverterConvertBuffer(m_converter, size, data, &outSize, m_conversionBuffer->getData());
        if (status != noErr)
            failWithStatus(status, "Failed to convert audio file data.");
        bytes = m_conversionBuffer->getConstData();
        size = outSize;
    }
    const OSStatus status
        = AudioFileWritePackets(m_audioFile, false, size, nullptr, startFrame, &packets, bytes);
    if (status != noErr)
        failWithStatus(status, "Failed to write audio file data.");
    return packets;
}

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
    const OSStatus status = AudioFileSetProperty(
        m_audioFile, kAudioFilePropertyAudioDataPacketCount, sizeof remaining, &remaining);
    if (status != noErr)
        failWithStatus(status, "Failed to trim written file length.");
}

void CCoreAudioFileWriter::setChannelMap(const std::vector<SInt32>& sourceChannels)
{
    if (!m_converter)
        return;
    const UInt32 size = UInt32(sizeof(SInt32) * m_fileFormat.mChannelsPerFrame);
    if (sourceChannels.size() < m_fileFormat.mChannelsPerFrame)
        failWithStatus(paramErr, "Could not set channel map.");
    const OSStatus status
        = AudioConverterSetProperty(m_converter, kAudioConverterChannelMap, size, sourceChannels.data());
    if (status != noErr)
        failWithStatus(status, "Could not set channel map.");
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
    AudioFileSetUserData(m_audioFile, chunkID, index, UInt32(body.size()), body.data());
}

UInt32 CCoreAudioFileWriter::ownIndex(UInt32& slot, UInt32 chunkID)
{
    if (slot == 0xFFFFFFFF) {
        UInt32 count = 0;
        if (AudioFileCountUserData(m_audioFile, chunkID, &count) != noErr)
            count = 0;
        slot = count;
    }
    return slot;
}

CAFStrings& CCoreAudioFileWriter::cafStrings()
{
    if (!m_cafStrings)
        m_cafStrings.emplace();
    return *m_cafStrings;
}

void CCoreAudioFileWriter::writeBasicInfo(const BasicInfo& info)
{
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
        m_fileTime.tv_usec = 0;
        setUserData('trns', 0,
            encodeTransients(division, detectionPercent, entries, std::uint32_t(m_fileTime.tv_sec)));
    } else if (m_fileType == kAudioFileCAFType) {
        const ChunkBytes body = encodeCAFTransients(division, detectionPercent, entries);
        setUserData('uuid', ownIndex(m_transientUUIDIndex, 'uuid'), body);
    }
}

void CCoreAudioFileWriter::writeSyncChunk(const std::vector<MarkerInfo>& syncPoints)
{
    if (isAIFF())
        setUserData('sync', 0, encodeSyncPoints(syncPoints));
}

void CCoreAudioFileWriter::writeCategories(const char (&category)[100], const char (&genre)[50],
    const char (&collection)[50], const char (&theme)[50], const std::vector<Descriptor>& descriptors)
{
    if (!isAIFF() && m_fileType != kAudioFileCAFType)
        return;
    Categories c;
    char field[50];
    std::memcpy(field, category, 50);
    setTextField(c.category, textOfField(field).c_str());
    std::memcpy(field, category + 50, 50);
    setTextField(c.subcategory, textOfField(field).c_str());
    setTextField(c.genre, textOfField(genre).c_str());
    setTextField(c.collection, textOfField(collection).c_str());
    setTextField(c.theme, textOfField(theme).c_str());
    for (const Descriptor& d : descriptors) {
        Descriptor copy;
        setTextField(copy, textOfField(d.data()).c_str());
        c.descriptors.push_back(copy);
    }
    if (m_fileType == kAudioFileCAFType) {
        storeCategories(c, cafStrings());
        return;
    }
    if (const auto chunks = encodeCategories(c)) {
        setUserData('cate', 0, chunks->first);
        setUserData('coll', 0, chunks->second);
    }
}

void CCoreAudioFileWriter::writeTextInfo(const TextInfo& text)
{
    const std::string title = utf8Of(text.title), artist = utf8Of(text.artist),
                      copyright = utf8Of(text.copyright), comments = utf8Of(text.comments);
    if (isAIFF()) {
        const bool aifc = m_fileType == kAudioFileAIFCType;
        const std::pair<UInt32, const std::string*> chunks[]
            = { { 'NAME', &title }, { 'AUTH', &artist }, { 'ANNO', &comments }, { '(c) ', &copyright } };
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
        for (; index < count; ++index) {
            UInt8 kind[4] = {};
            UInt32 size = sizeof kind;
            if (AudioFileGetUserData(m_audioFile, 'LIST', index, &size, kind) == noErr && size == 4
                && std::memcmp(kind, "INFO", 4) == 0)
                break;
        }
        setUserData('LIST', index, *list);
    } else if (m_fileType == kAudioFileCAFType) {
        CFDictionaryRef current = nullptr;
        UInt32 size = sizeof current;
        if (AudioFileGetProperty(m_audioFile, kAudioFilePropertyInfoDictionary, &size, &current) != noErr
            || !current)
            return;
        CFMutableDictionaryRef merged = CFDictionaryCreateMutableCopy(nullptr, 0, current);
        CFRelease(current);
        const std::pair<const char*, const std::string*> entries[]
            = { { kAFInfoDictionary_Title, &title }, { kAFInfoDictionary_Artist, &artist },
                  { kAFInfoDictionary_Comments, &comments }, { kAFInfoDictionary_Copyright, &copyright } };
        for (const auto& [key, value] : entries) {
            CFStringRef cfKey = cfString(key);
            CFDictionaryRemoveValue(merged, cfKey);
            if (!value->empty()) {
                CFStringRef cfValue = cfString(value->c_str());
                if (cfValue) {
                    CFDictionarySetValue(merged, cfKey, cfValue);
                    CFRelease(cfValue);
                }
            }
            CFRelease(cfKey);
        }
        AudioFileSetProperty(m_audioFile, kAudioFilePropertyInfoDictionary, sizeof merged, &merged);
        CFRelease(merged);
    }
}

void CCoreAudioFileWriter::writeMarkers(const std::vector<MarkerInfo>& markers)
{
    std::vector<std::uint8_t> bytes(NumAudioFileMarkersToNumBytes(markers.size()), 0);
    auto* list = reinterpret_cast<AudioFileMarkerList*>(bytes.data());
    list->mSMPTE_TimeType = 0;
    list->mNumberMarkers = UInt32(markers.size());
    for (std::size_t i = 0; i < markers.size(); ++i) {
        AudioFileMarker m {};
        m.mFramePosition = Float64(markers[i].frame);
        m.mName = markers[i].name ? markers[i].name->getCFString() : nullptr;
        m.mMarkerID = SInt32(markers[i].markerID);
        m.mType = markers[i].type;
        std::memcpy(bytes.data() + NumAudioFileMarkersToNumBytes(i), &m, sizeof m);
    }
    AudioFileSetProperty(m_audioFile, kAudioFilePropertyMarkerList, UInt32(bytes.size()), bytes.data());
}

void CCoreAudioFileWriter::writeTakes(const std::vector<TakeInfo>& takes)
{
    if (!isAIFF() || takes.empty())
        return;
    setUserData('APPL', ownIndex(m_takeChunkIndex, 'APPL'), encodeTakes(takes));
}

void CCoreAudioFileWriter::writeSourcePath(const rurize::CStringRef& path)
{
    if (!isAIFF() && m_fileType != kAudioFileWAVEType && m_fileType != kAudioFileCAFType)
        return;
    const std::string text = utf8Of(path);
    if (text.empty())
        return;
    setUserData('APPL', ownIndex(m_pathChunkIndex, 'APPL'), encodeSourcePath(text));
}

void CCoreAudioFileWriter::writeApplicationSignature()
{
    if (!isAIFF())
        return;
    setUserData('APPL', ownIndex(m_signatureChunkIndex, 'APPL'), encodeSignatureChunk());
}

void CCoreAudioFileWriter::writeBextChunk(const CBextChunk& bext)
{
    if (m_fileType != kAudioFileWAVEType)
        return;
    const rurize::CBufferRef& bytes = bext.bytes();
    if (!bytes || bytes->getSize() <= 0)
        return;
    AudioFileSetUserData(m_audioFile, 'bext', 0, UInt32(bytes->getSize()), bytes->getConstData());
}

void CCoreAudioFileWriter::writePreservedChunks(const IFileParserRef& parser)
{
    if (!parser)
        throw rurize::CNullPointerException("Error: %s is null!", "parser");
    const CAudioFileChunkBufferListRef list = parser->chunkBufferList();
    if (!list || !list->acceptsFileType(m_fileType))
        return;
    const UInt32 count = list->count();
    for (UInt32 i = 0; i < count; ++i) {
        const CAudioFileChunkDataBufferRef chunk = list->chunkAt(i);
        if (!chunk || !chunk->bytes())
            throw rurize::CNullPointerException("Error: %s is null!", "chunk bytes");
        AudioFileSetUserData(
            m_audioFile, chunk->chunkID(), 0, chunk->byteCount(), chunk->bytes()->getConstData());
    }
}

void CCoreAudioFileWriter::writeLoopInfo(const IFileParserRef& parser)
{
    if (!parser)
        throw rurize::CNullPointerException("Error: %s is null!", "parser");
    if (parser->hasBasicInfo()) {
        BasicInfo info;
        parser->getBasicInfo(info);
        writeBasicInfo(info);
    }
    if (parser->hasCategories()) {
        char category[100], genre[50], collection[50], theme[50];
        parser->getCategory(category);
        parser->getGenre(genre);
        parser->getCollection(collection);
        parser->getTheme(theme);
        std::vector<Descriptor> descriptors;
        parser->getDescriptors(descriptors);
        writeCategories(category, genre, collection, theme, descriptors);
    }
    if (parser->loopType() == 1 && parser->hasTransients() && parser->lengthInFrames() == packetCount())
        writeTransients(parser->transientDivision(), std::uint16_t(parser->transientDetectionPercent()),
            parser->transients());
}

} // namespace loop
