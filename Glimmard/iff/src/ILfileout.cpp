/*
 * Writes each line it pulls from its input to an image file and hands the wanted part of it to the
 * consumer. setup opens the file and describes it from desc, writeNext moves one row from input to
 * file, and getLine, skipLines and finish all go through writeNext so that rows reach the file in
 * order. m_linesWritten counts those rows and tells finish how many are still owed. In passthrough
 * the node only keeps its label and forwards the calls.
 */
#include "ILfileout.h"

#include "FLconverter.h"
#include "ILframeName.h"
#include "ILgraph.h"
#include "ILimage.h"
#include "ILimgin.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace Glimmard
{

namespace
{

bool isStandardStream(const std::string& path)
{
    return path == "-" || path == "stdin" || path == "stdout";
}

} // namespace

ILfileout::ILfileout()
{
    type = kILfxFileOut;
    writer = 1;
    (void)properties.define("FileName", "unnamed");
}

// The label refers to this node, so it must not outlive it. finish leaves it in place; only the
// next setup or this destructor drops it.
ILfileout::~ILfileout()
{
    if (m_label)
        ILgraph::dropLabel(this, m_label);
}

ILfx* ILfileout::instantiate()
{
    return new ILfileout;
}

int ILfileout::setup(float t)
{
    const char* name = properties.get("FileName");
    int passthrough = 0;
    if (properties.get("Passthrough") && integer("Passthrough", passthrough) != 0)
        passthrough = 0;
    // A "Passthrough" value that cannot be evaluated counts as 0, so the file is written.
    m_passthrough = passthrough != 0;
    if (m_label)
        ILgraph::dropLabel(this, m_label);
    m_label = nullptr;
    const char* frameText = properties.get("FrameNumber");
    m_frame = frameText ? float(std::atof(frameText)) : t;
    desc.time = t;
    const int flags = ILfileFlagsOfMask(desc.channels, desc.depth != 0);
    if (flags < 0 || !name)
        return -1;
    m_image.reset();
    const std::string path = expandFrameName(name, m_frame);
    m_label = ILgraph::newLabel(this, path.c_str());
    m_linesWritten = 0;
    // The label is already set here, so a passthrough node can be found by its file name although
    // it opens nothing.
    if (m_passthrough)
        return 0;

    // The default filter is a setting outside this node, so it is put back to null straight after
    // the open, whether or not that worked.
    FLsetDefaultFilter(properties.get("Extension"));
    auto image = std::make_unique<ILimage>();
    int status = image->open(path.c_str(), "w");
    FLsetDefaultFilter(nullptr);
    if (status == 0) {
        const int window[4] = { desc.dataWindow.x, desc.dataWindow.y, desc.dataWindow.w, desc.dataWindow.h };
        // The chain stops at the first attribute that fails and leaves status at 1, or at 0 when
        // all were accepted.
        status = image->setAttribute(ILimage::kSize, desc.width, desc.height)
            || image->setAttribute(ILimage::kBytesPerChannel, desc.bytesPerChannel)
            || image->setAttribute(ILimage::kFlags, flags)
            || (desc.auxCount != 0
                && image->setAttribute(ILimage::kAuxChannels, desc.auxCount, desc.auxBytes))
            || image->setAttribute(ILimage::kSPC, int(desc.colourSpace))
            || image->setAttribute(ILimage::kDataWindow, window)
            || image->setAttribute(ILimage::kPixelAspect, double(desc.aspect));
    }
    // m_image is assigned only on success, so after a failure it stays null and writeNext returns
    // -1. Standard streams fail without a message.
    if (status != 0) {
        if (!isStandardStream(path))
            image->printError(path.c_str());
        return -1;
    }
    m_image = std::move(image);
    return 0;
}

int ILfileout::setROI(ILrect& rect)
{
    // A file is written whole whatever part the consumer reads.
    if (!m_passthrough)
        rect = ILrect { 0, 0, desc.width, desc.height };
    return 0;
}

int ILfileout::writeNext(const ILlines* to)
{
    if (!m_image || !inputNode)
        return -1;
    void* colour = nullptr;
    float* depth = nullptr;
    void* aux = nullptr;
    const bool hasColour = desc.hasColour();
    // Buffers are requested only for the channels that desc has; the other pointers stay null and
    // tell the input not to deliver them.
    if (m_image->bgnline(
            hasColour ? &colour : nullptr, desc.depth ? &depth : nullptr, desc.auxCount ? &aux : nullptr)
        != 0) {
        m_image->printError(m_image->name().c_str());
        return -1;
    }
    // The input writes straight into the image's line buffers. They hold the full width, which is
    // why setROI widens the rectangle.
    if (inputNode->getLine(ILlines { colour, depth, aux }) != 0)
        return -1;
    // The consumer's buffers begin at its ROI while the file's begin at pixel 0. With roi.x 10 and
    // 4 bytes per pixel, the copy starts at byte 40. It is made before endline, while the buffers
    // still hold this row.
    if (to) {
        const ILrect& roi = desc.roi;
        if (to->colour && colour)
            std::memcpy(to->colour,
                static_cast<unsigned char*>(colour) + std::size_t(roi.x) * std::size_t(desc.colourPixelBytes),
                std::size_t(desc.colourLineBytes));
        if (to->depth && depth)
            std::memcpy(to->depth, depth + roi.x, std::size_t(desc.depthLineBytes));
        if (to->aux && aux)
            std::memcpy(to->aux,
                static_cast<unsigned char*>(aux) + std::size_t(roi.x) * std::size_t(desc.auxPixelBytes),
                std::size_t(desc.auxLineBytes));
    }
    // Counted before endline because the input has already moved past this row, even if storing it
    // fails.
    ++m_linesWritten;
    if (m_image->endline() != 0) {
        m_image->printError(m_image->name().c_str());
        return -1;
    }
    return 0;
}

int ILfileout::getLine(const ILlines& lines)
{
    if (m_passthrough)
        return inputNode ? inputNode->getLine(lines) : -1;
    // Rows below the consumer's ROI are written first: a file has no gaps.
    while (m_linesWritten < desc.roi.y)
        if (writeNext(nullptr) != 0)
            return -1;
    // With roi.y 3, the first call writes rows 0 to 2 for the file alone and then returns row 3;
    // later calls find the loop already satisfied.
    return writeNext(&lines);
}

int ILfileout::skipLines(int n)
{
    if (m_passthrough)
        return inputNode ? inputNode->skipLines(n) : 0;
    // A skipped row is still pulled and written, and the height bound keeps a large n from writing
    // past the last row.
    for (int i = 0; i < n && m_linesWritten < desc.height; ++i)
        if (writeNext(nullptr) != 0)
            return -1;
    return 0;
}

int ILfileout::finish()
{
    int status = 0;
    if (m_image) {
        // If the consumer read 40 of 100 rows, the other 60 are written now.
        if (m_linesWritten < desc.height)
            status = skipLines(desc.height - m_linesWritten);
        // The file is closed even after a failed row, and the first failure is the one returned.
        if (m_image->close() != 0 && status == 0) {
            m_image->printError(m_image->name().c_str());
            status = -1;
        }
        m_image.reset();
    }
    // The input side is finished whatever happened to the file, so it can let go of its own
    // resources.
    const int upstream = ILfx::finish();
    return status != 0 ? status : upstream;
}

} // namespace Glimmard
