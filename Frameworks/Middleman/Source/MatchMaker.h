#pragma once
// MatchMaker: builds the engine from the bound model and keeps it in step with every edit. Here
// it holds the engine and the model; building the engine from the model comes with the engine
// builder issue, and until then the engine is set from outside (setEngine).

#include <IEngine.h>

#include <Foundation/Object.h>

#include <memory>
#include <mutex>

class LoopModel;
class MediaSource;
class MiddleManSequencer;

class MatchMaker : public Foundation::Object
{
public:
    // The engine or an empty reference; any thread.
    loop::IEngineRef getEngine() const;
    void setEngine(const loop::IEngineRef& engine);

    // The model to build from; null unbinds. Not retained.
    void newModel(LoopModel* model);
    void releaseModel();
    LoopModel* model() const { return m_model; }

    // Not retained.
    void setSequencer(MiddleManSequencer* sequencer) { m_sequencer = sequencer; }
    MiddleManSequencer* sequencer() const { return m_sequencer; }

    // Points the output buses at the device's outputs before the transport starts.
    void setUpZOVOutputBus();

    // The source being previewed, or null; main thread sets it, the tick reads it.
    std::shared_ptr<MediaSource> preview() const;
    void setPreview(const std::shared_ptr<MediaSource>& source);

private:
    mutable std::mutex m_engineMutex;
    loop::IEngineRef m_engine;
    LoopModel* m_model = nullptr;
    MiddleManSequencer* m_sequencer = nullptr;
    std::shared_ptr<MediaSource> m_preview;
};
