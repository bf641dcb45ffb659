// The generator, matrix mixer and default output graph plays on a private JACK server: what it
// renders reaches another client's capture port at the level the mixer gives it.

#include <AudioToolbox/AUGraph.h>
#include <CoreAudio/CoreAudio.h>

#include "JackServer.h"
#include <CoreFoundation/JackCycleOrder.h>
#include <TestGenerator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{

using namespace lwtest;

// A second client whose input port measures what arrives.
struct Probe {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    std::atomic<bool> measuring { false };
    std::atomic<double> sumOfSquares { 0 };
    std::atomic<long> samples { 0 };

    static int process(jack_nframes_t frames, void* arg)
    {
        const jackcycle::Scope order;
        auto* p = static_cast<Probe*>(arg);
        const auto* data = static_cast<const float*>(jack_port_get_buffer(p->in, frames));
        if (!p->measuring.load())
            return 0;
        double sum = 0;
        for (jack_nframes_t i = 0; i < frames; ++i)
            sum += double(data[i]) * data[i];
        // A whole silent cycle is what a busy graph or a late server gives by design; it says
        // nothing about the level.
        if (sum == 0)
            return 0;
        p->sumOfSquares.store(p->sumOfSquares.load() + sum);
        p->samples.store(p->samples.load() + long(frames));
        return 0;
    }
};

using AUGraphJack = lwtest::JackServerTest;

TEST_F(AUGraphJack, GraphReachesACapturePortAtTheMixedLevel)
{
    if (!reachServer())
        GTEST_SKIP() << m_whyNot;

    Probe probe;
    jack_status_t status {};
    probe.client = jack_client_open("probe", JackNoStartServer, &status);
    ASSERT_NE(nullptr, probe.client);
    probe.in = jack_port_register(probe.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(probe.client, &Probe::process, &probe);
    ASSERT_EQ(0, jack_activate(probe.client));

    MixerGraph g;
    ASSERT_EQ(noErr, openMixerGraph(g));
    const AudioStreamBasicDescription f = canonical(48000.0, 2);
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            g.generator, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f));
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            g.mixer, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f));
    ASSERT_EQ(noErr, AUGraphConnectNodeInput(g.graph, g.generatorNode, 0, g.mixerNode, 0));
    ASSERT_EQ(noErr, AUGraphConnectNodeInput(g.graph, g.mixerNode, 0, g.outputNode, 0));
    ASSERT_EQ(
        noErr, AudioUnitSetParameter(g.mixer, kMatrixMixerParam_Volume, kAudioUnitScope_Global, 0, 0.5f, 0));
    generatorOf(g.generator)->frequency.store(1000.0f);
    ASSERT_EQ(noErr, AUGraphInitialize(g.graph));
    ASSERT_EQ(noErr, AUGraphStart(g.graph));

    const char** ours
        = jack_get_ports(probe.client, "^Loopwright[^:]*:out_1$", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    ASSERT_NE(nullptr, ours);
    ASSERT_EQ(0, jack_connect(probe.client, ours[0], jack_port_name(probe.in)));
    jack_free(ours);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let the connection settle
    probe.measuring = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (probe.samples.load() < 48000 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    probe.measuring = false;

    ASSERT_EQ(noErr, AUGraphStop(g.graph));
    DisposeAUGraph(g.graph);
    jack_client_close(probe.client);

    ASSERT_GE(probe.samples.load(), 48000);
    // A sine of amplitude 0.5 × 0.5 has an RMS of 0.25 / √2.
    const double rms = std::sqrt(probe.sumOfSquares.load() / double(probe.samples.load()));
    EXPECT_NEAR(0.25 / std::sqrt(2.0), rms, 0.005);
}

} // namespace
