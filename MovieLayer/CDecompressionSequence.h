#pragma once
// rurize::CDecompressionSequence: a decompression sequence kept between frames that draws pixels
// of one record into one port. It is begun again only when the record or the port changes, and
// otherwise only updated (source rectangle, matrix, accuracy, mask). One thread at a time.

#include "CRenderBufferInfo.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <QuickTime/ImageCompression.h>
#include <QuickTime/QuickDraw.h>

namespace rurize
{

class CDecompressionSequence;
using CDecompressionSequenceRef = CSharedObjectRef<CDecompressionSequence>;

class CDecompressionSequence : public CSharedObject
{
public:
    CDecompressionSequence();
    ~CDecompressionSequence() override;

    void setAccuracy(CodecQ accuracy) noexcept { m_accuracy = accuracy; }
    // Draws rowBytes × height bytes at baseAddress, read as info says, into port: srcRect through
    // matrix, within mask (null: none). Type-1 CException when the sequence cannot be begun or
    // the frame cannot be drawn. The current world is the caller's again afterwards.
    void decompress(const CRenderBufferInfo& info, UInt8* baseAddress, CGrafPtr port, const Rect& srcRect,
        MatrixRecord* matrix, RgnHandle mask);
    // How many times a sequence was begun, for callers that keep one per pair of buffers.
    unsigned beginCount() const noexcept { return m_beginCount; }

private:
    void dispose() noexcept;
    void updateMask(RgnHandle mask);

    CRenderBufferInfo m_info;
    ImageSequence m_sequence = 0;
    ImageDescriptionHandle m_imageDescription = nullptr;
    CGrafPtr m_port = nullptr;
    CodecQ m_accuracy = codecNormalQuality;
    RgnHandle m_maskRegion = nullptr;
    unsigned m_beginCount = 0;
};

} // namespace rurize
