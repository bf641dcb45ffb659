/*
 * Checks the AudioSource object that stands in front of a core source: its cache of samples,
 * markers, loop rules, names, renames, file kinds, archiving and the offline state. The fixture
 * installs a fake time-base factory before each test and removes it afterwards, and sources opened
 * in between get their markers through it. Sample checks rely on writeWAV storing a value worked
 * out from frame and channel, so a read from the wrong place shows up. Tests about packages and
 * archives also need a media registry, held by a scope object for the length of the test.
 */
#include "AudioFileKinds.h"
#include "AudioSourceTestSupport.h"

#include "PreferenceKeys.h"
#include "UnwrittenPipe.h"

#include <Foundation/Exception.h>
#include <Foundation/KeyedArchiver.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UserDefaults.h>
#include <Tessakit/DEZedViewModule.h>
#include <mach/mach_time.h>

#include <QCoreApplication>

#include <filesystem>

using namespace audiotest;
namespace fs = std::filesystem;

namespace
{

class AudioSourceFront : public AudioSourceTest
{
};

} // namespace

TEST_F(AudioSourceFront, OneFrontObjectPerCoreSourceClearedWhenItGoes)
{
    const std::string file = path("Loop.wav");
    writeWAV(file, 1, 100);
    const loop::IAudioSourceRef core = coreSource(file);
    auto front = AudioSource::initWithAudioSourceRef(core);
    // Asking twice for the same core source must give the same object, not a second one with its
    // own cache.
    EXPECT_EQ(AudioSource::initWithAudioSourceRef(core), front);
    EXPECT_EQ(front->sourceRef().get(), core.get());
    EXPECT_EQ(front->numberOfChannels(), 1u);
    EXPECT_EQ(front->lengthInFrames(), 100);
    // This was the last strong reference, so the front object goes away while the core source
    // lives on. The core must not keep a pointer to it, or a later lookup would return a dead
    // object.
    front.reset();
    EXPECT_EQ(core->getObjectiveCObject(), nullptr);
}

TEST_F(AudioSourceFront, SampleValuesComeFromAWindowAroundTheRequestedFrame)
{
    const std::string shortFile = path("Short.wav");
    const std::string longFile = path("Long.wav");
    writeWAV(shortFile, 2, 250);
    writeWAV(longFile, 1, 20000);
    // The window holds 600 frames, starting 300 before the request. For frame 10000 that is 9700
    // up to but not including 10300, so 10299 is a hit and 10300 a miss that moves the start to
    // 10000. For 19990 the window starts at 19690 and would run to 20290, but the file ends at
    // 20000, which leaves 310 frames. The short file fits in whole, so its start is held at 0.
    const struct {
        const std::string* file;
        std::int64_t frame;
        std::int64_t cachedStart, cachedLength; // the window after the request
    } steps[] = {
        { &shortFile, 100, 0, 250 }, { &shortFile, 200, 0, 250 }, // a hit: nothing reloads
        { &shortFile, 249, 0, 250 }, { &longFile, 10000, 9700, 600 }, { &longFile, 10299, 9700, 600 },
        { &longFile, 10300, 10000, 600 }, // just past the window: reloads around it
        { &longFile, 19990, 19690, 310 }, // the end of the file shortens the window
    };
    std::shared_ptr<AudioSource> source;
    const std::string* openFile = nullptr;
    for (const auto& step : steps) {
        // The same source is kept while the file stays the same, because the steps depend on the
        // window left by the step before. Reordering them changes which requests are hits.
        if (openFile != step.file) {
            source = open(*step.file);
            openFile = step.file;
        }
        for (std::uint32_t channel = 0; channel < source->numberOfChannels(); ++channel)
            EXPECT_EQ(
                source->sampleValueForFrame(step.frame, channel), floatSampleAt(step.frame, int(channel)))
                << "frame " << step.frame << " channel " << channel;
        EXPECT_EQ(source->cachedSamplesRange().start, step.cachedStart) << step.frame;
        EXPECT_EQ(source->cachedSamplesRange().length, step.cachedLength) << step.frame;
    }
}

