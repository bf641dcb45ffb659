/*
 * Draws frames held in memory through a QuickTime image sequence. A first decompress call wraps
 * the pixels in a short-lived GWorld to get an image description, begins the sequence from it and
 * draws; later calls with an equal record and the same port push the current settings and draw at
 * once. The sequence, its description and the mask copy belong to the object, and dispose frees
 * them together, both before a new begin and at destruction.
 */
#include "CDecompressionSequence.h"

#include "CException.h"
#include "CGWorldSaver.h"

#include <CoreServices/MacMemory.h>

namespace rurize
{

namespace
{

// A codec with nothing to draw for this frame: not a failure.
constexpr OSErr kNothingToDraw = -8976;
constexpr CodecFlags kBeginFlags = 1024;
constexpr long kSequenceFlag = 512;

} // namespace

CDecompressionSequence::CDecompressionSequence()
    : m_info(0, 0, 0)
{
    // The stored record starts empty so that the first frame always begins a sequence.
    m_info.m_rowBytes = 0;
    m_info.m_rowAlignment = 0;
    m_info.m_pixelAspectRatio = 0.0f;
    m_info.m_gamma = -1.0f;
    m_info.m_colorMatrix = 0;
}

CDecompressionSequence::~CDecompressionSequence()
{
    dispose();
}

void CDecompressionSequence::dispose() noexcept
{
    // The sequence ends first because it was begun with the description and mask freed below. Each
    // field is cleared, so a repeated call does nothing.
    if (m_sequence)
        CDSequenceEnd(m_sequence);
    m_sequence = 0;
    if (m_imageDescription)
        DisposeHandle(reinterpret_cast<Handle>(m_imageDescription));
    m_imageDescription = nullptr;
    if (m_maskRegion)
        DisposeRgn(m_maskRegion);
    m_maskRegion = nullptr;
}

void CDecompressionSequence::updateMask(RgnHandle mask)
{
    // Regions are compared by shape, not by handle, so an equal mask in a new handle leaves the
    // sequence untouched.
    if (mask && m_maskRegion && EqualRgn(mask, m_maskRegion))
        return;
    if (!mask) {
        if (m_maskRegion) {
            DisposeRgn(m_maskRegion);
            m_maskRegion = nullptr;
            SetDSequenceMask(m_sequence, nullptr);
        }
        return;
    }
    if (m_maskRegion)
        DisposeRgn(m_maskRegion);
    // A private copy leaves the caller free to change or dispose of its own region after the call.
    m_maskRegion = NewRgn();
    CopyRgn(mask, m_maskRegion);
    SetDSequenceMask(m_sequence, m_maskRegion);
}

void CDecompressionSequence::decompress(const CRenderBufferInfo& info, UInt8* baseAddress, CGrafPtr port,
    const Rect& srcRect, MatrixRecord* matrix, RgnHandle mask)
{
    // The base address is not compared: it is handed over with each frame, so buffers with equal
    // records can take turns in one sequence.
    if (m_sequence && info == m_info && port == m_port) {
        SetDSequenceSrcRect(m_sequence, &srcRect);
        SetDSequenceMatrix(m_sequence, matrix);
        SetDSequenceAccuracy(m_sequence, m_accuracy);
        updateMask(mask);
    } else {
        dispose();
        m_port = port;
        m_info = info;
        CRect bounds;
        info.getBounds(bounds);
        const Rect qdBounds = bounds.toQDRect();
        GWorldPtr world = nullptr;
        OSErr err = QTNewGWorldFromPtr(
            &world, info.m_pixelFormat, &qdBounds, nullptr, nullptr, 0, baseAddress, info.m_rowBytes);
        if (err == noErr) {
            err = MakeImageDescriptionForPixMap(GetGWorldPixMap(world), &m_imageDescription);
            // The world served just to describe the pixels, so it goes whether or not the
            // description could be made.
            DisposeGWorld(world);
        }
        if (err != noErr)
            CException(1, "error: Failed to create the sequence, status: %d", int(err)).raise();
        info.addImageDescriptionExtensions(m_imageDescription);
        if (mask) {
            m_maskRegion = NewRgn();
            CopyRgn(mask, m_maskRegion);
        }
        err = DecompressSequenceBeginS(&m_sequence, m_imageDescription, nullptr, 0, port, nullptr, &srcRect,
            matrix, 0, m_maskRegion, kBeginFlags, m_accuracy, anyCodec);
        if (err != noErr) {
            m_sequence = 0;
            CException(1, "error: Failed to create the sequence, status: %d", int(err)).raise();
        }
        ++m_beginCount;
        err = OSErr(SetDSequenceFlags(m_sequence, kSequenceFlag, kSequenceFlag));
        if (err != noErr)
            CException(1, "error: SetDSequenceFlags failed, status: %d", int(err)).raise();
    }
    CGWorldSaver saver(port, nullptr);
    // The data size covers whole rows with their padding: 4096 row bytes and 1080 rows give
    // 4,423,680 bytes.
    const OSErr err = DecompressSequenceFrameS(m_sequence, reinterpret_cast<Ptr>(baseAddress),
        long(m_info.m_rowBytes) * m_info.m_height, 0, nullptr, nullptr);
    if (err != noErr && err != kNothingToDraw)
        CException(1, "error: Failed to decompress, status: %d", int(err)).raise();
}

} // namespace rurize
