// The export controller's shared operations, without rendering: names and paths, the export
// gain, the silence tracker, the disk checks, the lengths, and the loop description a file gets.
#include "ExportManager.h"

#include "ExportTestSupport.h"

#include <AudioSection.h>
#include <CAIFFileParser.h>
#include <CCoreAudioFileWriter.h>
#include <EngineDecibels.h>
#include <Envelope.h>
#include <EnvelopePoint.h>
#include <ILoopFileUtilities.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <LoopRow.h>
#include <OutputBus.h>
#include <RowInstance.h>

#include <CURL.h>
#include <MixerAPI.h>
#include <TestScratch.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/NotificationCenter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

// Free space as the test says, and folders made for real.
class FakeFileUtilities : public loop::ILoopFileUtilities
{
public:
    // Every call is recorded with its path and answered from freeBytes, so a test can both set the
    // free space and see which folder the export code asked about.
    std::uint64_t calculateFreeDiskSpace(const std::string& path) override
    {
        askedPaths.push_back(path);
        return freeBytes;
    }
    std::uint64_t freeBytes = 0;
    // Paths pile up in call order over the life of the object, so a test that compares the list
    // clears it first.
    std::vector<std::string> askedPaths;
};

// Makes a model with one pattern at index 0 and one row per name, in the order given, so row i
// carries names[i]. The tempo is fixed at 120 beats per minute, which makes a beat half a second:
// 8 beats last 4 s in the disk test.
std::shared_ptr<LoopModel> modelWithRows(const std::vector<QString>& names)
{
    auto model = std::make_shared<LoopModel>();
    model->createPattern(QStringLiteral("Main"), 0);
    model->setTempo(120.0f);
    // The tempo envelope's first point gets the same value as the model's tempo, and the tempo map
    // is updated after both are set.
    model->tempoEnvelope()->envelopePointAtIndex(0)->setValue(120.0f);
    model->updateTempoMap();
    for (std::uint32_t i = 0; i < names.size(); ++i)
        model->createRowWithName(names[i], i);
    return model;
}

TEST(ExportManagerNames, SuffixesAndFileNamesFollowTheChannelOrder)
{
    // The index is the channel number. Channels 6 and 7 lie past the named ones and get an empty
    // suffix, not an error.
    const char* const suffixes[] = { "L", "R", "C", "LFE", "Ls", "Rs", "", "" };
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(ExportManager::getSuffixForChannel(i).toStdString(), suffixes[i]) << "channel " << i;

    ExportManager exports;
    const auto model = modelWithRows({ QStringLiteral("Bass") });
    // A plain pointer that the model keeps alive. The renames further down go through
    // rowAtIndex(0) and are read back through this pointer, so both must stay the same row.
    LoopRow* bass = model->rowAtIndex(0).get();
    // A null string and an empty one both mean no suffix, and then the separating dot goes too:
    // "Bass.aif", not "Bass..aif". These cases run before an extension is set, so they also pin
    // "aif" as the starting extension.
    struct Case {
        QString suffix;
        const char* name;
    } const cases[] = { { QStringLiteral("L"), "Bass.L.aif" }, { QString(), "Bass.aif" },
        { QStringLiteral(""), "Bass.aif" } };
    for (const Case& c : cases)
        EXPECT_EQ(exports.fileNameForLoopRow(bass, c.suffix).toStdString(), c.name);
    // The extension stays with the manager for later calls, which is why it is put back to "aif"
    // before the next table.
    exports.setAudioFileExtension(QStringLiteral("wav"));
    EXPECT_EQ(exports.fileNameForLoopRow(bass, QStringLiteral("R")).toStdString(), "Bass.R.wav");

    // A name stays one path component inside the export folder.
    exports.setAudioFileExtension(QStringLiteral("aif"));
    // A slash becomes a dash, so "../../up" turns into "..-..-up". Dots are replaced only when
    // they are the whole name, one underscore for each: ".." gives "__", while "..Bass" keeps its
    // dots because it is an ordinary file name.
    const struct {
        const char* row;
        const char* file;
    } names[] = { { "Bass/Guitar", "Bass-Guitar.aif" }, { "../../up", "..-..-up.aif" }, { "..", "__.aif" },
        { ".", "_.aif" }, { "..Bass", "..Bass.aif" } };
    for (const auto& n : names) {
        model->rowAtIndex(0)->setName(QString::fromUtf8(n.row));
        EXPECT_EQ(exports.fileNameForLoopRow(bass, QString()).toStdString(), n.file) << n.row;
    }
    // With one file per side the row's name is used twice, for the folder and for the file, so the
    // same replacement has to reach both parts of the path.
    model->rowAtIndex(0)->setName(QStringLiteral("../up"));
    const QStringList dual = exports.pathsForExportTo(QStringLiteral("folder"), model.get(), true);
    EXPECT_TRUE(dual.contains(QStringLiteral("folder/..-up/..-up.L.aif"))) << dual.join(u' ').toStdString();
}

