#pragma once
// PeaksManager: the waveform overview of one audio source: its peak tables, built at once or
// over time while documents use the source. For now it takes the calls its source makes and
// builds nothing. Main thread.

#include <Foundation/Object.h>

class AudioSource;

class PeaksManager : public Foundation::Object
{
public:
    // source is not owned: it owns this manager.
    explicit PeaksManager(AudioSource* source);
    ~PeaksManager() override;

    AudioSource* audioSource() const { return m_audioSource; }

    bool peaksBuildingIsDone() const { return false; }
    void invalidatePeaksTable() { }
    void invalidate() { }
    void startPeriodicPeakBuilding() { }
    void resumePeriodicPeakBuilding() { }
    void stopPeriodicPeakBuilding() { }

private:
    AudioSource* m_audioSource;
};
