// Movie sound as media sources: which tracks are decompressed first, sources over each track and
// over MP3 files, and the periodic extraction of AC-3 sound into a work AIFF file, over movies
// made by ffmpeg.

#include "AudioSourceTestSupport.h"

#include "AudioFileUtilities.h"
#include "MouseTracking.h"
#include "PeriodicAudioExtractor.h"

#include <CoreFoundation/CoreFoundation.h>
#include <CoreServices/FileRefs.h>
#include <Eventually.h>
#include <Foundation/NotificationCenter.h>
#include <MovieFixtures.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

using namespace loop;
namespace fs = std::filesystem;

namespace
{

// Movies by name, made once per process.
std::string movie(const std::string& name)
{
    // One directory serves all calls, so a recipe runs at its first use and later tests get the
    // same file back. Tests must therefore leave these movies unchanged and delete only the work
    // files made from them.
    static lwtest::ScratchDir* dir = new lwtest::ScratchDir(); // lives until exit
    const std::string path = (dir->path() / name).string();
    if (fs::exists(path))
        return path;
    const std::string sine = "-f lavfi -i sine=f=440:r=48000:d=1 ";
    static const std::map<std::string, std::string> recipes = {
        { "pcm.mov", sine + "-c:a pcm_s16le" },
        { "ulaw.mov", "-f lavfi -i sine=f=440:r=8000:d=1 -c:a pcm_mulaw" },
        { "aac.mov", sine + "-c:a aac" },
        { "alac.mov", sine + "-c:a alac" },
        { "ac3.mov", sine + "-ac 2 -c:a ac3" },
        { "aac.mp4", sine + "-c:a aac" },
        { "alac.mp4", sine + "-c:a alac" },
        { "ac3.mp4", sine + "-ac 2 -c:a ac3" },
        { "three.mov",
            sine
                + "-f lavfi -i sine=f=550:r=44100:d=1 -f lavfi -i sine=f=660:r=48000:d=1 "
                  "-map 0 -map 1 -map 2 -c:a:0 pcm_s16le -c:a:1 aac -c:a:2 ac3 -disposition:a:0 default "
                  "-disposition:a:1 default -disposition:a:2 default" },
        { "u8.mov", "-f lavfi -i sine=f=440:r=8000:d=1 -c:a pcm_u8" },
        { "song.mp3", "-f lavfi -i sine=f=440:r=44100:d=1 -ac 2 -c:a libmp3lame -b:a 128k" },
        // Exactly three chunks of the extractor.
        { "chunks.mov", "-f lavfi -i sine=f=440:r=8000:d=12.288 -c:a pcm_s16le" },
        { "long-ac3.mov", "-f lavfi -i sine=f=440:r=48000:d=30 -ac 2 -c:a ac3" },
        // Two AC-3 tracks of different tones and lengths.
        { "ac3-ac3.mov",
            "-f lavfi -i sine=f=440:r=48000:d=1 -f lavfi -i sine=f=880:r=48000:d=0.6 "
            "-map 0 -map 1 -c:a ac3 -ac 2 -disposition:a:0 default -disposition:a:1 default" },
        // A longer PCM track first, a different tone as AC-3 second.
        { "pcm-ac3.mov",
            "-f lavfi -i sine=f=330:r=48000:d=2 -f lavfi -i sine=f=880:r=48000:d=1 "
            "-map 0 -map 1 -c:a:0 pcm_s16le -c:a:1 ac3 -ac:a:1 2 -disposition:a:0 default "
            "-disposition:a:1 default" },
    };
    // A name without a recipe makes at() throw, so a misspelt movie fails its test at once instead
    // of handing ffmpeg an empty recipe.
    lwtest::commandOutput("ffmpeg -nostdin -v error -y " + recipes.at(name) + " '" + path + "'");
    return path;
}

CURLRef movieURL(const std::string& name)
{
    return mediatest::fileURL(movie(name));
}

// Waits by processing Qt events, which lets a started extraction move on in this same thread.
// Nothing is returned, so callers check the awaited state again afterwards to tell success from
// running out of time.
void runLoopUntil(const std::function<bool()>& done, double seconds = 60)
{
    lwtest::eventuallyPumping([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }, done,
        std::chrono::milliseconds(static_cast<long>(seconds * 1000)), std::chrono::milliseconds(1));
}

// Joins byte pairs, high byte first; an odd last byte is dropped by the division. The casts to
// uint8_t stop a signed char from spreading its sign bit: 01 80 gives 0x0180, or 384, where a
// sign-extended low byte would turn it into 0xFF80.
std::vector<std::int16_t> bigEndianSamples(const std::string& bytes)
{
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i]
            = std::int16_t(std::uint16_t(std::uint8_t(bytes[2 * i]) << 8 | std::uint8_t(bytes[2 * i + 1])));
    return samples;
}

