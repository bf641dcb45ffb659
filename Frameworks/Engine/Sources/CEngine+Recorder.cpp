/*
 * Keeps at most one recorder for the engine, made on the first output bus when first asked for and
 * shared until it is released or dropped.
 */
#include "CEngine.h"

#include "CEngineOutputBus.h"
#include "CEngineRecorder.h"
#include "CException.h"

namespace loop
{

IEngineRecorderRef CEngine::getEngineRecorder(
    EngineRecorderCallback callback, void* refcon, const AudioStreamBasicDescription* format)
{
    // An existing recorder is returned as it is: the callback, refcon and format of this later
    // call are not used.
    if (m_engineRecorder)
        return m_engineRecorder;
    if (m_outputBuses.empty())
        rurize::CParamException("CEngine::getEngineRecorder: No output busses?!?!?!").raise();
    auto* bus = dynamic_cast<CEngineOutputBus*>(m_outputBuses.front().get());
    if (!bus)
        rurize::raiseNullPointer("aMainCEOB");
    m_engineRecorder
        = IEngineRecorderRef(new CEngineRecorder(bus, bus->getSlaveTrack(), callback, refcon, format));
    // Its panner stands in the bus's chain: without the bus's mode it passes nothing.
    m_engineRecorder->setPannerUIMode(bus->getPannerUIMode());
    return m_engineRecorder;
}

void CEngine::releaseEngineRecorder(IEngineRecorderRef recorder)
{
    // Only the current recorder can be released; a null or outdated reference changes nothing.
    if (recorder && recorder == m_engineRecorder)
        m_engineRecorder.reset();
}

void CEngine::dropEngineRecorder() noexcept
{
    // The local reference keeps the recorder alive after the member is cleared, so it can still be
    // told that its owner is gone.
    IEngineRecorderRef dropped = m_engineRecorder;
    m_engineRecorder.reset();
    if (auto* recorder = dynamic_cast<CEngineRecorder*>(dropped.get()))
        recorder->ownerIsInvalid();
}

} // namespace loop
