/*
 * Keeps an ordered list of effect modules and runs them as one stretch of an audio graph, from an
 * upstream module to a fixed tail unit. An element wraps a client's module, with a bypass unit in
 * front if wanted and a matrix splitter and merger where the signal is shared out over several
 * buses. Structural edits on an installed chain happen inside an EditBracket, with the graph down.
 * Connecting and inserting open the inputs, set formats, wire front to back and then post the
 * bypass states. Bypass changes on a running graph go through a lock-free slot that the bypass
 * unit's render hook empties.
 */
#include "QZModuleChain.h"

#include "AUBypassThrough.h"
#include "MixerAPI.h"
#include "ModelUtilities.h"
#include "QZError.h"
#include "QZGraphOwner.h"
#include "StripEpoch.h"

#include <CoreFoundation/CFScoped.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <utility>

namespace
{

// Addresses the matrix mixer's master volume. Crosspoints use (input << 16) | output, so this
// value would only clash with input 65535 to output 65535.
constexpr AudioUnitElement kMasterElement = 0xFFFFFFFFU;

ComponentDescription PrivateDescription(OSType subtype)
{
    ComponentDescription description {};
    QZ_THROW_IF_ERROR(::QZGetPrivateAudioUnitDescription(subtype, &description));
    return description;
}

// The caller owns the result. The unique_ptr frees the module if SetDescription throws.
QZModule* NewModule(const ComponentDescription& description)
{
    auto module = std::make_unique<QZModule>();
    module->SetDescription(description);
    return module.release();
}

QZModule* NewMatrixMixer()
{
    return NewModule({ 'aumx', kAudioUnitSubType_MatrixMixer, kAudioUnitManufacturer_System, 0, 0 });
}

// Interleaved frames hold all channels, so their byte sizes must grow with the count: stereo at 8
// bytes per frame is 4 bytes per sample, and six channels make 24. Non-interleaved sizes describe
// one channel and stay as they are. Packet size is set equal to frame size, which holds for one
// frame per packet.
AudioStreamBasicDescription WithChannels(AudioStreamBasicDescription format, UInt32 channels)
{
    const bool interleaved = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    if (interleaved && format.mChannelsPerFrame != 0) {
        const UInt32 bytesPerSample = format.mBytesPerFrame / format.mChannelsPerFrame;
        format.mBytesPerFrame = format.mBytesPerPacket = bytesPerSample * channels;
    }
    format.mChannelsPerFrame = channels;
    return format;
}

// Brackets a structural edit: update depth up and graph down, then the reverse. A failure while
// bringing the graph up is thrown by Close; the destructor only reports it.
class EditBracket
{
public:
    // A null owner makes the whole bracket a no-op, which is how edits on a chain that is not
    // installed share the same code.
    explicit EditBracket(QZGraphOwner* owner)
        : mOwner(owner)
    {
        if (mOwner == nullptr)
            return;
        mOwner->BeginUpdate();
        try {
            mOwner->Uninitialize();
        } catch (const QZError&) {
            // A constructor that throws gets no destructor call, so the update begun above has to
            // be ended here.
            mOwner->EndUpdate();
            throw;
        }
    }
    // Does nothing after an explicit Close. It matters when an exception leaves the scope: the
    // graph still comes back up, and a second error must not escape during unwinding.
    ~EditBracket()
    {
        try {
            Close();
        } catch (const QZError& error) {
            error.Report(__FILE__, __LINE__);
        }
    }
    EditBracket(const EditBracket&) = delete;
    EditBracket& operator=(const EditBracket&) = delete;

    void Close()
    {
        // The owner is cleared before anything can throw, so a Close that fails is not repeated by
        // the destructor and EndUpdate runs once per BeginUpdate.
        QZGraphOwner* owner = std::exchange(mOwner, nullptr);
        if (owner == nullptr)
            return;
        try {
            owner->Initialize();
        } catch (const QZError&) {
            owner->EndUpdate();
            throw;
        }
        owner->EndUpdate();
    }

private:
    QZGraphOwner* mOwner;
};

void SetBusCount(QZModule* module, AudioUnitScope scope, UInt32 count, const char* text)
{
    QZ_THROW_IF_ERROR_TEXT(AudioUnitSetProperty(module->GetUnit(), kAudioUnitProperty_BusCount, scope, 0,
                               &count, sizeof(UInt32)),
        text);
}

// Channels over all buses of a scope of a matrix mixer.
UInt32 TotalChannels(QZModule* mixer, AudioUnitScope scope)
{
    UInt32 buses = 0, size = sizeof buses;
    // With no readable bus count the total is 0, and the loops in SetIdentityMatrix then have
    // nothing to set.
    if (AudioUnitGetProperty(mixer->GetUnit(), kAudioUnitProperty_BusCount, scope, 0, &buses, &size) != noErr)
        return 0;
    UInt32 channels = 0;
    for (UInt32 bus = 0; bus < buses; ++bus)
        channels += mixer->GetStreamFormat(scope, bus).mChannelsPerFrame;
    return channels;
}

// Channels are numbered through all buses of a scope, so unity on the diagonal passes channel n to
// channel n whatever the bus layout. With six channels split into three stereo buses, input
// channel 3 comes out as the second channel of bus 1; the merger's diagonal puts it back at 3.
void SetIdentityMatrix(QZModule* mixer, bool isSplitter)
{
    AudioUnit unit = mixer->GetUnit();
    const UInt32 inputs = TotalChannels(mixer, kAudioUnitScope_Input);
    const UInt32 outputs = TotalChannels(mixer, kAudioUnitScope_Output);
    AudioUnitSetParameter(unit, kMatrixMixerParam_Volume, kAudioUnitScope_Global, kMasterElement, 1.0f, 0);
    for (UInt32 c = 0; c < inputs; ++c) {
        AudioUnitSetParameter(unit, kMatrixMixerParam_Enable, kAudioUnitScope_Input, c, 1.0f, 0);
        AudioUnitSetParameter(unit, kMatrixMixerParam_Volume, kAudioUnitScope_Input, c, 1.0f, 0);
    }
    for (UInt32 c = 0; c < outputs; ++c) {
        AudioUnitSetParameter(unit, kMatrixMixerParam_Enable, kAudioUnitScope_Output, c, 1.0f, 0);
        AudioUnitSetParameter(unit, kMatrixMixerParam_Volume, kAudioUnitScope_Output, c, 1.0f, 0);
    }
    for (UInt32 in = 0; in < inputs; ++in) {
        for (UInt32 out = 0; out < outputs; ++out) {
            // Input channel in the high half, output channel in the low half: input 2 to output 3
            // is 0x00020003.
            const AudioUnitElement anElement = (in << 16) | out;
            // The cells off the diagonal are written as 0 too, so no earlier routing survives in
            // the matrix.
            const Float32 volume = in == out ? 1.0f : 0.0f;
            const OSStatus status = AudioUnitSetParameter(
                unit, kMatrixMixerParam_Volume, kAudioUnitScope_Global, anElement, volume, 0);
            // Only the text differs between the two branches, so that an error names the mixer it
            // came from.
            if (isSplitter)
                QZ_THROW_IF_ERROR_TEXT(status,
                    "::AudioUnitSetParameter(aSplitter, kMatrixMixerParam_Volume, kAudioUnitScope_Global, "
                    "anElement, volume, 0)");
            else
                QZ_THROW_IF_ERROR_TEXT(status,
                    "::AudioUnitSetParameter(aMerger, kMatrixMixerParam_Volume, kAudioUnitScope_Global, "
                    "anElement, volume, 0)");
        }
    }
}

// Skips a null module, one that is not installed and a bus not marked as connected, so callers can
// sweep over buses without checking first.
void DisconnectBus(QZModule* module, UInt32 bus)
{
    if (module != nullptr && module->IsInstalled() && module->GetInputBusIsConnected(bus))
        module->DisconnectInputBus(bus);
}

} // namespace