// Packs four characters with the first in the top byte, so "AIFF" becomes 0x41494646. Null text,
// text of any other length in UTF-8, and text too long for the 8-byte buffer with its terminator
// give 0.
OSType fourCC(const CFStringRef text)
{
    char bytes[8] = {};
    const std::string s
        = text && CFStringGetCString(text, bytes, sizeof bytes, kCFStringEncodingUTF8) ? bytes : "";
    return s.size() == 4 ? OSType(std::uint8_t(s[0])) << 24 | OSType(std::uint8_t(s[1])) << 16
            | OSType(std::uint8_t(s[2])) << 8 | OSType(std::uint8_t(s[3]))
                         : 0;
}

// Counts the extraction notifications posted while it lives.
struct PostedNotifications {
    // Reading a name that was never posted inserts it with 0, which is what the tests that expect
    // no notification rely on.
    std::map<QString, int> counts;
    // Must exist before the source or extractor under test, since the beginning notification is
    // posted while that is still being created. The handlers hold this object's address, hence the
    // removal in the destructor, without which a later post would write to a dead counter.
    PostedNotifications()
    {
        for (const QString& name : { BeginningDecompressionNotification, DecompressedSomeAudioNotification,
                 EndedDecompressionNotification, DidReconnectAudioSourceNotification })
            Foundation::NotificationCenter::defaultCenter().addObserver(
                this, name, nullptr, [this, name](const auto&) { ++counts[name]; });
    }
    ~PostedNotifications() { Foundation::NotificationCenter::defaultCenter().removeObserver(this); }
};

// The registry is a member, so it is built before SetUp and destroyed after TearDown, and stays
// alive for the whole test body. The Qt application has to be there before a test processes
// events.
class MovieSound : public audiotest::AudioSourceTest
{
protected:
    void SetUp() override
    {
        audiotest::AudioSourceTest::SetUp();
        audiotest::eventLoopApp();
        InstallPeriodicAudioExtraction();
    }
    void TearDown() override
    {
        // The clock and mouse functions set by a test capture locals of its body, which no longer
        // exist here. Empty functions take their place before another test can call them.
        PeriodicAudioExtractor::setClockForTesting({});
        setMouseIsDownOrTrackingForTesting({});
        loop::InstallPeriodicAudioExtraction({});
        audiotest::AudioSourceTest::TearDown();
    }
    mediatest::RegistryScope registry;
};

} // namespace

// The answer belongs to the track asked about, not to the container: AC-3 needs decompression in
// both .mov and .mp4, while three.mov gives false, false and true for its PCM, AAC and AC-3
// tracks.
TEST_F(MovieSound, OnlyCodecsTheReadersCannotTakeAreDecompressed)
{
    const struct {
        const char* name;
        std::int32_t track;
        bool decompress;
    } cases[] = {
        { "pcm.mov", 0, false },
        { "ulaw.mov", 0, false },
        { "aac.mov", 0, false },
        { "alac.mov", 0, false },
        { "ac3.mov", 0, true },
        { "aac.mp4", 0, false },
        { "alac.mp4", 0, false },
        { "ac3.mp4", 0, true },
        { "three.mov", 0, false },
        { "three.mov", 1, false },
        { "three.mov", 2, true },
        { "u8.mov", 0, false },
        { "song.mp3", 0, false },
        // No such track: nothing to decompress.
        { "three.mov", 3, false },
        { "pcm.mov", -1, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " track " + std::to_string(c.track));
        EXPECT_EQ(CFileAudioSource::requiresDecompression(movieURL(c.name), c.track), c.decompress);
    }
    // A file that does not exist answers false rather than throwing.
    EXPECT_FALSE(CFileAudioSource::requiresDecompression(mediatest::fileURL(path("missing.mov")), 0));
    EXPECT_TRUE(AudioSource::requiresDecompression(QString::fromStdString(movie("ac3.mp4")), 0));
}

