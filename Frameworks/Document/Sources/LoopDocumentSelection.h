#pragma once
// LoopDocumentSelection: what an editing application's current selection (the host document's
// currentSelection) answers about the audio it holds. Its kind is the document's selectionType:
// 1 an audio file, 2 sections, 8 channels of one file. Declared here for the layers that read it;
// the editing application implements it. Main thread.

#include <cstdint>
#include <memory>

class AudioSection;
class AudioSource;

class LoopDocumentSelection
{
public:
    virtual ~LoopDocumentSelection() = default;
    // Kind 8: how many channels are selected.
    virtual std::uint32_t numberOfSelectedChannels() const { return 0; }
    // Kinds 1 and 2.
    virtual bool containsOneAudioSection() const { return false; }
    virtual std::shared_ptr<AudioSection> firstAudioSection() const { return nullptr; }
    // Kind 1: the source of the selected audio file.
    virtual std::shared_ptr<AudioSource> audioFileSelectionSource() const { return nullptr; }
    // Kind 8: the file whose channels are selected.
    virtual std::shared_ptr<AudioSource> audioSource() const { return nullptr; }
};
