#include "CCoreAudioFileParser.h"

#include "CException.h"
#include "ZodaMetadataChunks.h"

#include <AudioToolbox/AudioConverter.h>

#include <cstdarg>
#include <cstring>

namespace loop
{

namespace
{

bool isSupportedFormat(AudioFormatID id)
{
    switch (id) {
    case kAudioFormatLinearPCM:
    case kAudioFormatIMA4:
    case kAudioFormatULaw:
    case kAudioFormatALaw:
    case kAudioFormatMPEG4AAC:
    case kAudioFormatMPEGLayer3:
    case kAudioFormatLossless:
        return true;
    default:
        return false;
    }
}

rurize::CStringRef stringValue(CFDictionaryRef dictionary, const char* key)
{
    CFStringRef cfKey = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    const void* value = CFDictionaryGetValue(dictionary, cfKey);
    CFRelease(cfKey);
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return {};
    return rurize::CStringRef(new rurize::CString(static_cast<CFStringRef>(value)));
}

} // namespace

CCoreAudioFileParser::CCoreAudioFileParser(
    const CURLRef& url, const CAudioFileChunkBufferListRef& chunkBufferList)
    : IFileParser(url)
    , m_chunkBufferList(chunkBufferList)
{
}

CCoreAudioFileParser::~CCoreAudioFileParser() noexcept(false)
{
    if (m_audioFile)
        AudioFileClose(m_audioFile);
}

void CCoreAudioFileParser::fail(OSStatus status, const char* format, ...)
{
    rurize::CException e(1, status, "error: ");
    va_list arguments;
    va_start(arguments, format);
    e.appendMessageV(format, arguments);
    va_end(arguments);
    throw e;
}

std::string CCoreAudioFileParser::urlText() const
{
    const rurize::CStringRef text = m_fileURL->getString(false);
    const char* utf8 = text ? text->getUTF8String() : nullptr;
    return utf8 ? utf8 : "";
}

void CCoreAudioFileParser::open()
{
    FSRef ref;
    if (!CFURLGetFSRef(m_fileURL->getCFURL(), &ref)) {
        rurize::CParamException e;
        e.appendMessage("Could not get file reference for URL %s.", urlText().c_str());
        throw e;
    }
    const OSStatus status = AudioFileOpen(&ref, kAudioFileReadPermission, 0, &m_audioFile);
    if (status != noErr) {
        m_audioFile = nullptr;
        fail(status, "Opening audio file %s failed.", urlText().c_str());
    }
}

void CCoreAudioFileParser::readFormatInfo()
{
    FormatInfo info;
    UInt32 size = sizeof info.description;
    OSStatus status
        = AudioFileGetProperty(m_audioFile, kAudioFilePropertyDataFormat, &size, &info.description);
    if (status != noErr)
        fail(status, "Failed to get file description.");
    if (!isSupportedFormat(info.description.mFormatID)) {
        rurize::CParamException e;
        e.appendMessage("Audio data format is not supported.");
        throw e;
    }
    UInt32 layoutSize = 0;
    if (AudioFileGetPropertyInfo(m_audioFile, kAudioFilePropertyChannelLayout, &layoutSize, nullptr) == noErr
        && layoutSize > 0) {
        std::vector<std::uint8_t> layout(layoutSize);
        if (AudioFileGetProperty(m_audioFile, kAudioFilePropertyChannelLayout, &layoutSize, layout.data())
            == noErr)
            info.channelLayout = rurize::CAudioChannelLayout::createFromLayout(
                reinterpret_cast<const AudioChannelLayout*>(layout.data()), layoutSize);
    }
    setFormatInfo(info);
}

void CCoreAudioFileParser::readLength()
{
    AudioFilePacketTableInfo table {};
    UInt32 size = sizeof table;
    if (AudioFileGetProperty(m_audioFile, kAudioFilePropertyPacketTableInfo, &size, &table) == noErr) {
        m_lengthInFrames = static_cast<std::uint64_t>(table.mNumberValidFrames);
        return;
    }
    UInt64 packets = 0;
    size = sizeof packets;
    const OSStatus status
        = AudioFileGetProperty(m_audioFile, kAudioFilePropertyAudioDataPacketCount, &size, &packets);
    if (status != noErr)
        fail(status, "Could not get packet count");
    m_lengthInFrames = packets * m_formatInfo.description.mFramesPerPacket;
}

void CCoreAudioFileParser::readTransients()
{
    if (loopType() != 2)
        detectTransients(false);
}

void CCoreAudioFileParser::readHasTransients()
{
    m_hasTransients = false;
}

void CCoreAudioFileParser::readCategories() { }

void CCoreAudioFileParser::readBasicInfo()
{
    estimateNumberOfBeats(0.0);
    setOneShot();
}

void CCoreAudioFileParser::readPath()
{
    const rurize::CBufferRef payload = findApplicationChunk('path', 0);
    if (!payload)
        return;
    setPath(rurize::CStringRef(new rurize::CString(payload, payload->getSize(), kCFStringEncodingUTF8)));
}

void CCoreAudioFileParser::readTextInfo()
{
    CFDictionaryRef dictionary = nullptr;
    UInt32 size = sizeof dictionary;
    if (AudioFileGetProperty(m_audioFile, kAudioFilePropertyInfoDictionary, &size, &dictionary) != noErr
        || !dictionary)
        return;
    TextInfo text;
    text.title = stringValue(dictionary, "title");
    text.artist = stringValue(dictionary, "artist");
    text.copyright = stringValue(dictionary, "copyright");
    text.comments = stringValue(dictionary, "comments");
    CFRelease(dictionary);
    setTextInfo(text);
    if (const rurize::CBufferRef xml = getUserData('iXML', 0))
        m_iXMLMetadata = CiXMLMetadataRef(new CiXMLMetadata(xml));
}

void CCoreAudioFileParser::readMarkers()
{
    UInt32 size = 0;
    if (AudioFileGetPropertyInfo(m_audioFile, kAudioFilePropertyMarkerList, &size, nullptr) != noErr
        || size == 0)
        return;
    std::vector<std::uint8_t> bytes(size);
    if (AudioFileGetProperty(m_audioFile, kAudioFilePropertyMarkerList, &size, bytes.data()) != noErr)
        return;
    const auto* list = reinterpret_cast<const AudioFileMarkerList*>(bytes.data());
    const UInt32 count = std::min<UInt32>(list->mNumberMarkers, NumBytesToNumAudioFileMarkers(size));
    std::vector<MarkerInfo> markers;
    for (UInt32 i = 0; i < count; ++i) {
        AudioFileMarker m;
        std::memcpy(&m, bytes.data() + NumAudioFileMarkersToNumBytes(i), sizeof m);
        MarkerInfo info;
        info.markerID = static_cast<std::uint32_t>(m.mMarkerID);
        info.type = m.mType;
        info.frame = m.mFramePosition > 0 ? static_cast<std::uint64_t>(m.mFramePosition) : 0;
        if (m.mName) {
            info.name = rurize::CStringRef(new rurize::CString(m.mName));
            CFRelease(m.mName);
        }
        markers.push_back(std::move(info));
    }
    setMarkers(markers);
}

rurize::CBufferRef CCoreAudioFileParser::getUserData(UInt32 chunkID, UInt32 index)
{
    UInt32 size = 0;
    if (AudioFileGetUserDataSize(m_audioFile, chunkID, index, &size) != noErr || size == 0
        || size > 0x7FFFFFFF)
        return {};
    rurize::CBufferRef buffer(new rurize::CBuffer(static_cast<SInt32>(size), false));
    if (AudioFileGetUserData(m_audioFile, chunkID, index, &size, buffer->getData()) != noErr)
        return {};
    return buffer;
}

UInt32 CCoreAudioFileParser::countUserData(UInt32 chunkID)
{
    UInt32 count = 0;
    if (AudioFileCountUserData(m_audioFile, chunkID, &count) != noErr)
        return 0;
    return count;
}

rurize::CBufferRef CCoreAudioFileParser::findApplicationChunk(FourCharCode kind, UInt32 index)
{
    const UInt32 count = countUserData('APPL');
    for (UInt32 i = 0, matches = 0; i < count; ++i) {
        // An empty or unreadable 'APPL' chunk (perhaps another program's) is simply not ours.
        const rurize::CBufferRef chunk = getUserData('APPL', i);
        if (!chunk || chunk->getSize() <= 8)
            continue;
        const auto* bytes = static_cast<const std::uint8_t*>(chunk->getConstData());
        const UInt32 signature
            = UInt32(bytes[0]) << 24 | UInt32(bytes[1]) << 16 | UInt32(bytes[2]) << 8 | bytes[3];
        const UInt32 chunkKind
            = UInt32(bytes[4]) << 24 | UInt32(bytes[5]) << 16 | UInt32(bytes[6]) << 8 | bytes[7];
        if (signature != kApplicationSignature || chunkKind != kind)
            continue;
        if (matches++ == index)
            return rurize::CBufferRef(
                new rurize::CBuffer(bytes + 8, static_cast<SInt32>(chunk->getSize() - 8), true));
    }
    return {};
}

UInt32 CCoreAudioFileParser::countApplicationChunks(FourCharCode kind)
{
    UInt32 matches = 0;
    while (findApplicationChunk(kind, matches))
        ++matches;
    return matches;
}

void CCoreAudioFileParser::parse(std::uint16_t mask)
{
    IFileParser::parse(mask);
    if (!m_chunkBufferList)
        return;
    m_chunkBufferList->clear();
    UInt32 size = 0;
    OSStatus status = AudioFileGetPropertyInfo(m_audioFile, kAudioFilePropertyChunkIDs, &size, nullptr);
    if (status == kAudioFileUnsupportedPropertyError)
        return;
    if (status != noErr)
        fail(status,
            "CCoreAudioFileParser::parse - error calling AudioFileGetPropertyInfo for "
            "kAudioFilePropertyChunkIDs");
    std::vector<UInt32> ids(size / sizeof(UInt32));
    status = AudioFileGetProperty(m_audioFile, kAudioFilePropertyChunkIDs, &size, ids.data());
    if (status != noErr)
        fail(status,
            "CCoreAudioFileParser::parse - error calling AudioFileGetProperty for "
            "kAudioFilePropertyChunkIDs");
    ids.resize(size / sizeof(UInt32));
    std::vector<std::uint8_t> scratch(1024);
    for (UInt32 id : ids) {
        if (!m_chunkBufferList->shouldPreserveChunk(id))
            continue;
        UInt32 count = 0;
        if ((status = AudioFileCountUserData(m_audioFile, id, &count)) != noErr)
            fail(status, "CCoreAudioFileParser::parse - error calling AudioFileCountUserData");
        for (UInt32 index = 0; index < count; ++index) {
            UInt32 chunkSize = 0;
            if ((status = AudioFileGetUserDataSize(m_audioFile, id, index, &chunkSize)) != noErr)
                fail(status, "CCoreAudioFileParser::parse - error calling AudioFileGetUserDataSize");
            if (scratch.size() < chunkSize)
                scratch.resize(chunkSize);
            if ((status = AudioFileGetUserData(m_audioFile, id, index, &chunkSize, scratch.data())) != noErr)
                fail(status, "CCoreAudioFileParser::parse - error calling AudioFileGetUserData");
            m_chunkBufferList->addChunk(id, scratch.data(), chunkSize);
        }
    }
}

// Until the file data layer hands out memory contexts, the analysis reads the file itself and
// converts it to interleaved floats through the converter.
void CCoreAudioFileParser::readAnalysisAudio(
    std::vector<float>& samples, std::uint32_t& channels, double& sampleRate)
{
    const AudioStreamBasicDescription& file = m_formatInfo.description;
    if (file.mFormatID != kAudioFormatLinearPCM || file.mBytesPerFrame == 0) {
        rurize::CParamException e;
        e.appendMessage("Could not dynamically cast file context to memory file context");
        throw e;
    }
    channels = file.mChannelsPerFrame;
    sampleRate = file.mSampleRate;
    AudioStreamBasicDescription floats {};
    floats.mSampleRate = file.mSampleRate;
    floats.mFormatID = kAudioFormatLinearPCM;
    floats.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    floats.mBytesPerPacket = floats.mBytesPerFrame = 4 * channels;
    floats.mFramesPerPacket = 1;
    floats.mChannelsPerFrame = channels;
    floats.mBitsPerChannel = 32;
    AudioConverterRef converter = nullptr;
    OSStatus status = AudioConverterNew(&file, &floats, &converter);
    if (status != noErr)
        fail(status, "Failed to create audio converter.");
    samples.assign(static_cast<std::size_t>(m_lengthInFrames) * channels, 0.0f);
    constexpr UInt32 kBlock = 4096;
    std::vector<std::uint8_t> block(kBlock * file.mBytesPerFrame);
    for (std::uint64_t frame = 0; frame < m_lengthInFrames;) {
        UInt32 packets = kBlock, bytes = 0;
        status = AudioFileReadPackets(
            m_audioFile, false, &bytes, nullptr, static_cast<SInt64>(frame), &packets, block.data());
        if (status != noErr || packets == 0)
            break;
        packets = static_cast<UInt32>(std::min<std::uint64_t>(packets, m_lengthInFrames - frame));
        UInt32 outBytes = packets * floats.mBytesPerFrame;
        status = AudioConverterConvertBuffer(converter, packets * file.mBytesPerFrame, block.data(),
            &outBytes, samples.data() + frame * channels);
        if (status != noErr) {
            AudioConverterDispose(converter);
            fail(status, "Failed to convert audio file data.");
        }
        frame += packets;
    }
    AudioConverterDispose(converter);
}

} // namespace loop
