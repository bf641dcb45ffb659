// A mixing desk on a private JACK server, played by a python JACK client set up as the program's
// configured surface: the desk's host-connection exchange, a fader move reaching the engine at once
// and the model on the main thread, the Play switch starting the transport, and the model's gain
// and the transport time reaching the desk as MIDI.

#include "MatchMakerSupport.h"
#include "SurfaceTestSupport.h"

#include <EngineDecibels.h>
#include <LoopTimelineSettings.h>

#include <QZMackieControl.h>

#include <JackServer.h>
#include <MIDIObjectNames.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{

using lwtest::readFile;

// The desk's endpoints are named after its JACK client.
constexpr const char* kDesk = "Desk";

// The line of the desk's state that starts with key, without the key.
std::string stateLine(const std::filesystem::path& state, const std::string& key)
{
    std::istringstream lines(readFile(state));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + " ", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

// The engine of the builder's tests, with a transport that runs.
class DeskEngine : public mmtest::RecordingEngine
{
public:
    using RecordingEngine::RecordingEngine;
    void start() override { playing = true; }
    void stop() override { playing = false; }
};

class DeskEngineManager : public loop::IEngineManager
{
public:
    explicit DeskEngineManager(mmtest::CallLog& log)
        : log(log)
    {
    }
    loop::IEngineRef newEngine() override
    {
        last = new DeskEngine(log);
        return loop::IEngineRef(last);
    }
    void deleteEngine(const loop::IEngineRef&) override { }
    void deleteAllEngines() override { }

    mmtest::CallLog& log;
    DeskEngine* last = nullptr;
};

// The host document as the program's would answer the gain request: the row's gain changes.
class GainDocument : public surfacetest::SurfaceDocument
{
public:
    using SurfaceDocument::SurfaceDocument;
    void surfaceRequest(const QString& selector, const QVariantList& arguments) override
    {
        SurfaceDocument::surfaceRequest(selector, arguments);
        if (selector != QLatin1String("setGain:forRow:") || arguments.size() != 2)
            return;
        const auto row
            = std::dynamic_pointer_cast<LoopRow>(arguments[1].value<std::shared_ptr<Foundation::Object>>());
        if (!row)
            return;
        if (!Foundation::isMainThread())
            ++offMainThreadGains;
        const float dB = arguments[0].toFloat();
        if (const auto envelope = row->envelopeForParameterID(0);
            envelope && envelope->numberOfObjects() == 1)
            if (const auto point = std::dynamic_pointer_cast<EnvelopePoint>(envelope->objectAtIndex(0)))
                point->setValue(dB);
        row->setParameterValue(0, dB);
    }
    std::atomic<int> offMainThreadGains { 0 };
};

class SurfaceJack : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_server = new lwtest::JackServer;
        s_ready = s_server->startOnTime(s_why);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        if (!s_ready)
            GTEST_SKIP() << s_why;
        if (lwtest::commandOutput("/usr/bin/python3 -c 'import jack, mido; print(\"yes\")' 2>&1").find("yes")
            == std::string::npos)
            GTEST_SKIP() << "python3-jack-client and python3-mido are needed for the desk";
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        InstallConfigurationServices();
        AppKit::setApplicationActiveOverride(true);
        for (const auto& [key, value] :
            { std::pair { "Minimum Gain", -96.0 }, std::pair { "Maximum Gain", 6.0 },
                std::pair { "Minimum Pan", -1.0 }, std::pair { "Maximum Pan", 1.0 } })
            Foundation::UserDefaults::standardUserDefaults().setObject(value, QString::fromLatin1(key));
        // A client of our own opens the MIDI layer's JACK connection, so the desk's ports are seen.
        ASSERT_EQ(MIDIClientCreate(CFSTR("Watch"), nullptr, nullptr, &watch), 0);

        ASSERT_TRUE(peer.start(
            { "/usr/bin/python3", LW_MIXING_DESK_PEER, scratch.path().string(), kDesk, "cadentia" }));
        deskOut = lwtest::waitForEndpoint(MIDIGetNumberOfSources, MIDIGetSource, "out", kDesk);
        deskIn = lwtest::waitForEndpoint(MIDIGetNumberOfDestinations, MIDIGetDestination, "in", kDesk);
        ASSERT_NE(deskOut, 0u);
        ASSERT_NE(deskIn, 0u);
        describeDesk();
        using QZControlSurface::Devices::sCadentiaControlFactory;
        ASSERT_TRUE(eventually([&] {
            return sCadentiaControlFactory.LooksLikeDeviceEndpoint(deskOut)
                && sCadentiaControlFactory.LooksLikeDeviceEndpoint(deskIn);
        })) << "the desk's maker and model reach its endpoints";
        SInt32 in = 0, out = 0;
        MIDIObjectGetIntegerProperty(deskOut, kMIDIPropertyUniqueID, &in);
        MIDIObjectGetIntegerProperty(deskIn, kMIDIPropertyUniqueID, &out);
        surfacetest::setSurfaceConfiguration(QVariantList { QVariantMap {
            { QStringLiteral("QZCSConfigSurfaceTypeKey"),
                QVariantMap { { QStringLiteral("QZCSSurfaceTypeKey"),
                    QString::fromStdString(sCadentiaControlFactory.GetTypeName()) } } },
            { QStringLiteral("QZCSConfigInputPortKey"),
                QVariantMap { { QStringLiteral("QZPortUniqueIDKey"), in } } },
            { QStringLiteral("QZCSConfigOutputPortKey"),
                QVariantMap { { QStringLiteral("QZPortUniqueIDKey"), out } } },
        } });

        // The playback framework as the program makes it; the surfaces attach with the middleman.
        middleMan = MiddleMan::create();
        configuration = Configuration::create();
        configuration->setMiddleMan(middleMan);
        middleMan->setConfiguration(configuration.get());
        middleMan->thread()->operateNonRealTime(true);
        engines = new DeskEngineManager(log);
        configuration->matchMaker()->setEngineManager(loop::IEngineManagerRef(engines));
        delegate->config = configuration;
        delegate->mm = middleMan;
        InstallMiddleManProtocol(delegate);
        model = std::make_shared<LoopModel>(document.get());
        model->appendPattern(std::make_shared<LoopPattern>(QStringLiteral("Main")));
        for (int i = 0; i < 3; ++i)
            model->createRowWithName(QStringLiteral("Row %1").arg(i), std::uint32_t(i));
        configuration->setCurrentModel(model.get());
        middleMan->controlSurfaceManager()->setModelForControlSurface(model.get());
        // As the host asks once the model's window becomes key: the surface shows the model.
        middleMan->controlSurfaceManager()->postControlSurfaceFullRefresh();
    }

    void TearDown() override
    {
        if (middleMan)
            middleMan->controlSurfaceManager()->setModelForControlSurface(nullptr);
        InstallMiddleManProtocol(nullptr);
        delegate->config.reset();
        delegate->mm.reset();
        if (configuration)
            configuration->releaseCurrentModel();
        configuration.reset();
        middleMan.reset();
        model.reset();
        peer.stop();
        if (watch)
            MIDIClientDispose(watch);
        surfacetest::setSurfaceConfiguration({});
        AppKit::setApplicationActiveOverride(std::nullopt);
    }

    // Maker, model and the connection to the desk's own device, on both ports. The tool now and
    // then hangs as it closes its client on a loaded server: it is stopped, and the wait for the
    // factory to recognise the endpoints tells whether what it set arrived.
    void describeDesk()
    {
        MIDIEntityRef entity = 0;
        MIDIDeviceRef device = 0;
        MIDIEndpointGetEntity(deskOut, &entity);
        MIDIEntityGetDevice(entity, &device);
        SInt32 deviceID = 0;
        MIDIObjectGetIntegerProperty(device, kMIDIPropertyUniqueID, &deviceID);
        for (const char* port : { ":out", ":in" })
            for (const auto& [key, value] :
                { std::pair<std::string, std::string> { "manufacturer", "Emvoro" },
                    { "model", "Cadentia Control" }, { "connection-unique-ids", std::to_string(deviceID) } })
                lwtest::commandOutput("timeout -k 2 10 jack_property --port -s -- '" + std::string(kDesk)
                    + port + "' urn:loopwright:midi:" + key + " '" + value + "' >/dev/null 2>&1; true");
    }

    // Turns the main loop until condition holds, for at most 10 s.
    static bool eventually(const std::function<bool()>& condition)
    {
        return mmtest::spinUntil(condition, 10000);
    }

    // The desk sends messages, each given as hex bytes.
    void play(const std::vector<std::string>& messages)
    {
        const std::filesystem::path path = scratch.path() / "play";
        {
            std::ofstream file(path.string() + ".part");
            for (const std::string& m : messages)
                file << m << "\n";
        }
        std::filesystem::rename(path.string() + ".part", path);
    }
    std::filesystem::path state() const { return scratch.path() / "state"; }
    std::string got() const { return readFile(scratch.path() / "got"); }
    mmtest::FakeTrack& track(int row)
    {
        return *mmtest::fake<mmtest::FakeTrack>(configuration->matchMaker()->getTrackBaseForRow(row));
    }

    static inline lwtest::JackServer* s_server = nullptr;
    static inline bool s_ready = false;
    static inline std::string s_why;
    MIDIClientRef watch = 0;
    MIDIEndpointRef deskOut = 0, deskIn = 0;
    lwtest::ScratchDir scratch;
    lwtest::JackTool peer;
    mmtest::CallLog log;
    std::shared_ptr<surfacetest::Delegate> delegate = std::make_shared<surfacetest::Delegate>();
    std::shared_ptr<GainDocument> document = std::make_shared<GainDocument>(log);
    std::shared_ptr<MiddleMan> middleMan;
    std::shared_ptr<Configuration> configuration;
    std::shared_ptr<LoopModel> model;
    DeskEngineManager* engines = nullptr;
};

