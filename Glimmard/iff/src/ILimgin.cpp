/*
 * Reads an image as a source node, one line at a time. setup expands the name for the frame, opens
 * the image unless one was handed in, and fills desc from the header. setROI only notes a row
 * offset, which the next getLine turns into a real skip; m_linesRead and m_pendingSkip together
 * tell finish how much of a stream is left. A failed open, header query or read goes through fail,
 * which drops the image.
 */
#include "ILimgin.h"

#include "FLconverter.h"
#include "FLtaglist.h"
#include "ILframeName.h"
#include "ILimage.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace Glimmard
{

namespace
{

bool isStandardInput(const std::string& path)
{
    return path == "stdin" || (!path.empty() && path[0] == '-');
}

} // namespace

// kNoColour wins over kColour, and with neither set the mask starts at 4. Flags 3 give 14 | 1 =
// 15, flags 0x12 give just 1.
std::uint32_t ILmaskOfFileFlags(int flags)
{
    // Alpha counts without colour too, as the file itself reads it: an alpha-only image keeps
    // its alpha.
    std::uint32_t mask = (flags & ILimage::kNoColour) ? 0 : (flags & ILimage::kColour) ? 14 : 4;
    if (flags & ILimage::kAlpha)
        mask |= 1;
    return mask;
}

// The inverse for the six masks listed; others answer -1 before the depth bit is added. Mask 5
// with depth gives 2 | 4 = 6.
int ILfileFlagsOfMask(std::uint32_t mask, bool depth)
{
    int flags = 0;
    switch (mask) {
    case 0:
        flags = 0x10;
        break;
    case 1:
        flags = 0x12;
        break;
    case 4:
        flags = 0;
        break;
    case 5:
        flags = 2;
        break;
    case 14:
        flags = 1;
        break;
    case 15:
        flags = 3;
        break;
    default:
        return -1;
    }
    return depth ? flags | 4 : flags;
}

ILimgin::ILimgin()
{
    generator = 1;
    (void)properties.define("FileName", "unnamed");
}

ILimgin::ILimgin(std::unique_ptr<ILimage> image)
    : ILimgin()
{
    m_image = std::move(image);
    // A null image leaves this false, so setup opens by name as usual.
    m_supplied = m_image != nullptr;
}

ILimgin::~ILimgin() = default;

// Prints before the reset, because the error text belongs to the image. Failures on standard input
// are dropped without a message.
void ILimgin::fail()
{
    if (!isStandardInput(m_path) && m_image)
        m_image->printError(m_path.c_str());
    m_image.reset();
}

int ILimgin::setup(float t)
{
    desc.extras.reset();
    const char* frameText = properties.get("FrameNumber");
    // FrameNumber replaces t only for the name; desc.time keeps t.
    m_frame = frameText ? float(std::atof(frameText)) : t;
    desc.time = t;
    const char* name = properties.get("FileName");
    if (!name)
        return -1;
    m_path = expandFrameName(name, m_frame);
    if (!m_supplied) {
        m_image.reset();
        // Set just for this open and cleared right after it, whether or not the open succeeds.
        FLsetDefaultFilter(properties.get("Extension"));
        auto image = std::make_unique<ILimage>();
        const int opened = image->open(m_path.c_str(), "r");
        FLsetDefaultFilter(nullptr);
        // Stored before the result is checked, so that fail can print this image's error.
        m_image = std::move(image);
        if (opened != 0) {
            fail();
            return -1;
        }
    }
    if (!m_image)
        return -1;
    int width = 0, height = 0, bytes = 0, flags = 0, auxCount = 0, auxBytes = 0;
    int window[4] = {};
    double aspect = 1;
    int space = 0;
    if (m_image->getAttribute(ILimage::kSize, &width, &height)
        || m_image->getAttribute(ILimage::kBytesPerChannel, &bytes)
        || m_image->getAttribute(ILimage::kFlags, &flags)
        || m_image->getAttribute(ILimage::kAuxChannels, &auxCount, &auxBytes)
        || m_image->getAttribute(ILimage::kDataWindow, &window[0], &window[1], &window[2], &window[3])
        || m_image->getAttribute(ILimage::kPixelAspect, &aspect)
        || m_image->getAttribute(ILimage::kSPC, &space)) {
        fail();
        return -1;
    }
    desc.width = width;
    desc.height = height;
    desc.bytesPerChannel = bytes;
    desc.channels = ILmaskOfFileFlags(flags);
    desc.depth = (flags & ILimage::kDepth) ? 1 : 0;
    // Channels of zero bytes count as none, which makes getLine pass null for them.
    desc.auxCount = auxBytes ? auxCount : 0;
    desc.auxBytes = auxBytes;
    desc.dataWindow = ILrect { window[0], window[1], window[2], window[3] };
    desc.aspect = float(aspect);
    desc.colourSpace = std::uint32_t(space);
    int version = 0, revision = 0;
    (void)m_image->getAttribute(ILimage::kVersion, &version, &revision);

    std::shared_ptr<FLtaglist> extras(m_image->fields().copy());
    if (extras->find(kILtagName, nullptr, nullptr) != 0)
        (void)extras->set(kILtagName, std::uint32_t(m_path.size() + 1), m_path.c_str());
    const std::int32_t v = version;
    const std::int32_t r = revision;
    (void)extras->set(kILtagVersion, 4, &v);
    (void)extras->set(kILtagRevision, 4, &r);
    desc.extras = std::move(extras);
    m_linesRead = 0;
    m_pendingSkip = 0;
    return 0;
}

int ILimgin::setROI(ILrect& rect)
{
    // The last column is inclusive: x 10 and w 5 give columns 10 to 14.
    if (m_image)
        (void)m_image->setAttribute(ILimage::kColumns, rect.x, rect.x + rect.w - 1);
    // The skip counts from the image's current line, so the rectangle's y fits only while no line
    // has been read.
    m_pendingSkip = rect.y;
    return 0;
}

int ILimgin::getLine(const ILlines& lines)
{
    if (!m_image)
        return 0;
    if (m_pendingSkip > 0) {
        const int pending = m_pendingSkip;
        m_pendingSkip = 0;
        if (m_image->skipLines(pending) != 0) {
            fail();
            return -1;
        }
        m_linesRead += pending;
    }
    if (m_image->readLine(desc.hasColour() ? lines.colour : nullptr, desc.depth ? lines.depth : nullptr,
            desc.auxCount ? lines.aux : nullptr)
        != 0) {
        fail();
        return -1;
    }
    ++m_linesRead;
    return 0;
}

int ILimgin::skipLines(int n)
{
    if (!m_image || n <= 0)
        return 0;
    if (m_image->skipLines(n) != 0) {
        fail();
        return -1;
    }
    m_linesRead += n;
    return 0;
}

int ILimgin::finish()
{
    if (m_image) {
        // A standard stream is drained so that whatever writes it does not meet a closed pipe.
        const int left = desc.height - m_linesRead - m_pendingSkip;
        if (isStandardInput(m_path) && left > 0) {
            (void)m_image->setAttribute(ILimage::kColumns, 0, desc.width - 1);
            // Room for the full width, since the columns were just widened again, and for four
            // channels whatever the mask.
            std::vector<unsigned char> colour(
                std::size_t(desc.width) * 4 * std::size_t(desc.bytesPerChannel));
            std::vector<float> depth(desc.depth ? std::size_t(desc.width) : 0);
            std::vector<unsigned char> aux(
                std::size_t(desc.width) * std::size_t(desc.auxCount * desc.auxBytes));
            // Height 100 with nothing read and 10 pending gives left 90: 99 lines are skipped and
            // the last one is read.
            if (m_image->skipLines(m_pendingSkip + left - 1) == 0)
                (void)m_image->readLine(desc.hasColour() ? colour.data() : nullptr,
                    desc.depth ? depth.data() : nullptr, desc.auxCount ? aux.data() : nullptr);
        }
        (void)m_image->close();
        m_image.reset();
    }
    return ILfx::finish();
}

} // namespace Glimmard
