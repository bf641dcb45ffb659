// The read-ahead over windows of song time, against caches and sections that record what they are
// asked: which sections are prefetched over which frames, in what order, how the caches are
// updated, and the limits of one call. Then once against the real caches.
#include "MatchMakerSupport.h"

#include <Envelope.h>
#include <EnvelopePoint.h>
#include <MiddlemanReadAhead.h>
#include <VideoSection.h>

#include <map>

using namespace mmtest;

namespace
{

// Runs the read-ahead with its cache calls replaced by a text log, so a test can compare sections,
// frame ranges and order exactly. The fixture builds a model at 120 BPM, shapes become named
// sections in its rows, and a window in beats goes to the base class, whose calls come back
// through the overrides into the log. Rows have to exist before sections are placed in them. The
// last test keeps the base class's own cache calls and checks what a prefetch leaves behind in the
// section.
class RecordingReadAhead : public MiddlemanReadAhead
{
public:
    LoopModel* modelForPlayback() const override { return model; }
    bool scrubbing() const override { return scrub; }
    // The fixture's files are made at this rate too, so one second is 48000 frames on both sides.
    double engineSampleRate() const override { return 48000.0; }
    void prefetch(AudioSection& section, std::int64_t first, std::int64_t count, double expiry) override
    {
        // The lookup is by address. A section nobody named is logged as "?", which shows up as a
        // mismatch in the expected log.
        const auto found = names.find(&section);
        // An entry reads "A 24000+48000" for 48000 frames from frame 24000; an expiry is added
        // only when it is above zero.
        log.push_back((found == names.end() ? std::string("?") : found->second) + " " + std::to_string(first)
            + "+" + std::to_string(count) + (expiry > 0.0 ? " exp" + number(expiry) : ""));
    }
    void clearRequests() override { log.push_back("clear"); }
    void serviceRequestsNow() override { log.push_back("service"); }
    void updateLRU(bool force) override { log.push_back(force ? "lru forced" : "lru"); }

    LoopModel* model = nullptr;
    bool scrub = false;
    // The keys are plain pointers that keep no section alive; makeSection overwrites the entry if
    // an address is used again.
    std::map<const AudioSection*, std::string> names;
    std::vector<std::string> log;
};

void setTempo120(LoopModel& model)
{
    // The tempo is set both on the model and on the envelope's first point before the tempo map is
    // updated, so the two agree at 120.
    model.setTempo(120.0f);
    model.tempoEnvelope()->envelopePointAtIndex(0)->setValue(120.0f);
    model.updateTempoMap();
}

struct Shape {
    const char* name;
    std::uint32_t row;
    double position;
    double duration;
    double fadeIn = 0.0;
    double offsetSeconds = 0.0;
};

class ReadAheadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        source = soxSource(scratch, "tone.wav", 1, 48000, 10.0);
        model = std::make_shared<LoopModel>();
        model->createPattern(QStringLiteral("Main"), 0);
        setTempo120(*model); // a beat is 0.5 s, 24000 frames
        readAhead.model = model.get();
    }
    void addRows(int count)
    {
        for (int i = 0; i < count; ++i)
            model->createRowWithName(QStringLiteral("Row %1").arg(i), std::uint32_t(i));
    }
    // Every section made here shares the fixture's one source. The row in the shape is not used
    // here, only by place, so the video's sound can be made this way too.
    std::shared_ptr<AudioSection> makeSection(const Shape& shape)
    {
        auto section = std::make_shared<AudioSection>(source, shape.position, shape.duration);
        section->setMode(loop::CAudioSection::kModeLoop); // a file without a loop description is a one-shot
        section->setFadeIn(shape.fadeIn);
        section->setOffsetSeconds(shape.offsetSeconds);
        readAhead.names[section.get()] = shape.name;
        return section;
    }
    void place(const std::vector<Shape>& shapes)
    {
        for (const Shape& shape : shapes)
            model->patternAtIndex(0)->rowInstanceAtIndex(shape.row)->addObject(makeSection(shape));
    }
    // The log is cleared first, so the result holds the entries of this one call and nothing from
    // prerolling or earlier windows.
    std::vector<std::string> tickle(bool prerolling, double from, double to)
    {
        readAhead.log.clear();
        readAhead.tickle(prerolling, from, to);
        return readAhead.log;
    }

    // Members are destroyed in reverse order: the read-ahead, which holds a plain pointer to the
    // model, goes first, and the directory with the sound files goes last.
    lwtest::ScratchDir scratch;
    std::shared_ptr<AudioSource> source;
    std::shared_ptr<LoopModel> model;
    RecordingReadAhead readAhead;
};