// The last argument picks the layout: true gives each row a folder with an L and an R file in it,
// false puts one file per row straight into the target folder.
TEST(ExportManagerNames, PathsForExportNameEachRowOrEachSideInAFolderOfItsOwn)
{
    ExportManager exports;
    const auto model = modelWithRows({ QStringLiteral("A"), QStringLiteral("B") });
    const QStringList dual = exports.pathsForExportTo(QStringLiteral("folder"), model.get(), true);
    const QStringList wanted = { QStringLiteral("folder/A/A.L.aif"), QStringLiteral("folder/A/A.R.aif"),
        QStringLiteral("folder/B/B.L.aif"), QStringLiteral("folder/B/B.R.aif") };
    for (const QString& path : wanted)
        EXPECT_TRUE(dual.contains(path)) << path.toStdString();
    // The order counts as well as the content: the left side comes before the right, and row A's
    // files come before row B's.
    EXPECT_LT(dual.indexOf(wanted[0]), dual.indexOf(wanted[1]));
    EXPECT_LT(dual.indexOf(wanted[1]), dual.indexOf(wanted[2]));

    // No row was selected until now, and both rows were listed. Selecting B narrows the list to B
    // alone.
    model->rowAtIndex(1)->setSelected(true);
    const QStringList selected = exports.pathsForExportTo(QStringLiteral("folder"), model.get(), false);
    EXPECT_TRUE(selected.contains(QStringLiteral("folder/B.aif")));
    EXPECT_FALSE(selected.contains(QStringLiteral("folder/A.aif"))) << "only selected rows once one is";
}

