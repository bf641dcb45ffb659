// The data handler of local files ('dhlr' for 'alis' and 'url ' data references): reads and
// writes at offsets with pread and pwrite. A file it creates gets the 16-byte movie-data header
// ('wide', then an empty 'mdat') before the first append.

#include "BigEndian.h"
#include "ComponentGroup.h"
#include "MovieEditingPrivate.h"

#include <AudioUnit/ComponentDispatch.h>
#include <CoreFoundation/RegularFile.h>
#include <QuickTime/MovieEditing.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using componentdispatch::argument;

// State of one open component instance: allocated on the open selector, kept as the instance's
// storage and deleted on close. One descriptor serves both reading and writing.
struct FileHandler {
    OSType dataRefType = kDataRefFileType;
    std::string path;
    int fd = -1;
    // Tells whether fd was opened for writing; openFile and closeFile keep it in step with fd.
    bool writable = false;
    // Set when file creation ends with an empty file, and cleared by append once the header is
    // written.
    bool headerPending = false;
};

// The low half is unsigned and joins without sign extension: hi 1 and lo 0 give 4294967296.
SInt64 fromWide(const wide& w)
{
    return SInt64(UInt64(UInt32(w.hi)) << 32 | w.lo);
}

wide toWide(SInt64 value)
{
    return wide { UInt32(UInt64(value)), SInt32(UInt64(value) >> 32) };
}

// Reads errno, so it must run before another system call can overwrite it.
OSErr errnoStatus()
{
    return errno == ENOENT                  ? OSErr(fnfErr)
        : errno == EACCES || errno == EPERM ? OSErr(permErr)
                                            : OSErr(ioErr);
}

OSErr openFile(FileHandler& h, int flags)
{
    if (h.path.empty())
        return qtParamErr;
    // An open descriptor is reused if it already allows what is asked. A writable one also serves
    // reads, but a read-only one is replaced when write access is wanted.
    if (h.fd >= 0 && (h.writable || !(flags & (O_RDWR | O_WRONLY))))
        return noErr;
    const int fd = regularfile::open(h.path.c_str(), flags, 0644);
    if (fd < 0)
        return errnoStatus();
    // The old descriptor is closed only after the new open succeeded, so a failure leaves the
    // handler as it was.
    if (h.fd >= 0)
        ::close(h.fd);
    h.fd = fd;
    h.writable = (flags & (O_RDWR | O_WRONLY)) != 0;
    return noErr;
}

void closeFile(FileHandler& h)
{
    if (h.fd >= 0)
        ::close(h.fd);
    h.fd = -1;
    h.writable = false;
}

// Writes the whole block or returns an error, repeating after short writes and interrupted calls.
// Bytes written before an error stay in the file.
OSErr writeAt(FileHandler& h, const void* data, std::size_t size, SInt64 offset)
{
    if (h.fd < 0 || !h.writable)
        return qtParamErr;
    const auto* bytes = static_cast<const UInt8*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(h.fd, bytes, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 ? OSErr(dskFulErr) : (errno == ENOSPC ? OSErr(dskFulErr) : OSErr(ioErr));
        bytes += n;
        size -= std::size_t(n);
        offset += n;
    }
    return noErr;
}

// Fills the whole buffer or fails: if the file ends first, the result is eofErr even though part
// of the data has been copied.
OSErr readAt(FileHandler& h, void* data, std::size_t size, SInt64 offset)
{
    if (h.fd < 0)
        return qtParamErr;
    auto* bytes = static_cast<UInt8*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(h.fd, bytes, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 ? OSErr(eofErr) : OSErr(ioErr);
        bytes += n;
        size -= std::size_t(n);
        offset += n;
    }
    return noErr;
}

// Returns -1 for a closed or unreadable descriptor, which callers must test before using it as an
// offset.
SInt64 fileSize(const FileHandler& h)
{
    struct stat info {
    };
    return h.fd >= 0 && ::fstat(h.fd, &info) == 0 ? SInt64(info.st_size) : -1;
}

std::string pathOfRef(Handle dataRef, OSType type)
{
    if (!dataRef || !*dataRef)
        return {};
    const Size size = GetHandleSize(dataRef);
    // The text may or may not end with a zero byte within the handle; strnlen stops at the
    // handle's size in either case.
    const std::string text(*dataRef, strnlen(*dataRef, std::size_t(size)));
    return type == kDataRefURLType ? localPathOfFileURL(text) : text;
}