TEST_F(AudioSourceFront, FramesOutsideTheFileAnswerZeroAndBadChannelsFailOnHitsAndMisses)
{
    const std::string file = path("Stereo.wav");
    writeWAV(file, 2, 1000);
    auto source = open(file);
    EXPECT_EQ(source->sampleValueForFrame(5000, 0), 0.0f); // past the end: the refill brings nothing
    EXPECT_EQ(source->sampleValueForFrame(-20, 1), 0.0f);
    // The request at -20 left no window that covers frame 500, so this has to refill before the
    // channel can be rejected. The valid read on the next line then fills the window around 500,
    // which makes frame 501 a hit. Both paths need their own channel check, since a hit skips the
    // refill.
    EXPECT_THROW(source->sampleValueForFrame(500, 2), Foundation::Exception); // a miss
    EXPECT_EQ(source->sampleValueForFrame(500, 1), floatSampleAt(500, 1));
    EXPECT_THROW(source->sampleValueForFrame(501, 2), Foundation::Exception); // a hit
    EXPECT_THROW(source->sampleValueForFrame(501, 100000), Foundation::Exception);

    // A changed waveform empties the window; the next request reads again.
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        AudioWaveformDidChangeNotification, nullptr);
    EXPECT_EQ(source->cachedSamplesRange().length, 0);
    EXPECT_EQ(source->sampleValueForFrame(501, 0), floatSampleAt(501, 0));
}

TEST_F(AudioSourceFront, ReloadWithMoreChannelsGrowsTheCache)
{
    const std::string file = path("Grow.wav");
    writeWAV(file, 1, 1000);
    auto source = open(file);
    // Fills the cache while the file has one channel, so that the cache has to grow later instead
    // of being made for six channels at once.
    EXPECT_EQ(source->sampleValueForFrame(700, 0), floatSampleAt(700, 0));
    const std::string wider = path("Grow 6.wav");
    writeWAV(wider, 6, 1000);
    // The rename puts the wider file under the old name. A handle that is already open would still
    // read the old one, so the source has to reload.
    fs::rename(wider, file);
    source->reloadWithURL(QUrl::fromLocalFile(QString::fromStdString(file)));
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        AudioWaveformDidChangeNotification, nullptr);
    ASSERT_EQ(source->numberOfChannels(), 6u);
    // Channel 5 exists only in the new file and its values differ from those of channel 0 by 5000
    // steps, so a read from old storage or from the wrong channel cannot pass.
    for (std::int64_t frame : { 0, 299, 700, 999 })
        EXPECT_EQ(source->sampleValueForFrame(frame, 5), floatSampleAt(frame, 5)) << frame;
}

TEST_F(AudioSourceFront, SyncPointsBecomeSecondsMarkersInTheSourcesOwnTimeBase)
{
    const std::string aiff = path("Marks.aif");
    lwtest::commandOutput(
        "python3 -c \"import aifc, sys\n"
        "f = aifc.open(sys.argv[1], 'wb')\nf.setnchannels(1); f.setsampwidth(2); f.setframerate(22050)\n"
        "f.writeframes(bytes(2 * 22050))\n"
        "f.setmark(1, 2205, b'Kick'); f.setmark(2, 11025, b'Snare')\nf.close()\" '"
        + aiff + "'");
    const std::string wav = path("Cues.wav");
    writeWAV(wav, 1, 16000, 8000, { { 800, "Verse" }, { 12000, "" } });

    // Positions are frames divided by the file's own rate: 2205 / 22050 is 0.1 s and 11025 / 22050
    // is 0.5 s, while 800 / 8000 is 0.1 s and 12000 / 8000 is 1.5 s. The two rates differ so that
    // a fixed rate would fail one of the files.
    const struct {
        std::string file;
        double rate;
        std::vector<std::pair<double, QString>> markers; // seconds, title
    } cases[] = {
        { aiff, 22050.0, { { 2205.0 / 22050.0, QStringLiteral("Kick") }, { 0.5, QStringLiteral("Snare") } } },
        { wav, 8000.0, { { 0.1, QStringLiteral("Verse") }, { 1.5, QString() } } },
    };
    for (const auto& c : cases) {
        std::vector<loop::MarkerInfo> entries;
        coreSource(c.file)->getParser()->parse(loop::kParseMarkers);
        auto source = open(c.file);
        // The fake factory remembers its last call, which shows that opening the source asked for
        // a time base with this file's rate and tempo.
        EXPECT_EQ(factory->lastSampleRate, float(c.rate)) << c.file;
        EXPECT_EQ(factory->lastTempo, source->tempo()) << c.file;
        auto markers = source->markers();
        ASSERT_TRUE(markers);
        ASSERT_EQ(markers->count(), c.markers.size()) << c.file;
        // The core source's own entries are the reference for the marker types, matched by index,
        // so both lists must keep the same order.
        source->sourceRef()->getMarkers(entries);
        for (std::size_t i = 0; i < c.markers.size(); ++i) {
            const auto marker = markers->markerAtIndex(i);
            EXPECT_EQ(marker->markerUnit(), 1);
            EXPECT_EQ(marker->markerType(), std::uint8_t(entries[i].type));
            EXPECT_NEAR(marker->positionInSeconds(), c.markers[i].first, 1e-9) << c.file << " " << i;
            EXPECT_EQ(marker->title(), c.markers[i].second);
            // QString treats null and empty as equal, so the comparison above cannot tell them
            // apart. A cue without a label must give a null title.
            EXPECT_EQ(marker->title().isNull(), c.markers[i].second.isNull());
        }
    }

    // Without a factory a source has no container and still opens.
    InstallAudioSourceTimeBaseFactory(nullptr);
    EXPECT_EQ(open(wav)->markers(), nullptr);
}

