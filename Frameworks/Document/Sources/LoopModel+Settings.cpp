// The document settings and view state, kept in the core model.

#include "LoopModel.h"

#include "DocumentRuntime.h"
#include "LoopTimelineSettings.h"

#include <Foundation/NotificationCenter.h>

loop::LoopTimeSignature LoopModel::timeSignature() const
{
    return CallCore([&] { return core().timeSignature(); });
}

void LoopModel::setTimeSignature(loop::LoopTimeSignature signature)
{
    CallCore([&] { core().setTimeSignature(signature); });
}

unsigned LoopModel::numberOfBeatsPerMeasure() const
{
    // The signed half widened as the archive and the windows have always read it.
    return unsigned(int(timeSignature().numerator));
}

// Replaces only the numerator; the signature is read first so that the denominator survives.
void LoopModel::setNumberOfBeatsPerMeasure(unsigned beats)
{
    loop::LoopTimeSignature signature = timeSignature();
    // Only the low 16 bits are kept, and they are read as signed: 65540 is stored as 4, and 40000
    // as -25536, which numberOfBeatsPerMeasure then widens to 4294941760.
    signature.numerator = std::int16_t(std::uint16_t(beats & 0xFFFFu));
    setTimeSignature(signature);
}

double LoopModel::beatsMultiplier() const
{
    // A model beat is a quarter note, so this is the number of signature beats in one model beat:
    // 1.0 for a denominator of 4, 2.0 for 8.
    return double(timeSignature().denominator) * 0.25;
}

// Defines a getter and setter pair that goes straight to the core through CallCore. These setters
// neither compare with the old value nor post a notification here; a setting that needs either is
// written out by hand, as below.
#define LW_CORE_PROPERTY(Type, getter, setter)                                                               \
    Type LoopModel::getter() const                                                                           \
    {                                                                                                        \
        return CallCore([&] { return Type(core().getter()); });                                              \
    }                                                                                                        \
    void LoopModel::setter(Type value)                                                                       \
    {                                                                                                        \
        CallCore([&] { core().setter(value); });                                                             \
    }

LW_CORE_PROPERTY(int, key, setKey)
LW_CORE_PROPERTY(bool, loopTransport, setLoopTransport)
LW_CORE_PROPERTY(bool, snapToMarkers, setSnapToMarkers)
LW_CORE_PROPERTY(bool, snapToAdjacentTracks, setSnapToAdjacentTracks)
LW_CORE_PROPERTY(bool, allowsOverlappingClips, setAllowsOverlappingClips)
LW_CORE_PROPERTY(int, automationMode, setAutomationMode)
LW_CORE_PROPERTY(bool, isAudioEditorModel, setIsAudioEditorModel)
LW_CORE_PROPERTY(bool, showTrackHeaders, setShowTrackHeaders)
LW_CORE_PROPERTY(bool, showMarkerLine, setShowMarkerLine)
LW_CORE_PROPERTY(bool, showMarkerTitle, setShowMarkerTitle)
LW_CORE_PROPERTY(bool, timeRulerVisible, setTimeRulerVisible)
LW_CORE_PROPERTY(float, verticalZoomFactor, setVerticalZoomFactor)
LW_CORE_PROPERTY(float, pixelsPerBeat, setPixelsPerBeat)

#undef LW_CORE_PROPERTY

int LoopModel::envelopeSelectionMode() const
{
    return CallCore([&] { return int(core().envelopeSelectionMode()); });
}

void LoopModel::setEnvelopeSelectionMode(int mode)
{
    // Setting the current mode again posts nothing, so observers hear only of real changes.
    if (mode == envelopeSelectionMode())
        return;
    CallCore([&] { core().setEnvelopeSelectionMode(mode); });
    // Posted after the core has the new mode, so an observer that asks for it reads the new value.
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        kZodaDidChangeEnvelopeSelectionModeNotification, this);
}

bool LoopModel::showGridLines() const
{
    return CallCore([&] { return core().showGridLines(); });
}

void LoopModel::setShowGridLines(bool show)
{
    CallCore([&] { core().setShowGridLines(show); });
    // The flag is held in two places and must be written to both; the getter reads only the core.
    m_timelineSettings->setShowGridlines(show);
}

float LoopModel::pixelsPerSecond() const
{
    // Pixels per beat times beats per second: 40 pixels at a tempo of 120 give 80. Only the tempo
    // at beat 0 counts, so later tempo changes do not affect the zoom.
    return pixelsPerBeat() * (tempoAtBeat(0.0) / 60.0f);
}

void LoopModel::setPixelsPerSecond(float pixels)
{
    // The inverse of pixelsPerSecond: 80 pixels at a tempo of 120 store 40 per beat. Only the
    // value per beat is kept, so a later change of the starting tempo changes the pixels per
    // second.
    setPixelsPerBeat(60.0f / tempoAtBeat(0.0) * pixels);
}
