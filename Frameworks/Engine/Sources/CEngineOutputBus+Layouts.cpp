/*
 * Keeps one process-wide list of output channel layouts and answers channel counts and bitmaps
 * from it by index. Adding a layout replaces the whole list. A count query on an empty list first
 * puts in the 5.1 default, so index 0 then gives 6.
 */
#include "CEngineOutputBus.h"

#include <bit>
#include <vector>

namespace loop
{

namespace
{

struct OutputLayout {
    AudioChannelLayoutTag tag = 0;
    AudioChannelBitmap bitmap = 0;
    std::vector<AudioChannelDescription> descriptions;
};

std::vector<OutputLayout>& outputChannelLayouts()
{
    static std::vector<OutputLayout> layouts;
    return layouts;
}

} // namespace

void CEngineOutputBus::ensureDefaultOutputChannelLayout()
{
    auto& layouts = outputChannelLayouts();
    if (layouts.empty())
        layouts.push_back({ kAudioChannelLayoutTag_MPEG_5_1_D, 0, {} });
}

std::uint32_t CEngineOutputBus::getOutputChannelLayoutChannelCount(std::uint32_t index)
{
    ensureDefaultOutputChannelLayout();
    const auto& layouts = outputChannelLayouts();
    if (index >= layouts.size())
        return 2;
    const OutputLayout& layout = layouts[index];
    switch (layout.tag) {
    case kAudioChannelLayoutTag_MPEG_5_1_D:
        return 6;
    case kAudioChannelLayoutTag_UseChannelBitmap:
        // Gaps below the highest bit count too, so 0b101 gives 3; an empty bitmap gives 0.
        return std::uint32_t(std::bit_width(std::uint32_t(layout.bitmap)));
    default: // stereo and every tag we do not place
        return 2;
    }
}

// The default layout need not be put in first: its bitmap is 0, the same answer an empty list
// gives.
AudioChannelBitmap CEngineOutputBus::getOutputChannelLayoutBitmap(std::uint32_t index)
{
    const auto& layouts = outputChannelLayouts();
    return index < layouts.size() ? layouts[index].bitmap : 0;
}

void CEngineOutputBus::addOutputChannelLayout(const AudioChannelLayout& layout)
{
    freeOutputChannelLayouts();
    OutputLayout copy { layout.mChannelLayoutTag, layout.mChannelBitmap, {} };
    // The descriptions lie in a variable-length tail of the layout, which copying the struct by
    // value would cut short, so they are copied by count.
    copy.descriptions.assign(
        layout.mChannelDescriptions, layout.mChannelDescriptions + layout.mNumberChannelDescriptions);
    outputChannelLayouts().push_back(std::move(copy));
}

void CEngineOutputBus::freeOutputChannelLayouts()
{
    outputChannelLayouts().clear();
}

std::uint32_t CEngineOutputBus::numberOfOutputChannelLayouts()
{
    return std::uint32_t(outputChannelLayouts().size());
}

} // namespace loop
