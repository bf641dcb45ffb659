#pragma once
// CIOStreamDataHandler: the data-handler component ('dhlr', 'cios', 'vrdn') through which movies
// are read and written with the core file streams. Its data reference is a file path as a
// NUL-terminated C string (Mac Roman). Several instances may work on one file: a process-wide
// registry counts the opens of each path and holds whether the next append starts with the
// movie-data header. The thread that calls the movie toolbox only; the registry has no lock.

#include "CDataHandler.h"
#include "CInputOutputStream.h"
#include "CString.h"

namespace rurize
{

class CIOStreamDataHandler : public CDataHandler
{
public:
    class CFactory : public CComponentObject::CComponentObjectFactory
    {
    public:
        CFactory() noexcept;
        CComponentObject* createInstance(ComponentInstance self) override;
    };

    explicit CIOStreamDataHandler(ComponentInstance self);
    ~CIOStreamDataHandler() override;

    ComponentResult dispatch(ComponentParameters* params) override;
    bool canDo(SInt16 selector) override;
    ComponentResult getInfoFlags(UInt32* flags) override;
    ComponentResult canUseDataRef(Handle dataRef, long* useFlags) override;
    ComponentResult setDataRef(Handle dataRef) override;
    ComponentResult getDataRef(Handle* dataRef) override;
    ComponentResult compareDataRef(Handle dataRef, Boolean* equal) override;
    ComponentResult createFile(OSType creator, Boolean deleteExisting) override;
    ComponentResult openForWrite() override;
    ComponentResult closeForWrite() override;
    ComponentResult write64(
        Ptr data, const wide* offset, long size, DataHCompletionUPP completion, long refCon) override;
    ComponentResult setFileSize64(const wide* fileSize) override;
    ComponentResult getFileSize64(wide* fileSize) override;
    ComponentResult append64(void* data, wide* fileOffset, unsigned long size) override;
    ComponentResult openForRead() override;
    ComponentResult closeForRead() override;
    ComponentResult getScheduleAheadTime(long* milliseconds) override;
    // Reads at once, before it returns, and calls the completion routine; the schedule record
    // is not used. eofErr when the file ends before size bytes.
    ComponentResult scheduleData64(Ptr place, const wide* fileOffset, long size, long refCon,
        DataHSchedulePtr schedule, DataHCompletionUPP completion) override;
    ComponentResult deleteFile() override;
    ComponentResult useTemporaryDataRef(long flags) override;
    ComponentResult getTemporaryDataRefCapabilities(long* flags) override;
    ComponentResult renameFile(Handle newDataRef) override;
    ComponentResult setMovieUsageFlags(long flags) override;
    ComponentResult setMacOSFileType(OSType fileType) override;

    // How many opens the registry holds for the path (0: no entry).
    static UInt32 registeredOpenCount(const CString& path);

    CInputOutputStreamRef m_writeStream;
    CInputOutputStreamRef m_readStream; // may be the same stream as m_writeStream
    CStringRef m_path; // empty until setDataRef

private:
    // The path a data reference holds: its bytes up to the first NUL or the handle's end.
    static CStringRef pathOf(Handle dataRef);
    CInputOutputStreamRef openStream(UInt32 mode, bool deferOpen) const;
    // Points the instance at another path, moving the opens it holds along.
    void changePath(const CStringRef& path);
    void registerPath();
    void unregisterPath();

    UInt32 m_registrations = 0; // opens of m_path this instance holds in the registry
    // Where the last append left the write stream: the end of the file, while no other call and
    // no other instance on the path came between; -1 when unknown. Spares appends a seek.
    SInt64 m_appendEnd = -1;
};

// Registers the component the first time it is called in the process; later calls do nothing.
void registerIOStreamDataHandler();

} // namespace rurize