TEST_F(AudioSourceFront, OnlyShortFilesOutsidePackagesAndMoviesCanBecomeLoops)
{
    // One-shots longer than 10 seconds are refused. The two files, of 3 and 12 seconds, lie on
    // either side of that.
    Foundation::UserDefaults::standardUserDefaults().setFloat(10.0f, kOneShotDeniedThresholdKey);
    const std::string shortFile = path("Hit.aif");
    const std::string longFile = path("Pad.aif");
    mediatest::makeSine(shortFile, 3.0);
    mediatest::makeSine(longFile, 12.0);
    mediatest::tagFile(shortFile, loop::BasicInfo::kOneShot);
    mediatest::tagFile(longFile, loop::BasicInfo::kOneShot);

    auto hit = open(shortFile);
    auto pad = open(longFile);
    ASSERT_EQ(hit->sourceType(), loop::IAudioSource::kSourceTypeOneShot);
    EXPECT_TRUE(hit->canBeMadeLoopable());
    EXPECT_FALSE(pad->canBeMadeLoopable());
    EXPECT_FALSE(pad->makeLoopable());
    EXPECT_EQ(pad->sourceType(), loop::IAudioSource::kSourceTypeOneShot);
    pad->setSourceType(loop::IAudioSource::kSourceTypeLoop);
    // Setting the type directly does not get round the length rule: the long file does not become
    // a loop but ends up with this type instead.
    EXPECT_EQ(pad->sourceType(), loop::IAudioSource::kSourceTypeExtractedFromMovie);
    EXPECT_TRUE(hit->makeLoopable());
    EXPECT_TRUE(hit->isLoopingFile());
    EXPECT_TRUE(hit->canBeMadeLoopable()); // already a loop

    // No such .mov file is written, so the source is created offline. The last argument marks it
    // as coming from a movie, which is enough to refuse it.
    auto movie = AudioSource::initWithAudioSourceRef(coreSource(shortFile + ".mov", 0, true, true));
    EXPECT_TRUE(movie->isFromMovie());
    EXPECT_FALSE(movie->canBeMadeLoopable());

    hit->setEscapedProjectPath(QString::fromStdString(path("Song.qzap")));
    // The project path outweighs the current type: the same source was accepted just above as an
    // existing loop.
    EXPECT_FALSE(hit->canBeMadeLoopable());
}

TEST_F(AudioSourceFront, DisplayNamesShowTheTrackNumberForLaterTracks)
{
    const std::string file = path("Drum Zoda.aif");
    mediatest::makeSine(file, 0.05);
    auto first = open(file);
    EXPECT_EQ(first->fileString(true), QStringLiteral("Drum Zoda.aif"));
    EXPECT_EQ(first->fileString(false), QStringLiteral("Drum Zoda"));
    EXPECT_EQ(first->displayName(), QStringLiteral("Drum Zoda.aif"));
    // Gives the stored width a real value, so that the next call can be seen to reset it to -1. A
    // changed name makes a width measured earlier useless.
    first->setLabelWidth(50.0f);
    first->setIncludeTrackNumberInDisplayName(true);
    EXPECT_EQ(first->labelWidth(), -1.0f);
    EXPECT_EQ(first->fileString(false), QStringLiteral("Drum Zoda (Track 1)"));
    first.reset();

    // Track indexes count from 0 and the names from 1, so index 1 shows as Track 2. The number
    // appears here without the option being set, unlike for the first track. The source is offline
    // because the file has no second track to open.
    auto second = AudioSource::initWithAudioSourceRef(coreSource(file, 1, true));
    EXPECT_EQ(second->fileString(false), QStringLiteral("Drum Zoda (Track 2)"));
}

