/*
 * Unpacks data-handler calls and routes them to virtual operations. dispatch looks the selector up
 * in a table of argument counts, checks that the parameter block is long enough, then reads the
 * arguments and calls the matching operation. The 32-bit operations widen their numbers and call
 * the 64-bit ones, so a subclass that overrides a 64-bit operation serves both forms. The base
 * versions of the 64-bit operations refuse the call, and the adapters pass that refusal on.
 */
#include "CDataHandler.h"

#include <AudioUnit/ComponentDispatch.h>
#include <CoreServices/MacMemory.h>

namespace rurize
{

namespace
{

// Argument index of the call itself: slot 0 of the block holds the instance.
template <class T> T arg(const ComponentParameters* params, int index)
{
    return componentdispatch::argument<T>(params, index + 1);
}

// 4096 becomes low word 4096, high word 0. The low word is unsigned, so the 32-bit calls can
// address offsets up to 4294967295.
wide widened(long value) noexcept
{
    return wide { UInt32(value), 0 };
}

// How many of the call's own arguments each selector reads; -1 for a selector not dispatched.
constexpr int kLastSelector = kDataHRenameFileSelect;
// Worked out at compile time. A selector added to the switch in dispatch needs its count here too,
// or it is refused before the switch is reached. One beyond kLastSelector also needs that constant
// raised; otherwise the write past the array stops compilation.
constexpr auto kArgumentCounts = [] {
    struct Counts {
        signed char of[kLastSelector + 1];
    } counts {};
    // Every entry starts as refused, so gaps in the selector numbering stay at -1. The element
    // type is signed char because plain char may be unsigned and could not hold -1.
    for (auto& c : counts.of)
        c = -1;
    for (int s :
        { kDataHFlushDataSelect, kDataHOpenForWriteSelect, kDataHCloseForWriteSelect, kDataHOpenForReadSelect,
            kDataHCloseForReadSelect, kDataHTaskSelect, kDataHFinishDataSelect, kDataHDeleteFileSelect })
        counts.of[s] = 0;
    for (int s :
        { kDataHSetDataRefSelect, kDataHGetDataRefSelect, kDataHGetFileSizeSelect, kDataHSetFileSizeSelect,
            kDataHGetPreferredBlockSizeSelect, kDataHGetScheduleAheadTimeSelect, kDataHSetMacOSFileTypeSelect,
            kDataHGetInfoFlagsSelect, kDataHGetFileSize64Select, kDataHSetFileSize64Select,
            kDataHSetIdleManagerSelect, kDataHSetMovieUsageFlagsSelect, kDataHUseTemporaryDataRefSelect,
            kDataHGetTemporaryDataRefCapabilitiesSelect, kDataHRenameFileSelect })
        counts.of[s] = 1;
    for (int s : { kDataHCompareDataRefSelect, kDataHCanUseDataRefSelect, kDataHPreextendSelect,
             kDataHCreateFileSelect, kDataHAddMovieSelect, kDataHPreextend64Select })
        counts.of[s] = 2;
    counts.of[kDataHAppend64Select] = 3;
    counts.of[kDataHPutDataSelect] = 4;
    counts.of[kDataHWriteSelect] = counts.of[kDataHWrite64Select] = 5;
    counts.of[kDataHScheduleDataSelect] = counts.of[kDataHScheduleData64Select] = 6;
    return counts;
}();

int argumentsOf(SInt16 selector)
{
    // The range test comes first because a negative or too large selector would index outside the
    // table.
    return selector >= 0 && selector <= kLastSelector ? kArgumentCounts.of[selector] : -1;
}

} // namespace

ComponentResult CDataHandler::dispatch(ComponentParameters* params)
{
    const SInt16 what = params->what;
    const int needed = argumentsOf(what);
    // An unknown selector and a short block are told apart: the first gives badComponentSelector,
    // the second paramErr.
    if (needed < 0)
        return badComponentSelector;
    // The extra one is the instance's slot: kDataHWriteSelect reads 5 arguments, so its block must
    // have at least 6 slots.
    if (componentdispatch::argumentCount(params) < needed + 1)
        return paramErr;
    const ComponentParameters* p = params;
    switch (what) {
    case kDataHPutDataSelect:
        return putData(arg<Handle>(p, 0), arg<long>(p, 1), arg<long*>(p, 2), arg<long>(p, 3));
    case kDataHFlushDataSelect:
        return flushData();
    case kDataHOpenForWriteSelect:
        return openForWrite();
    case kDataHCloseForWriteSelect:
        return closeForWrite();
    case kDataHOpenForReadSelect:
        return openForRead();
    case kDataHCloseForReadSelect:
        return closeForRead();
    case kDataHSetDataRefSelect:
        return setDataRef(arg<Handle>(p, 0));
    case kDataHGetDataRefSelect:
        return getDataRef(arg<Handle*>(p, 0));
    case kDataHCompareDataRefSelect:
        return compareDataRef(arg<Handle>(p, 0), arg<Boolean*>(p, 1));
    case kDataHTaskSelect:
        return task();
    case kDataHScheduleDataSelect:
        return scheduleData(arg<Ptr>(p, 0), arg<long>(p, 1), arg<long>(p, 2), arg<long>(p, 3),
            arg<DataHSchedulePtr>(p, 4), arg<DataHCompletionUPP>(p, 5));
    // Answered here without a virtual operation and without reading an argument, which is why its
    // count in the table is 0. A subclass that wants this call must override dispatch.
    case kDataHFinishDataSelect:
        return noErr;
    case kDataHGetFileSizeSelect:
        return getFileSize(arg<long*>(p, 0));
    case kDataHCanUseDataRefSelect:
        return canUseDataRef(arg<Handle>(p, 0), arg<long*>(p, 1));
    case kDataHWriteSelect:
        return write(
            arg<Ptr>(p, 0), arg<long>(p, 1), arg<long>(p, 2), arg<DataHCompletionUPP>(p, 3), arg<long>(p, 4));
    case kDataHPreextendSelect:
        return preextend(arg<unsigned long>(p, 0), arg<unsigned long*>(p, 1));
    case kDataHSetFileSizeSelect:
        return setFileSize(arg<long>(p, 0));
    case kDataHCreateFileSelect:
        return createFile(arg<OSType>(p, 0), arg<Boolean>(p, 1));
    case kDataHGetPreferredBlockSizeSelect:
        return getPreferredBlockSize(arg<long*>(p, 0));
    case kDataHGetScheduleAheadTimeSelect:
        return getScheduleAheadTime(arg<long*>(p, 0));
    case kDataHAddMovieSelect:
        return addMovie(arg<Movie>(p, 0), arg<short*>(p, 1));
    case kDataHSetMacOSFileTypeSelect:
        return setMacOSFileType(arg<OSType>(p, 0));
    case kDataHGetInfoFlagsSelect:
        return getInfoFlags(arg<UInt32*>(p, 0));
    // The 64-bit forms receive their offsets and sizes as pointers to wide, and these are passed
    // on without a null test; the operation has to check them.
    case kDataHScheduleData64Select:
        return scheduleData64(arg<Ptr>(p, 0), arg<const wide*>(p, 1), arg<long>(p, 2), arg<long>(p, 3),
            arg<DataHSchedulePtr>(p, 4), arg<DataHCompletionUPP>(p, 5));
    case kDataHWrite64Select:
        return write64(arg<Ptr>(p, 0), arg<const wide*>(p, 1), arg<long>(p, 2), arg<DataHCompletionUPP>(p, 3),
            arg<long>(p, 4));
    case kDataHGetFileSize64Select:
        return getFileSize64(arg<wide*>(p, 0));
    case kDataHPreextend64Select:
        return preextend64(arg<const wide*>(p, 0), arg<wide*>(p, 1));
    case kDataHSetFileSize64Select:
        return setFileSize64(arg<const wide*>(p, 0));
    case kDataHAppend64Select:
        return append64(arg<void*>(p, 0), arg<wide*>(p, 1), arg<unsigned long>(p, 2));
    case kDataHSetIdleManagerSelect:
        return setIdleManager(arg<IdleManager>(p, 0));
    case kDataHDeleteFileSelect:
        return deleteFile();
    case kDataHSetMovieUsageFlagsSelect:
        return setMovieUsageFlags(arg<long>(p, 0));
    case kDataHUseTemporaryDataRefSelect:
        return useTemporaryDataRef(arg<long>(p, 0));
    case kDataHGetTemporaryDataRefCapabilitiesSelect:
        return getTemporaryDataRefCapabilities(arg<long*>(p, 0));
    case kDataHRenameFileSelect:
        return renameFile(arg<Handle>(p, 0));
    // Reached only if a selector has a count in the table but no case above.
    default:
        return badComponentSelector;
    }
}

// From here to setIdleManager the base operations refuse the call and leave the caller's output
// variables untouched. A subclass overrides the ones it supports.
ComponentResult CDataHandler::getInfoFlags(UInt32*)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::canUseDataRef(Handle, long*)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::setDataRef(Handle)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::getDataRef(Handle*)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::compareDataRef(Handle, Boolean*)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::createFile(OSType, Boolean)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::openForWrite()
{
    return badComponentSelector;
}

ComponentResult CDataHandler::closeForWrite()
{
    return badComponentSelector;
}

// Also the end of the 32-bit write, so overriding this one operation enables both selectors.
ComponentResult CDataHandler::write64(Ptr, const wide*, long, DataHCompletionUPP, long)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::flushData()
{
    return badComponentSelector;
}

ComponentResult CDataHandler::setFileSize64(const wide*)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::getFileSize64(wide*)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::getPreferredBlockSize(long*)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::preextend64(const wide*, wide*)
{
    return badComponentSelector;
}

// putData and writeMovieDataHeader both append through this operation and fail with its result
// until a subclass overrides it.
ComponentResult CDataHandler::append64(void*, wide*, unsigned long)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::openForRead()
{
    return badComponentSelector;
}

ComponentResult CDataHandler::closeForRead()
{
    return badComponentSelector;
}

ComponentResult CDataHandler::getScheduleAheadTime(long*)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::scheduleData64(
    Ptr, const wide*, long, long, DataHSchedulePtr, DataHCompletionUPP)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::deleteFile()
{
    return badComponentSelector;
}

ComponentResult CDataHandler::useTemporaryDataRef(long)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::getTemporaryDataRefCapabilities(long*)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::renameFile(Handle)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::setMovieUsageFlags(long)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::setIdleManager(IdleManager)
{
    return badComponentSelector;
}

// Success without any effect, so a caller that sets a file type is not stopped by a handler that
// keeps none.
ComponentResult CDataHandler::setMacOSFileType(OSType)
{
    return noErr;
}

// A handler with no pending work has nothing to do here, and that counts as success.
ComponentResult CDataHandler::task()
{
    return noErr;
}

ComponentResult CDataHandler::putData(Handle h, long hOffset, long* fileOffset, long size)
{
    // The size is subtracted from the handle's size instead of being added to hOffset, because
    // that sum could overflow. For a 100-byte handle and a size of 40, an hOffset of 60 passes and
    // 61 gives paramErr. A size above 100 makes the right side negative, so no hOffset passes.
    if (!h || !*h || hOffset < 0 || size < 0 || hOffset > GetHandleSize(h) - size)
        return paramErr;
    // The handle is locked so that its block cannot move while append64 works on a pointer into
    // it. Restoring the saved state, instead of simply unlocking, keeps a handle locked that the
    // caller had already locked.
    const SInt8 state = HGetState(h);
    HLock(h);
    wide offset {};
    const ComponentResult result = append64(*h + hOffset, &offset, UInt32(size));
    // Written whatever the result; it is 0 if append64 left the offset alone.
    if (fileOffset)
        *fileOffset = long(offset.lo);
    HSetState(h, state);
    return result;
}

ComponentResult CDataHandler::setFileSize(long fileSize)
{
    const wide size = widened(fileSize);
    return setFileSize64(&size);
}

ComponentResult CDataHandler::preextend(unsigned long maxToAdd, unsigned long* spaceAdded)
{
    const wide amount = widened(long(maxToAdd));
    // Starts at zero, so a refused request reports no space added.
    wide added {};
    const ComponentResult result = preextend64(&amount, &added);
    if (spaceAdded)
        *spaceAdded = added.lo;
    return result;
}

ComponentResult CDataHandler::getFileSize(long* fileSize)
{
    wide size {};
    const ComponentResult result = getFileSize64(&size);
    // Only the low word fits the answer: a file of 5000000000 bytes is reported as 705032704.
    // Callers that may meet files of 4 GB or more need getFileSize64.
    if (fileSize)
        *fileSize = long(size.lo);
    return result;
}

ComponentResult CDataHandler::write(
    Ptr data, long offset, long size, DataHCompletionUPP completion, long refCon)
{
    // The offset is a local variable, so the pointer is good only during the call. A write64 that
    // completes later must copy the value first.
    const wide at = widened(offset);
    return write64(data, &at, size, completion, refCon);
}

ComponentResult CDataHandler::scheduleData(Ptr place, long fileOffset, long size, long refCon,
    DataHSchedulePtr schedule, DataHCompletionUPP completion)
{
    // As in write, scheduleData64 must copy the offset if it finishes the read after returning.
    const wide at = widened(fileOffset);
    return scheduleData64(place, &at, size, refCon, schedule, completion);
}

// Unlike its neighbours this has no 64-bit counterpart to call, so it is refused until a subclass
// overrides it.
ComponentResult CDataHandler::addMovie(Movie, short*)
{
    return badComponentSelector;
}

ComponentResult CDataHandler::writeMovieDataHeader(long* size)
{
    // Atom sizes are big-endian: the first four bytes read as 8, and the four after 'wide' as 0.
    // The 'wide' atom reserves 8 bytes so that the 'mdat' header can later grow into its 16-byte
    // form with a 64-bit size, without moving the data behind it.
    UInt8 header[16] = { 0, 0, 0, 8, 'w', 'i', 'd', 'e', 0, 0, 0, 0, 'm', 'd', 'a', 't' };
    wide offset {};
    const ComponentResult result = append64(header, &offset, sizeof header);
    // Reports 16 even when the append failed, so the result has to be checked first. The offset at
    // which the header landed is not passed on.
    if (size)
        *size = sizeof header;
    return result;
}

} // namespace rurize
