/*
 * Fills the parser's record from an audio file by asking the AudioFile service for its properties
 * and user-data chunks. Reads go through a FileUse, which takes the recursive file lock, opens the
 * file when it is closed and counts the use, so that the pool of open files cannot close it
 * meanwhile. The length is worked out from the stored format, so the format has to be read first.
 * parse runs the base class's reading and then, when a chunk list was given, refills it with the
 * chunks its filter wants kept.
 */
#include "CCoreAudioFileParser.h"

#include "AudioFileUtilities.h"
#include "CException.h"

#include <AudioToolbox/AudioConverter.h>
#include <AudioToolbox/AudioFileBytes.h>
#include <CoreFoundation/CFScoped.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

namespace loop
{

namespace
{

// The formats readFormatInfo lets through; any other ID makes it raise before setFormatInfo is
// reached.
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

// Empty when the key is missing or its value is not a string; the type is checked before the cast
// because a dictionary can hold any kind of object. The value still belongs to the dictionary, so
// it is not released here.
rurize::CStringRef stringValue(CFDictionaryRef dictionary, const char* key)
{
    const CFScoped<CFStringRef> cfKey(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    const void* value = CFDictionaryGetValue(dictionary, cfKey.get());
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return {};
    return rurize::CStringRef(new rurize::CString(static_cast<CFStringRef>(value)));
}

// A marker's position as a frame: negative and NaN positions are frame 0, and one beyond 64 bits
// (a position no file reaches) the last frame that can be named.
std::uint64_t frameOfPosition(Float64 position)
{
    // Written as a negated comparison because NaN compares false with everything and so takes this
    // branch too.
    if (!(position > 0))
        return 0;
    // The constant is 2 to the 64th, which a double holds exactly. Converting it or anything
    // larger would be undefined, so this test must come before the cast; 1234.7 passes and is cut
    // to 1234.
    if (position >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(position);
}

struct ConverterDisposer {
    void operator()(OpaqueAudioConverter* converter) const { AudioConverterDispose(converter); }
};
using ConverterHolder = std::unique_ptr<OpaqueAudioConverter, ConverterDisposer>;

// The source depth a lossless file's description gives in its flags, else its magic cookie: the
// codec's 24-byte set-up (frame length, version, then the depth), which some writers wrap in a
// 'frma' atom and the header of an 'alac' atom.
std::uint32_t losslessSourceBits(AudioFileID file, const AudioStreamBasicDescription& format)
{
    // Indexed by the format flags, so flags of 3 give 24 bits. Entry 0 only fills the place of the
    // value the test below leaves out.
    static const std::uint32_t kFlagBits[] = { 0, 16, 20, 24, 32 };
    if (format.mFormatFlags >= 1 && format.mFormatFlags <= 4)
        return kFlagBits[format.mFormatFlags];
    UInt32 size = 0;
    // Fewer than 24 bytes cannot hold the set-up, and the upper bound keeps a size claimed by the
    // file from deciding the allocation.
    if (AudioFileGetPropertyInfo(file, kAudioFilePropertyMagicCookieData, &size, nullptr) != noErr
        || size < 24 || size > 4096)
        return 0;
    std::vector<std::uint8_t> cookie(size);
    if (AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &size, cookie.data()) != noErr)
        return 0;
    // The service writes back how many bytes it delivered; the bounds checks below must work on
    // those alone.
    cookie.resize(size);
    std::size_t at = 0;
    // An atom begins with a 4-byte big-endian size, then its 4-byte type. The position is within
    // the cookie at both calls, so the subtraction cannot wrap.
    const auto atomAt = [&](std::uint32_t type) {
        return cookie.size() - at >= 8 && audiotoolbox::loadBE32(cookie.data() + at + 4) == type;
    };
    if (atomAt('frma')) {
        // The atom's own length says where the next one begins, so it must cover at least its
        // 8-byte header and end within the cookie.
        const std::uint32_t length = audiotoolbox::loadBE32(cookie.data() + at);
        if (length < 8 || length > cookie.size() - at)
            return 0;
        at += length;
    }
    if (atomAt('alac'))
        at += 12; // size, type, version and flags
    // The test for 'alac' vouches for 8 bytes only, so the 12 just added may pass the end; the
    // position is compared first because the subtraction would otherwise wrap.
    if (at > cookie.size() || cookie.size() - at < 24)
        return 0;
    // The depth follows the 4-byte frame length and the version byte. Behind a 12-byte 'frma' atom
    // and the 12-byte 'alac' header the set-up starts at 24, so the depth is byte 29. A value that
    // is none of the four depths counts as unknown, 0.
    const std::uint32_t bits = cookie[at + 5];
    return bits == 16 || bits == 20 || bits == 24 || bits == 32 ? bits : 0;
}

// Shared by a relative path that cannot be resolved and an absolute one with no file behind it, so
// that callers see the same error for both.
[[noreturn]] void raiseNoFileReference(const CURLRef& url)
{
    rurize::CParamException("Could not get file reference for URL %s.", urlTextOf(url).c_str()).raise();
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
    // Leaving comes before closing, so that the pool no longer lists a parser that is going away.
    COpenFilePool::shared().leave(*this);
    if (m_audioFile)
        AudioFileClose(m_audioFile);
}

// The count goes up under the lock and before the file is opened. closeIfIdle called on this same
// thread would get the recursive lock, so only the count tells it that the file is in use.
CCoreAudioFileParser::FileUse::FileUse(CCoreAudioFileParser& parser)
    : m_parser(parser)
    , m_guard(parser.m_fileLock)
{
    ++m_parser.m_fileUses;
    try {
        if (m_parser.m_audioFile)
            COpenFilePool::shared().touch(m_parser);
        else
            m_parser.openFile();
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so the count is taken back
        // here; the lock, a finished member, releases itself.
        --m_parser.m_fileUses;
        throw;
    }
}

// The count drops while the lock is still held, since m_guard is destroyed after this body. The
// file itself stays open for a later use.
CCoreAudioFileParser::FileUse::~FileUse()
{
    --m_parser.m_fileUses;
}

// Counts no use, so the file may be closed again once the lock goes; later reads reopen it through
// FileUse.
void CCoreAudioFileParser::open()
{
    const std::lock_guard<std::recursive_mutex> guard(m_fileLock);
    openFile();
}

void CCoreAudioFileParser::openFile()
{
    if (m_audioFile)
        return;
    // The file is opened by the bytes of its path, whatever their encoding. An absolute path is
    // opened as it is: the kernel resolves its links and dot components as a file reference
    // would, and a read-only file never uses the path again. Only a relative one is resolved.
    const std::string path = fileSystemPathOf(m_fileURL);
    const bool absolute = !path.empty() && path[0] == '/';
    FSRef ref;
    if (!absolute && !CFURLGetFSRef(m_fileURL->getCFURL(), &ref))
        raiseNoFileReference(m_fileURL);
    const auto attempt = [&] {
        return absolute ? AudioFileOpenURL(m_fileURL->getCFURL(), kAudioFileReadPermission, 0, &m_audioFile)
                        : AudioFileOpen(&ref, kAudioFileReadPermission, 0, &m_audioFile);
    };
    // Tried twice at most: a second attempt has a chance only when the pool reports that it closed
    // something, and otherwise the first status stands.
    OSStatus status = attempt();
    // Out of descriptors: the files nobody reads now give theirs back.
    if (status == tmfoErr && COpenFilePool::shared().closeIdle(this) > 0)
        status = attempt();
    if (status == kAudioFileFileNotFoundError && absolute) {
        m_audioFile = nullptr;
        raiseNoFileReference(m_fileURL);
    }
    if (status != noErr) {
        // Reset before raising, because a non-null m_audioFile is taken everywhere else for an
        // open file.
        m_audioFile = nullptr;
        raiseStatus(status, "Opening audio file %s failed.", urlTextOf(m_fileURL).c_str());
    }
    // Set on success and not cleared when the file is closed: audioFile tells by it a parser never
    // opened from one whose file was closed since.
    m_opened = true;
    COpenFilePool::shared().used(*this);
}

bool CCoreAudioFileParser::closeIfIdle() noexcept
{
    // Tried only: a parser being read, on this thread or another, keeps its file.
    const std::unique_lock<std::recursive_mutex> guard(m_fileLock, std::try_to_lock);
    // Holding the lock does not prove the file idle, as a recursive mutex lets its own thread in
    // again; the count covers a call made from within a read on this thread.
    if (!guard.owns_lock() || m_fileUses > 0)
        return false;
    if (m_audioFile)
        AudioFileClose(m_audioFile);
    m_audioFile = nullptr;
    // True also when the file was closed already. Unlike closeFile, this does not take the parser
    // out of the pool.
    return true;
}

// Waits for the lock, so a read on another thread ends first. A read on this thread shows in the
// count, and the file then stays open.
void CCoreAudioFileParser::closeFile() noexcept
{
    const std::lock_guard<std::recursive_mutex> guard(m_fileLock);
    if (m_fileUses > 0 || !m_audioFile)
        return;
    COpenFilePool::shared().leave(*this);
    AudioFileClose(m_audioFile);
    m_audioFile = nullptr;
}

AudioFileID CCoreAudioFileParser::audioFile()
{
    const std::lock_guard<std::recursive_mutex> guard(m_fileLock);
    // Without this test, FileUse would open the file of a parser that nobody has opened yet.
    if (!m_opened)
        return nullptr;
    try {
        const FileUse use(*this);
        return use.file();
    } catch (const rurize::CException&) {
        return nullptr; // gone since it was read
    }
}

void CCoreAudioFileParser::readFormatInfo()
{
    const FileUse use(*this);
    const AudioFileID file = use.file();
    FormatInfo info;
    UInt32 size = sizeof info.description;
    OSStatus status = AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &info.description);
    if (status != noErr)
        raiseStatus(status, "Failed to get file description.");
    if (!isSupportedFormat(info.description.mFormatID))
        rurize::CParamException("Audio data format is not supported.").raise();
    // A missing or unreadable layout is no error, and the record then goes without one. The size
    // is asked first because a layout varies in length with its channel descriptions.
    UInt32 layoutSize = 0;
    if (AudioFileGetPropertyInfo(file, kAudioFilePropertyChannelLayout, &layoutSize, nullptr) == noErr
        && layoutSize > 0) {
        std::vector<std::uint8_t> layout(layoutSize);
        if (AudioFileGetProperty(file, kAudioFilePropertyChannelLayout, &layoutSize, layout.data()) == noErr)
            info.channelLayout = rurize::CAudioChannelLayout::createFromLayout(
                reinterpret_cast<const AudioChannelLayout*>(layout.data()), layoutSize);
    }
    // Linear PCM states its depth directly and a lossless file in its flags or cookie; for the
    // other formats the field keeps its default.
    if (info.description.mFormatID == kAudioFormatLinearPCM)
        info.sourceBitDepth = info.description.mBitsPerChannel;
    else if (info.description.mFormatID == kAudioFormatLossless)
        info.sourceBitDepth = losslessSourceBits(m_audioFile, info.description);
    setFormatInfo(info);
}

void CCoreAudioFileParser::readLength()
{
    const FileUse use(*this);
    const AudioFileID file = use.file();
    // For example, 1000 packets of 1024 frames hold 1024000 frames; a packet table naming 1021000
    // valid ones, without the encoder's priming and padding, makes that the length.
    UInt64 packets = 0;
    UInt32 size = sizeof packets;
    const OSStatus status
        = AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets);
    if (status != noErr)
        raiseStatus(status, "Could not get packet count");
    // The packets are those the audio data holds; every frame count derives from them, so a
    // header that claims more than the file holds cannot size anything.
    const UInt32 framesPerPacket = m_formatInfo.description.mFramesPerPacket;
    // Zero marks a format whose packets vary in their number of frames; the product below would
    // make such a file look empty.
    if (framesPerPacket == 0)
        rurize::CParamException("Audio data format is not supported.").raise();
    std::uint64_t framesHeld = 0;
    // A product that wrapped would pass for a short but valid length, so overflow is raised as a
    // parse error.
    if (__builtin_mul_overflow(packets, std::uint64_t(framesPerPacket), &framesHeld))
        raiseParseError();
    AudioFilePacketTableInfo table {};
    size = sizeof table;
    if (AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &size, &table) == noErr) {
        // A packet table that claims more valid frames than the packets hold (a recording cut
        // short, or a hostile header) gets what is there.
        m_lengthInFrames
            = std::min<std::uint64_t>(static_cast<std::uint64_t>(table.mNumberValidFrames), framesHeld);
        return;
    }
    m_lengthInFrames = framesHeld;
}