TEST_F(AudioSourceFront, TouchingTheFileIsNoticed)
{
    const std::string file = path("Touched.wav");
    writeWAV(file, 1, 10);
    auto source = open(file);
    EXPECT_FALSE(source->fileHasBeenModified());
    // Moves the modification time 5 seconds ahead and leaves the contents alone. The gap is wide
    // enough to show even where file times are kept in whole seconds.
    lwtest::commandOutput("touch -d '+5 seconds' '" + file + "'");
    EXPECT_TRUE(source->fileHasBeenModified());
}

TEST_F(AudioSourceFront, RenamesIntoAndInsideProjectPackages)
{
    mediatest::RegistryScope registry;
    const std::string file = path("Take.wav");
    writeWAV(file, 1, 10);
    auto source = open(file);

    // A package the registry does not hold.
    const std::string missing = path("Nothing.qzap");
    try {
        source->renameWithURL(QUrl::fromLocalFile(QString::fromStdString(missing)));
        ADD_FAILURE() << "renamed into an unknown package";
    } catch (const Foundation::Exception& e) {
        EXPECT_EQ(e.name(), QStringLiteral("NULLSOURCE"));
        EXPECT_TRUE(e.reason().isEmpty());
    }

    // Into a package: the source takes the package's own audio file and type.
    const std::string package = path("Song.qzap");
    fs::create_directory(package);
    const std::string inside = package + "/Audio.wav";
    writeWAV(inside, 1, 10);
    const loop::IAudioSourceRef packageCore = coreSource(inside);
    // The registry must know this source by the package's path, while the source itself reads the
    // audio file inside. So the URL is the package's while the source is added and goes back to
    // the inner file afterwards. Swapping these steps would register it under the inner path.
    packageCore->setURL(mediatest::fileURL(package));
    registry.registry->add(loop::IMediaSourceRef(packageCore));
    packageCore->setURL(mediatest::fileURL(inside));
    source->setEscapedProjectPath({});
    source->renameWithURL(QUrl::fromLocalFile(QString::fromStdString(package)));
    EXPECT_EQ(source->unescapedProjectPath(), QString::fromStdString(package));
    // Everything but the slashes is percent-encoded, so the escaped path still splits into
    // folders.
    EXPECT_EQ(source->escapedProjectPath(),
        QString::fromStdString(path("Song.qzap")).toUtf8().toPercentEncoding("/"));
    EXPECT_EQ(source->filePath(), QString::fromStdString(inside));
    EXPECT_EQ(source->userFilePath(), QString::fromStdString(package));
    EXPECT_EQ(source->fileString(true), QStringLiteral("Song.qzap"));
    EXPECT_EQ(source->fileString(false), QStringLiteral("Song"));
    EXPECT_TRUE(source->isFromProject());
    // A second file makes the package larger than its audio file, so that the length check can
    // tell the two apart.
    writeWAV(package + "/Other.wav", 1, 50);
    EXPECT_EQ(source->fileLengthInBytes(),
        std::int64_t(fs::file_size(inside) + fs::file_size(package + "/Other.wav"))); // the whole package

    // Inside packages: a package moved to a folder keeps the file's name within it.
    const std::string moved = path("Song Two");
    fs::rename(package, moved);
    // The new name was never added to the registry, in contrast to the first rename into a
    // package. The source already belongs to a package, so only the folder part of its path
    // changes and Audio.wav is kept.
    source->renameWithURL(QUrl::fromLocalFile(QString::fromStdString(moved)));
    EXPECT_EQ(source->filePath(), QString::fromStdString(moved + "/Audio.wav"));
    EXPECT_EQ(source->fileString(false), QStringLiteral("Song Two"));
}

