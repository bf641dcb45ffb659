#pragma once
// rurize::CDataHandler: the base of data-handler components. dispatch turns the data-handler
// selectors into the virtual operations below, reading each argument from its own slot; an
// operation a subclass does not take answers badComponentSelector. The 32-bit calls are
// adapters onto the 64-bit operations.

#include "CComponentObject.h"

#include <QuickTime/QuickTimeComponents.h>

namespace rurize
{

inline SInt64 wideToInt64(const wide& w) noexcept
{
    return SInt64((UInt64(UInt32(w.hi)) << 32) | w.lo);
}

inline wide int64ToWide(SInt64 value) noexcept
{
    return wide { UInt32(UInt64(value)), SInt32(UInt64(value) >> 32) };
}

class CDataHandler : public CComponentObject
{
public:
    CDataHandler(ComponentInstance self, UInt32 instanceNumber) noexcept
        : CComponentObject(self)
        , m_instanceNumber(instanceNumber)
    {
    }

    ComponentResult dispatch(ComponentParameters* params) override;

    virtual ComponentResult getInfoFlags(UInt32* flags);
    virtual ComponentResult canUseDataRef(Handle dataRef, long* useFlags);
    virtual ComponentResult setDataRef(Handle dataRef);
    virtual ComponentResult getDataRef(Handle* dataRef);
    virtual ComponentResult compareDataRef(Handle dataRef, Boolean* equal);
    virtual ComponentResult createFile(OSType creator, Boolean deleteExisting);
    virtual ComponentResult openForWrite();
    virtual ComponentResult closeForWrite();
    virtual ComponentResult write64(
        Ptr data, const wide* offset, long size, DataHCompletionUPP completion, long refCon);
    virtual ComponentResult flushData();
    virtual ComponentResult setFileSize64(const wide* fileSize);
    virtual ComponentResult getFileSize64(wide* fileSize);
    virtual ComponentResult getPreferredBlockSize(long* blockSize);
    virtual ComponentResult preextend64(const wide* maxToAdd, wide* spaceAdded);
    virtual ComponentResult append64(void* data, wide* fileOffset, unsigned long size);
    virtual ComponentResult openForRead();
    virtual ComponentResult closeForRead();
    virtual ComponentResult getScheduleAheadTime(long* milliseconds);
    virtual ComponentResult scheduleData64(Ptr place, const wide* fileOffset, long size, long refCon,
        DataHSchedulePtr schedule, DataHCompletionUPP completion);
    virtual ComponentResult deleteFile();
    virtual ComponentResult useTemporaryDataRef(long flags);
    virtual ComponentResult getTemporaryDataRefCapabilities(long* flags);
    virtual ComponentResult renameFile(Handle newDataRef);
    virtual ComponentResult setMovieUsageFlags(long flags);
    virtual ComponentResult setIdleManager(IdleManager manager);
    virtual ComponentResult setMacOSFileType(OSType fileType); // 0
    virtual ComponentResult task(); // 0

    // The 32-bit adapters: offsets and sizes widen with a zero high word, 64-bit answers come
    // back as their low word.
    virtual ComponentResult putData(Handle h, long hOffset, long* fileOffset, long size);
    virtual ComponentResult setFileSize(long fileSize);
    virtual ComponentResult preextend(unsigned long maxToAdd, unsigned long* spaceAdded);
    virtual ComponentResult getFileSize(long* fileSize);
    virtual ComponentResult write(
        Ptr data, long offset, long size, DataHCompletionUPP completion, long refCon);
    virtual ComponentResult scheduleData(Ptr place, long fileOffset, long size, long refCon,
        DataHSchedulePtr schedule, DataHCompletionUPP completion);
    virtual ComponentResult addMovie(Movie movie, short* id);
    // Appends the 16-byte movie-data header: a 'wide' atom of 8 bytes, then the header of an
    // 'mdat' atom of size 0 (running to the end of the file). size: 16.
    virtual ComponentResult writeMovieDataHeader(long* size);

    UInt32 m_instanceNumber;
};

} // namespace rurize