TEST_F(MovieSound, EachAudioTrackAndMP3FileIsAOneShotSourceAsFFprobeDescribesIt)
{
    const struct {
        const char* name;
        std::int32_t track;
    } cases[] = {
        { "pcm.mov", 0 },
        { "ulaw.mov", 0 },
        { "aac.mov", 0 },
        { "alac.mp4", 0 },
        { "three.mov", 0 },
        { "three.mov", 1 },
        { "song.mp3", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " track " + std::to_string(c.track));
        // The recipes map audio streams alone, so the track number can also index the streams that
        // ffprobe lists.
        const auto stream = lwtest::MovieFixtures::probe(movie(c.name)).at(size_t(c.track));
        IAudioSourceRef source;
        // An MP3 file goes through the general factory, whose result is cast to the audio
        // interface. A source of another kind would become null and stop at the assertion below.
        // The new reference is made while the factory's temporary one is still alive.
        if (std::string(c.name).ends_with(".mp3"))
            source = IAudioSourceRef(dynamic_cast<IAudioSource*>(
                createMediaSource(movieURL(c.name), false, IMediaSource::kAudioMediaSource, false).get()));
        else
            source = CFileAudioSource::create(movieURL(c.name), c.track, false, false, true, true);
        ASSERT_TRUE(source);
        EXPECT_FALSE(source->isOffline());
        EXPECT_FALSE(source->isAudioBeingExtracted());
        EXPECT_EQ(source->sourceType(), IAudioSource::kSourceTypeOneShot);
        EXPECT_TRUE(source->isFromMovie());
        EXPECT_EQ(source->trackIndex(), c.track);
        EXPECT_EQ(source->numberOfChannels(), std::uint32_t(std::stoi(stream.at("channels"))));
        const double rate = std::stod(stream.at("sample_rate"));
        EXPECT_EQ(source->sampleRate(), rate);
        if (std::string(c.name) == "three.mov")
            continue; // a track of a movie with longer tracks lasts as long as the movie
        // A movie's track lasts what its stream states; an MP3 file what its decoder delivers,
        // without the encoder's priming and padding (ffprobe counts both).
        const std::int64_t frames = std::string(c.name).ends_with(".mp3")
            ? std::int64_t(
                lwtest::MovieFixtures::decoded(movie(c.name), 0).size() / source->numberOfChannels())
            : std::stoll(stream.at("duration_ts"));
        // The value duration_ts counts ticks of time_base, and equals a number of frames only when
        // a tick lasts one sample. In ulaw.mov a second at 8000 Hz is 8000 ticks of 1/8000. The
        // MP3 length comes instead from decoded samples divided by the channel count, so it needs
        // no such check.
        if (!std::string(c.name).ends_with(".mp3")) {
            EXPECT_EQ(stream.at("time_base"), "1/" + stream.at("sample_rate"));
        }
        EXPECT_EQ(source->lengthInFrames(), frames);
    }
    // A track the movie does not have makes no source.
    EXPECT_FALSE(CFileAudioSource::create(movieURL("pcm.mov"), 1, false, false, true, true));
}

