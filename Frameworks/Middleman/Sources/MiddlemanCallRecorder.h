#pragma once
// A process-wide recorder of what the framework asks of MIDI sync, the sequencer and the ReWire
// publisher, so that tests can check the order of a transport request's calls. Nothing is
// recorded while none is installed.

#include <QString>

#include <functional>

using MiddlemanCallRecorder = std::function<void(const QString& call, double value)>;

// Any thread; an empty recorder removes it.
void InstallMiddlemanCallRecorder(MiddlemanCallRecorder recorder);
void recordMiddlemanCall(const QString& call, double value = 0.0);
