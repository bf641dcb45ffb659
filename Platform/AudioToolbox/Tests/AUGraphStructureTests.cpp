// Graph structure without a device: nodes, connections across close and open, removal, render
// notifications, and the errors of each call. The generic output is pulled by hand.

#include <AudioToolbox/AUGraph.h>

#include <TestGenerator.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace lwtest;

// Builds a graph of generator, matrix mixer and generic output, and checks how its structure
// behaves as nodes and connections change. With no device involved, a test renders by calling
// pull, and the one sample it returns tells which source is connected: 0.5 from the generator,
// 0.125 from a callback, 0 from nothing. The fixture opens the graph before it sets the mixer's
// volume, since the volume belongs to a unit and units exist only while the graph is open.
const ComponentDescription kMixer { kAudioUnitType_Mixer, kAudioUnitSubType_MatrixMixer,
    kAudioUnitManufacturer_System, 0, 0 };
const ComponentDescription kGeneric { kAudioUnitType_Output, kAudioUnitSubType_GenericOutput,
    kAudioUnitManufacturer_System, 0, 0 };

// Each test starts with an opened and initialised graph whose mixer passes input 0 to output 0 at
// full volume. Tests may close, rewire or take nodes out of it; TearDown disposes of whatever
// remains.
class GraphStructure : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(noErr, NewAUGraph(&graph));
        const ComponentDescription gen = generatorDescription();
        ASSERT_EQ(noErr, AUGraphAddNode(graph, &gen, &genNode));
        ASSERT_EQ(noErr, AUGraphAddNode(graph, &kMixer, &mixNode));
        ASSERT_EQ(noErr, AUGraphAddNode(graph, &kGeneric, &outNode));
        // Connections made before opening are made when the graph opens.
        ASSERT_EQ(noErr, AUGraphConnectNodeInput(graph, genNode, 0, mixNode, 0));
        ASSERT_EQ(noErr, AUGraphConnectNodeInput(graph, mixNode, 0, outNode, 0));
        ASSERT_EQ(noErr, AUGraphOpen(graph));
        AudioUnit mixer = nullptr;
        ASSERT_EQ(noErr, AUGraphNodeInfo(graph, mixNode, nullptr, &mixer));
        ASSERT_EQ(noErr,
            AudioUnitSetParameter(mixer, kMatrixMixerParam_Volume, kAudioUnitScope_Global, 0, 1.0f, 0));
        ASSERT_EQ(noErr, AUGraphInitialize(graph));
    }
    void TearDown() override { DisposeAUGraph(graph); }

    // Pulls 64 frames from the output node; the first sample of the left channel.
    Float32 pull(Float64 sampleTime = 0)
    {
        AudioUnit out = nullptr;
        EXPECT_EQ(noErr, AUGraphNodeInfo(graph, outNode, nullptr, &out));
        std::vector<Float32> samples(128);
        // AudioBufferList declares room for one buffer only, so the list for two is laid out in
        // raw storage of the right size and alignment.
        alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(2)];
        auto* list = reinterpret_cast<AudioBufferList*>(storage);
        list->mNumberBuffers = 2;
        // Each buffer is one channel of 64 four-byte samples, 256 bytes. Both lie in the same
        // vector, left in samples 0 to 63 and right from 64 on.
        list->mBuffers[0] = { 1, 256, samples.data() };
        list->mBuffers[1] = { 1, 256, samples.data() + 64 };
        AudioTimeStamp ts {};
        ts.mSampleTime = sampleTime;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        EXPECT_EQ(noErr, AudioUnitRender(out, nullptr, &ts, 0, 64, list));
        return samples[0];
    }

    AUGraph graph = nullptr;
    AUNode genNode = 0, mixNode = 0, outNode = 0;
};

TEST_F(GraphStructure, ConnectionsSurviveCloseAndOpen)
{
    EXPECT_EQ(0.5f, pull());
    ASSERT_EQ(noErr, AUGraphClose(graph));
    // A value that is not null, so that finding null afterwards proves the call wrote it.
    AudioUnit unit = reinterpret_cast<AudioUnit>(1);
    ASSERT_EQ(noErr, AUGraphNodeInfo(graph, genNode, nullptr, &unit));
    EXPECT_EQ(nullptr, unit);
    ASSERT_EQ(noErr, AUGraphOpen(graph));
    AudioUnit mixer = nullptr;
    ASSERT_EQ(noErr, AUGraphNodeInfo(graph, mixNode, nullptr, &mixer));
    // The close took the mixer unit away with its volume, so the level is set again on the unit
    // the second open made. The connections are not made again: that they still carry 0.5 is what
    // the test is about.
    ASSERT_EQ(
        noErr, AudioUnitSetParameter(mixer, kMatrixMixerParam_Volume, kAudioUnitScope_Global, 0, 1.0f, 0));
    ASSERT_EQ(noErr, AUGraphInitialize(graph));
    EXPECT_EQ(0.5f, pull());
}

