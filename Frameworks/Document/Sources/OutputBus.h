#pragma once
// OutputBus: the front of loop::COutputBus, a range of hardware output channels with its own
// effects and volume, into which audio tracks and send buses play. Main thread, or the model's
// lock.

#include "COutputBus.h"
#include "LoopRow.h"
#include <Foundation/KeyedArchiver.h>

#include <cstdint>
#include <memory>

class OutputBus : public LoopRow
{
public:
    // The row's standard parameters and Volume with its envelope; never a surround set.
    explicit OutputBus(const QString& name = QStringLiteral(""));
    // Wraps outputBusRef; an empty reference raises the null-reference exception.
    explicit OutputBus(const loop::COutputBusRef& outputBusRef);
    ~OutputBus() override;

    // ---- document archive (LoopRow+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<OutputBus> initWithCoder(Foundation::KeyedUnarchiver& coder);

    QString className() const override { return QStringLiteral("OutputBus"); }
    bool isOutputBus() const override { return true; }
    // Empty when the peer is of another kind.
    loop::COutputBusRef outputBusRef() const;

    // First hardware output channel; -1 (with numberOfChannels -1) for none.
    int baseChannel() const;
    void setBaseChannel(int channel);
    int numberOfChannels() const;
    void setNumberOfChannels(int count);
    bool hasJacks() const;
    void setHasJacks(bool hasJacks);

    // The playback engine's bus for this one has its output channels connected. False for a bus
    // outside a model, without engine, or whose engine has no bus for it. Any thread; asks the
    // playback services on it.
    bool isConnected() const;

    // The front of bus; null for none, or when its front is gone.
    static std::shared_ptr<OutputBus> frontOf(loop::COutputBus* bus);
};