void CCoreAudioFileParser::readTransients()
{
    if (loopType() != BasicInfo::kOneShot)
        detectTransients(false);
}

void CCoreAudioFileParser::readHasTransients()
{
    m_hasTransients = false;
}

void CCoreAudioFileParser::readCategories() { }

// No loop description is read here, so the number of beats is an estimate and the file is set as a
// one-shot.
void CCoreAudioFileParser::readBasicInfo()
{
    estimateNumberOfBeats(0.0);
    setOneShot();
}

void CCoreAudioFileParser::readPath()
{
    // Only the first chunk of this kind counts; without one, setPath is not called.
    const rurize::CBufferRef payload = findApplicationChunk(kPathKind, 0);
    if (!payload)
        return;
    // Written as UTF-8 by this system; another program's bytes read as MacRoman.
    const std::string text = decodeStoredText(payload->getConstData(), std::size_t(payload->getSize()));
    // Handed over as a C string, so the path ends at its first NUL byte.
    setPath(rurize::CStringRef(new rurize::CString(text.c_str(), kCFStringEncodingUTF8)));
}

void CCoreAudioFileParser::readTextInfo()
{
    const FileUse use(*this);
    const AudioFileID file = use.file();
    CFDictionaryRef dictionary = nullptr;
    UInt32 size = sizeof dictionary;
    if (AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &dictionary) != noErr
        || !dictionary)
        return;
    // The service gives this dictionary to the caller to release, which the holder does on every
    // way out from here.
    const CFScoped<CFDictionaryRef> held(dictionary);
    TextInfo text;
    text.title = stringValue(dictionary, "title");
    text.artist = stringValue(dictionary, "artist");
    text.copyright = stringValue(dictionary, "copyright");
    text.comments = stringValue(dictionary, "comments");
    setTextInfo(text);
    // The size is asked before the body is read, so a document over the limit is never loaded. The
    // text set above stands whatever becomes of it.
    UInt32 iXMLSize = 0;
    if (AudioFileGetUserDataSize(file, 'iXML', 0, &iXMLSize) == noErr
        && iXMLSize <= CiXMLMetadata::kMaxChunkBytes)
        if (const rurize::CBufferRef xml = getUserData('iXML', 0))
            m_iXMLMetadata = CiXMLMetadataRef(new CiXMLMetadata(xml));
}

