#pragma once
// A decompressor for tests, registered for the life of the object, that answers the
// decompression sequence's preflight as a codec that cannot scale does: noCodecErr when the
// mapping changes the picture's size, noErr otherwise. It records each preflight it answers.
// One at a time; the preflight may come on any thread.

#include <AudioUnit/ComponentDispatch.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/QuickTimeComponents.h>

#include <mutex>
#include <vector>

namespace lwtest
{

class ScaleRefusingDecompressor
{
public:
    ScaleRefusingDecompressor(OSType subtype, OSType maker)
    {
        s_current = this;
        const ComponentDescription d { decompressorComponentType, subtype, maker, 0, 0 };
        m_component = RegisterComponentWithNames(&d, entry, "scale-refusing decompressor", "test codec");
    }
    ~ScaleRefusingDecompressor()
    {
        UnregisterComponent(m_component);
        s_current = nullptr;
    }
    ScaleRefusingDecompressor(const ScaleRefusingDecompressor&) = delete;
    ScaleRefusingDecompressor& operator=(const ScaleRefusingDecompressor&) = delete;

    Component component() const { return m_component; }
    std::vector<CodecDecompressParams> preflights() const
    {
        std::lock_guard hold(m_lock);
        return m_preflights;
    }

private:
    static ComponentResult entry(ComponentParameters* cp, Handle)
    {
        using componentdispatch::argument;
        switch (cp->what) {
        case kComponentOpenSelect:
        case kComponentCloseSelect:
            return noErr;
        case kComponentCanDoSelect:
            return argument<SInt16>(cp, 0) == kImageCodecPreDecompressSelect ? 1 : 0;
        case kImageCodecPreDecompressSelect: {
            const auto* params = componentdispatch::argumentCount(cp) >= 2
                ? argument<CodecDecompressParams*>(cp, 1)
                : nullptr;
            if (!params || !s_current)
                return paramErr;
            {
                std::lock_guard hold(s_current->m_lock);
                s_current->m_preflights.push_back(*params);
            }
            const Rect& from = params->srcRect;
            const Rect& to = params->dstRect;
            const bool scaled = to.right - to.left != from.right - from.left
                || to.bottom - to.top != from.bottom - from.top;
            return scaled ? ComponentResult(noCodecErr) : ComponentResult(noErr);
        }
        default:
            return badComponentSelector;
        }
    }

    inline static ScaleRefusingDecompressor* s_current = nullptr;
    Component m_component = nullptr;
    mutable std::mutex m_lock;
    std::vector<CodecDecompressParams> m_preflights;
};

} // namespace lwtest