TEST_F(AudioSourceFront, FileKindsByExtensionOrFinderType)
{
    const std::string typed = path("untitled");
    const std::string plain = path("plain");
    std::ofstream(typed) << "x";
    std::ofstream(plain) << "x";
    const struct {
        const char* type; // written into the Finder information; null: none
        bool aiff, wave, caf;
    } cases[] = {
        { "AIFF", true, false, false },
        { "WAVE", false, true, false },
        { "caff", false, false, true },
        { "TEXT", false, false, false },
    };
    // The file has no extension, so only the type code can decide. The same file serves each case,
    // as setfattr replaces the earlier value.
    for (const auto& c : cases) {
        // Type code first, then creator and the rest of the 32 bytes.
        char hex[72];
        // Four characters make 8 hex digits, so "AIFF" becomes 0x41494646. The 56 zeros added
        // below bring it to 64 digits, which are the 32 bytes of the attribute.
        std::snprintf(hex, sizeof hex, "0x%02x%02x%02x%02x", c.type[0], c.type[1], c.type[2], c.type[3]);
        lwtest::commandOutput("setfattr -n user.loopwright.FinderInfo -v " + std::string(hex)
            + std::string(56, '0') + " '" + typed + "'");
        const QString p = QString::fromStdString(typed);
        EXPECT_EQ(AudioSource::isFileAIFF(p), c.aiff) << c.type;
        EXPECT_EQ(AudioSource::isFileWAVE(p), c.wave) << c.type;
        EXPECT_EQ(AudioSource::isFileCAF(p), c.caf) << c.type;
        EXPECT_EQ(IsFileAIFFWAVEOrCAF(p), c.aiff || c.wave || c.caf) << c.type;
    }
    const struct {
        const char* name;
        bool aiff, wave, caf;
    } names[] = {
        { "a.aif", true, false, false },
        { "a.AIFF", true, false, false },
        { "a.aifc", true, false, false },
        { "a.AIFC", true, false, false },
        { "a.wav", false, true, false },
        { "a.WAVE", false, true, false },
        { "a.Caf", false, false, true },
        { "a.mp3", false, false, false },
    };
    // The extension is matched without regard to case, and the answer comes from the name alone.
    for (const auto& n : names) {
        const QString p = QString::fromStdString(path(n.name)); // need not exist
        EXPECT_EQ(AudioSource::isFileAIFF(p), n.aiff) << n.name;
        EXPECT_EQ(AudioSource::isFileWAVE(p), n.wave) << n.name;
        EXPECT_EQ(AudioSource::isFileCAF(p), n.caf) << n.name;
        EXPECT_EQ(IsFileAIFFWAVEOrCAF(p), n.aiff || n.wave || n.caf) << n.name;
    }
    EXPECT_FALSE(AudioSource::isFileAIFF(QString::fromStdString(plain))); // no attribute: zeros
    EXPECT_FALSE(IsFileAIFFWAVEOrCAF(QString::fromStdString(plain)));
}

TEST_F(AudioSourceFront, PrefetchDeadlinesCountHostTicksFromNow)
{
    for (double seconds : { 0.0, 0.25, 2.0 }) {
        // The deadline is worked out from a clock reading taken somewhere between these two, so it
        // must lie between before + ticks and after + ticks. One tick is taken as a nanosecond:
        // 0.25 s gives 250000000.
        const std::uint64_t before = mach_absolute_time();
        const std::uint64_t deadline = AudioSource::prefetchDeadline(seconds);
        const std::uint64_t after = mach_absolute_time();
        const auto ticks = std::uint64_t(seconds * 1e9);
        EXPECT_GE(deadline, before + ticks) << seconds;
        EXPECT_LE(deadline, after + ticks) << seconds;
    }
    const std::string file = path("Prefetch.wav");
    writeWAV(file, 1, 1000);
    auto source = open(file);
    // One prefetch runs without a deadline and one with half a second. Neither may disturb a
    // normal read afterwards.
    source->prefetchFrom(0, 500);
    source->prefetchFrom(500, 500, 0.5);
    EXPECT_EQ(source->sampleValueForFrame(900, 0), floatSampleAt(900, 0));
}