TEST_F(GraphStructure, RemovingANodeCutsItsConnections)
{
    ASSERT_EQ(noErr, AUGraphRemoveNode(graph, genNode));
    UInt32 count = 0;
    ASSERT_EQ(noErr, AUGraphGetNodeCount(graph, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(0.0f, pull()); // the mixer's input has nothing behind it: silence
    // A new generator on the same input plays again, and disconnecting silences it.
    const ComponentDescription gen = generatorDescription();
    AUNode again = 0;
    ASSERT_EQ(noErr, AUGraphAddNode(graph, &gen, &again));
    // The graph is already initialised and is not initialised again: a node added and connected
    // now must play on the next pull.
    ASSERT_EQ(noErr, AUGraphConnectNodeInput(graph, again, 0, mixNode, 0));
    EXPECT_EQ(0.5f, pull()); // the same sample time again, from the new source
    ASSERT_EQ(noErr, AUGraphDisconnectNodeInput(graph, mixNode, 0));
    EXPECT_EQ(0.0f, pull());
}

TEST_F(GraphStructure, InputCallbackReplacesAConnection)
{
    // Fills every buffer with 0.125, a value the generator does not give here, so the pulled
    // sample tells which of the two sources feeds the mixer.
    AURenderCallbackStruct cb { [](void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                                    UInt32 frames, AudioBufferList* data) -> OSStatus {
                                   for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
                                       for (UInt32 i = 0; i < frames; ++i)
                                           static_cast<Float32*>(data->mBuffers[c].mData)[i] = 0.125f;
                                   return noErr;
                               },
        nullptr };
    ASSERT_EQ(noErr, AUGraphSetNodeInputCallback(graph, mixNode, 0, &cb));
    EXPECT_EQ(0.125f, pull());
}

// Collects the flags of each notification in the order they arrive.
struct Notes {
    std::vector<AudioUnitRenderActionFlags> flags;
};

OSStatus note(
    void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*)
{
    static_cast<Notes*>(refCon)->flags.push_back(*flags);
    return noErr;
}

TEST_F(GraphStructure, RenderNotificationsSurroundTheOutputNode)
{
    Notes notes;
    ASSERT_EQ(noErr, AUGraphAddRenderNotify(graph, note, &notes));
    pull();
    // Compares whole flag values, so one pull must give exactly one call before and one after,
    // with no other bit set.
    EXPECT_EQ((std::vector<AudioUnitRenderActionFlags> {
                  kAudioUnitRenderAction_PreRender, kAudioUnitRenderAction_PostRender }),
        notes.flags);
    ASSERT_EQ(noErr, AUGraphRemoveRenderNotify(graph, note, &notes));
    // Sample time 64 follows on from the 64 frames of the first pull. The list must stay at two
    // entries now that the notification is gone.
    pull(64);
    EXPECT_EQ(2u, notes.flags.size());
    // A second removal of the same function and pointer finds nothing to remove.
    EXPECT_EQ(kAUGraphErr_InvalidConnection, AUGraphRemoveRenderNotify(graph, note, &notes));
}

TEST_F(GraphStructure, CallsOnMissingNodesAndUnitsFail)
{
    const AUNode missing = 999;
    EXPECT_EQ(kAUGraphErr_NodeNotFound, AUGraphConnectNodeInput(graph, missing, 0, mixNode, 0));
    EXPECT_EQ(kAUGraphErr_NodeNotFound, AUGraphDisconnectNodeInput(graph, missing, 0));
    EXPECT_EQ(kAUGraphErr_NodeNotFound, AUGraphRemoveNode(graph, missing));
    EXPECT_EQ(kAUGraphErr_NodeNotFound, AUGraphNodeInfo(graph, missing, nullptr, nullptr));
    // Both ends exist here, but a node may not feed itself, hence a different error from the calls
    // above.
    EXPECT_EQ(kAUGraphErr_InvalidConnection, AUGraphConnectNodeInput(graph, mixNode, 0, mixNode, 0));
    const ComponentDescription nothing { 'none', 'none', 'none', 0, 0 };
    AUNode node = 0;
    EXPECT_EQ(kAUGraphErr_InvalidAudioUnit, AUGraphAddNode(graph, &nothing, &node));
    AUGraph empty = nullptr;
    ASSERT_EQ(noErr, NewAUGraph(&empty));
    // This graph has no nodes and was never opened: starting it fails for want of an output node,
    // and initialising it because it is not open.
    EXPECT_EQ(kAUGraphErr_OutputNodeErr, AUGraphStart(empty));
    EXPECT_EQ(kAUGraphErr_CannotDoInCurrentContext, AUGraphInitialize(empty));
    DisposeAUGraph(empty);
    // Starting the generic output only marks it running.
    ASSERT_EQ(noErr, AUGraphStart(graph));
    Boolean running = false;
    ASSERT_EQ(noErr, AUGraphIsRunning(graph, &running));
    EXPECT_TRUE(running);
}

} // namespace