TEST_F(SurfaceJack, TheDeskMixesTheBoundModelBothWays)
{
    // The exchange ran while the surfaces attached: the desk was asked and confirmed every response.
    // The desk writes down what it counted a moment after it answered.
    {
        int queries = 0, responses = 0, confirmed = 0;
        EXPECT_TRUE(eventually([&] {
            std::istringstream exchange(stateLine(state(), "exchange"));
            exchange >> queries >> responses >> confirmed;
            return responses >= 1;
        })) << readFile(state());
        EXPECT_GE(queries, 1) << readFile(state());
        EXPECT_EQ(confirmed, responses);
    }
    ASSERT_TRUE(engines->last) << "the model is bound to an engine";
    const float otherGain = track(1).value(0);

    // Fader 1 to -10 dB: row 0's gain in the engine at once, in the model on the main thread.
    const float position = 0.46f; // -10 dB on the desk's fader law
    const int raw = int(position * 16383.0f);
    char bend[16];
    std::snprintf(bend, sizeof bend, "e0 %02x %02x", raw & 0x7F, (raw >> 7) & 0x7F);
    play({ bend });
    ASSERT_TRUE(eventually([&] { return std::fabs(track(0).value(0) + 10.0f) < 0.01f; }))
        << "the engine's gain is " << track(0).value(0) << "; the desk got:\n"
        << got();
    ASSERT_TRUE(eventually([&] {
        return std::fabs(model->mixerObjectAtIndex(0)->parameterValue(0) + 10.0f) < 0.01f;
    })) << model->mixerObjectAtIndex(0)->parameterValue(0);
    EXPECT_EQ(document->offMainThreadGains, 0);
    EXPECT_EQ(track(1).value(0), otherGain) << "no other strip moved";

    // The Play switch starts the transport.
    EXPECT_FALSE(engines->last->isPlaying());
    play({ "90 5e 7f", "90 5e 00" });
    EXPECT_TRUE(eventually([&] { return engines->last->isPlaying(); })) << got();

    // Row 1's gain changed in the model moves the desk's second fader.
    const auto row1 = model->mixerObjectAtIndex(1);
    if (const auto envelope = row1->envelopeForParameterID(0))
        if (const auto point = std::dynamic_pointer_cast<EnvelopePoint>(envelope->objectAtIndex(0)))
            point->setValue(-20.0f);
    row1->setParameterValue(0, -20.0f);
    const int expected = int(0.32f * 16383.0f); // -20 dB
    EXPECT_TRUE(eventually([&] {
        std::istringstream faders(stateLine(state(), "faders"));
        int f0 = 0, f1 = 0;
        faders >> f0 >> f1;
        return std::abs(f1 - expected) <= 1;
    })) << readFile(state());

    // The transport time reaches the desk's time-code display, in hundredths of seconds.
    model->timelineSettings()->setPreferredTimeRepresentationUnits(0);
    const double beats = 8.0;
    const double seconds = model->beatsToSeconds(beats);
    const int hundredths = int(std::lround(seconds * 100.0));
    char shown[16];
    std::snprintf(shown, sizeof shown, " %02d%02d%02d%02d ", hundredths / 360000 % 100,
        hundredths / 6000 % 60, hundredths / 100 % 60, hundredths % 100);
    configuration->setPlayheadLocation(beats);
    EXPECT_TRUE(eventually([&] { return stateLine(state(), "display") == shown; }))
        << "wanted \"" << shown << "\"\n"
        << readFile(state());
}

} // namespace