void CCoreAudioFileParser::readMarkers()
{
    const FileUse use(*this);
    const AudioFileID file = use.file();
    UInt32 size = 0;
    if (AudioFileGetPropertyInfo(file, kAudioFilePropertyMarkerList, &size, nullptr) != noErr || size == 0)
        return;
    std::vector<std::uint8_t> bytes(size);
    if (AudioFileGetProperty(file, kAudioFilePropertyMarkerList, &size, bytes.data()) != noErr)
        return;
    const auto* list = reinterpret_cast<const AudioFileMarkerList*>(bytes.data());
    // A list too short for its own header has no count to read.
    const UInt32 listed = size >= NumAudioFileMarkersToNumBytes(0) ? list->mNumberMarkers : 0;
    // The count is what the list claims, cut to the entries that fit in the bytes delivered: a
    // claim of 10 with room for 3 gives 3.
    const UInt32 count = std::min<UInt32>(listed, NumBytesToNumAudioFileMarkers(size));
    std::vector<MarkerInfo> markers;
    for (UInt32 i = 0; i < count; ++i) {
        AudioFileMarker m;
        // The size of a list of i markers is also the offset of marker i. The entry is copied into
        // a local of its own type rather than read in place.
        std::memcpy(&m, bytes.data() + NumAudioFileMarkersToNumBytes(i), sizeof m);
        const CFScoped<CFStringRef> name(m.mName); // ours to release
        MarkerInfo info;
        info.markerID = static_cast<std::uint32_t>(m.mMarkerID);
        info.type = m.mType;
        info.frame = frameOfPosition(m.mFramePosition);
        if (name)
            info.name = rurize::CStringRef(new rurize::CString(name.get()));
        markers.push_back(std::move(info));
    }
    // Reached with no markers too, when the list holds none; the returns above leave the record's
    // markers as they were.
    setMarkers(markers);
}

