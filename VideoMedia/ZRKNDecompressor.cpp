/*
 * Wraps one QuickTime decompression sequence that draws frames into a graphics port. The factory
 * builds the object and starts the sequence; the decompressFrameData overloads then feed it,
 * either at once or, through DecompressSequenceFrameWhen, at a given time with a completion. A
 * sequence ID of 0 stands for a sequence that did not start: frames then answer codecErr, and
 * flush and the destructor leave it alone. The codec passed in can come from chooseCodecForFormat,
 * which asks for one maker after another.
 */
#include "ZRKNDecompressor.h"

#include "OutputLog.h"

#include <CoreServices/MacMemory.h>

#include <new>

using videomedia::outputLog;

namespace
{

constexpr CodecFlags kDirectFlags = 1024;

} // namespace

std::shared_ptr<ZRKNDecompressor> ZRKNDecompressor::sequenceForImageDescription(
    ImageDescriptionHandle description, CGrafPtr port, bool doScale, DecompressorComponent codec)
{
    auto decompressor = std::shared_ptr<ZRKNDecompressor>(new (std::nothrow) ZRKNDecompressor);
    if (decompressor)
        decompressor->initSequenceForImageDescription(description, port, doScale, codec);
    return decompressor;
}

void ZRKNDecompressor::initSequenceForImageDescription(
    ImageDescriptionHandle description, CGrafPtr port, bool doScale, DecompressorComponent codec)
{
    if (!port)
        outputLog(0, "ZRKNDecompressor sequenceForImageDescription: given nil port!\n");
    m_port = port;
    Handle copy = reinterpret_cast<Handle>(description);
    // HandToHand overwrites the local variable with a new handle, so the caller's description
    // stays the caller's to dispose. The copy is kept only on success; otherwise the member stays
    // null for the destructor.
    const OSErr copied = HandToHand(&copy);
    if (copied != noErr)
        outputLog(0,
            "ZRKNDecompressor sequenceForImageDescription: HandToHand failed (%d) on the "
            "ImageDescriptionHandle!\n",
            int(copied));
    else
        m_imageDescriptionHandle = reinterpret_cast<ImageDescriptionHandle>(copy);

    MatrixRecord matrix;
    MatrixRecord* scaling = nullptr;
    // Scaling needs both a picture size and a port to read bounds from. Without either, or if
    // RectMatrix fails, the null matrix means no scaling.
    if (doScale && description && *description && port) {
        const Rect picture { 0, 0, (*description)->height, (*description)->width };
        Rect bounds {};
        GetPortBounds(port, &bounds);
        if (RectMatrix(&matrix, &picture, &bounds))
            scaling = &matrix;
    }
    const OSErr status = DecompressSequenceBeginS(&m_seqID, description, nullptr, 0, port, nullptr, nullptr,
        scaling, 0, nullptr, 0, codecLosslessQuality, codec);
    if (status != noErr) {
        m_seqID = 0;
        outputLog(0,
            "ZRKNDecompressor sequenceForImageDescription: Error %d from DecompressSequenceBeginS!\n",
            int(status));
    }
}

ZRKNDecompressor::~ZRKNDecompressor()
{
    if (m_seqID)
        CDSequenceEnd(m_seqID);
    if (m_imageDescriptionHandle)
        DisposeHandle(reinterpret_cast<Handle>(m_imageDescriptionHandle));
}

DecompressorComponent ZRKNDecompressor::chooseCodecForFormat(CodecType format)
{
    // A maker of 0 in a ComponentDescription matches any maker, so it has to come last or it would
    // hide the preferred ones.
    for (const OSType maker : { OSType('gdw '), OSType('Mlvq'), OSType('vrdn'), OSType(0) }) {
        ComponentDescription looking { decompressorComponentType, format, maker, 0, 0 };
        if (Component found = FindNextComponent(nullptr, &looking))
            return found;
    }
    // The four characters carry no terminating zero; the precision in %4.4s stops the read after
    // them.
    const char code[4] = { char(format >> 24), char(format >> 16), char(format >> 8), char(format) };
    outputLog(0, "ZRKNDecompressor chooseCodecForFormat: couldn't find codec for '%4.4s'!\n", code);
    return nullptr;
}

OSErr ZRKNDecompressor::decompressFrameData(void* data, long dataSize)
{
    return decompressFrameData(data, dataSize, 0);
}

OSErr ZRKNDecompressor::decompressDirectFrameData(void* data, long dataSize)
{
    return decompressFrameData(data, dataSize, kDirectFlags);
}

OSErr ZRKNDecompressor::decompressFrameData(void* data, long dataSize, CodecFlags flags)
{
    if (!m_seqID) {
        outputLog(0, "ZRKNdecompressor decompressFrame: seqID not set up!\n");
        return codecErr;
    }
    CodecFlags outFlags = 0;
    const OSErr status
        = DecompressSequenceFrameS(m_seqID, static_cast<Ptr>(data), dataSize, flags, &outFlags, nullptr);
    // noCodecErr gets the milder level because the device's startupOutput tries the start frame
    // unscaled first and turns to software scaling on that answer.
    if (status != noErr)
        outputLog(status == noCodecErr ? 1 : 0,
            "ZRKNdecompressor decompressFrame: error %d from DecompressSequenceFrameS!\n", int(status));
    return status;
}

OSErr ZRKNDecompressor::decompressFrameData(void* data, long dataSize, CodecFlags flags,
    ICMCompletionProcRecordPtr asyncCompletionProc, const ICMFrameTime* frameTime)
{
    if (!m_seqID) {
        outputLog(0, "ZRKNdecompressor decompressFrame: seqID not set up! 2\n");
        return codecErr;
    }
    CodecFlags outFlags = 0;
    const OSErr status = DecompressSequenceFrameWhen(
        m_seqID, static_cast<Ptr>(data), dataSize, flags, &outFlags, asyncCompletionProc, frameTime);
    if (status != noErr)
        outputLog(
            0, "ZRKNdecompressor decompressFrame: error %d from DecompressSequenceFrameWhen!\n", int(status));
    return status;
}

void ZRKNDecompressor::flush()
{
    if (m_seqID)
        CDSequenceFlush(m_seqID);
}