// Follows one extraction from start to finish: create starts it and returns a source that is
// offline, the event loop carries it through, and the same source object then comes online with
// the work file behind it.
TEST_F(MovieSound, AnAC3TrackIsDecompressedIntoAWorkFileAndItsSourceComesOnline)
{
    PostedNotifications posted;
    const CURLRef url = movieURL("ac3.mov");
    const IAudioSourceRef source = CFileAudioSource::create(url, 0, false, false, true, true);
    ASSERT_TRUE(source);
    registry.registry->add(source);
    EXPECT_TRUE(source->isAudioBeingExtracted());
    EXPECT_TRUE(source->isOffline());
    EXPECT_EQ(source->sourceType(), IAudioSource::kSourceTypeOneShot);
    // No events have been processed yet, so this notification can only have come from the creation
    // itself.
    EXPECT_EQ(posted.counts[BeginningDecompressionNotification], 1);
    auto* running = dynamic_cast<PeriodicAudioExtractor*>(CMediaManager::extractorForURL(url));
    ASSERT_TRUE(running);
    // Taken while the extraction runs, because extractorForURL no longer finds the extractor once
    // it has ended, and the raw pointer should not be used after that.
    const CURLRef workURL = running->url();
    const std::string workPath = workURL->getPath(kCFURLPOSIXPathStyle)->getUTF8String();
    EXPECT_TRUE(fs::path(workPath).filename().string().starts_with("Extract"));
    EXPECT_EQ(fs::path(workPath).extension(), ".aif");
    // That makes 47 characters: 7 for the prefix, 36 in between and 4 for the extension.
    EXPECT_EQ(fs::path(workPath).filename().string().size(), std::string("Extract").size() + 36 + 4);

    // Attached while the source is still offline, so the change has to reach a front that already
    // exists.
    auto front = AudioSource::initWithAudioSourceRef(source);
    runLoopUntil([&] { return !source->isAudioBeingExtracted(); });

    EXPECT_FALSE(source->isAudioBeingExtracted());
    EXPECT_FALSE(front->offline());
    EXPECT_EQ(posted.counts[EndedDecompressionNotification], 1);
    EXPECT_EQ(posted.counts[DidReconnectAudioSourceNotification], 1);
    // A second at 48000 Hz is about 48000 frames, far below the 500000 that a first slice may
    // take.
    EXPECT_EQ(posted.counts[DecompressedSomeAudioNotification], 1); // one slice takes the whole second
    EXPECT_EQ(CMediaManager::extractorForURL(url), nullptr);
    // The source keeps the movie as its identity and names the work file only as its uncompressed
    // URL, so code that looks sources up by URL goes on finding it.
    EXPECT_TRUE(source->getURL()->isEqualTo(*url));
    EXPECT_TRUE(source->uncompressedURL()->isEqualTo(*workURL));
    EXPECT_EQ(source->sourceType(), IAudioSource::kSourceTypeOneShot);

    // The work file holds ffmpeg's own 16-bit decode of the track, within one step.
    const std::vector<std::int16_t> expected = bigEndianSamples(lwtest::commandOutput(
        "ffmpeg -nostdin -v error -i '" + movie("ac3.mov") + "' -map 0:a:0 -f s16be -"));
    const std::vector<std::int16_t> written = bigEndianSamples(
        lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + workPath + "' -f s16be -"));
    // The track lasts what its stream states; the decoder runs on into the encoder's padding.
    const std::int64_t frames
        = std::stoll(lwtest::MovieFixtures::probe(movie("ac3.mov")).at(0).at("duration_ts"));
    // The samples are interleaved, so a stereo track has two values for each frame.
    ASSERT_EQ(written.size(), size_t(frames) * 2);
    // The loop below indexes both vectors by the length of the written one; this assertion keeps
    // it from reading past the end of the other.
    ASSERT_GE(expected.size(), written.size());
    // Keeping the largest difference, rather than stopping at the first, makes a failure show how
    // far the two decodes drift apart. One step is allowed for rounding.
    int worst = 0;
    for (size_t i = 0; i < written.size(); ++i)
        worst = std::max(worst, std::abs(int(written[i]) - int(expected[i])));
    EXPECT_LE(worst, 1);
    EXPECT_EQ(source->lengthInFrames(), frames);
    EXPECT_EQ(source->numberOfChannels(), 2u);

    EXPECT_EQ(FSHFSTypeOfFile(workPath.c_str()), OSType('AIFF'));
    FSRef ref {};
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(workPath.c_str()), &ref, nullptr), noErr);
    // Only the Finder information is requested, so the other fields of the structure stay zero.
    FSCatalogInfo info {};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
    CFBundleRef bundle = CFBundleGetMainBundle();
    const CFTypeRef signature
        = bundle ? CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleSignature")) : nullptr;
    const OSType creator = signature && CFGetTypeID(signature) == CFStringGetTypeID()
        ? fourCC(static_cast<CFStringRef>(signature))
        : 0;
    // Finder information starts with the four-byte file type, and the creator follows in bytes 4
    // to 7, high byte first. The expected creator is the main bundle's signature, or 0 when there
    // is no bundle, no such key, or a value that is not a string of four bytes.
    EXPECT_EQ(OSType(info.finderInfo[4]) << 24 | OSType(info.finderInfo[5]) << 16
            | OSType(info.finderInfo[6]) << 8 | OSType(info.finderInfo[7]),
        creator);
    // A completed work file stays on disk after its extractor is gone, unlike a cancelled one, so
    // the test deletes it.
    fs::remove(workPath);
}

