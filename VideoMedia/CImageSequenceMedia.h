#pragma once
// rurize::CImageSequenceMedia: an image sequence (its "imagesequence" sidecar URL) as a media
// kind of the factory. Without a sidecar every answer is the neutral one and nothing throws.

#include "CVideoUtilities.h"

#include <memory>

class ImageSequenceMedia;

namespace rurize
{

class CImageSequenceMedia : public CVideoUtilities::CMedia
{
public:
    explicit CImageSequenceMedia(const CURLRef& url);
    ~CImageSequenceMedia() override;

    CTimeCode getDuration(CTimeCode* start) override;
    CStringRef getReelName() override;
    bool isNativePixelFormat(OSType pixelFormat) override;
    CRect naturalBounds() override;
    int fieldDominance() override;
    bool getAudioFormat(AudioStreamBasicDescription& description, SInt64& frameCount) override;
    CStringRef getAudioDescription() override;
    bool hasVideo() override { return true; }
    bool hasAudio() override;

private:
    // The media of the sequence's audio file; null without one.
    CVideoUtilities::CMediaRef audioMedia() const;

    std::shared_ptr<ImageSequenceMedia> m_imageSequenceMedia;
};

// Makes the factory create image sequences and registers the "frameRate" default. Called by the
// program at start, and by tests.
void InstallImageSequenceMedia();

} // namespace rurize
