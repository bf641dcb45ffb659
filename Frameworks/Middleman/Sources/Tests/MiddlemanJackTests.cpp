// The playback framework over the real engine on a private JACK server: transport requests from a
// control thread, routed through a host document on the main thread as clicks would be, and the
// middleman thread as the system sees it.

#include "MiddlemanTestSupport.h"

#include <CEngine.h>

#include <Foundation/CoreFoundationHandOver.h>

#include <JackServer.h>
#include <ToolOutput.h>

#include <sys/resource.h>
#include <unistd.h>

#include <sstream>
#include <thread>

using namespace mmtest;

namespace
{

class MiddlemanJackTests : public lwtest::JackServerTest
{
protected:
    static void SetUpTestSuite() { startServer(44100, 512); }
    void SetUp() override
    {
        lwtest::widgetsApp();
        Foundation::InstallCoreFoundationHandOver();
        // A skip here leaves the pointers below null, and TearDown still runs.
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
        InstallCNSExceptionBridge();
        InstallConfigurationServices();
        middleMan = MiddleMan::create();
        configuration = Configuration::create();
        configuration->setMiddleMan(middleMan);
        middleMan->setConfiguration(configuration.get());
        model = std::make_shared<LoopModel>(document.get());
        model->appendPattern(std::make_shared<LoopPattern>(QStringLiteral("Main")));
        engine = loop::CEngineRef(new loop::CEngine());
        // The fixture and the match maker each hold a reference made from the same raw pointer, so
        // the count has to live in the engine itself.
        configuration->matchMaker()->setEngine(loop::IEngineRef(engine.get()));
        configuration->setCurrentModel(model.get());
    }
    void TearDown() override
    {
        // Null when SetUp skipped. Otherwise the transport is stopped while engine and model still
        // exist. The configuration then goes before the model, which it knows only by raw pointer.
        if (configuration)
            configuration->stopTransport();
        configuration.reset();
        middleMan.reset();
        model.reset();
        engine = loop::CEngineRef();
    }

    CallLog log;
    // Built from log, so log must stay declared above it: members are initialised in order of
    // declaration.
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>(log);
    std::shared_ptr<MiddleMan> middleMan;
    std::shared_ptr<Configuration> configuration;
    std::shared_ptr<LoopModel> model;
    loop::CEngineRef engine;
};

} // namespace

TEST_F(MiddlemanJackTests, TwoHundredRequestsFromAControlThreadAreAllServedInOrder)
{
    constexpr int kRequests = 200;
    Foundation::Object surface;
    std::thread control([&] {
        // The loop makes 198 requests, 66 of each kind, and the two after it complete the 200.
        // They fix the end state, a stop followed by a locate to 12, whatever the loop left
        // behind.
        for (int i = 0; i < kRequests - 2; ++i) {
            switch (i % 3) {
            case 0:
                configuration->locateUI(double(i % 17));
                break;
            case 1:
                configuration->startUI(&surface);
                break;
            default:
                configuration->stopUI(&surface);
                break;
            }
        }
        configuration->stopUI(&surface);
        configuration->locateUI(12.0);
    });
    // The main thread is blocked here and serves nothing, so the requests must return without
    // waiting for it. They are served in the spin that follows.
    control.join();
    ASSERT_TRUE(spinUntil([&] { return log.entries().size() >= std::size_t(kRequests); }, 20000));
    // Spinning on with no condition gives a surplus request time to appear before the exact count
    // is checked.
    spinUntil({}, 100);

    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), std::size_t(kRequests)); // every request served, none twice
    // The same i % 3 as in the control thread gives the expected call. Only the start of each
    // entry is compared, so positions are not checked here.
    for (int i = 0; i < kRequests - 2; ++i) {
        const char* expected = i % 3 == 0 ? "document.setPlayhead"
            : i % 3 == 1                  ? "document.startTransport"
                                          : "document.stopTransport";
        EXPECT_EQ(entries[std::size_t(i)].rfind(expected, 0), 0u) << i << ": " << entries[std::size_t(i)];
    }
    EXPECT_EQ(entries.back(), "document.setPlayhead 12");
    // The requests came from another thread, yet the document may be called on the main thread
    // only.
    EXPECT_EQ(document->offMainThreadCalls.load(), 0);

    // Where the last request put the engine: stopped at beat 12.
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_DOUBLE_EQ(engine->getPlayheadLocation(), 12.0);
    EXPECT_DOUBLE_EQ(configuration->getPlayheadLocation(), 12.0);
    EXPECT_EQ(configuration->getTransportHostTime(), engine->getTransportHostTime());

    // A last start plays on from there.
    configuration->startTransport();
    // The start takes effect with a delay, so the test waits for a host time other than 0. The
    // playhead may have moved by then, hence "at least 12".
    ASSERT_TRUE(spinUntil([&] { return configuration->getTransportHostTime() != 0; }));
    EXPECT_GE(engine->getPlayheadLocation(), 12.0);
}

TEST_F(MiddlemanJackTests, TheMiddlemanThreadShowsItsNameAndTheClassTheLimitAllows)
{
    // One line per thread, the equals signs suppressing the headings. The process id is passed
    // because ps runs as a process of its own.
    const std::string threads
        = lwtest::commandOutput("ps -L -o tid=,comm=,cls=,rtprio= -p " + std::to_string(::getpid()));
    std::istringstream lines(threads);
    std::string line, cls, rtprio;
    bool found = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string tid, comm;
        // Fields are split at blanks, so a thread name containing one would shift the last two
        // columns. "Middleman" has none, and the loop stops there with its class and priority
        // still in the variables.
        fields >> tid >> comm >> cls >> rtprio;
        if (comm == "Middleman") {
            found = true;
            break;
        }
    }
    ASSERT_TRUE(found) << threads;
    rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &limit), 0);
    // The thread runs first-in-first-out at priority 10 where the soft limit permits 10 or more.
    // With a limit of 0, say, it must still run, in the ordinary time-sharing class.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 10) {
        EXPECT_EQ(cls, "FF") << threads;
        EXPECT_EQ(rtprio, "10") << threads;
    } else {
        EXPECT_EQ(cls, "TS") << threads;
    }
}
