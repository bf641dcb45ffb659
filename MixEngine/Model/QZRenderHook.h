#pragma once
// Render hooks: work run in a unit's or a graph's render notifications, before and after it
// renders a slice. A hook point owns the one registration with the audio system and fans each
// notification out to its hooks.

#include <AudioToolbox/AUGraph.h>
#include <AudioUnit/AUComponent.h>

#include <vector>

class QZRenderHook
{
public:
    virtual ~QZRenderHook() = default;
    virtual void PreRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers);
    virtual void PostRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers);
    // PreRender when the pre-render flag is set, otherwise PostRender.
    virtual void RenderNotify(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers);
};

// Calls its hooks (not owned) in the order added.
class QZRenderMultiHook : public QZRenderHook
{
public:
    void RenderNotify(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers) override;

    void Append(QZRenderHook* hook) { mHooks.push_back(hook); }
    bool Remove(QZRenderHook* hook); // the first entry equal to hook
    bool IsEmpty() const { return mHooks.empty(); }

private:
    std::vector<QZRenderHook*> mHooks;
};

// Hooks change, and the point registers and unregisters, only under the graph edit lock: the
// render thread walks the hooks while it holds that lock.
class QZRenderHookPoint
{
public:
    QZRenderHookPoint() = default;
    ~QZRenderHookPoint();
    QZRenderHookPoint(const QZRenderHookPoint&) = delete;
    QZRenderHookPoint& operator=(const QZRenderHookPoint&) = delete;

    bool IsAttached() const { return mUnit != nullptr || mGraph != nullptr; }
    void AttachToUnit(AudioUnit unit);
    void AttachToGraph(AUGraph graph);
    void Detach();

    void AddHook(QZRenderHook* hook);
    bool RemoveHook(QZRenderHook* hook);

    static OSStatus RenderHookHelper(void* refCon, AudioUnitRenderActionFlags* flags,
        const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames, AudioBufferList* buffers);

private:
    bool HasHooks() const;
    void Register();
    void Unregister();

    AudioUnit mUnit = nullptr;
    AUGraph mGraph = nullptr;
    QZRenderHook* mHook = nullptr;
    bool mOwnsMultiHook = false;
};