rurize::CBufferRef CCoreAudioFileParser::getUserData(UInt32 chunkID, UInt32 index)
{
    // Being optional, the use can be constructed inside the try block and still last until the
    // method returns.
    std::optional<FileUse> use;
    try {
        use.emplace(*this);
    } catch (const rurize::CException&) {
        return {}; // gone since it was read: the service fails
    }
    const AudioFileID file = use->file();
    UInt32 size = 0;
    // Checked before the allocation; the limit of 64 MiB also keeps the size within the signed 32
    // bits the buffer takes.
    if (AudioFileGetUserDataSize(file, chunkID, index, &size) != noErr || size == 0
        || size > kMaxUserDataBytes)
        return {};
    rurize::CBufferRef buffer(new rurize::CBuffer(static_cast<SInt32>(size), false));
    if (AudioFileGetUserData(file, chunkID, index, &size, buffer->getData()) != noErr)
        return {};
    return buffer;
}

ChunkBytes CCoreAudioFileParser::userDataBytes(UInt32 chunkID, UInt32 index)
{
    const rurize::CBufferRef buffer = getUserData(chunkID, index);
    if (!buffer)
        return {};
    const std::uint8_t* bytes = buffer->getConstData();
    return ChunkBytes(bytes, bytes + buffer->getSize());
}

