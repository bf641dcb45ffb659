#pragma once
// SendBus: the front of loop::CSendBus, a send bus: it takes the sends of other rows' effect
// chains, runs its own effects and plays into an output bus. Main thread, or the model's lock.

#include "CSendBus.h"
#include "LoopRow.h"
#include <Foundation/KeyedArchiver.h>

#include <memory>

class OutputBus;

class SendBus : public LoopRow
{
public:
    // the parameters and envelopes of an audio track, with a plain Mute.
    explicit SendBus(const QString& name = QStringLiteral(""));
    // Wraps sendBusRef; an empty reference raises the null-reference exception.
    explicit SendBus(const loop::CSendBusRef& sendBusRef);
    ~SendBus() override;

    // ---- document archive (LoopRow+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<SendBus> initWithCoder(Foundation::KeyedUnarchiver& coder);

    QString className() const override { return QStringLiteral("SendBus"); }
    bool isSendBus() const override { return true; }
    // Empty when the peer is of another kind.
    loop::CSendBusRef sendBusRef() const;

    // The bus it plays into; null when there is no link, or the bus is gone.
    std::shared_ptr<OutputBus> outputBus() const;
    // Links to bus (not retained); null unlinks. Nothing else changes.
    void setOutputBus(OutputBus* bus);
};