// ---- bypass edges

QZBypassEdgeHook::QZBypassEdgeHook(QZModule* bypassUnit)
    : mUnit(bypassUnit)
{
    mUnit->GetRenderHookPoint().AddHook(this);
}

// Hands one parameter change to the render thread. Each of the two parameters has a single slot,
// so a second post before the next cycle replaces the first.
void QZBypassEdgeHook::Post(AudioUnitParameterID parameter, Float32 value, UInt32 frame)
{
    const stripepoch::ChangeScope change;
    // With the graph down no cycle carries the edge: the unit takes the value as it comes up,
    // and an edge still waiting for a cycle is stale.
    QZGraphOwner* owner = mUnit->GetGraphOwner();
    if (!mUnit->IsInstalled() || (owner != nullptr && owner->GetUninitializeDepth() > 0)) {
        mPending[parameter & 1].store(0, std::memory_order_release);
        mUnit->SetParameterValue(parameter, kAudioUnitScope_Global, 0, value, frame);
        return;
    }
    // Value, frame and a marker share one word, so the render thread cannot pair the value of one
    // post with the frame of another. Bit 63 marks the slot as filled; without it, value 0 at
    // frame 0 would look empty. Value 1.0 at frame 64 packs to 0x800000403F800000.
    const UInt64 packed
        = (UInt64(1) << 63) | (UInt64(frame & 0x7FFFFFFF) << 32) | std::bit_cast<UInt32>(value);
    mPending[parameter & 1].store(packed, std::memory_order_release);
}

void QZBypassEdgeHook::PreRender(
    AudioUnitRenderActionFlags, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*)
{
    for (AudioUnitParameterID parameter = 0; parameter < 2; ++parameter) {
        // Most cycles carry no edge: a plain load spares them the locked exchange.
        if (mPending[parameter].load(std::memory_order_relaxed) == 0)
            continue;
        // Reading and emptying are one step, so an edge posted after this waits for the next cycle
        // and is not lost. The result can still be 0, when Post cleared the slot between the load
        // above and this exchange.
        const UInt64 packed = mPending[parameter].exchange(0, std::memory_order_acq_rel);
        if (packed == 0)
            continue;
        AudioUnitParameterEvent event {};
        event.scope = kAudioUnitScope_Global;
        event.parameter = parameter;
        event.eventType = kParameterEvent_Immediate;
        // The offset places the change inside the slice about to be rendered, which is why it is
        // scheduled here and not set directly.
        event.eventValues.immediate.bufferOffset = UInt32(packed >> 32) & 0x7FFFFFFF;
        event.eventValues.immediate.value = std::bit_cast<Float32>(UInt32(packed));
        AudioUnitScheduleParameters(mUnit->GetUnit(), &event, 1);
    }
}

// ---- elements

