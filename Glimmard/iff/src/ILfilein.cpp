/*
 * Resolves a file name for the current frame into a chain of nodes and forwards the render calls
 * to the end of that chain. setup builds the chain: a connector in m_source reads either an
 * ILimgin or another node of the graph, and a resampler may follow it. m_chainEnd points at the
 * last link without owning it, and setROI, getLine, skipLines and finish go through it. An ILimgin
 * can be shared by several file inputs, so it is held by a user count instead of by one owner.
 */
#include "ILfilein.h"

#include "ILframeName.h"
#include "ILgraph.h"
#include "ILimgin.h"
#include "ILresampler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Glimmard
{

namespace
{

std::string printedG(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A connector owned by the file input, outside the graph's node list.
ILconnector* ownedConnector(ILfx* owner, ILfx* source)
{
    // The connector is adopted before it is connected, and the caller has to delete it.
    auto* connector = new ILconnector;
    if (owner->graph)
        owner->graph->adopt(connector);
    (void)connector->connect(source);
    return connector;
}

} // namespace

ILfilein::ILfilein()
{
    type = kILfxFileIn;
    generator = 1;
    (void)properties.define("FileName", "unnamed");
}

ILfilein::~ILfilein()
{
    if (m_label)
        ILgraph::dropLabel(this, m_label);
    m_label = nullptr;
    // The resampler reads m_source, so it is disconnected before that connector is deleted.
    if (m_preview)
        (void)m_preview->disconnect();
    delete m_preview;
    delete m_source;
    releaseInner();
}

ILfx* ILfilein::instantiate()
{
    return new ILfilein;
}

// Gives up this node's share of the ILimgin and deletes it when no user is left. m_inner is null
// afterwards in either case, so a second call does nothing.
void ILfilein::releaseInner()
{
    if (m_inner && --m_inner->users <= 0) {
        // A connector still reading it is left without input.
        if (ILfx* reader = m_inner->output)
            reader->inputNode = nullptr;
        m_inner->output = nullptr;
        delete m_inner;
    }
    m_inner = nullptr;
}

int ILfilein::setup(float t)
{
    m_chainEnd = nullptr;
    if (m_label)
        ILgraph::dropLabel(this, m_label);
    m_label = nullptr;
    // The preview resampler is kept for reuse, but it must let go of m_source, which is deleted
    // and rebuilt by each setup.
    if (m_preview)
        (void)m_preview->disconnect();
    delete m_source;
    m_source = nullptr;
    desc.extras.reset();

    const char* frameText = properties.get("FrameNumber");
    // "FrameNumber" replaces the frame used in the name only; desc.time stays at t.
    m_frame = frameText ? float(std::atof(frameText)) : t;
    desc.time = t;
    const char* name = properties.get("FileName");
    if (!name)
        return -1;
    // Tested on the unexpanded name, because expansion replaces the patterns that make it vary.
    const bool timeDependent = std::strpbrk(name, "@#%|:") != nullptr;
    const std::string path = expandFrameName(name, m_frame);

    bool previewAllowed = false;
    if (m_supplied && m_inner) {
        if (m_inner->init(t, kILsetupOnly, generation) != 0)
            return -1;
        m_chainEnd = m_inner;
    } else {
        ILfx* found = ILgraph::findNode(this, path.c_str(), true);
        ILfx* used = nullptr;
        if (found && found != this) {
            // A node already set up in this generation keeps the time it has; otherwise it is set
            // up for t.
            const float at = found->generation == generation ? found->desc.time : t;
            if (found->generator) {
                auto* other = dynamic_cast<ILfilein*>(found);
                // Another file input with the same expanded name lends its ILimgin. If both nodes
                // already share it, used stays null and the branch for an own file carries on with
                // the same m_inner.
                if (other && found->init(at, kILsetupOnly, generation) == 0 && other->m_inner
                    && other->m_inner != m_inner) {
                    // The new share is counted before the old one is released, and only then does
                    // m_inner change over.
                    ++other->m_inner->users;
                    releaseInner();
                    m_inner = other->m_inner;
                    used = m_inner;
                    previewAllowed = true;
                }
            } else {
                // The name belongs to a node that is not a generator, so no ILimgin is needed.
                // previewAllowed stays false, and "PreviewScale" has no effect on this path.
                releaseInner();
                used = found;
            }
            if (used) {
                m_source = ownedConnector(this, used);
                const float sourceTime = used->generation == generation ? used->desc.time : t;
                if (m_source->init(sourceTime, kILsetupOnly, generation) != 0) {
                    delete m_source;
                    m_source = nullptr;
                    return -1;
                }
            }
        }
        if (!used) {
            // An ILimgin left from an earlier setup is reused and just given the new name. A new
            // one gets the graph's properties and scope as parents by hand, as it is not passed to
            // adopt.
            if (!m_inner) {
                m_inner = new ILimgin;
                if (graph) {
                    m_inner->properties.setParent(&graph->properties);
                    setParent(&m_inner->scope, &graph->scope);
                }
            }
            (void)m_inner->properties.define("FileName", path.c_str());
            const char* extension = properties.get("Extension");
            if (extension)
                (void)m_inner->properties.define("Extension", extension);
            (void)m_inner->properties.define("FrameNumber", printedG(m_frame).c_str());
            m_source = ownedConnector(this, m_inner);
            if (m_source->init(t, kILsetupOnly, generation) != 0)
                return -1;
            // The label is set only once the source has been set up, and it lets other file inputs
            // find this node by the same path.
            m_label = ILgraph::newLabel(this, path.c_str());
            previewAllowed = true;
        }
    }

    ILfx* end = m_chainEnd ? m_chainEnd : m_source;
    float scale = 1;
    if (previewAllowed && !m_chainEnd && properties.get("PreviewScale") && number("PreviewScale", scale) == 0
        && scale != 1) {
        // The size is worked out from the source's own size, so m_source has to be set up first: a
        // width of 640 with a scale of 0.5 defines "XSize" as 320.
        if (!m_preview) {
            m_preview = new ILresampler;
            if (graph)
                graph->adopt(m_preview);
        }
        (void)m_preview->connect(m_source);
        (void)m_preview->properties.define("XSize", printedG(double(m_source->desc.width) * scale).c_str());
        (void)m_preview->properties.define("YSize", printedG(double(m_source->desc.height) * scale).c_str());
        const char* filter = properties.get("PreviewFilter");
        (void)m_preview->properties.define("XFilter", filter ? filter : "auto");
        (void)m_preview->properties.define("YFilter", filter ? filter : "auto");
        m_preview->unitOverride = 1;
        if (m_preview->init(t, kILsetupOnly, generation) != 0)
            return -1;
        end = m_preview;
    } else if (m_preview && !m_chainEnd) {
        (void)m_preview->disconnect();
        delete m_preview;
        m_preview = nullptr;
    }
    m_chainEnd = end;
    if (!m_chainEnd)
        return -1;
    desc = m_chainEnd->desc;
    // The copied description carries the chain's own time, and the ILimgin only ever sees an
    // expanded name, so both fields are set again from this node's values.
    desc.time = t;
    desc.timeDependent = timeDependent ? 1 : 0;
    return 0;
}

int ILfilein::setROI(ILrect& rect)
{
    if (!m_chainEnd)
        return -1;
    // The same generation is used as in setup, with the rectangle now given in place of
    // kILsetupOnly.
    return m_chainEnd->init(desc.time, &rect, generation);
}

int ILfilein::getLine(const ILlines& lines)
{
    return m_chainEnd ? m_chainEnd->getLine(lines) : 0;
}

int ILfilein::skipLines(int n)
{
    return m_chainEnd ? m_chainEnd->skipLines(n) : 0;
}

int ILfilein::finish()
{
    if (m_label)
        ILgraph::dropLabel(this, m_label);
    m_label = nullptr;
    // The share of the ILimgin is given up after each render, so the next setup finds or makes one
    // again. m_chainEnd is cleared if it points there, since releaseInner may delete it.
    if (m_inner && !m_supplied) {
        (void)m_inner->finish();
        if (m_chainEnd == m_inner)
            m_chainEnd = nullptr;
        releaseInner();
    }
    return m_chainEnd ? m_chainEnd->finish() : 0;
}

} // namespace Glimmard
