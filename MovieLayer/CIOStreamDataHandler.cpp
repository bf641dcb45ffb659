/*
 * Implements a QuickTime data handler over file streams, with a path as the data reference.
 * Opening for reading or writing creates a read-write stream, or shares the one the other
 * direction already has, and counts the open in a process-wide registry keyed by path. Appends
 * consult that registry to learn whether a movie-data header is due and whether another instance
 * may have moved the end of the file. Changing the path carries the held opens and the header flag
 * along, while streams already open stay as they are.
 */
#include "CIOStreamDataHandler.h"

#include <CoreFoundation/DroppedException.h>

#include "CBuffer.h"
#include "CException.h"
#include "CURL.h"

#include <CoreServices/CoreServices.h>
#include <CoreServices/MacMemory.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace rurize
{

namespace
{

constexpr UInt32 kReadWrite = CIOStreamMode::kRead | CIOStreamMode::kWrite; // 3
constexpr UInt32 kReadWriteTruncate = kReadWrite | CIOStreamMode::kTruncate; // 19
constexpr UInt32 kReadWriteCreate = kReadWrite | CIOStreamMode::kCreate; // 35
constexpr UInt32 kWriteOnly = CIOStreamMode::kWrite; // 2
constexpr UInt32 kFilePermissions = 0644;

// One entry per open path, shared by the instances working on it. openCount sums their opens;
// appendHeader is nonzero while the next append must write the header first.
struct PathEntry {
    CStringRef path;
    UInt32 openCount;
    UInt8 appendHeader;
};

std::vector<PathEntry>& registry()
{
    static std::vector<PathEntry> entries;
    return entries;
}

// Paths match by content. The pointer stays valid only until an entry is added or erased, so it
// must not be kept across registerPath or unregisterPath.
PathEntry* entryFor(const CString& path)
{
    for (auto& entry : registry())
        if (*entry.path == path)
            return &entry;
    return nullptr;
}

UInt32 g_instanceCounter = 0;

CURLRef urlOf(const CStringRef& path)
{
    if (!path)
        CSharedObjectRefBase::throwNullReference();
    return CURLRef(new CURL(path, CURL::kPOSIXPathStyle, false));
}

} // namespace

CIOStreamDataHandler::CFactory::CFactory() noexcept
    : CComponentObjectFactory(ComponentDescription { dataHandlerComponentType, 'cios', 'vrdn', 0, 0 })
{
}

CComponentObject* CIOStreamDataHandler::CFactory::createInstance(ComponentInstance self)
{
    return new CIOStreamDataHandler(self);
}

CIOStreamDataHandler::CIOStreamDataHandler(ComponentInstance self)
    : CDataHandler(self, ++g_instanceCounter)
{
}

CIOStreamDataHandler::~CIOStreamDataHandler()
{
    // The Component Manager's close must not fail: a stream that cannot close is dropped.
    try {
        // Each close drops one registration, but repeated opens for reading may have added more;
        // the loop gives those back. With three read opens, closeForRead drops one and the loop
        // two. The path is released last because unregisterPath looks the entry up by it.
        if (m_writeStream)
            closeForWrite();
        if (m_readStream)
            closeForRead();
        while (m_registrations > 0)
            unregisterPath();
        m_writeStream.reset();
        m_readStream.reset();
        m_path.reset();
    } catch (...) {
        reportDroppedException("a data handler's streams could not be closed");
    }
}

// The remembered end is forgotten before the call runs, so it survives only from one append or put
// to the next.
ComponentResult CIOStreamDataHandler::dispatch(ComponentParameters* params)
{
    // Any other call may move the stream or change the file.
    if (params->what != kDataHAppend64Select && params->what != kDataHPutDataSelect)
        m_appendEnd = -1;
    return CDataHandler::dispatch(params);
}

// The base class is not asked, so a selector absent from this list is reported as unsupported.
bool CIOStreamDataHandler::canDo(SInt16 selector)
{
    switch (selector) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 11:
    case 13:
    case 14:
    case 15:
    case 18:
    case 19:
    case 21:
    case 22:
    case 23:
    case 25:
    case 26:
    case 30:
    case 43:
    case 46:
    case 47:
    case 48:
    case 49:
    case 50:
    case 52:
    case 69:
    case 70:
    case 71:
    case 72:
    case 73:
        return true;
    default:
        return false;
    }
}

UInt32 CIOStreamDataHandler::registeredOpenCount(const CString& path)
{
    const PathEntry* entry = entryFor(path);
    return entry ? entry->openCount : 0;
}

