// The data-handler calls: each packs its arguments behind the instance and dispatches.

#include <AudioUnit/ComponentDispatch.h>
#include <QuickTime/QuickTimeComponents.h>

using componentdispatch::call;

extern "C" {

// The instance is passed twice: first as the target that call dispatches on, then as the first
// argument packed for the handler. The remaining arguments must keep the order of the parameter
// list, and the handler's result goes back to the caller unchanged. The other functions here
// follow the same pattern.
ComponentResult DataHGetData(DataHandler dh, Handle h, long hOffset, long offset, long size)
{
    return call(dh, kDataHGetDataSelect, dh, h, hOffset, offset, size);
}

// Here offset is a pointer, while DataHGetData takes it by value. Only the address is packed, so
// the variable must stay valid during the call, and the handler can write a position back through
// it.
ComponentResult DataHPutData(DataHandler dh, Handle h, long hOffset, long* offset, long size)
{
    return call(dh, kDataHPutDataSelect, dh, h, hOffset, offset, size);
}

ComponentResult DataHFlushData(DataHandler dh)
{
    return call(dh, kDataHFlushDataSelect, dh);
}

ComponentResult DataHOpenForWrite(DataHandler dh)
{
    return call(dh, kDataHOpenForWriteSelect, dh);
}

ComponentResult DataHCloseForWrite(DataHandler dh)
{
    return call(dh, kDataHCloseForWriteSelect, dh);
}

ComponentResult DataHOpenForRead(DataHandler dh)
{
    return call(dh, kDataHOpenForReadSelect, dh);
}

ComponentResult DataHCloseForRead(DataHandler dh)
{
    return call(dh, kDataHCloseForReadSelect, dh);
}

// The Handle itself is passed, not a copy of its contents, so this layer takes no ownership of
// dataRef and never disposes it.
ComponentResult DataHSetDataRef(DataHandler dh, Handle dataRef)
{
    return call(dh, kDataHSetDataRefSelect, dh, dataRef);
}

// The result is a Handle stored through dataRef. The returned ComponentResult is only the status,
// so check it before using the Handle.
ComponentResult DataHGetDataRef(DataHandler dh, Handle* dataRef)
{
    return call(dh, kDataHGetDataRefSelect, dh, dataRef);
}

// The answer arrives in equal and the return value reports only whether the comparison ran. A
// noErr result therefore does not mean that the references match.
ComponentResult DataHCompareDataRef(DataHandler dh, Handle dataRef, Boolean* equal)
{
    return call(dh, kDataHCompareDataRefSelect, dh, dataRef, equal);
}

ComponentResult DataHTask(DataHandler dh)
{
    return call(dh, kDataHTaskSelect, dh);
}

// The argument order here is refCon, scheduleRec, completionRtn. DataHWrite puts its completion
// before refCon, so the two argument lists cannot be copied from one to the other.
ComponentResult DataHScheduleData(DataHandler dh, Ptr placeToPutDataPtr, long fileOffset, long dataSize,
    long refCon, DataHSchedulePtr scheduleRec, DataHCompletionUPP completionRtn)
{
    return call(dh, kDataHScheduleDataSelect, dh, placeToPutDataPtr, fileOffset, dataSize, refCon,
        scheduleRec, completionRtn);
}

ComponentResult DataHFinishData(DataHandler dh, Ptr placeToPutDataPtr, Boolean cancel)
{
    return call(dh, kDataHFinishDataSelect, dh, placeToPutDataPtr, cancel);
}

// The size comes back through a long, whereas DataHGetFileSize64 uses a wide. Each has its own
// selector, so a handler may implement one without the other.
ComponentResult DataHGetFileSize(DataHandler dh, long* fileSize)
{
    return call(dh, kDataHGetFileSizeSelect, dh, fileSize);
}

ComponentResult DataHCanUseDataRef(DataHandler dh, Handle dataRef, long* useFlags)
{
    return call(dh, kDataHCanUseDataRefSelect, dh, dataRef, useFlags);
}

// The completion comes before refCon, the reverse of the order in DataHScheduleData. Both are
// forwarded as they are, and nothing in this function waits for the write to finish or calls the
// completion.
ComponentResult DataHWrite(
    DataHandler dh, Ptr data, long offset, long size, DataHCompletionUPP completion, long refCon)
{
    return call(dh, kDataHWriteSelect, dh, data, offset, size, completion, refCon);
}

// The request is passed by value and the amount granted is returned through spaceAdded.
// DataHPreextend64 passes both by address instead.
ComponentResult DataHPreextend(DataHandler dh, unsigned long maxToAdd, unsigned long* spaceAdded)
{
    return call(dh, kDataHPreextendSelect, dh, maxToAdd, spaceAdded);
}

ComponentResult DataHSetFileSize(DataHandler dh, long fileSize)
{
    return call(dh, kDataHSetFileSizeSelect, dh, fileSize);
}

ComponentResult DataHCreateFile(DataHandler dh, OSType creator, Boolean deleteExisting)
{
    return call(dh, kDataHCreateFileSelect, dh, creator, deleteExisting);
}

ComponentResult DataHGetPreferredBlockSize(DataHandler dh, long* blockSize)
{
    return call(dh, kDataHGetPreferredBlockSizeSelect, dh, blockSize);
}

ComponentResult DataHGetScheduleAheadTime(DataHandler dh, long* millisecs)
{
    return call(dh, kDataHGetScheduleAheadTimeSelect, dh, millisecs);
}

ComponentResult DataHAddMovie(DataHandler dh, Movie theMovie, short* id)
{
    return call(dh, kDataHAddMovieSelect, dh, theMovie, id);
}

ComponentResult DataHSetMacOSFileType(DataHandler dh, OSType fileType)
{
    return call(dh, kDataHSetMacOSFileTypeSelect, dh, fileType);
}

ComponentResult DataHGetInfoFlags(DataHandler dh, UInt32* flags)
{
    return call(dh, kDataHGetInfoFlagsSelect, dh, flags);
}

// The only change from DataHScheduleData is that fileOffset is the address of a wide. The pointer
// is packed rather than the 64-bit value, so the wide must exist at least until the call returns.
ComponentResult DataHScheduleData64(DataHandler dh, Ptr placeToPutDataPtr, const wide* fileOffset,
    long dataSize, long refCon, DataHSchedulePtr scheduleRec, DataHCompletionUPP completionRtn)
{
    return call(dh, kDataHScheduleData64Select, dh, placeToPutDataPtr, fileOffset, dataSize, refCon,
        scheduleRec, completionRtn);
}

// The offset goes by address as in DataHScheduleData64, while size stays a plain long. Only the
// position in the file is widened, not the length of one write.
ComponentResult DataHWrite64(
    DataHandler dh, Ptr data, const wide* offset, long size, DataHCompletionUPP completion, long refCon)
{
    return call(dh, kDataHWrite64Select, dh, data, offset, size, completion, refCon);
}

ComponentResult DataHGetFileSize64(DataHandler dh, wide* fileSize)
{
    return call(dh, kDataHGetFileSize64Select, dh, fileSize);
}

ComponentResult DataHPreextend64(DataHandler dh, const wide* maxToAdd, wide* spaceAdded)
{
    return call(dh, kDataHPreextend64Select, dh, maxToAdd, spaceAdded);
}

// Even this pure input goes by address, unlike the by-value fileSize of DataHSetFileSize, so a
// null pointer would reach the handler unchecked.
ComponentResult DataHSetFileSize64(DataHandler dh, const wide* fileSize)
{
    return call(dh, kDataHSetFileSize64Select, dh, fileSize);
}

// The file offset comes before the size here and is a non-const pointer, so the handler can report
// through it where the data went.
ComponentResult DataHAppend64(DataHandler dh, void* data, wide* fileOffset, unsigned long size)
{
    return call(dh, kDataHAppend64Select, dh, data, fileOffset, size);
}

ComponentResult DataHSetIdleManager(DataHandler dh, IdleManager im)
{
    return call(dh, kDataHSetIdleManagerSelect, dh, im);
}

ComponentResult DataHDeleteFile(DataHandler dh)
{
    return call(dh, kDataHDeleteFileSelect, dh);
}

ComponentResult DataHSetMovieUsageFlags(DataHandler dh, long flags)
{
    return call(dh, kDataHSetMovieUsageFlagsSelect, dh, flags);
}

ComponentResult DataHUseTemporaryDataRef(DataHandler dh, long inFlags)
{
    return call(dh, kDataHUseTemporaryDataRefSelect, dh, inFlags);
}

ComponentResult DataHGetTemporaryDataRefCapabilities(DataHandler dh, long* outUnderstoodFlags)
{
    return call(dh, kDataHGetTemporaryDataRefCapabilitiesSelect, dh, outUnderstoodFlags);
}

ComponentResult DataHRenameFile(DataHandler dh, Handle newDataRef)
{
    return call(dh, kDataHRenameFileSelect, dh, newDataRef);
}

// This one works on any component instance, not just a data handler. The value is described by its
// byte count and address, and the two must agree because nothing here checks them.
ComponentResult QTSetComponentProperty(ComponentInstance ci, ComponentPropertyClass inPropClass,
    ComponentPropertyID inPropID, ByteCount inPropValueSize, ConstComponentValuePtr inPropValueAddress)
{
    return call(ci, kComponentSetComponentPropertySelect, ci, inPropClass, inPropID, inPropValueSize,
        inPropValueAddress);
}

ComponentResult ImageCodecGetMaxCompressionSize(
    ComponentInstance ci, PixMapHandle src, const Rect* srcRect, short depth, CodecQ quality, long* size)
{
    return call(ci, kImageCodecGetMaxCompressionSizeSelect, ci, src, srcRect, depth, quality, size);
}

// The parameter block is passed by address, so the codec sees the caller's own structure. The
// preflight of a decompression sequence calls this only after CallComponentCanDo has confirmed the
// selector.
ComponentResult ImageCodecPreDecompress(ComponentInstance ci, CodecDecompressParams* params)
{
    return call(ci, kImageCodecPreDecompressSelect, ci, params);
}

} // extern "C"
