/*
 * Keeps the engine and the preview source under one mutex, handing out references that stay valid
 * after a later replacement. The model is a plain pointer outside that lock.
 */
#include "MatchMaker.h"

#include "MiddlemanCallRecorder.h"

loop::IEngineRef MatchMaker::getEngine() const
{
    const std::lock_guard<std::mutex> guard(m_engineMutex);
    return m_engine;
}

void MatchMaker::setEngine(const loop::IEngineRef& engine)
{
    // Keeps the previous engine alive past the locked block, so if this is its last reference, its
    // teardown does not run under the mutex.
    loop::IEngineRef old;
    {
        const std::lock_guard<std::mutex> guard(m_engineMutex);
        old = m_engine;
        m_engine = engine;
    }
}

void MatchMaker::newModel(LoopModel* model)
{
    m_model = model;
}

void MatchMaker::releaseModel()
{
    m_model = nullptr;
}

void MatchMaker::setUpZOVOutputBus()
{
    recordMiddlemanCall(QStringLiteral("matchMaker.setUpZOVOutputBus"));
}

std::shared_ptr<MediaSource> MatchMaker::preview() const
{
    const std::lock_guard<std::mutex> guard(m_engineMutex);
    return m_preview;
}

void MatchMaker::setPreview(const std::shared_ptr<MediaSource>& source)
{
    const std::lock_guard<std::mutex> guard(m_engineMutex);
    m_preview = source;
}