UInt32 CCoreAudioFileParser::countUserData(UInt32 chunkID)
{
    std::optional<FileUse> use;
    try {
        use.emplace(*this);
    } catch (const rurize::CException&) {
        return 0; // gone since it was read: the service fails
    }
    UInt32 count = 0;
    if (AudioFileCountUserData(use->file(), chunkID, &count) != noErr)
        return 0;
    return count;
}

std::vector<ChunkBytes> CCoreAudioFileParser::applicationChunks(FourCharCode kind)
{
    std::vector<ChunkBytes> payloads;
    // One opening for the count and every chunk.
    std::optional<FileUse> use;
    // The calls below take uses of their own, which the recursive lock allows on this thread; this
    // outer one keeps the file open between them.
    try {
        use.emplace(*this);
    } catch (const rurize::CException&) {
        return payloads;
    }
    const UInt32 count = countUserData('APPL');
    for (UInt32 i = 0; i < count; ++i) {
        // An empty or unreadable 'APPL' chunk (perhaps another program's) is simply not ours.
        ChunkBytes body = userDataBytes('APPL', i);
        // The 8 bytes left out are signature and kind, so a body of 20 bytes gives a payload of
        // 12. The test must accept no body shorter than 8, or the range would run backwards.
        if (isApplicationChunkOfKind(body, kind))
            payloads.emplace_back(body.begin() + 8, body.end());
    }
    return payloads;
}

// The index counts matching chunks only: where the kinds in the file are 'take', 'path', 'take',
// index 1 of 'take' is the third chunk. Each call reads all the 'APPL' chunks again, so a loop
// over them does better with applicationChunks.
rurize::CBufferRef CCoreAudioFileParser::findApplicationChunk(FourCharCode kind, UInt32 index)
{
    const std::vector<ChunkBytes> payloads = applicationChunks(kind);
    if (index >= payloads.size())
        return {};
    const ChunkBytes& payload = payloads[index];
    return rurize::CBufferRef(new rurize::CBuffer(payload.data(), static_cast<SInt32>(payload.size()), true));
}

// The bodies have to be read even for a count, since the kind is stored inside them.
UInt32 CCoreAudioFileParser::countApplicationChunks(FourCharCode kind)
{
    return static_cast<UInt32>(applicationChunks(kind).size());
}