// The expected gain is one over the number of rows that count, in decibels. Two plain rows give
// 1/2. With rows plain, plain, solo, the first two are dropped when the solo is met, leaving 1/1,
// or 0 dB. With solo, plain, solo, the plain row between is not counted, so the result is 1/2
// again.
TEST(ExportManagerGain, AttenuationSumsTheAudibleRowsAndASoloRestartsTheSums)
{
    const float half = loop::LinearToDB(0.5f);
    struct Case {
        const char* what;
        std::int32_t mode;
        // The first of each pair is solo, the second mute.
        std::vector<std::pair<bool, bool>> soloMute; // per row
        float decibels;
    } const cases[] = {
        { "one row", 0, { { false, false } }, 0.0f },
        { "two rows", 0, { { false, false }, { false, false } }, half },
        { "a muted row does not count", 0, { { false, false }, { false, true } }, 0.0f },
        { "a solo after two rows restarts the sums", 0,
            { { false, false }, { false, false }, { true, false } }, 0.0f },
        { "two soloed rows", 0, { { true, false }, { false, false }, { true, false } }, half },
        { "mode 1 never attenuates", 1, { { false, false }, { false, false }, { false, false } }, 0.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<QString> names;
        for (std::size_t i = 0; i < c.soloMute.size(); ++i)
            names.push_back(QStringLiteral("Row %1").arg(i));
        const auto model = modelWithRows(names);
        for (std::size_t i = 0; i < c.soloMute.size(); ++i) {
            // Parameter 3 takes the solo flag and parameter 2 the mute flag. Both are written for
            // each row, off as well as on, so a case does not rest on a new row's defaults.
            model->rowAtIndex(std::uint32_t(i))->setParameterValue(3, c.soloMute[i].first ? 1.0f : 0.0f);
            model->rowAtIndex(std::uint32_t(i))->setParameterValue(2, c.soloMute[i].second ? 1.0f : 0.0f);
        }
        ExportManager exports;
        // The mode is planted directly because setGainReductionMode does not store mode 0, as the
        // next test shows, and most of these cases need it.
        exports.setStoredGainReductionModeForTesting(c.mode);
        EXPECT_NEAR(exports.computeAttenuationFromModel(model.get()), c.decibels, 1e-4);
        // A row exported by itself is not attenuated, whatever the mode and the other rows' flags.
        // In the case with the solo in third place, row 0 is neither soloed nor counted in the mix
        // and still gives 0 dB.
        EXPECT_NEAR(exports.computeTrackAttenuation(model->rowAtIndex(0).get()), 0.0f, 1e-6);
    }
}

TEST(ExportManagerGain, TheSetterRefusesTheReductionModesAndStoresNothing)
{
    ExportManager exports;
    int failures = 0;
    // The handler counts failed assertions and returns, so the setter carries on and all three
    // modes are tried. It refers to the local counter, so it has to be removed before the test
    // ends.
    Foundation::AssertionHandler::currentHandler().setHandler(
        [&](const QString&, int, const QString&) { ++failures; });
    for (std::int32_t mode : { 0, 2, 3 })
        exports.setGainReductionMode(mode);
    Foundation::AssertionHandler::currentHandler().setHandler({});
    EXPECT_EQ(failures, 2) << "modes 2 and 3";
    // Mode 0 passes without an assertion but is not stored either: after all three calls the mode
    // still reads 1.
    EXPECT_EQ(exports.gainReductionMode(), 1);
}

// The tail starts at frame 1000, and that is also the answer when nothing significant is found. In
// the third case the first block covers frames 0 to 511 and is skipped; the second starts at 512
// and holds frame 1300, which becomes the last significant frame. The value 1e-5 is -100 dB, under
// the -96 dB limit.
TEST(ExportManagerSilence, TheTrackerScansFromTheTailsFirstFrameOnly)
{
    constexpr std::int64_t kTail = 1000;
    struct Loud {
        std::int64_t frame;
        float value;
    };
    struct Case {
        const char* what;
        std::int64_t tailFrames;
        std::vector<std::int64_t> blocks; // frame counts, in turn
        std::vector<Loud> loud; // frames from the export's first frame
        std::int64_t lastSignificant;
    } const cases[] = {
        { "a block straddling the tail is scanned from its first frame", 500, { 1024 },
            { { 900, 0.5f }, { 1010, 0.5f } }, 1010 },
        { "sound before the tail does not count", 500, { 1024 }, { { 999, 0.5f } }, kTail },
        { "a block before the tail is skipped", 500, { 512, 1024 }, { { 100, 0.5f }, { 1300, 0.25f } },
            1300 },
        { "only positive samples count", 500, { 1024, 1024 }, { { 1500, -0.5f } }, kTail },
        { "below -96 dB is silence", 500, { 2048 }, { { 1500, 1e-5f } }, kTail },
        { "without tail nothing is scanned", 0, { 2048 }, { { 1500, 0.5f } }, kTail },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExportManager exports;
        exports.setTailTrackingForTesting(kTail, c.tailFrames);
        AudioStreamBasicDescription format {};
        QZStreamFormatBuildDescription(2, 48000.0, kQZSamplesAreFloat, false, true, 32, &format);
        std::int64_t start = 0;
        for (std::int64_t frames : c.blocks) {
            std::vector<float> block(std::size_t(frames) * 2, 0.0f);
            // Loud frames are counted from the start of the export and have to be moved into the
            // block that holds them. Frame 1300 in the block starting at 512 is frame 788 there,
            // sample 788 * 2 + 1 = 1577. The added 1 puts the sound in the second channel alone,
            // so a scan of just the first would miss it.
            for (const Loud& l : c.loud)
                if (l.frame >= start && l.frame < start + frames)
                    block[std::size_t(l.frame - start) * 2 + 1] = l.value;
            // The tracker is not told where a block begins. It keeps its own count of frames, so
            // blocks must arrive in order and without gaps.
            exports.trackLastSignificantFrame(block.data(), format, frames);
            start += frames;
        }
        EXPECT_EQ(exports.lastSignificantFrame(), c.lastSignificant);
        // Skipped blocks and exports without a tail are counted too, since the position of later
        // blocks depends on this total.
        EXPECT_EQ(exports.writtenFrames(), start);
    }
}

// Puts the fake in place of the file utilities after the base fixture is set up, and keeps a
// pointer to it so that tests can change the free space between checks.
class ExportManagerModelTest : public exporttest::ExportTest
{
protected:
    void SetUp() override
    {
        ExportTest::SetUp();
        fileUtilities = std::make_shared<FakeFileUtilities>();
        loop::ILoopFileUtilities::install(fileUtilities);
    }
    // A section on the row of model's main pattern, lasting duration beats.
    void place(LoopModel& model, std::uint32_t row, double position, double duration)
    {
        // The audio source is made on the first call and shared by the later sections of the same
        // test.
        if (!source)
            source = AudioSource::initWithAudioSourceRef(loop::CFileAudioSource::create(
                lwtest::fileURL(soxFile("s.wav", 2, 1.0, "sine 440")), 0, false, false, false, false));
        auto section = std::make_shared<AudioSection>(source, position, duration);
        model.patternAtIndex(0)->rowInstanceAtIndex(row)->addObject(section);
        section->setDuration(duration);
    }
    std::shared_ptr<AudioSource> source;

    std::shared_ptr<FakeFileUtilities> fileUtilities;
};

TEST_F(ExportManagerModelTest, DiskChecksCompareTheFreeSpaceWithWhatTheExportNeeds)
{
    // Two stereo rows, 8 beats at 120 beats per minute: 4 s.
    model = modelWithRows({ QStringLiteral("A"), QStringLiteral("B") }); // the fixture unbinds it
    // Row B stays empty on purpose: it adds nothing to the length but still counts as a stereo
    // file in the space for the rows.
    place(*model, 0, 0.0, 8.0);
    ASSERT_NEAR(model->beatsToSeconds(model->mainSequence()->audibleDuration()), 4.0, 1e-9);

    ExportManager& exports = *configuration->exportManager();
    configuration->setCurrentModel(model.get());
    configuration->setExportSampleRate(48000.0);
    // The rate is read back, so the sums below follow what the configuration reports.
    const double rate = configuration->getExportSampleRate();
    ASSERT_GT(rate, 0.0);
    // Channels times bytes per sample times seconds times rate, plus a million bytes of reserve.
    // At 48000 Hz the mix needs 2 * 2 * 4 * 48000 + 1000000 = 1768000 bytes; the two rows have
    // four channels and need 2536000.
    const double mixNeeds = 2 * 2 * 4.0 * rate + 1e6; // bus 0, 16 bits
    const double tracksNeed = 4 * 2 * 4.0 * rate + 1e6;
    // This is 2^31 + 5 blocks of 4096 bytes, a block count that does not fit a signed 32-bit
    // integer. The value is far below 2^53, so it survives the conversion to double exactly.
    const std::uint64_t huge = (std::uint64_t(1) << 31) * 4096 + 4096 * 5; // more than 2^31 blocks

    // The mix and track checks pass when the free space just equals the need, while the movie
    // check wants one byte more than the rows' figure. Zero free bytes is a case of its own: the
    // first two checks accept it and the movie check does not.
    struct Case {
        std::uint64_t freeBytes;
        bool mix, tracks, movie;
    } const cases[] = {
        { 0, true, true, false },
        { huge, true, true, true },
        { std::uint64_t(mixNeeds) - 1, false, false, false },
        { std::uint64_t(mixNeeds), true, false, false },
        { std::uint64_t(tracksNeed), true, true, false },
        { std::uint64_t(tracksNeed) + 1, true, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeBytes);
        fileUtilities->freeBytes = c.freeBytes;
        EXPECT_EQ(
            ExportManager::calcFreeDiskSpace(QStringLiteral("/music/Mix.aif"), true), double(c.freeBytes));
        EXPECT_EQ(
            exports.haveDiskSpaceForMixExport(model.get(), QStringLiteral("/music/Mix.aif"), 16), c.mix);
        EXPECT_EQ(
            exports.haveDiskSpaceForTrackExport(model.get(), QStringLiteral("/music/rows"), 16), c.tracks);
        EXPECT_EQ(
            exports.haveDiskSpaceForQTExport(model.get(), 0, QStringLiteral("/music/Movie.mov")), c.movie);
    }
    // The loop above filled the list, so it is emptied to show that each check asks once, in call
    // order.
    fileUtilities->askedPaths.clear();
    exports.haveDiskSpaceForMixExport(model.get(), QStringLiteral("/music/Mix.aif"), 16);
    exports.haveDiskSpaceForTrackExport(model.get(), QStringLiteral("/music/rows"), 16);
    EXPECT_EQ(fileUtilities->askedPaths, (std::vector<std::string> { "/music", "/music/rows" }))
        << "the mix asks about the file's folder, the rows about their folder";
}

TEST_F(ExportManagerModelTest, LengthsEndAtTheLastSectionAndTheEndOfSongTrimsThem)
{
    const auto model = modelWithRows({ QStringLiteral("A"), QStringLiteral("B") });
    // A covers beats 0 to 4 and B beats 6 to 10. The length is the end of the last section, 10, so
    // the gap between them counts.
    place(*model, 0, 0.0, 4.0);
    place(*model, 1, 6.0, 4.0);
    EXPECT_NEAR(ExportManager::computeTracksExportLength(model.get(), false), 10.0, 1e-9);
    model->rowAtIndex(0)->setSelected(true);
    EXPECT_NEAR(ExportManager::computeTracksExportLength(model.get(), true), 4.0, 1e-9) << "the selected row";
    // The selection is still set here. Passing false ignores it and measures both rows again.
    EXPECT_NEAR(ExportManager::computeTracksExportLength(model.get(), false), 10.0, 1e-9);

    // The length passed in is 7. An end of song at 12 replaces it, even though that makes it
    // longer; an end of 0 means there is none. Looping keeps the 7 only if the range has a length:
    // 2 to 2 is treated like no loop.
    struct Case {
        const char* what;
        double endOfSong;
        bool loops;
        double loopStart, loopEnd;
        double length;
    } const cases[] = {
        { "no end of song", 0.0, false, 0.0, 0.0, 7.0 },
        { "an end of song without looping", 12.0, false, 0.0, 0.0, 12.0 },
        { "looping over an empty range", 12.0, true, 2.0, 2.0, 12.0 },
        { "looping over a range", 12.0, true, 0.0, 4.0, 7.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One model serves all the cases, so each pass sets the end, the loop switch and the range
        // anew.
        model->mainSequence()->setDuration(c.endOfSong);
        model->setLoopTransport(c.loops);
        model->setLoopRange({ c.loopStart, c.loopEnd });
        EXPECT_NEAR(ExportManager::trimLengthForEndOfSong(model.get(), 0.0, 7.0), c.length, 1e-9);
    }
}

TEST(ExportManagerMetadata, TheBasicRecordDescribesALoopOrAOneShot)
{
    lwtest::ScratchDir scratch;
    // The one-shot is given key 5 and 8 beats, yet its record must hold 0 for both; its 3/4
    // signature is still written. The loop's 50 and 16 go through unchanged.
    struct Case {
        const char* what;
        ExportManager::ExportData data;
        std::uint32_t beats;
        std::int16_t rootKey, loopType;
    } const cases[] = {
        { "one-shot", { true, 5, 3, 4, 8 }, 0, 0, loop::BasicInfo::kOneShot },
        { "loop", { false, 50, 4, 4, 16 }, 16, 50, loop::BasicInfo::kLoop },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (scratch.path() / (std::string(c.what) + ".aif")).string();
        AudioStreamBasicDescription format {};
        QZStreamFormatBuildDescription(2, 44100.0, kQZSamplesAreSignedInteger, true, true, 16, &format);
        {
            loop::CCoreAudioFileWriterRef writer(new loop::CCoreAudioFileWriter(
                CURLRef(new CURL(rurize::CStringRef::fromCString(path.c_str(), kCFStringEncodingUTF8),
                    CURL::kPOSIXPathStyle, false)),
                kAudioFileAIFFType, format, true, true));
            ExportManager::setBasicChunkData(c.data, loop::IFileWriterRef(writer));
            // Lets go of the test's reference to the writer before the file is read back below.
            writer.reset();
        }
        // The dump becomes one unbroken string with two hex digits for each byte, so byte offsets
        // double when used on it.
        const std::string dump = lwtest::commandOutput("od -A n -t x1 -v '" + path + "' | tr -d ' \\n'");
        const std::size_t at = dump.find("62617363"); // 'basc'
        ASSERT_NE(at, std::string::npos);
        // Skips 16 digits, the chunk's four-byte name and four-byte size, and takes the 18 bytes
        // of fields that follow.
        const std::string body = dump.substr(at + 16, 2 * 18);
        char wanted[64];
        // The fields are big-endian: two of four bytes, then five of two, 18 in total. For the
        // loop, 16 beats print as 00000010 and key 50 as 0032.
        std::snprintf(wanted, sizeof wanted, "00000001%08x%04x0003%04x%04x%04x", c.beats, unsigned(c.rootKey),
            unsigned(c.data.timeSignatureNumerator), unsigned(c.data.timeSignatureDenominator),
            unsigned(c.loopType));
        EXPECT_EQ(body, wanted) << "version, beats, key, scale, signature, type";
    }
}

} // namespace