CStringRef CIOStreamDataHandler::pathOf(Handle dataRef)
{
    if (!dataRef || !*dataRef)
        return CStringRef();
    const Size size = GetHandleSize(dataRef);
    const char* bytes = *dataRef;
    // The search is bounded by the handle's size, so a missing NUL is allowed: 9 bytes holding
    // "/a/b.mov" and a NUL give 8 characters, and the same 8 bytes without the NUL give the same
    // path.
    const void* end = std::memchr(bytes, 0, size_t(size));
    const std::string text(bytes, end ? static_cast<const char*>(end) - bytes : size);
    return CStringRef(new CString(text.c_str(), kCFStringEncodingMacRoman));
}

CInputOutputStreamRef CIOStreamDataHandler::openStream(UInt32 mode, bool deferOpen) const
{
    return CInputOutputStreamRef(
        CInputOutputStream::createStream(urlOf(m_path), CIOStreamMode(mode, kFilePermissions), deferOpen));
}

void CIOStreamDataHandler::registerPath()
{
    if (!m_path)
        CSharedObjectRefBase::throwNullReference();
    // The first open of a path creates an entry with count 1 and the header flag set. Its key is a
    // copy, so it does not depend on this instance's string.
    if (PathEntry* entry = entryFor(*m_path))
        ++entry->openCount;
    else
        registry().push_back(PathEntry { CStringRef(new CString(*m_path)), 1, 1 });
    ++m_registrations;
}

void CIOStreamDataHandler::unregisterPath()
{
    if (m_registrations > 0)
        --m_registrations;
    if (!m_path)
        return;
    auto& entries = registry();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (*it->path == *m_path) {
            // Erasing the entry also forgets its header flag, so the next open of the path starts
            // with the flag set again. The return must follow, as erasing invalidates the
            // iterator.
            if (--it->openCount == 0)
                entries.erase(it);
            return;
        }
}

void CIOStreamDataHandler::changePath(const CStringRef& path)
{
    const UInt32 held = m_registrations;
    UInt8 appendHeader = 1;
    // Read before the opens are given back, since dropping the last one erases the entry.
    if (m_path)
        if (const PathEntry* entry = entryFor(*m_path))
            appendHeader = entry->appendHeader;
    for (UInt32 i = 0; i < held; ++i)
        unregisterPath();
    m_path = path;
    for (UInt32 i = 0; i < held; ++i)
        registerPath();
    // A new entry starts with the flag set; carrying the old value over keeps a file whose header
    // is already written from getting a second one at the next append after a rename. With no
    // opens held there is nothing to carry.
    if (held > 0)
        if (PathEntry* entry = entryFor(*m_path))
            entry->appendHeader = appendHeader;
}

ComponentResult CIOStreamDataHandler::getInfoFlags(UInt32* flags)
{
    if (flags)
        *flags = 0;
    return noErr;
}

// The data reference is not looked at; the answer is the same for each one.
ComponentResult CIOStreamDataHandler::canUseDataRef(Handle, long* useFlags)
{
    if (!useFlags)
        return paramErr;
    *useFlags = kDataHCanRead | kDataHSpecialRead | kDataHCanWrite | kDataHSpecialWrite; // 27
    return noErr;
}

ComponentResult CIOStreamDataHandler::setDataRef(Handle dataRef)
{
    changePath(pathOf(dataRef));
    return noErr;
}

ComponentResult CIOStreamDataHandler::getDataRef(Handle* dataRef)
{
    if (!dataRef)
        return paramErr;
    *dataRef = nullptr;
    if (!m_path || m_path->getLength() == 0)
        return noErr;
    // Mac Roman has a byte for each character the path was read with.
    const CFIndex capacity = m_path->getLength() + 1;
    std::vector<char> text(size_t(capacity), 0);
    if (!m_path->getCString(text.data(), capacity, kCFStringEncodingMacRoman))
        return paramErr;
    // The handle includes the NUL that pathOf stops at: "/a.mov" gives 7 bytes. The caller
    // receives the new handle.
    const size_t length = std::strlen(text.data());
    Handle h = NewHandle(Size(length + 1));
    if (!h)
        return memFullErr;
    std::memcpy(*h, text.data(), length + 1);
    *dataRef = h;
    return noErr;
}

ComponentResult CIOStreamDataHandler::compareDataRef(Handle dataRef, Boolean* equal)
{
    if (!equal)
        return paramErr;
    // Two empty references compare equal; an empty one never equals a path.
    const CStringRef other = pathOf(dataRef);
    if (!other)
        *equal = !m_path;
    else
        *equal = m_path && *other == *m_path;
    return noErr;
}