// The pair holds the category first and the subcategory second; setCategories builds it in the
// same order, and the two must stay in step.
Categories CCoreAudioFileParser::categories() const
{
    Categories c;
    CategoryPair pair;
    getCategory(pair);
    c.category = pair[0];
    c.subcategory = pair[1];
    getGenre(c.genre);
    getCollection(c.collection);
    getTheme(c.theme);
    getDescriptors(c.descriptors);
    return c;
}

void CCoreAudioFileParser::setCategories(const Categories& c)
{
    setCategory({ c.category, c.subcategory });
    setGenre(c.genre);
    setCollection(c.collection);
    setTheme(c.theme);
    setDescriptors(c.descriptors);
}

// The mask without the parsed parts leaves the bits still to do: with 0x3 done, 0x2 gives 0 and
// can return at once, while 0x6 gives 0x4 and goes on.
void CCoreAudioFileParser::parse(std::uint16_t mask)
{
    // Nothing new asked of a file read before: its kept chunks are those collected then, and the
    // file, closed since, need not be opened again for them.
    if (m_isOpen && (mask & ~m_parsedParts) == 0 && m_keptChunksCollected)
        return;
    // Held over the base class's reading and the collecting, so that both work on one opening of
    // the file.
    const FileUse use(*this);
    IFileParser::parse(mask);
    if (!m_chunkBufferList) {
        m_keptChunksCollected = true;
        return;
    }
    // The service's chunk sizes lie within the file; memory can still run out.
    try {
        collectKeptChunks(use.file());
        // Set only after the collecting succeeds, so that a parse that failed there collects again
        // next time.
        m_keptChunksCollected = true;
    } catch (const std::bad_alloc&) {
        raiseParseError();
    }
}

void CCoreAudioFileParser::collectKeptChunks(AudioFileID file)
{
    // Emptied first, or parsing again would add the same chunks twice.
    m_chunkBufferList->clear();
    UInt32 size = 0;
    OSStatus status = AudioFileGetPropertyInfo(file, kAudioFilePropertyChunkIDs, &size, nullptr);
    // A file type without a list of chunk IDs has nothing to keep. Other failures are raised,
    // because a chunk passed over here would be missing from a rewritten file.
    if (status == kAudioFileUnsupportedPropertyError)
        return;
    if (status != noErr)
        raiseStatus(status,
            "CCoreAudioFileParser::parse - error calling AudioFileGetPropertyInfo for "
            "kAudioFilePropertyChunkIDs");
    std::vector<UInt32> ids(size / sizeof(UInt32));
    status = AudioFileGetProperty(file, kAudioFilePropertyChunkIDs, &size, ids.data());
    if (status != noErr)
        raiseStatus(status,
            "CCoreAudioFileParser::parse - error calling AudioFileGetProperty for "
            "kAudioFilePropertyChunkIDs");
    // Cut to the IDs delivered: 12 bytes make 3.
    ids.resize(size / sizeof(UInt32));
    // One buffer for all chunks, grown when needed and never shrunk, so chunkSize and not the
    // buffer's size says how many bytes belong to a chunk.
    std::vector<std::uint8_t> scratch(1024);
    for (UInt32 id : ids) {
        if (!m_chunkBufferList->shouldPreserveChunk(id))
            continue;
        UInt32 count = 0;
        if ((status = AudioFileCountUserData(file, id, &count)) != noErr)
            raiseStatus(status, "CCoreAudioFileParser::parse - error calling AudioFileCountUserData");
        for (UInt32 index = 0; index < count; ++index) {
            UInt32 chunkSize = 0;
            if ((status = AudioFileGetUserDataSize(file, id, index, &chunkSize)) != noErr)
                raiseStatus(status, "CCoreAudioFileParser::parse - error calling AudioFileGetUserDataSize");
            // Carried whole into a saved copy: one too large to carry is an error, never dropped.
            if (chunkSize > kMaxUserDataBytes)
                raiseParseError();
            if (scratch.size() < chunkSize)
                scratch.resize(chunkSize);
            if ((status = AudioFileGetUserData(file, id, index, &chunkSize, scratch.data())) != noErr)
                raiseStatus(status, "CCoreAudioFileParser::parse - error calling AudioFileGetUserData");
            m_chunkBufferList->addChunk(id, scratch.data(), chunkSize);
        }
    }
}

} // namespace loop
