#pragma once
// A channel layout held in shared storage: copies share one heap AudioChannelLayout.

#include "CAReferenceCounted.h"

#include <CoreAudio/CoreAudioTypes.h>

class CAAudioChannelLayout
{
public:
    // A 12-byte zero layout: no tag, no bitmap, no channel descriptions.
    CAAudioChannelLayout();
    CAAudioChannelLayout(const CAAudioChannelLayout& other);
    CAAudioChannelLayout& operator=(const CAAudioChannelLayout& other);
    ~CAAudioChannelLayout();

    const AudioChannelLayout* Layout() const { return mLayout ? mLayout->GetLayout() : nullptr; }
    UInt32 Size() const { return mLayout ? mLayout->Size() : 0; }

    class ACLRefCounter : public CAReferenceCounted
    {
    public:
        // size: bytes of the layout, at least 12; zero-filled.
        explicit ACLRefCounter(UInt32 size);
        const AudioChannelLayout* GetLayout() const { return mLayout; }
        UInt32 Size() const { return mByteSize; }

    private:
        ~ACLRefCounter() override;
        AudioChannelLayout* mLayout;
        UInt32 mByteSize;
    };

private:
    ACLRefCounter* mLayout;
};