TEST_F(MovieSound, CancellingEndsOnTheNextCallAndTheWorkFileGoesWithTheExtractor)
{
    PostedNotifications posted;
    const CURLRef url = movieURL("ac3.mov");
    const IAudioSourceRef source = CFileAudioSource::create(url, 0, false, false, true, true);
    ASSERT_TRUE(source);
    registry.registry->add(source);
    auto front = AudioSource::initWithAudioSourceRef(source);
    auto* running = dynamic_cast<PeriodicAudioExtractor*>(CMediaManager::extractorForURL(url));
    ASSERT_TRUE(running);
    // Held weakly so that the test itself does not keep the extractor alive; its expiry is the
    // event waited for below.
    const std::weak_ptr<PeriodicAudioExtractor> extractor = running->sharedAs<PeriodicAudioExtractor>();
    // Read before the cancellation, after which url() is null and the path could no longer be
    // asked for.
    const std::string workPath = extractor.lock()->url()->getPath(kCFURLPOSIXPathStyle)->getUTF8String();

    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        DidCancelDecompressionNotification, nullptr);
    EXPECT_FALSE(extractor.lock()->url()); // nil at once, before the end step
    runLoopUntil([&] { return extractor.expired(); });

    EXPECT_TRUE(extractor.expired());
    EXPECT_FALSE(fs::exists(workPath));
    // Cancelling still posts the ended notification, so a listener that saw the beginning also
    // sees the end. The reconnection is not posted, because the source never came online.
    EXPECT_EQ(posted.counts[EndedDecompressionNotification], 1);
    EXPECT_EQ(posted.counts[DidReconnectAudioSourceNotification], 0);
    // The source added above has been taken out of the registry again, though the test's own
    // reference and the front still hold it.
    EXPECT_EQ(registry.registry->size(), 0u);
    EXPECT_EQ(CMediaManager::extractorForURL(url), nullptr);
    EXPECT_TRUE(front->offline());
}

// Drives the extractor by hand, with no event loop. The flags are declared before the extractor
// and so outlive it, which its callback needs because it captures them by reference.
TEST_F(MovieSound, CancelledExtractorStopsWithoutExtractingAndCallsBackWithYes)
{
    int calls = 0;
    bool cancelledFlag = false;
    auto extractor = PeriodicAudioExtractor::initWithFullPath(
        movieURL("pcm.mov"), [&](bool cancelled, PeriodicAudioExtractor*) {
            ++calls;
            cancelledFlag = cancelled;
        });
    ASSERT_TRUE(extractor);
    extractor->cancelDecompression();
    extractor->extractSomeAudio();
    // The cancelled call ends the extraction before it takes even the first chunk.
    EXPECT_EQ(extractor->framesExtracted(), 0);
    EXPECT_TRUE(extractor->finishedExtracting());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(cancelledFlag);
    EXPECT_FALSE(extractor->audioSource()->isAudioBeingExtracted());
    // A call after the end does nothing, so the callback runs once however often a timer or a
    // caller comes back.
    extractor->extractSomeAudio();
    EXPECT_EQ(calls, 1);
}

// Refusal is an empty pointer, not an exception, both for 8-bit sound and for a file that does not
// exist. It comes before the beginning notification, so no listener is left waiting for an end.
TEST_F(MovieSound, EightBitSoundIsRefusedAtSetUpWithNothingPosted)
{
    PostedNotifications posted;
    EXPECT_FALSE(PeriodicAudioExtractor::initWithFullPath(movieURL("u8.mov"), {}));
    EXPECT_FALSE(PeriodicAudioExtractor::initWithFullPath(mediatest::fileURL(path("none.mov")), {}));
    EXPECT_EQ(posted.counts[BeginningDecompressionNotification], 0);
}

