#pragma once
// AudioTrack: the front of loop::CAudioTrack, an audio track: it plays the audio sections of its row
// instances into an output bus. Main thread, or the model's lock.

#include "CAudioTrack.h"
#include "LoopRow.h"
#include <Foundation/KeyedArchiver.h>

#include <memory>

class OutputBus;

class AudioTrack : public LoopRow
{
public:
    // Mute (the engine's mute class), Solo, Transpose, Tempo, Bypass,
    // Volume, Pan and the surround set, with the Volume, Pan and surround envelopes; made on the
    // first request for a parameter or an envelope, from the preferences of now.
    explicit AudioTrack(const QString& name = QStringLiteral(""));
    // Wraps audioTrackRef; an empty reference raises the null-reference exception.
    explicit AudioTrack(const loop::CAudioTrackRef& audioTrackRef);
    ~AudioTrack() override;

    // ---- document archive (LoopRow+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<AudioTrack> initWithCoder(Foundation::KeyedUnarchiver& coder);

    QString className() const override { return QStringLiteral("AudioTrack"); }
    bool isAudioTrack() const override { return true; }
    // Empty when the peer is of another kind.
    loop::CAudioTrackRef audioTrackRef() const;

    // The bus it plays into; null when there is no link, or the bus is gone.
    std::shared_ptr<OutputBus> outputBus() const;
    // Links to bus (not retained); null unlinks. Nothing else changes.
    void setOutputBus(OutputBus* bus);

    // The row's, then Volume, Pan and the surround set.
    void addParameters() override;
};