// Asks for the file's current end on each call, so no write position is stored. On a new file,
// appending 100 bytes puts the header at 0 to 15 and the data at 16, and reports offset 16.
ComponentResult append(FileHandler& h, const void* data, wide* fileOffset, unsigned long size)
{
    if ((!data && size > 0) || h.fd < 0)
        return qtParamErr;
    SInt64 end = fileSize(h);
    if (end < 0)
        return ioErr;
    if (h.headerPending) {
        static const UInt8 kHeader[16] = { 0, 0, 0, 8, 'w', 'i', 'd', 'e', 0, 0, 0, 8, 'm', 'd', 'a', 't' };
        if (const OSErr status = writeAt(h, kHeader, sizeof kHeader, end); status != noErr)
            return status;
        // Cleared only after a successful write, so an append that failed here tries the header
        // again next time.
        h.headerPending = false;
        end += 16;
    }
    if (size > 0)
        if (const OSErr status = writeAt(h, data, size, end); status != noErr)
            return status;
    if (fileOffset)
        *fileOffset = toWide(end);
    return noErr;
}

// Must list the same selectors as the switch in fileHandlerEntry: callers use the answer to decide
// what they may call.
bool canDo(SInt16 selector)
{
    switch (selector) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
    case kComponentCanDoSelect:
    case kDataHSetDataRefSelect:
    case kDataHGetDataRefSelect:
    case kDataHCreateFileSelect:
    case kDataHOpenForWriteSelect:
    case kDataHCloseForWriteSelect:
    case kDataHOpenForReadSelect:
    case kDataHCloseForReadSelect:
    case kDataHWriteSelect:
    case kDataHWrite64Select:
    case kDataHAppend64Select:
    case kDataHGetFileSizeSelect:
    case kDataHGetFileSize64Select:
    case kDataHSetFileSize64Select:
    case kDataHScheduleData64Select:
    case kDataHFlushDataSelect:
    case kDataHGetInfoFlagsSelect:
        return true;
    default:
        return false;
    }
}

