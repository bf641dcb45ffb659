#pragma once
// rurize::CKinetraMedia: a Kinetra project document as media, answering from its scene
// settings without rendering it.

#include "KinetraDocumentInfo.h"

#include <CVideoUtilities.h>

#include <memory>

namespace rurize
{

class CKinetraMedia : public CVideoUtilities::CMedia
{
public:
    // An unreadable document gives the neutral answers: the duration stays at the unknown rate.
    explicit CKinetraMedia(const CURLRef& url);

    // A start at the unknown rate throws.
    CTimeCode getDuration(CTimeCode* start) override;
    CStringRef getReelName() override;
    bool isNativePixelFormat(OSType) override { return true; }
    CRect naturalBounds() override;
    CRect encodedBounds() override;
    int fieldDominance() override;
    // Signed native-endian PCM of the document's audio properties, as long as the duration.
    bool getAudioFormat(AudioStreamBasicDescription& description, SInt64& frameCount) override;
    double pixelAspectRatio() override;
    int findMarkerTrack(OSType, SInt32) override { return 1; }
    int markerCount(int trackNumber) override;
    void getMarker(int trackNumber, int markerIndex, CTimeCode& time, CStringRef& name) override;
    bool hasVideo() override;
    bool hasAudio() override;

private:
    std::shared_ptr<KinetraDocumentInfo> m_document;
    CTimeCode m_duration;
};

// Makes createMedia answer "kntr" URLs with a CKinetraMedia. The program and the tests call it
// once at start.
void InstallKinetraMedia();

} // namespace rurize
