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
    // The notifications a hook works in.
    enum Phases : UInt32 { kPreRenderPhase = 1, kPostRenderPhase = 2, kBothPhases = 3 };

    virtual ~QZRenderHook() = default;
    virtual void PreRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers);
    virtual void PostRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers);
    // A point asks as the hook is added, and spares a unit's render the calls in no phase of
    // its hooks: a hook that overrides only one of the two says so.
    virtual UInt32 GetPhases() const { return kBothPhases; }
    // Render thread: whether the hook neither changes nor observes anything over a silent slice
    // now, so that a settled strip may skip its calls. False unless a hook knows better.
    virtual bool IsIdleOverSilence() const { return false; }
    // Render thread: the same over a slice of sound, so that a settled strip may mix it without
    // its walk. False unless a hook knows better.
    virtual bool IsIdleOverSound() const { return false; }
    // PreRender when the pre-render flag is set, otherwise PostRender.
    void RenderNotify(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers)
    {
        if (flags & kAudioUnitRenderAction_PreRender)
            PreRender(flags, timeStamp, bus, frames, buffers);
        else
            PostRender(flags, timeStamp, bus, frames, buffers);
    }
};

// Calls its hooks (not owned) in the order added, each in its own phases.
class QZRenderMultiHook : public QZRenderHook
{
public:
    void PreRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers) override;
    void PostRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers) override;
    UInt32 GetPhases() const override;
    bool IsIdleOverSilence() const override;
    bool IsIdleOverSound() const override;

    void Append(QZRenderHook* hook) { mHooks.push_back({ hook, hook->GetPhases() }); }
    bool Remove(QZRenderHook* hook); // the first entry equal to hook
    bool IsEmpty() const { return mHooks.empty(); }

private:
    struct Entry {
        QZRenderHook* hook;
        UInt32 phases; // asked once, as it was appended
    };
    std::vector<Entry> mHooks;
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
    // Render thread: no hook, or only hooks idle over silence.
    bool IsIdleOverSilence() const { return mHook == nullptr || mHook->IsIdleOverSilence(); }
    bool IsIdleOverSound() const { return mHook == nullptr || mHook->IsIdleOverSound(); }
    void AttachToUnit(AudioUnit unit);
    void AttachToGraph(AUGraph graph);
    void Detach();

    void AddHook(QZRenderHook* hook);
    bool RemoveHook(QZRenderHook* hook);

    // Render thread: a unit's notification that is a hook point whose hooks are idle over silence.
    static bool IsIdleNotification(AURenderCallback procedure, void* refCon)
    {
        return procedure == RenderHookHelper
            && static_cast<const QZRenderHookPoint*>(refCon)->IsIdleOverSilence();
    }
    // The same over a slice of sound.
    static bool IsIdleOverSoundNotification(AURenderCallback procedure, void* refCon)
    {
        return procedure == RenderHookHelper
            && static_cast<const QZRenderHookPoint*>(refCon)->IsIdleOverSound();
    }

    static OSStatus RenderHookHelper(void* refCon, AudioUnitRenderActionFlags* flags,
        const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames, AudioBufferList* buffers);

private:
    bool HasHooks() const;
    void UpdatePhases();
    void Register();
    void Unregister();

    AudioUnit mUnit = nullptr;
    AUGraph mGraph = nullptr;
    QZRenderHook* mHook = nullptr;
    UInt32 mPhases = 0; // of mHook
    bool mOwnsMultiHook = false;
};