// Open and can-do are answered before the storage check, since open is what creates the storage
// and can-do needs none. The other selectors require a FileHandler.
ComponentResult fileHandlerEntry(ComponentParameters* cp, Handle storage)
{
    if (cp->what == kComponentOpenSelect) {
        const auto self = argument<ComponentInstance>(cp, 0);
        auto* handler = new (std::nothrow) FileHandler;
        if (!handler)
            return memFullErr;
        ComponentDescription description {};
        GetComponentInfo(GetComponentFromInstance(self), &description, nullptr, nullptr, nullptr);
        // The same entry point serves both registered subtypes, so the instance looks up its own
        // to know how pathOfRef should read a data reference.
        handler->dataRefType = description.componentSubType;
        SetComponentInstanceStorage(self, reinterpret_cast<Handle>(handler));
        return noErr;
    }
    if (cp->what == kComponentCanDoSelect)
        return canDo(argument<SInt16>(cp, 0)) ? 1 : 0;
    auto* h = reinterpret_cast<FileHandler*>(storage);
    if (!h)
        return badComponentInstance;
    switch (cp->what) {
    case kComponentCloseSelect:
        closeFile(*h);
        delete h;
        return noErr;
    case kDataHSetDataRefSelect: {
        const std::string path = pathOfRef(argument<Handle>(cp, 1), h->dataRefType);
        if (path.empty())
            return couldNotResolveDataRef;
        // The old file is closed only once the new reference has given a path, so a bad reference
        // leaves the current file open.
        closeFile(*h);
        h->path = path;
        return noErr;
    }
    case kDataHGetDataRefSelect: {
        auto* out = argument<Handle*>(cp, 1);
        if (!out)
            return qtParamErr;
        *out = NewHandleClear(Size(h->path.size() + 1));
        if (!*out)
            return memFullErr;
        // The handle is one byte longer than the path and was cleared, so the text ends with a
        // zero.
        std::memcpy(**out, h->path.data(), h->path.size());
        return noErr;
    }
    case kDataHCreateFileSelect: {
        const bool deleteExisting = argument<Boolean>(cp, 2);
        // Without this, openFile would keep a descriptor that is already writable, and the create
        // and truncate flags would have no effect.
        closeFile(*h);
        const OSErr status = openFile(*h, O_RDWR | O_CREAT | (deleteExisting ? O_TRUNC : 0));
        // Checks the real size, so an existing file that was kept with its content gets no second
        // header.
        if (status == noErr)
            h->headerPending = fileSize(*h) == 0;
        return status;
    }
    case kDataHOpenForWriteSelect:
        return openFile(*h, O_RDWR);
    case kDataHOpenForReadSelect:
        return h->fd >= 0 ? OSErr(noErr) : openFile(*h, O_RDONLY);
    case kDataHCloseForWriteSelect:
    case kDataHCloseForReadSelect:
        closeFile(*h);
        return noErr;
    case kDataHFlushDataSelect:
        return h->fd >= 0 && ::fsync(h->fd) != 0 ? OSErr(ioErr) : OSErr(noErr);
    case kDataHWriteSelect: {
        const long size = argument<long>(cp, 3);
        if (size < 0)
            return qtParamErr;
        const OSErr status = writeAt(*h, argument<Ptr>(cp, 1), std::size_t(size), argument<long>(cp, 2));
        // The write is already finished here. The completion runs before this call returns and
        // receives the same status.
        if (auto completion = argument<DataHCompletionUPP>(cp, 4))
            completion(argument<Ptr>(cp, 1), argument<long>(cp, 5), status);
        return status;
    }
    case kDataHWrite64Select: {
        const auto* offset = argument<const wide*>(cp, 2);
        const long size = argument<long>(cp, 3);
        if (!offset || size < 0)
            return qtParamErr;
        const OSErr status = writeAt(*h, argument<Ptr>(cp, 1), std::size_t(size), fromWide(*offset));
        if (auto completion = argument<DataHCompletionUPP>(cp, 4))
            completion(argument<Ptr>(cp, 1), argument<long>(cp, 5), status);
        return status;
    }
    case kDataHAppend64Select:
        return append(*h, argument<void*>(cp, 1), argument<wide*>(cp, 2), argument<unsigned long>(cp, 3));
    case kDataHGetFileSizeSelect: {
        auto* out = argument<long*>(cp, 1);
        const SInt64 size = fileSize(*h);
        if (!out || size < 0)
            return qtParamErr;
        *out = long(size);
        return noErr;
    }
    case kDataHGetFileSize64Select: {
        auto* out = argument<wide*>(cp, 1);
        const SInt64 size = fileSize(*h);
        if (!out || size < 0)
            return qtParamErr;
        *out = toWide(size);
        return noErr;
    }
    case kDataHSetFileSize64Select: {
        const auto* size = argument<const wide*>(cp, 1);
        if (!size || h->fd < 0 || !h->writable)
            return qtParamErr;
        // Can shorten or extend the file; an extended part reads as zeros.
        return ::ftruncate(h->fd, off_t(fromWide(*size))) == 0 ? OSErr(noErr) : OSErr(ioErr);
    }
    case kDataHScheduleData64Select: {
        auto place = argument<Ptr>(cp, 1);
        const auto* offset = argument<const wide*>(cp, 2);
        const long size = argument<long>(cp, 3);
        if (!offset || size < 0 || (!place && size > 0))
            return qtParamErr;
        // Opens the file on demand, so a read can come without an open-for-read call.
        if (h->fd < 0)
            if (const OSErr status = openFile(*h, O_RDONLY); status != noErr)
                return status;
        // Reads at once instead of queueing, so the buffer is filled, or the error known, before
        // the completion is called.
        const OSErr status = readAt(*h, place, std::size_t(size), fromWide(*offset));
        if (auto completion = argument<DataHCompletionUPP>(cp, 6))
            completion(place, argument<long>(cp, 4), status);
        return status;
    }
    case kDataHGetInfoFlagsSelect:
        if (auto* flags = argument<UInt32*>(cp, 1))
            *flags = 0;
        return noErr;
    default:
        return badComponentSelector;
    }
}

} // namespace

extern "C" void QTRegisterFileDataHandler(void)
{
    static std::once_flag once;
    // Registers once per process however often the function is called, with one component for each
    // data reference type, both sharing fileHandlerEntry.
    std::call_once(once, [] {
        quicktime::ComponentGroup group;
        for (const OSType type : { OSType(kDataRefFileType), OSType(kDataRefURLType) }) {
            const ComponentDescription description { dataHandlerComponentType, type, 'vrdn', 0, 0 };
            group.add(description, fileHandlerEntry, "File data handler", "local files by path or file URL");
        }
        group.keep();
    });
}
