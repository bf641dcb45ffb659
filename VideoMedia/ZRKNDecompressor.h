#pragma once
// A decompression sequence that draws frames of one description into a graphics port, at once
// or at a display time with a completion (called on the sequence's worker thread). Used by one
// thread at a time.

#include <Foundation/Object.h>
#include <QuickTime/ImageCompression.h>

#include <memory>

class ZRKNDecompressor : public Foundation::Object
{
public:
    // doScale maps the whole picture onto the port's bounds. The object is answered even when the
    // sequence could not be made (its frames then answer codecErr).
    static std::shared_ptr<ZRKNDecompressor> sequenceForImageDescription(
        ImageDescriptionHandle description, CGrafPtr port, bool doScale, DecompressorComponent codec);
    // The first decompressor of the format by maker: 'gdw ', 'Mlvq', the system's, then any.
    static DecompressorComponent chooseCodecForFormat(CodecType format);
    ~ZRKNDecompressor() override;

    OSErr decompressFrameData(void* data, long dataSize);
    OSErr decompressDirectFrameData(void* data, long dataSize);
    OSErr decompressFrameData(void* data, long dataSize, CodecFlags flags);
    OSErr decompressFrameData(void* data, long dataSize, CodecFlags flags,
        ICMCompletionProcRecordPtr asyncCompletionProc, const ICMFrameTime* frameTime);
    // Drops the frames still waiting for their time, without their completions.
    void flush();
    CGrafPtr port() const { return m_port; }

private:
    void initSequenceForImageDescription(
        ImageDescriptionHandle description, CGrafPtr port, bool doScale, DecompressorComponent codec);

    ImageSequence m_seqID = 0;
    ImageDescriptionHandle m_imageDescriptionHandle = nullptr; // our own copy
    CGrafPtr m_port = nullptr;
};