QZModuleChainElement::QZModuleChainElement(
    QZModuleChain& chain, QZModule* module, const AudioStreamBasicDescription& format)
    : mOnStereoPannerTrack(chain.mOnStereoPannerTrack)
    , mMultiplex(chain.mMultiplexEffects)
    , mStereoOptimisation(chain.mStereoOptimisation)
    , mPreferStereo(chain.mPreferStereoEffects)
{
    // The first instance is the client's own module and is not owned by the element; the instances
    // added after it are.
    mInstances.push_back(module);
    try {
        if (chain.mSupportsTrueBypass) {
            mBypassModule = NewModule(PrivateDescription('byth'));
            mBypassEdges = std::make_unique<QZBypassEdgeHook>(mBypassModule);
        }
        const SInt32 C = SInt32(format.mChannelsPerFrame);
        // The stereo preferences count only when multiplexing and stereo optimisation are both on.
        if (!mMultiplex || !mStereoOptimisation) {
            mPreferStereo = false;
            mOnStereoPannerTrack = false;
        }
        if (!mMultiplex)
            return;
        // A unit that does not publish its channel configurations is run as a single instance,
        // without splitter or merger.
        if ((module->GetCapabilities() & QZModule::kCapabilityChannelConfigurations) == 0)
            return;
        // Set when one instance can take all C channels. For C = 6, a {2, 2} entry only allows
        // stereo instances, while {6, 6} allows six-channel ones and is direct as well. An input
        // of -1 matches any C.
        bool direct = false;
        for (const AUChannelInfo& info : module->CopyChannelConfigurations()) {
            const SInt32 in = info.inChannels, out = info.outChannels;
            if (in == -1 || in == C) {
                if (out == -1 || (in == -1 && out == -2)) {
                    mCanRunStereo = mCanRunSix = direct = true;
                }
                if (out == 2)
                    mCanRunStereo = true;
                if (out == C)
                    direct = true;
            }
            if (in == 2 && out == 2)
                mCanRunStereo = true;
            if (in == 6 && out == 6)
                mCanRunSix = true;
        }
        // Where both widths work, the stereo preference rules out six-channel buses, so the counts
        // below come out in pairs.
        if (mPreferStereo && mCanRunStereo && mCanRunSix)
            mCanRunSix = false;
        // One instance is enough here. Mono is never split.
        if ((direct && !mOnStereoPannerTrack && !mPreferStereo) || C == 1)
            return;

        mSplitter = NewMatrixMixer();
        mMerger = NewMatrixMixer();
        // Six-channel buses are counted rounding up, pairs rounding down. Eight channels give (8 +
        // 5) / 6 = 2 buses when the unit runs six, and 8 / 2 = 4 when it runs only stereo.
        if (mCanRunSix)
            mNumBuses = C <= 5
                ? UInt32(C / 2)
                : (mOnStereoPannerTrack && mCanRunStereo ? UInt32(C / 2) : UInt32((C + 5) / 6));
        else
            mNumBuses = UInt32(C / 2);
        // On a stereo panner track only the first pair goes through the effect, so no further
        // instances are made and Wire takes the other buses straight across. Clearing the
        // six-channel flag makes ApplyFormat use two-channel buses.
        if (mOnStereoPannerTrack && mCanRunStereo) {
            mCanRunSix = false;
            return;
        }
        // The client's module already serves bus 0. An incomplete last group of six gets no
        // instance either: 14 channels give 3 buses, extra drops from 2 to 1, and two instances
        // run while the last two channels pass straight through.
        UInt32 extra = mNumBuses > 0 ? mNumBuses - 1 : 0;
        if (mCanRunSix && C % 6 != 0 && extra > 0)
            --extra;
        QZModule* previous = module;
        for (UInt32 i = 0; i < extra; ++i) {
            QZModule* instance = NewModule(module->GetDescription());
            mInstances.push_back(instance);
            // Each instance is the slave of the one before, so settings made on the client's
            // module travel down the line to the rest.
            previous->SetSlaveModule(instance);
            previous = instance;
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws, so what was made so far is
        // freed here. The client's module goes back to the caller without a link to deleted
        // slaves.
        module->SetSlaveModule(nullptr);
        for (size_t i = 1; i < mInstances.size(); ++i)
            delete mInstances[i];
        mInstances.resize(1);
        delete mBypassModule;
        delete mSplitter;
        delete mMerger;
        throw;
    }
}

QZModuleChainElement::~QZModuleChainElement()
{
    // The client's module outlives the element, so its link must go before the slaves it points to
    // are deleted.
    mInstances.front()->SetSlaveModule(nullptr);
    for (size_t i = 1; i < mInstances.size(); ++i)
        delete mInstances[i];
    delete mBypassModule;
    delete mSplitter;
    delete mMerger;
}

// Lists the units in signal order. Install follows this order and Uninstall reverses it.
std::vector<QZModule*> QZModuleChainElement::Units() const
{
    std::vector<QZModule*> units;
    if (mBypassModule)
        units.push_back(mBypassModule);
    if (mSplitter)
        units.push_back(mSplitter);
    units.insert(units.end(), mInstances.begin(), mInstances.end());
    if (mMerger)
        units.push_back(mMerger);
    return units;
}

// The instances run side by side, so the longest one counts, not the sum. Units without the
// tail-time capability are not asked for a tail.
Float64 QZModuleChainElement::GetLatencyOrTail(UInt32 kind) const
{
    Float64 largest = 0.0;
    for (QZModule* instance : mInstances) {
        if (kind == kAudioUnitProperty_TailTime
            && (instance->GetCapabilities() & QZModule::kCapabilityTailTime) == 0)
            continue;
        largest = std::max(largest, instance->GetGlobalFloat64Property(kind));
    }
    return largest;
}

// All or nothing: if one unit fails, those already installed are taken out again. A null upstream
// means no connections are made yet; Wire makes them.
void QZModuleChainElement::Install(QZGraphOwner* owner)
{
    std::vector<QZModule*> installed;
    try {
        for (QZModule* unit : Units()) {
            unit->Install(owner, nullptr);
            installed.push_back(unit);
        }
    } catch (const QZError&) {
        for (QZModule* unit : installed)
            unit->Uninstall();
        throw;
    }
}

void QZModuleChainElement::Uninstall()
{
    // The installed check lets this run on an element that was never installed, as when an
    // uninstalled chain is emptied.
    const std::vector<QZModule*> units = Units();
    for (auto unit = units.rbegin(); unit != units.rend(); ++unit)
        if ((*unit)->IsInstalled())
            (*unit)->Uninstall();
}

void QZModuleChainElement::DisconnectInputs()
{
    for (QZModule* unit : Units()) {
        DisconnectBus(unit, 0);
    }
    // The merger is the one unit here with more than one input, and its bus 0 was handled in the
    // loop above.
    for (UInt32 bus = 1; mMerger != nullptr && bus < mNumBuses; ++bus)
        DisconnectBus(mMerger, bus);
}

// Gives the splitter one input and mNumBuses outputs, and the merger the reverse. Both Wire and
// ApplyFormat call it first, because a bus has to exist before it can be connected or given a
// format. Call it only on an element that has a splitter and merger.
void QZModuleChainElement::SetBusCounts()
{
    const UInt32 aOneBus = 1;
    QZModule* aSplitter = mSplitter;
    QZModule* aMerger = mMerger;
    SetBusCount(aSplitter, kAudioUnitScope_Output, mNumBuses,
        "::AudioUnitSetProperty(aSplitter, kAudioUnitProperty_BusCount, kAudioUnitScope_Output, 0, "
        "&mNumBuses, "
        "sizeof(UInt32))");
    SetBusCount(aSplitter, kAudioUnitScope_Input, aOneBus,
        "::AudioUnitSetProperty(aSplitter, kAudioUnitProperty_BusCount, kAudioUnitScope_Input, 0, &aOneBus, "
        "sizeof(UInt32))");
    SetBusCount(aMerger, kAudioUnitScope_Input, mNumBuses,
        "::AudioUnitSetProperty(aMerger, kAudioUnitProperty_BusCount, kAudioUnitScope_Input, 0, &mNumBuses, "
        "sizeof(UInt32))");
    SetBusCount(aMerger, kAudioUnitScope_Output, aOneBus,
        "::AudioUnitSetProperty(aMerger, kAudioUnitProperty_BusCount, kAudioUnitScope_Output, 0, &aOneBus, "
        "sizeof(UInt32))");
}

// Connects bypass unit, splitter, instances and merger in turn. With a null upstream only the
// element's outer input is left alone; the connections inside it are still made.
void QZModuleChainElement::Wire(QZModule* upstream)
{
    QZModule* head = upstream;
    if (mBypassModule != nullptr) {
        if (head != nullptr)
            mBypassModule->ReconnectFrom(head, 0);
        head = mBypassModule;
    }
    if (!IsMultiplexed()) {
        if (head != nullptr)
            mInstances.front()->ReconnectFrom(head, 0);
        return;
    }
    SetBusCounts();
    if (head != nullptr)
        mSplitter->ReconnectFrom(head, 0);
    const UInt32 instances = UInt32(mInstances.size());
    for (UInt32 bus = 0; bus < mNumBuses; ++bus) {
        // A bus goes straight from splitter to merger when it is past the first pair on a panner
        // track, or when no instance is left for it.
        const bool straight = (mOnStereoPannerTrack && bus >= 1) || bus >= instances;
        if (!straight) {
            mInstances[bus]->ReconnectFrom(mSplitter, bus);
            // Input and output use the same bus number, which keeps the channels in their original
            // order after the merger.
            mMerger->ConnectInputBus(bus, mInstances[bus]);
            continue;
        }
        DisconnectBus(mMerger, bus);
        mMerger->ConnectNodes(mSplitter, bus, bus);
        // DisconnectBus goes by this mark and would otherwise pass over the direct connection.
        mMerger->SetInputBusConnected(bus, true);
    }
}

// Expects the element's inputs to be open, as WireAndFormat arranges. The merger's output and the
// splitter's input carry the full format, and the buses between them a narrower one.
void QZModuleChainElement::ApplyFormat(const AudioStreamBasicDescription& format)
{
    if (mBypassModule != nullptr) {
        mBypassModule->SetInputFormat(format);
        mBypassModule->SetOutputFormat(format);
    }
    if (!IsMultiplexed()) {
        // The module's own update: a send passes the format on to its send track.
        mInstances.front()->SetInputFormat(format);
        mInstances.front()->CopyInputFormatToOutput();
        return;
    }
    SetBusCounts();
    mMerger->SetOutputFormat(format);
    mSplitter->SetInputFormat(format);
    const UInt32 busChannels = mCanRunSix ? 6 : mCanRunStereo ? 2 : format.mChannelsPerFrame;
    const AudioStreamBasicDescription busFormat = WithChannels(format, busChannels);
    const UInt32 instances = UInt32(mInstances.size());
    for (UInt32 bus = 0; bus < std::min(instances, mNumBuses); ++bus) {
        mSplitter->SetOutputFormat(bus, busFormat);
        // Each instance's own unit only: the slaves get their buses in turn.
        QZModule* instance = mInstances[bus];
        QZModule* slave = instance->GetSlaveModule();
        instance->SetSlaveModule(nullptr);
        try {
            instance->SetInputFormat(busFormat);
            instance->SetOutputFormat(busFormat);
        } catch (...) {
            // The link is put back on failure too, or the instances further down would no longer
            // get the settings made on the client's module.
            instance->SetSlaveModule(slave);
            throw;
        }
        instance->SetSlaveModule(slave);
        mMerger->SetInputFormat(bus, busFormat);
    }
    for (UInt32 bus = instances; bus < mNumBuses; ++bus) {
        // Buses without an instance carry their channels straight through.
        const UInt32 rest = mCanRunSix ? format.mChannelsPerFrame % 6 : busChannels;
        const AudioStreamBasicDescription restFormat = WithChannels(format, rest == 0 ? busChannels : rest);
        mSplitter->SetOutputFormat(bus, restFormat);
        mMerger->SetInputFormat(bus, restFormat);
    }
}

// The matrix sizes are read back from the mixers' buses, so this has to follow the setting of bus
// counts and formats.
void QZModuleChainElement::UpdateMatrices()
{
    if (IsMultiplexed()) {
        SetIdentityMatrix(mSplitter, true);
        SetIdentityMatrix(mMerger, false);
    }
    mInstances.front()->RefreshParameterValues();
}

// ---- the chain

QZModuleChain::QZModuleChain(
    bool supportsTrueBypass, bool multiplexEffects, bool stereoOptimisation, bool preferStereoEffects)
    : mSupportsTrueBypass(supportsTrueBypass)
    , mMultiplexEffects(multiplexEffects)
    , mStereoOptimisation(stereoOptimisation)
    , mPreferStereoEffects(preferStereoEffects)
{
    // With true bypass the tail is itself a bypass unit, because the last element needs one below
    // it to switch its output.
    mTailModule = NewModule(PrivateDescription(supportsTrueBypass ? 'byth' : 'pass'));
    if (supportsTrueBypass)
        mTailEdges = std::make_unique<QZBypassEdgeHook>(mTailModule);
}

// The chain owns the clients' modules still in it, and RemoveAllModules deletes them. The tail
// goes last, since emptying the chain may still touch it.
QZModuleChain::~QZModuleChain()
{
    try {
        if (mIsInstalled)
            Uninstall();
        RemoveAllModules();
    } catch (const QZError& error) {
        error.Report(__FILE__, __LINE__);
    }
    delete mTailModule;
}

// Elements copy the multiplexing and stereo options when they are built, so those already in the
// chain keep what they were built with.
void QZModuleChain::ResetOptions(
    bool supportsTrueBypass, bool multiplexEffects, bool stereoOptimisation, bool preferStereoEffects)
{
    mOnStereoPannerTrack = false;
    mSupportsTrueBypass = supportsTrueBypass;
    mMultiplexEffects = multiplexEffects;
    mStereoOptimisation = stereoOptimisation;
    mPreferStereoEffects = preferStereoEffects;
}

void QZModuleChain::SetIsOnStereoPannerTrack(bool onStereoPannerTrack)
{
    if (mStereoOptimisation)
        mOnStereoPannerTrack = onStereoPannerTrack;
}

void QZModuleChain::SetPreferStereoEffects(bool preferStereoEffects)
{
    mPreferStereoEffects = preferStereoEffects;
}

QZModule* QZModuleChain::GetModuleAt(UInt32 index) const
{
    QZ_REQUIRE(index < mModules.size());
    return mModules[index]->GetModule();
}

// Leaves index untouched when the module is not in the chain.
bool QZModuleChain::FindModule(QZModule* module, UInt32& index) const
{
    for (UInt32 i = 0; i < mModules.size(); ++i) {
        if (mModules[i]->GetModule() == module) {
            index = i;
            return true;
        }
    }
    return false;
}

// The effect of element i is bypassed by the next bypass unit down. With three elements, element 0
// uses the unit of element 1, and element 2 uses the tail.
QZModule* QZModuleChain::LowerBypassOf(UInt32 index) const
{
    return index + 1 < mModules.size() ? mModules[index + 1]->GetBypassModule() : mTailModule;
}

QZBypassEdgeHook* QZModuleChain::EdgesOf(QZModule* bypassUnit) const
{
    if (bypassUnit == mTailModule)
        return mTailEdges.get();
    for (const QZModuleChainElement* element : mModules)
        if (element->GetBypassModule() == bypassUnit)
            return element->GetBypassEdges();
    return nullptr;
}

QZModuleChainElement* QZModuleChain::CreateElement(QZModule* module)
{
    QZ_REQUIRE(mIsConnected);
    // The upstream format decides how many buses and instances the element gets, hence the need
    // for a connection first. A later format change goes through ApplyFormat, which does not
    // change those numbers.
    return new QZModuleChainElement(*this, module, mUpstreamModule->GetOutputFormat(0));
}

void QZModuleChain::AddModule(QZModule* module)
{
    InsertModule(module, CountModules());
}

// Connects front to back. Without an upstream module, previous stays null, so the elements' outer
// inputs are left alone and the tail's input is opened.
void QZModuleChain::Wire()
{
    QZModule* previous = mUpstreamModule;
    for (QZModuleChainElement* element : mModules) {
        element->Wire(previous);
        previous = previous != nullptr ? element->GetOutputModule() : nullptr;
    }
    if (previous != nullptr)
        mTailModule->ReconnectFrom(previous, 0);
    else
        DisconnectBus(mTailModule, 0);
    if (mSupportsTrueBypass)
        LinkBypassUnits();
}

void QZModuleChain::WireAndFormat()
{
    if (mUpstreamModule == nullptr) {
        Wire();
        return;
    }
    // A connected input takes its source's format and refuses another: formats go on while the
    // chain's inputs are open, the connections after them.
    DisconnectAll();
    // All elements and the tail get the upstream module's format; the channel count does not
    // change along the chain.
    const AudioStreamBasicDescription format = mUpstreamModule->GetOutputFormat(0);
    for (QZModuleChainElement* element : mModules)
        element->ApplyFormat(format);
    mTailModule->SetInputFormat(format);
    mTailModule->SetOutputFormat(format);
    Wire();
}

// Gives each lower bypass unit the callback that reaches the unprocessed signal of the unit above
// its effect. With elements A and B, B's unit reads from A's, and the tail from B's.
void QZModuleChain::LinkBypassUnits()
{
    for (UInt32 i = 0; i < mModules.size(); ++i) {
        QZModule* upstream = mModules[i]->GetBypassModule();
        QZModule* downstream = LowerBypassOf(i);
        BypassThroughUnprocessedCallback callback {};
        UInt32 size = sizeof callback;
        QZ_THROW_IF_ERROR_TEXT(
            AudioUnitGetProperty(upstream->GetUnit(), kAudioUnitProperty_BypassThrough_UnprocessedProc,
                kAudioUnitScope_Global, 0, &callback, &size),
            "::AudioUnitGetProperty(upstream->GetUnit(), kAudioUnitProperty_BypassThrough_UnprocessedProc, "
            "kAudioUnitScope_Global, 0, &callback, &size)");
        QZ_THROW_IF_ERROR_TEXT(
            AudioUnitSetProperty(downstream->GetUnit(), kAudioUnitProperty_BypassThrough_UnprocessedProc,
                kAudioUnitScope_Global, 0, &callback, sizeof(callback)),
            "::AudioUnitSetProperty(downstream->GetUnit(), kAudioUnitProperty_BypassThrough_UnprocessedProc, "
            "kAudioUnitScope_Global, 0, &callback, sizeof(callback))");
    }
}

// Must run before mModules changes, because LowerBypassOf finds the linked units through the
// present order. A unit moved to the front would otherwise keep a callback that Wire no longer
// replaces.
void QZModuleChain::ClearBypassLinks()
{
    if (!mSupportsTrueBypass || !mIsInstalled)
        return;
    const BypassThroughUnprocessedCallback nullcallback {};
    for (UInt32 i = 0; i < mModules.size(); ++i) {
        QZModule* downstream = LowerBypassOf(i);
        QZ_THROW_IF_ERROR_TEXT(
            AudioUnitSetProperty(downstream->GetUnit(), kAudioUnitProperty_BypassThrough_UnprocessedProc,
                kAudioUnitScope_Global, 0, &nullcallback, sizeof(nullcallback)),
            "::AudioUnitSetProperty(downstream->GetUnit(), kAudioUnitProperty_BypassThrough_UnprocessedProc, "
            "kAudioUnitScope_Global, 0, &nullcallback, sizeof(nullcallback))");
    }
}

void QZModuleChain::DisconnectAll()
{
    for (QZModuleChainElement* element : mModules)
        element->DisconnectInputs();
    DisconnectBus(mTailModule, 0);
}

void QZModuleChain::RefreshElements()
{
    // A refresh that fails ends quietly: the structure is already in place.
    try {
        for (QZModuleChainElement* element : mModules)
            element->UpdateMatrices();
    } catch (const QZError&) {
    }
}

// An index equal to the size appends. On success the chain owns the module; when an edit fails and
// is undone, only the element is deleted and the module stays with the caller.
void QZModuleChain::InsertModule(QZModule* module, UInt32 index)
{
    if (index > mModules.size())
        throw QZError(paramErr, "index < mModules.size()", __FILE__, __LINE__);
    QZ_REQUIRE(module != NULL);
    std::unique_ptr<QZModuleChainElement> element(CreateElement(module));
    QZModuleChainElement* added = element.get();
    mModules.insert(mModules.begin() + index, element.release());
    if (mIsInstalled) {
        // Install undoes itself when it fails, so the units need taking out below only if it
        // finished.
        bool unitsInstalled = false;
        EditBracket bracket(mGraphOwner);
        try {
            added->Install(mGraphOwner);
            unitsInstalled = true;
            WireAndFormat();
            // The other units already have the chain's maximum; the new ones would otherwise miss
            // it. Zero means none has been set.
            if (mMaxFramesPerSlice != 0)
                for (QZModule* unit : added->Units())
                    unit->SetMaximumFramesPerSlice(mMaxFramesPerSlice);
            ApplyBypassStates();
        } catch (const QZError& error) {
            try {
                // The links are cleared while the new element is still in the list, then it is
                // dropped and the rest is wired as before. A failure in this undoing is only
                // reported, so the caller gets the first error.
                ClearBypassLinks();
                DisconnectAll();
                mModules.erase(mModules.begin() + index);
                WireAndFormat();
            } catch (const QZError& cleanup) {
                cleanup.Report(__FILE__, __LINE__);
            }
            if (unitsInstalled)
                added->Uninstall();
            delete added;
            QZ_RETHROW(error);
        }
        // Closed by hand, so that a failure to bring the graph up reaches the caller.
        bracket.Close();
    }
    RefreshElements();
}

// The module itself is not deleted: it goes back to the caller, who owns it from then on.
void QZModuleChain::RemoveModuleAt(UInt32 index)
{
    QZ_REQUIRE(index < mModules.size());
    QZModuleChainElement* element = mModules[index];
    {
        EditBracket bracket(mIsInstalled ? mGraphOwner : nullptr);
        ClearBypassLinks();
        if (mIsInstalled)
            element->DisconnectInputs();
        mModules.erase(mModules.begin() + index);
        element->GetModule()->DiscardPendingParameterEvents();
        if (element->GetBypassModule() != nullptr)
            element->GetBypassModule()->DiscardPendingParameterEvents();
        if (mIsInstalled) {
            // The remaining elements keep their formats, so connecting them past the gap is
            // enough. Only then are the removed units uninstalled.
            Wire();
            element->Uninstall();
        }
        // Removal changes which unit is below which. If A is bypassed and B after it is removed,
        // C's unit now has to do the switching for A.
        ApplyBypassStates();
        bracket.Close();
    }
    delete element;
    RefreshElements();
}

bool QZModuleChain::RemoveModule(QZModule* module)
{
    UInt32 index = 0;
    if (!FindModule(module, index))
        return false;
    RemoveModuleAt(index);
    return true;
}

// newIndex is the position after the move: in A, B, C, moving A to 2 erases it, leaving B, C, and
// inserts it at the end.
void QZModuleChain::MoveModule(QZModule* module, UInt32 newIndex)
{
    const UInt32 newindex = newIndex;
    QZ_REQUIRE(newindex < mModules.size());
    UInt32 index = 0;
    const bool found = FindModule(module, index);
    QZ_REQUIRE(found);
    const std::vector<QZModuleChainElement*> oldOrder = mModules;
    {
        EditBracket bracket(mIsInstalled ? mGraphOwner : nullptr);
        ClearBypassLinks();
        QZModuleChainElement* element = mModules[index];
        mModules.erase(mModules.begin() + index);
        mModules.insert(mModules.begin() + newIndex, element);
        if (mIsInstalled) {
            try {
                DisconnectAll();
                Wire();
            } catch (const QZError& error) {
                // The old order is put back and wired again. If that fails as well, it is only
                // reported and the first error is thrown.
                mModules = oldOrder;
                try {
                    DisconnectAll();
                    Wire();
                } catch (const QZError& again) {
                    again.Report(__FILE__, __LINE__);
                }
                QZ_RETHROW(error);
            }
        }
        ApplyBypassStates();
        bracket.Close();
    }
    RefreshElements();
}

// Unlike RemoveModuleAt, this also deletes the clients' modules.
void QZModuleChain::RemoveAllModules()
{
    EditBracket bracket(mIsInstalled ? mGraphOwner : nullptr);
    ClearBypassLinks();
    if (mIsInstalled)
        DisconnectAll();
    std::vector<QZModuleChainElement*> elements;
    elements.swap(mModules);
    for (QZModuleChainElement* element : elements) {
        QZModule* client = element->GetModule();
        element->Uninstall();
        // The element goes first, because its destructor still clears the slave link in the
        // client's module.
        delete element;
        delete client;
    }
    // With the list empty, this connects the upstream module directly to the tail.
    if (mIsInstalled)
        Wire();
    bracket.Close();
}

// True only if further instances exist. An element with a splitter but one instance, such as eight
// channels with a six-channel unit, gives false.
bool QZModuleChain::IsModuleMultiplexed(QZModule* module) const
{
    return module != nullptr && module->GetSlaveModule() != nullptr;
}

void QZModuleChain::SetModuleGrouping(QZModule* module, UInt32 value, void* data)
{
    // The condition's text is the error's text.
    // clang-format off
    QZ_REQUIRE((module->GetSlaveModule () != NULL));
    // clang-format on
    UInt32 index = 0;
    const bool found = FindModule(module, index);
    QZ_REQUIRE(found);
    QZModuleChainElement* element = mModules[index];
    // The same value again ends here, and data is not stored either.
    if (element->mGroupingValue == value)
        return;
    element->mGroupingValue = value;
    element->mGroupingData = data;
    if (mIsInstalled) {
        EditBracket bracket(mGraphOwner);
        Wire();
        bracket.Close();
    }
}

// Takes two edges at the same frame: the element's own unit captures the signal ahead of the
// effect, and the unit below switches to that copy. With commit false the module's own setting is
// left as it was, for changes that come from the chain's bypass.
void QZModuleChain::SetTrueBypass(
    QZModuleChainElement* element, bool bypassed, QZModule* lowerbypass, Float64 offset, bool commit)
{
    QZModule* mBypassModule = element->GetBypassModule();
    QZ_REQUIRE(mBypassModule != NULL);
    QZ_REQUIRE(lowerbypass != NULL);
    const Float32 value = bypassed ? 1.0f : 0.0f;
    // Negative offsets become frame 0, and others round to the nearest frame: 63.6 gives 64.
    const UInt32 frame = UInt32(std::lround(std::max(0.0, offset)));
    // Capture is posted ahead of bypass, so when switching on, a cycle that starts between the two
    // posts does not read a copy nobody captured.
    element->GetBypassEdges()->Post(AUBypassThrough::kCaptureParameter, value, frame);
    QZBypassEdgeHook* lower = EdgesOf(lowerbypass);
    QZ_REQUIRE(lower != NULL);
    lower->Post(AUBypassThrough::kBypassParameter, value, frame);
    if (commit)
        element->mBypassed = bypassed;
}

void QZModuleChain::SetBypassForModule(QZModule* module, bool bypassed, Float64 offset)
{
    QZ_REQUIRE(mSupportsTrueBypass);
    UInt32 index = 0;
    QZ_REQUIRE(FindModule(module, index));
    QZModuleChainElement* element = mModules[index];
    if (element->mBypassed == bypassed)
        return;
    // While the whole chain is bypassed, the change is only remembered; SetBypassForChain brings
    // it into effect on release.
    if (mChainBypassed) {
        element->mBypassed = bypassed;
        return;
    }
    SetTrueBypass(element, bypassed, LowerBypassOf(index), offset, true);
}

bool QZModuleChain::GetBypassForModule(QZModule* module) const
{
    UInt32 index = 0;
    const bool found = FindModule(module, index);
    QZ_REQUIRE(found);
    return mModules[index]->mBypassed;
}

// The modules' own settings survive. With A bypassed by itself and B not, switching on posts 1 for
// both, and switching off posts 0 for B alone. On an empty chain only the flag is kept, and
// ApplyBypassStates uses it for modules added later.
void QZModuleChain::SetBypassForChain(bool bypassed, Float64 offset)
{
    QZ_REQUIRE(mSupportsTrueBypass);
    if (bypassed != mChainBypassed && !mModules.empty()) {
        for (UInt32 i = 0; i < mModules.size(); ++i) {
            if (bypassed)
                SetTrueBypass(mModules[i], true, LowerBypassOf(i), offset, false);
            else if (!mModules[i]->mBypassed)
                SetTrueBypass(mModules[i], false, LowerBypassOf(i), offset, false);
        }
    }
    mChainBypassed = bypassed;
}

// Run inside the edit bracket: the units come up in their states, so the first cycle after an
// edit never reads a copy that no unit captured.
void QZModuleChain::ApplyBypassStates()
{
    if (!mSupportsTrueBypass || !mIsInstalled)
        return;
    for (UInt32 i = 0; i < mModules.size(); ++i)
        SetTrueBypass(mModules[i], mModules[i]->mBypassed || mChainBypassed, LowerBypassOf(i), 0.0, false);
}

// Puts the units into the graph and connects them if an upstream module is given. If a unit fails
// to install, the elements already in are taken out again.
void QZModuleChain::Install(QZGraphOwner* owner, QZModule* upstream)
{
    // clang-format off
    QZ_REQUIRE(! mIsInstalled);
    // clang-format on
    mGraphOwner = owner;
    std::vector<QZModuleChainElement*> installed;
    try {
        for (QZModuleChainElement* element : mModules) {
            element->Install(owner);
            installed.push_back(element);
        }
        mTailModule->Install(owner, nullptr);
    } catch (const QZError&) {
        for (QZModuleChainElement* element : installed)
            element->Uninstall();
        mGraphOwner = nullptr;
        throw;
    }
    // Set before Connect, because ApplyBypassStates does nothing on a chain that is not installed.
    // If Connect throws, the chain stays installed but unconnected.
    mIsInstalled = true;
    if (upstream != nullptr)
        Connect(upstream);
}

// The modules stay in the list, so the chain can be installed again.
void QZModuleChain::Uninstall()
{
    QZ_REQUIRE(mIsInstalled);
    if (mIsConnected)
        Disconnect();
    mTailModule->Uninstall();
    for (auto element = mModules.rbegin(); element != mModules.rend(); ++element)
        (*element)->Uninstall();
    mGraphOwner = nullptr;
    mIsInstalled = false;
}

void QZModuleChain::Connect(QZModule* upstream)
{
    // clang-format off
    QZ_REQUIRE(! mIsConnected);
    // clang-format on
    QZModule* that = upstream;
    QZ_REQUIRE(that->IsInstalled());
    // Set ahead of the wiring, which reads the format and the first connection from it, and
    // cleared again on failure.
    mUpstreamModule = upstream;
    try {
        EditBracket bracket(mGraphOwner);
        WireAndFormat();
        ApplyBypassStates();
        bracket.Close();
    } catch (const QZError&) {
        mUpstreamModule = nullptr;
        throw;
    }
    mIsConnected = true;
    RefreshElements();
}

// Opens the connections inside the elements too; the units stay installed.
void QZModuleChain::Disconnect()
{
    QZ_REQUIRE(mIsConnected);
    EditBracket bracket(mGraphOwner);
    DisconnectAll();
    bracket.Close();
    mUpstreamModule = nullptr;
    mIsConnected = false;
}

// Takes the graph down twice, once for each half. If Connect throws, the chain is left
// disconnected.
void QZModuleChain::Reconnect(QZModule* upstream)
{
    if (mIsConnected)
        Disconnect();
    Connect(upstream);
}

// To be called when the upstream module's output format has changed: it opens the inputs, sets the
// new format throughout and wires again.
void QZModuleChain::PropagateFormat()
{
    EditBracket bracket(mIsInstalled ? mGraphOwner : nullptr);
    WireAndFormat();
    bracket.Close();
}

// Elements run one after another, so their times add up: 0.01 s and 0.02 s give 0.03 s. Bypassed
// elements count as well.
Float64 QZModuleChain::GetLatencyOrTailSeconds(UInt32 kind) const
{
    Float64 sum = 0.0;
    for (const QZModuleChainElement* element : mModules)
        sum += element->GetLatencyOrTail(kind);
    return sum;
}

void QZModuleChain::SetMaximumFramesPerSlice(UInt32 frames)
{
    // The maximum only grows: 256 after 512 changes nothing. It is stored last, so if a unit
    // throws, the same call can be made again.
    if (frames <= mMaxFramesPerSlice)
        return;
    for (QZModuleChainElement* element : mModules)
        for (QZModule* unit : element->Units())
            unit->SetMaximumFramesPerSlice(frames);
    mTailModule->SetMaximumFramesPerSlice(frames);
    mMaxFramesPerSlice = frames;
}

void QZModuleChain::Reset()
{
    for (QZModuleChainElement* element : mModules)
        for (QZModule* unit : element->Units())
            unit->Reset();
    mTailModule->Reset();
}

// The caller owns the dictionary. An empty chain gives one without "modules", which RestoreState
// takes as nothing to do.
CFMutableDictionaryRef QZModuleChain::CopyState() const
{
    CFScoped<CFMutableDictionaryRef> state(modelutil::NewDictionary());
    if (mModules.empty())
        return state.release();
    CFMutableArrayRef array = modelutil::NewArrayForKey(state.get(), CFSTR("modules"));
    for (const QZModuleChainElement* element : mModules) {
        CFScoped<CFMutableDictionaryRef> moduleState(element->GetModule()->CopyState());
        CFTypeRef typeref = moduleState.get();
        QZ_REQUIRE(typeref != NULL);
        CFArrayAppendValue(array, typeref);
    }
    return state.release();
}

// Appends to what the chain already holds. An error part way leaves the modules restored before it
// in place.
void QZModuleChain::RestoreState(QZMixer* mixer, CFDictionaryRef state, CFMutableDictionaryRef context)
{
    if (!modelutil::HasTypedValue(state, CFSTR("modules"), CFArrayGetTypeID()))
        return;
    auto modules = static_cast<CFArrayRef>(CFDictionaryGetValue(state, CFSTR("modules")));
    for (CFIndex i = 0; i < CFArrayGetCount(modules); ++i) {
        auto entry = static_cast<CFDictionaryRef>(
            modelutil::CheckTypedValue(CFArrayGetValueAtIndex(modules, i), CFDictionaryGetTypeID()));
        std::unique_ptr<QZModule> module(QZModule::CreateModuleFromState(mixer, entry, context));
        // The unique_ptr keeps the module until AddModule has succeeded, and frees it if that
        // throws. Values are restored only afterwards, when any slave instances exist to receive
        // them.
        AddModule(module.get());
        QZModule* added = module.release();
        added->RestoreState(entry);
    }
}