ComponentResult CIOStreamDataHandler::createFile(OSType creator, Boolean deleteExisting)
{
    try {
        // Without deleteExisting an existing file keeps its contents. The stream is dropped at
        // once, as opening it was the whole purpose.
        openStream(deleteExisting ? kReadWriteTruncate : kReadWrite, false);
    } catch (...) {
        // Not there yet: create it. A failure here is the call's result.
        openStream(kReadWriteCreate, false);
    }
    // Setting the creator is optional: a failure leaves the created file and the result as they
    // are.
    try {
        setFileTypeAndCreator(*urlOf(m_path), 0, creator);
    } catch (...) {
    }
    return noErr;
}

ComponentResult CIOStreamDataHandler::openForWrite()
{
    // A stream already open for reading is reused, which works because both directions open
    // read-write; the two then share one position. The open is registered after the stream exists,
    // so a failed open leaves no count behind.
    CInputOutputStreamRef stream = m_readStream ? m_readStream : openStream(kReadWrite, false);
    registerPath();
    m_writeStream = stream;
    return noErr;
}

ComponentResult CIOStreamDataHandler::closeForWrite()
{
    unregisterPath();
    // Drops this reference only: a stream shared with the reader stays open through m_readStream.
    m_writeStream.reset();
    return noErr;
}

// Needs an earlier openForWrite. Sizes above INT_MAX are refused because the buffer takes a 32-bit
// length. The completion routine runs before the return, and is not reached if the positioning or
// the write raises.
ComponentResult CIOStreamDataHandler::write64(
    Ptr data, const wide* offset, long size, DataHCompletionUPP completion, long refCon)
{
    if (!offset || size < 0 || size > INT_MAX || (!data && size > 0))
        return paramErr;
    const CBufferRef buffer(new CBuffer(data, SInt32(size), false));
    m_writeStream->setPosition(wideToInt64(*offset));
    m_writeStream->write(buffer, int(size));
    if (completion)
        completion(data, refCon, noErr);
    return noErr;
}

ComponentResult CIOStreamDataHandler::setFileSize64(const wide* fileSize)
{
    if (!fileSize)
        return paramErr;
    m_writeStream->setStreamSize(wideToInt64(*fileSize));
    return noErr;
}

ComponentResult CIOStreamDataHandler::getFileSize64(wide* fileSize)
{
    if (!fileSize)
        return paramErr;
    // Either stream will do, but one must be open.
    const CInputOutputStreamRef& stream = m_readStream ? m_readStream : m_writeStream;
    *fileSize = int64ToWide(stream->getStreamSize());
    return noErr;
}

ComponentResult CIOStreamDataHandler::append64(void* data, wide* fileOffset, unsigned long size)
{
    if (size > INT_MAX || (!data && size > 0))
        return paramErr;
    PathEntry* entry = m_path ? entryFor(*m_path) : nullptr;
    // The end of the file as it is now, unless this instance alone has the path open and its
    // own last append left the stream there.
    const bool alone = entry && entry->openCount == m_registrations;
    // Two instances with one open each give a count of 2 against 1 held, so the end is sought
    // anew. The stored end is then cleared, and an append that fails midway leaves it unknown.
    SInt64 position = m_appendEnd >= 0 && alone ? m_appendEnd : m_writeStream->seekToEnd();
    m_appendEnd = -1;
    if (entry && entry->appendHeader) {
        // Cleared before the header is written, so that an append made while writing it would not
        // ask for another header.
        entry->appendHeader = 0;
        long headerSize = 0;
        const ComponentResult result = writeMovieDataHeader(&headerSize);
        if (result != noErr)
            return result;
        // For a file of 1000 bytes and a header of, say, 16, the data starts at 1016. After 500
        // bytes the remembered end is 1516, where the next append can start without seeking.
        position += headerSize;
        m_writeStream->setPosition(position);
    }
    const CBufferRef buffer(new CBuffer(data, SInt32(size), false));
    m_writeStream->write(buffer, int(size));
    m_appendEnd = position + SInt64(size);
    // The caller gets the offset of its data, past any header written by this call.
    if (fileOffset)
        *fileOffset = int64ToWide(position);
    return noErr;
}

ComponentResult CIOStreamDataHandler::openForRead()
{
    // A repeated open adds a registration but keeps the same stream.
    if (m_readStream) {
        registerPath();
        return noErr;
    }
    CInputOutputStreamRef stream = m_writeStream ? m_writeStream : openStream(kReadWrite, false);
    registerPath();
    m_readStream = stream;
    return noErr;
}

ComponentResult CIOStreamDataHandler::closeForRead()
{
    unregisterPath();
    m_readStream.reset();
    return noErr;
}

