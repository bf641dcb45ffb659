/*
 * Works out the largest size with the input's proportions that fits the wanted box, then has a
 * resampler and a crop produce it. Lines run from the fit's input through m_resampler to m_crop
 * and from there to the consumer. setup creates or removes the two inner nodes together, so a null
 * m_crop means that the input passes through unchanged. The other methods test m_crop and either
 * use the base class or forward to the crop.
 */
#include "ILfit.h"

#include "ILcrop.h"
#include "ILgraph.h"
#include "ILresampler.h"

#include <cstdio>
#include <string>

namespace Glimmard
{

namespace
{

std::string printed(const char* format, double value)
{
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

ILfit::ILfit()
{
    type = kILfxFit;
    (void)properties.define("XSize", "w");
    (void)properties.define("YSize", "h");
    (void)properties.define("XFilter", "auto");
    (void)properties.define("YFilter", "auto");
}

ILfit::~ILfit()
{
    deleteInner();
}

ILfx* ILfit::instantiate()
{
    return new ILfit;
}

void ILfit::deleteInner()
{
    // The resampler reads the fit's input without being its consumer: unhook it first.
    if (m_resampler)
        m_resampler->inputNode = nullptr;
    // The crop reads the resampler, so the reader goes first. Both pointers are cleared because
    // setup and the line methods test them.
    delete m_crop;
    delete m_resampler;
    m_crop = nullptr;
    m_resampler = nullptr;
}

int ILfit::setup(float t)
{
    int x = 0;
    int y = 0;
    if (pixelsX("XSize", x) || pixelsY("YSize", y))
        return -1;
    // No scaling is needed, so inner nodes left from an earlier setup are removed; otherwise the
    // line methods would go on using them.
    if (x == desc.width && y == desc.height) {
        deleteInner();
        return 0;
    }
    if (x < 1 || y < 1)
        return -1;
    const float sx = float(x) / float(desc.width);
    const float sy = float(y) / float(desc.height);
    float scaledW = 0;
    float scaledH = 0;
    // The smaller factor wins so that both sides fit. For 200 x 100 into 100 x 100, sx is 0.5 and
    // sy is 1, which gives a scaled width of 100 and a height of 0.5 * 100 + 0.5 = 50.5.
    if (sy > sx) {
        scaledW = float(x);
        scaledH = sx * float(desc.height) + 0.5f;
    } else {
        scaledW = float(desc.width) * sy + 0.5f;
        scaledH = float(y);
    }
    if (!m_resampler) {
        m_resampler = new ILresampler;
        m_crop = new ILcrop;
        // The casts give the list one element type, so that both nodes can share the loop.
        for (ILfx* inner : { static_cast<ILfx*>(m_resampler), static_cast<ILfx*>(m_crop) }) {
            if (graph)
                graph->adopt(inner);
            inner->unitOverride = 1;
        }
        (void)m_crop->connect(m_resampler);
    }
    // Half the surplus goes to each side. With a scaled height of 50.5 and y 100, "Bottom" is 0.5
    // * (50.5 - 100) = -24.75, and a negative edge makes the crop pad. "Relative" 1 makes it take
    // x and y as sizes.
    const char* xFilter = properties.get("XFilter");
    const char* yFilter = properties.get("YFilter");
    (void)m_resampler->properties.define("XSize", printed("%g", scaledW).c_str());
    (void)m_resampler->properties.define("YSize", printed("%g", scaledH).c_str());
    (void)m_resampler->properties.define("XFilter", xFilter ? xFilter : "auto");
    (void)m_resampler->properties.define("YFilter", yFilter ? yFilter : "auto");
    (void)m_crop->properties.define("Left", printed("%g", 0.5 * (double(scaledW) - x)).c_str());
    (void)m_crop->properties.define("Bottom", printed("%g", 0.5 * (double(scaledH) - y)).c_str());
    (void)m_crop->properties.defineInt("Right", x);
    (void)m_crop->properties.defineInt("Top", y);
    (void)m_crop->properties.define("Relative", "1");
    // The pointer is set directly instead of through connect, and again in each later call, so the
    // resampler follows whatever input the fit has at that moment.
    m_resampler->inputNode = inputNode;
    if (m_crop->init(t, kILsetupOnly, generation) != 0)
        return -1;
    // The consumer sees the crop's output as the fit's own, including its size.
    desc = m_crop->desc;
    return 0;
}

int ILfit::setROI(ILrect& rect)
{
    if (!m_crop)
        return 0;
    m_resampler->inputNode = inputNode;
    return m_crop->init(desc.time, &rect, generation);
}

int ILfit::getLine(const ILlines& lines)
{
    if (!m_crop)
        return ILfx::getLine(lines);
    m_resampler->inputNode = inputNode;
    return m_crop->getLine(lines);
}

int ILfit::skipLines(int n)
{
    if (!m_crop)
        return ILfx::skipLines(n);
    m_resampler->inputNode = inputNode;
    return m_crop->skipLines(n);
}

} // namespace Glimmard