// The next budget aims at 0.1 seconds of work. With 500000 frames in 0.25 seconds the speed is
// 2000000 a second, giving 200000. In 0.05 seconds it would be 1000000, held to 750000; in 10
// seconds 5000, raised to 50000. At 1e-300 seconds the quotient is finite but far beyond 64 bits,
// so the limit has to apply before any conversion to an integer.
TEST_F(MovieSound, BudgetFollowsTheMeasuredSpeedWithinItsBounds)
{
    const struct {
        std::int64_t budget;
        double seconds;
        std::int64_t next;
    } cases[] = {
        { 500000, 0.25, 200000 }, // towards a tenth of a second
        { 500000, 0.05, 750000 }, // grows by at most half
        { 500000, 10.0, 50000 }, // never below the floor
        { 500000, 0.0, 750000 }, // too quick to measure: the largest growth
        { 500000, 1e-300, 750000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(PeriodicAudioExtractor::nextBudget(c.budget, c.budget, c.seconds), c.next);
    }
    // While the mouse is down a slice is cut short to keep tracking smooth, to 50000 or 100000
    // frames here; with it up the budget passes unchanged.
    EXPECT_EQ(PeriodicAudioExtractor::sliceBudget(500000, true), 50000);
    EXPECT_EQ(PeriodicAudioExtractor::sliceBudget(2000000, true), 100000);
    EXPECT_EQ(PeriodicAudioExtractor::sliceBudget(2000000, false), 2000000);
}

TEST_F(MovieSound, SlicesTakeTheirBudgetByTheInjectedClockAndMouse)
{
    // Each slice reads the clock twice: at its start and at its end.
    std::deque<double> readings;
    // Readings are queued just before each slice, and an empty queue answers 0.0. A clock call
    // outside the slices therefore cannot use up a value meant for one of them.
    PeriodicAudioExtractor::setClockForTesting([&] {
        const double t = readings.empty() ? 0.0 : readings.front();
        if (!readings.empty())
            readings.pop_front();
        return t;
    });
    bool mouseDown = false;
    setMouseIsDownOrTrackingForTesting([&] { return mouseDown; });
    auto extractor = PeriodicAudioExtractor::initWithFullPath(movieURL("long-ac3.mov"), {});
    ASSERT_TRUE(extractor);

    // The slice seems to last 0.25 seconds. Since 500000 / 32768 is about 15.3, it takes 16
    // chunks, or 524288 frames. The next budget is reckoned from the 500000 allowed, not from the
    // frames taken, which would give 209715 instead of 200000.
    readings = { 0.0, 0.25 };
    extractor->extractSomeAudio();
    EXPECT_EQ(extractor->framesExtracted(), 16 * 32768); // the first 500000 frames, in whole chunks
    EXPECT_EQ(extractor->numberOfFramesToCompute(), 200000);

    mouseDown = true; // 200000 becomes 50000 for this call: two chunks
    // Equal readings mean no measurable time, so the budget grows by half. It grows from the
    // stored 200000 to 300000, not from the 50000 used under the mouse, so a short drag does not
    // slow the extraction afterwards.
    readings = { 1.0, 1.0 };
    extractor->extractSomeAudio();
    EXPECT_EQ(extractor->framesExtracted(), 18 * 32768);
    EXPECT_EQ(extractor->numberOfFramesToCompute(), 300000);
    EXPECT_FALSE(extractor->finishedExtracting());
    const double length = double(extractor->audioSource()->getParser()->lengthInFrames());
    // A lower bound, because the encoder may pad the end. At exactly 1440000 frames the 589824
    // taken so far would be a fraction of about 0.41.
    EXPECT_GE(length, 30.0 * 48000);
    EXPECT_FLOAT_EQ(extractor->fractionComplete(), float(18.0 * 32768 / length));
}

// 12.288 seconds at 8000 Hz are 98304 frames, exactly 3 * 32768. No short chunk marks the end, so
// it shows only when a further read brings nothing. The first budget of 500000 leaves room for
// that read within the same call.
TEST_F(MovieSound, ExactlyThreeChunksEndOnTheCallThatReceivesNothing)
{
    bool ended = false;
    auto extractor = PeriodicAudioExtractor::initWithFullPath(
        movieURL("chunks.mov"), [&](bool cancelled, PeriodicAudioExtractor*) {
            EXPECT_FALSE(cancelled);
            ended = true;
        });
    ASSERT_TRUE(extractor);
    extractor->extractSomeAudio();
    EXPECT_EQ(extractor->framesExtracted(), 3 * 32768);
    EXPECT_TRUE(extractor->finishedExtracting());
    EXPECT_TRUE(ended);
    // After a normal end url() still names the work file, whereas after a cancellation it is null.
    const std::string workPath = extractor->url()->getPath(kCFURLPOSIXPathStyle)->getUTF8String();
    const auto stream = lwtest::MovieFixtures::probe(workPath).at(0);
    EXPECT_EQ(stream.at("codec_name"), "pcm_s16be");
    // Neither an empty fourth chunk nor padding may reach the file, so its length is the 98304
    // frames exactly.
    EXPECT_EQ(stream.at("duration_ts"), std::to_string(3 * 32768));
    fs::remove(workPath);
}

TEST_F(MovieSound, AnOfflineSourceOfCompressedSoundStartsItsOwnExtractionAndComesOnline)
{
    PostedNotifications posted;
    const CURLRef url = movieURL("ac3.mp4");
    const IAudioSourceRef source = CFileAudioSource::create(url, 0, false, true, true, true);
    auto front = AudioSource::initWithAudioSourceRef(source);
    ASSERT_TRUE(front->offline());

    // Asking the front whether it is extracting is what starts the extraction for this offline
    // source.
    front->checkIfExtracting();
    EXPECT_TRUE(source->isAudioBeingExtracted());
    EXPECT_TRUE(source->hasBackingURL());
    ASSERT_TRUE(CMediaManager::extractorForURL(url));
    front->checkIfExtracting(); // a source with a backing file starts nothing more
    EXPECT_EQ(posted.counts[BeginningDecompressionNotification], 1);

    // The source was not added to the registry; it comes online all the same while its front is
    // held.
    runLoopUntil([&] { return !front->offline(); });
    EXPECT_FALSE(front->offline());
    EXPECT_EQ(posted.counts[DidReconnectAudioSourceNotification], 1);
    EXPECT_TRUE(source->getURL()->isEqualTo(*url));
    EXPECT_FALSE(source->uncompressedURL()->isEqualTo(*url));
    EXPECT_EQ(source->numberOfChannels(), 2u);
    // A loose bound: one second at 48000 Hz, with some room for how the container states the
    // length.
    EXPECT_GT(source->lengthInFrames(), 47000);
    fs::remove(source->uncompressedURL()->getPath(kCFURLPOSIXPathStyle)->getUTF8String());

    // Sound the readers take directly is not extracted.
    const IAudioSourceRef plain = CFileAudioSource::create(movieURL("aac.mp4"), 0, false, true, true, true);
    auto plainFront = AudioSource::initWithAudioSourceRef(plain);
    // The source is offline like the first one, but its codec is AAC, so the same call starts
    // nothing and the count stays at the 1 left by the AC-3 movie.
    plainFront->checkIfExtracting();
    EXPECT_FALSE(plain->isAudioBeingExtracted());
    EXPECT_EQ(posted.counts[BeginningDecompressionNotification], 1);
}

// The two tracks differ in both tone and length, 330 Hz for two seconds against 880 Hz for one, so
// extracting the wrong track would show in the number of samples as well as in their values.
TEST_F(MovieSound, OnlyTheCompressedTrackOfSeveralIsDecompressed)
{
    const CURLRef url = movieURL("pcm-ac3.mov");
    const IAudioSourceRef source = CFileAudioSource::create(url, 1, false, false, true, true);
    ASSERT_TRUE(source);
    registry.registry->add(source);
    ASSERT_TRUE(source->isAudioBeingExtracted());
    // Asked without a track number, the lookup still finds the extraction of track 1.
    auto* running = dynamic_cast<PeriodicAudioExtractor*>(CMediaManager::extractorForURL(url));
    ASSERT_TRUE(running);
    const std::string workPath = running->url()->getPath(kCFURLPOSIXPathStyle)->getUTF8String();
    auto front = AudioSource::initWithAudioSourceRef(source);
    runLoopUntil([&] { return !source->isAudioBeingExtracted(); });
    ASSERT_FALSE(source->isAudioBeingExtracted());

    // The AC-3 track alone, as long as its stream states, not the PCM track's two seconds.
    const std::vector<std::int16_t> expected = bigEndianSamples(lwtest::commandOutput(
        "ffmpeg -nostdin -v error -i '" + movie("pcm-ac3.mov") + "' -map 0:a:1 -f s16be -"));
    const std::vector<std::int16_t> written = bigEndianSamples(
        lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + workPath + "' -f s16be -"));
    const std::int64_t frames
        = std::stoll(lwtest::MovieFixtures::probe(movie("pcm-ac3.mov")).at(1).at("duration_ts"));
    ASSERT_EQ(written.size(), size_t(frames) * 2);
    ASSERT_GE(expected.size(), written.size());
    int worst = 0;
    for (size_t i = 0; i < written.size(); ++i)
        worst = std::max(worst, std::abs(int(written[i]) - int(expected[i])));
    EXPECT_LE(worst, 1);
    EXPECT_EQ(source->lengthInFrames(), frames);
    EXPECT_EQ(source->numberOfChannels(), 2u);
    EXPECT_TRUE(source->getURL()->isEqualTo(*url));
    fs::remove(workPath);
}