ComponentResult CIOStreamDataHandler::getScheduleAheadTime(long* milliseconds)
{
    if (!milliseconds)
        return paramErr;
    *milliseconds = 1000;
    return noErr;
}

ComponentResult CIOStreamDataHandler::scheduleData64(Ptr place, const wide* fileOffset, long size,
    long refCon, DataHSchedulePtr, DataHCompletionUPP completion)
{
    if (!fileOffset || size < 0 || size > INT_MAX || (!place && size > 0))
        return paramErr;
    // A read without an earlier open opens the stream itself, which counts in the registry like
    // any other open.
    if (!m_readStream) {
        const ComponentResult opened = openForRead();
        if (opened != noErr)
            return opened;
    }
    const SInt64 offset = wideToInt64(*fileOffset);
    m_readStream->setPosition(offset);
    SInt32 filled = 0;
    // A read may deliver less than asked, so it is repeated until the range is full or nothing
    // comes. For 100 bytes, reads of 60 and 40 succeed; 60 and then 0 end with eofErr.
    while (filled < size) {
        const CBufferRef rest(new CBuffer(place + filled, SInt32(size) - filled, false));
        const int count = m_readStream->read(rest);
        if (count <= 0)
            break;
        filled += count;
    }
    const OSErr result = filled < size ? OSErr(eofErr) : OSErr(noErr);
    if (completion)
        completion(place, refCon, result);
    // The write stream is left at the end of the requested range, even after a short read: offset
    // 200 and size 100 put it at 300.
    if (m_writeStream)
        m_writeStream->setPosition(offset + size);
    return result;
}

ComponentResult CIOStreamDataHandler::deleteFile()
{
    // With no stream open the file is deleted by its URL, and a CException from that, as from
    // deleting open streams, does not change the result.
    if (!m_readStream && !m_writeStream) {
        try {
            CInputOutputStream::deleteStreamAtURL(urlOf(m_path));
        } catch (const CException&) {
        }
        return noErr;
    }
    try {
        if (m_readStream) {
            m_readStream->deleteStream();
            closeForRead();
        }
        if (m_writeStream) {
            m_writeStream->deleteStream();
            closeForWrite();
        }
    } catch (...) {
        reportDroppedException("a data handler's file could not be deleted");
    }
    return noErr;
}

ComponentResult CIOStreamDataHandler::useTemporaryDataRef(long)
{
    if (!m_path)
        CSharedObjectRefBase::throwNullReference();
    // The suffix goes on a copy, so other holders of the current string are unaffected. At tick
    // 4242 "/m/a.mov" becomes "/m/a.movTEMPdataRef4242", in the same directory as
    // getTemporaryDataRefCapabilities promises.
    CStringRef path(new CString(*m_path));
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "TEMPdataRef%d", int(TickCount()));
    path->append(suffix, kCFStringEncodingMacRoman);
    changePath(path);
    return noErr;
}

ComponentResult CIOStreamDataHandler::getTemporaryDataRefCapabilities(long* flags)
{
    if (!flags)
        return paramErr;
    *flags = kDataHTempUseSameDirectory | kDataHTempUseSameVolume;
    return noErr;
}

ComponentResult CIOStreamDataHandler::renameFile(Handle newDataRef)
{
    const CStringRef newPath = pathOf(newDataRef);
    if (!newPath)
        return paramErr;
    // The stream object is made with its opening deferred, as it serves just to rename. The path
    // changes afterwards, so a rename that raises leaves the old one in force.
    openStream(kWriteOnly, true)->renameStream(urlOf(newPath));
    changePath(newPath);
    return noErr;
}

ComponentResult CIOStreamDataHandler::setMovieUsageFlags(long flags)
{
    // The flag is stored with the path's entry, so the request has an effect only while some
    // instance has the path open.
    if ((flags & kDataHMovieUsageDoAppendMDAT) && m_path)
        if (PathEntry* entry = entryFor(*m_path))
            entry->appendHeader = 1;
    return noErr;
}

ComponentResult CIOStreamDataHandler::setMacOSFileType(OSType fileType)
{
    try {
        setFileTypeAndCreator(*urlOf(m_path), fileType, 0);
    } catch (...) {
    }
    return noErr;
}

void registerIOStreamDataHandler()
{
    static bool registered = false;
    if (registered)
        return;
    // The factory is registered by address and so must live as long as the process. The flag is
    // set last, so a registration that raises can be tried again.
    static CIOStreamDataHandler::CFactory factory;
    registerComponentFactory(&factory);
    registered = true;
}

} // namespace rurize