using Log = std::vector<std::string>;

TEST_F(ReadAheadTest, EachSectionTouchedIsPrefetchedOverTheWindowsFramesInItsFile)
{
    struct Case {
        const char* what;
        std::vector<Shape> shapes;
        double from, to;
        Log expected;
    };
    // Frames follow from 24000 a beat: beats 1 to 3 of a section starting at 0 give 24000+48000.
    // In the fade case the window is beats 5 to 7: A gives 5 * 24000 = 120000 and runs one beat to
    // its end at 6, while B, which starts at 4, begins at frame 24000 and is expected twice.
    const Case cases[] = {
        { "inside one section", { { "A", 0, 0.0, 8.0 } }, 1.0, 3.0, { "A 24000+48000", "lru" } },
        { "the file's offset moves the frames", { { "A", 0, 0.0, 8.0, 0.0, 1.0 } }, 1.0, 3.0,
            { "A 72000+48000", "lru" } },
        { "across a gap: one per section, the first up to its end, the second from frame 0",
            { { "A", 0, 0.0, 2.0 }, { "B", 0, 4.0, 4.0 } }, 1.0, 5.0,
            { "A 24000+24000", "B 0+24000", "lru" } },
        { "rows in order", { { "A", 1, 0.0, 8.0 }, { "B", 0, 0.0, 8.0 } }, 0.0, 1.0,
            { "B 0+24000", "A 0+24000", "lru" } },
        { "1 beat into a 2-beat fade-in: the section under the fade first",
            { { "A", 0, 0.0, 6.0 }, { "B", 0, 4.0, 4.0, 2.0 } }, 5.0, 7.0,
            { "A 120000+24000", "B 24000+48000", "B 24000+48000", "lru" } },
        { "a fade-in with nothing before it", { { "B", 0, 4.0, 4.0, 2.0 } }, 5.0, 6.0,
            { "B 24000+24000", "lru" } },
        { "a window that ends where a section starts", { { "A", 0, 4.0, 4.0 } }, 2.0, 4.0, { "lru" } },
        { "no sections", {}, 0.0, 8.0, { "lru" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Builds a new model for each case, so sections of the previous case are gone; the same
        // read-ahead is pointed at the new model.
        SetUp();
        addRows(2);
        place(c.shapes);
        EXPECT_EQ(tickle(false, c.from, c.to), c.expected);
        // A window that prefetched nothing still counts as covered up to its end.
        EXPECT_EQ(readAhead.tickledUpTo(), c.to);
    }
}

TEST_F(ReadAheadTest, OfflineSourcesAndAMissingVideoSoundGiveNothingAndTheVideoSoundIsReadAhead)
{
    addRows(1);
    // A file of its own, because the fixture's source must stay online for the video's sound
    // below.
    auto offline = soxSource(scratch, "gone.wav", 1, 48000, 10.0);
    auto section = std::make_shared<AudioSection>(offline, 0.0, 8.0);
    section->setMode(loop::CAudioSection::kModeLoop);
    readAhead.names[section.get()] = "offline";
    model->patternAtIndex(0)->rowInstanceAtIndex(0)->addObject(section);
    offline->setOffline(true);
    ASSERT_TRUE(offline->offline());
    EXPECT_EQ(tickle(false, 0.0, 2.0), Log { "lru" });

    auto video = std::make_shared<VideoSection>();
    model->videoSequence()->addObject(video);
    EXPECT_EQ(tickle(false, 0.0, 2.0), Log { "lru" }) << "a video without sound";
    video->audioSequence()->addObject(makeSection({ "V", 0, 2.0, 8.0 }));
    // The sound starts at beat 2, so the window from 3 to 4 begins one beat in, at frame 24000.
    // The offline section lies under this window as well and still adds nothing.
    EXPECT_EQ(tickle(false, 3.0, 4.0), (Log { "V 24000+24000", "lru" }));
}

TEST_F(ReadAheadTest, CachesAreServedAndForcedWhilePrerollingAndScrubRequestsExpire)
{
    addRows(1);
    place({ { "A", 0, 0.0, 8.0 } });
    readAhead.log.clear();
    readAhead.prerollBegin();
    EXPECT_EQ(readAhead.log, Log { "clear" });
    // While prerolling, the requests are served after the prefetches and before the forced cache
    // update.
    EXPECT_EQ(tickle(true, 0.0, 1.0), (Log { "A 0+24000", "service", "lru forced" }));
    readAhead.log.clear();
    readAhead.prerollEnd();
    EXPECT_EQ(readAhead.log, Log { "service" });

    readAhead.scrub = true;
    // Outside prerolling nothing is served and the update is not forced; scrubbing alone adds the
    // expiry of 0.25.
    EXPECT_EQ(tickle(false, 0.0, 1.0), (Log { "A 0+24000 exp0.25", "lru" }));
}

TEST_F(ReadAheadTest, ACallEndsAtTheLimitOfPrefetchesWithoutTheCacheUpdate)
{
    addRows(1);
    std::vector<Shape> shapes;
    // Ten sections more than one call may prefetch, end to end, each 0.01 beat or 240 frames long.
    for (int i = 0; i < MiddlemanReadAhead::kMaxPrefetches + 10; ++i)
        shapes.push_back({ "S", 0, i * 0.01, 0.01 });
    place(shapes);
    // Prerolling is on, so a call that got through the window would also log "service" and "lru
    // forced"; the exact size below rules out both.
    const Log log = tickle(true, 0.0, 30.0);
    ASSERT_EQ(log.size(), std::size_t(MiddlemanReadAhead::kMaxPrefetches));
    EXPECT_EQ(log.back().rfind("S ", 0), 0u) << "no cache update after the last prefetch";
    // The mark reads 0 and not 30, so a call cut short does not claim the whole window.
    EXPECT_EQ(readAhead.tickledUpTo(), 0.0);
}

TEST(ReadAheadCaches, TheFirstPrefetchMakesTheSectionsReadingContextForTheRenderSide)
{
    lwtest::widgetsApp();
    InstallCNSExceptionBridge();
    lwtest::ScratchDir scratch;
    auto source = soxSource(scratch, "tone.wav", 2, 44100, 4.0);
    auto model = std::make_shared<LoopModel>();
    model->createPattern(QStringLiteral("Main"), 0);
    setTempo120(*model);
    model->createRowWithName(QStringLiteral("Row"), 0);
    auto section = std::make_shared<AudioSection>(source, 0.0, 8.0);
    section->setMode(loop::CAudioSection::kModeLoop);
    model->patternAtIndex(0)->rowInstanceAtIndex(0)->addObject(section);
    // Each call opens a read scope that ends with the expression, so the pointer is good only for
    // comparing with null, not for use afterwards.
    const auto readingContext
        = [&] { return loop::CAudioSection::CFeederReadScope(*section->sectionRef()).fileContext(); };
    ASSERT_EQ(readingContext(), nullptr);

    class ModelReadAhead : public MiddlemanReadAhead
    {
    public:
        LoopModel* modelForPlayback() const override { return model; }
        // A class local to a function cannot use the function's own variables, so the model is
        // handed over through this member.
        LoopModel* model = nullptr;
    } readAhead;
    readAhead.model = model.get();
    readAhead.prerollBegin();
    // Four beats are 2 s, within both the section and the 4 s file; the one section under the
    // window gives a result of 1.
    EXPECT_EQ(readAhead.tickle(true, 0.0, 4.0), 1);
    readAhead.prerollEnd();
    EXPECT_NE(readingContext(), nullptr) << "the render side finds the context made here";
}

} // namespace