// Tracks count from 0, so 2 is the first one missing from a movie with two tracks and 1 the first
// missing from a movie with one.
TEST_F(MovieSound, AnExtractionOfATrackTheMovieLacksIsRefused)
{
    EXPECT_FALSE(PeriodicAudioExtractor::initWithFullPath(movieURL("pcm-ac3.mov"), {}, 2, {}));
    EXPECT_FALSE(PeriodicAudioExtractor::initWithFullPath(movieURL("ac3.mov"), {}, 1, {}));
}

TEST_F(MovieSound, TwoCompressedTracksOfOneMovieAreExtractedAtOnceEachFromItsOwnStream)
{
    const CURLRef url = movieURL("ac3-ac3.mov");
    std::vector<IAudioSourceRef> sources;
    std::vector<std::shared_ptr<AudioSource>> fronts;
    // Both sources are created before any events are processed, so the two extractions overlap.
    // The vector keeps each front alive until the end of the test.
    for (std::int32_t track : { 0, 1 }) {
        sources.push_back(CFileAudioSource::create(url, track, false, false, true, true));
        ASSERT_TRUE(sources.back());
        EXPECT_TRUE(sources.back()->isAudioBeingExtracted());
        EXPECT_EQ(sources.back()->trackIndex(), track);
        fronts.push_back(AudioSource::initWithAudioSourceRef(sources.back()));
    }
    std::vector<std::string> workPaths;
    for (std::int32_t track : { 0, 1 }) {
        // Both extractions share one URL, so the track number has to tell them apart; comparing
        // source pointers shows that neither lookup returns the other's extractor.
        auto* running = dynamic_cast<PeriodicAudioExtractor*>(CMediaManager::extractorForURL(url, track));
        ASSERT_TRUE(running) << track;
        EXPECT_EQ(running->audioSource(), sources[size_t(track)].get()) << track;
        workPaths.push_back(running->url()->getPath(kCFURLPOSIXPathStyle)->getUTF8String());
    }
    runLoopUntil(
        [&] { return !sources[0]->isAudioBeingExtracted() && !sources[1]->isAudioBeingExtracted(); });
    // Without a track number this would find either extraction, so null means that both have
    // ended.
    EXPECT_EQ(CMediaManager::extractorForURL(url), nullptr);

    for (std::int32_t track : { 0, 1 }) {
        SCOPED_TRACE(track);
        ASSERT_FALSE(sources[size_t(track)]->isAudioBeingExtracted());
        const std::vector<std::int16_t> expected
            = bigEndianSamples(lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + movie("ac3-ac3.mov")
                + "' -map 0:a:" + std::to_string(track) + " -f s16be -"));
        const std::vector<std::int16_t> written = bigEndianSamples(lwtest::commandOutput(
            "ffmpeg -nostdin -v error -i '" + workPaths[size_t(track)] + "' -f s16be -"));
        // Taken for each track separately, since the streams last 1 and 0.6 seconds; a length
        // shared between them would fail for one of the two.
        const std::int64_t frames = std::stoll(
            lwtest::MovieFixtures::probe(movie("ac3-ac3.mov")).at(size_t(track)).at("duration_ts"));
        ASSERT_EQ(written.size(), size_t(frames) * 2);
        ASSERT_GE(expected.size(), written.size());
        int worst = 0;
        for (size_t i = 0; i < written.size(); ++i)
            worst = std::max(worst, std::abs(int(written[i]) - int(expected[i])));
        EXPECT_LE(worst, 1);
        // The work file holds a single stream, yet the source keeps its track number in the movie,
        // which for the second is still 1.
        EXPECT_EQ(sources[size_t(track)]->trackIndex(), track);
        fs::remove(workPaths[size_t(track)]);
    }
}