TEST_F(AudioSourceFront, ReloadQueuesTheUpdateForTheNextTurnOfTheLoop)
{
    const std::string file = path("Update.wav");
    writeWAV(file, 1, 10, 8000, {}, "<BWFXML><PROJECT>Zoda</PROJECT></BWFXML>");
    // The queued update runs from the event loop, which needs an application object before
    // processEvents can deliver anything.
    eventLoopApp();
    auto source = open(file);
    int updates = 0;
    // Listens only for notifications about this source. The callback holds a reference to the
    // local counter, so the observer has to be removed before the test returns.
    Foundation::NotificationCenter::defaultCenter().addObserver(
        this, DEZedSelectedObjectsChangedNotification, source.get(), [&](const auto&) { ++updates; });
    source->reloadWithURL(QUrl::fromLocalFile(QString::fromStdString(file)));
    // Still 0 directly after the reload: the update is queued, not sent from inside the call. One
    // turn of the loop then delivers it exactly once.
    EXPECT_EQ(updates, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(source->iXMLMetadata());
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(AudioSourceFront, ArchivesDecodeToTheRegistrysSource)
{
    mediatest::RegistryScope registry;
    const std::string file = path("Archived.wav");
    writeWAV(file, 1, 1000);
    // The source has to come from the registry, because decoding looks there for the file. A
    // source made directly would not be found, and the decoded object could not be the same one.
    const loop::IMediaSourceRef core = registry.registry->findOrCreate(mediatest::fileURL(file), {}, false);
    auto source = AudioSource::initWithAudioSourceRef(
        loop::IAudioSourceRef(dynamic_cast<loop::IAudioSource*>(core.get())));
    // Fills the window, so that the empty one seen after decoding is a real change.
    EXPECT_EQ(source->sampleValueForFrame(10, 0), floatSampleAt(10, 0));
    ASSERT_GT(source->cachedSamplesRange().length, 0);

    const QByteArray archive = Foundation::KeyedArchiver::archivedDataWithRootObject(source);
    const auto decoded = std::dynamic_pointer_cast<AudioSource>(
        Foundation::KeyedUnarchiver::unarchiveObjectWithData(archive));
    EXPECT_EQ(decoded, source); // the one front object of the registry's source
    EXPECT_EQ(decoded->cachedSamplesRange().length, 0);

    // A file in a project package cannot be archived on its own.
    source->setEscapedProjectPath(QString::fromStdString(path("Song.qzap")));
    // The same source was archived without trouble above; only the project path set on the line
    // before makes the difference.
    EXPECT_THROW(Foundation::KeyedArchiver::archivedDataWithRootObject(source), Foundation::Exception);
}

// A document whose archived audio source names a named pipe is refused at once: the registry
// never waits on the pipe for a writer.
TEST_F(AudioSourceFront, AnArchivedSourceNamingAPipeIsRefusedWithoutWaiting)
{
    // Writes an archive under the class name AudioSource that holds nothing but a URL. Decoding
    // therefore goes through the real AudioSource code, without a real source having to be opened
    // on the pipe first.
    class ArchivedURL : public Foundation::Object, public Foundation::Coding
    {
    public:
        explicit ArchivedURL(QUrl url)
            : m_url(std::move(url))
        {
        }
        QString archiveClassName() const override { return QStringLiteral("AudioSource"); }
        void encodeWithCoder(Foundation::KeyedArchiver& coder) const override
        {
            coder.encodeValue(QVariant(m_url));
        }

    private:
        QUrl m_url;
    };
    // The unarchiver finds classes by their archived name. No real AudioSource is created in this
    // test, so the class is registered by hand.
    AudioSource::registerArchivedClass();
    mediatest::RegistryScope registry;
    lwtest::UnwrittenPipe pipe(path("Take.wav"));
    const QByteArray archive = Foundation::KeyedArchiver::archivedDataWithRootObject(
        std::make_shared<ArchivedURL>(QUrl::fromLocalFile(QString::fromStdString(pipe.path().string()))));
    EXPECT_THROW(Foundation::KeyedUnarchiver::unarchiveObjectWithData(archive), Foundation::Exception);
    // The exception alone would not show whether something had waited first. This confirms that no
    // reader was stuck on the pipe and had to be let go.
    EXPECT_FALSE(pipe.freedABlockedReader());
}

TEST_F(AudioSourceFront, GoingOnlineWaitsForDecompressionToEnd)
{
    const std::string file = path("Offline.wav");
    writeWAV(file, 1, 100);
    auto source = open(file);
    source->setOffline(true);
    ASSERT_TRUE(source->offline());
    source->sourceRef()->setAudioBeingExtracted(true);
    // While the audio is being extracted the request is turned down: it returns false and the
    // source stays offline. The caller has to ask again once extraction is over, as the test does
    // below.
    EXPECT_FALSE(source->setOffline(false));
    EXPECT_TRUE(source->offline());
    source->sourceRef()->setAudioBeingExtracted(false);
    EXPECT_TRUE(source->setOffline(false));
    EXPECT_FALSE(source->offline());
    // Back online, the source must deliver real samples again and not just report the new state.
    EXPECT_EQ(source->sampleValueForFrame(42, 0), floatSampleAt(42, 0));
}
