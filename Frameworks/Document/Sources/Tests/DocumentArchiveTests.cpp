// The document archive: a model written and read back, the archive as an outside reader sees
// it, older documents refused or migrated, and hostile archives made from a real one.

#include "DocumentTestSupport.h"

#include "AudioSection.h"
#include "AudioTrack.h"
#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopEffect.h"
#include "LoopGroup.h"
#include "LoopMarkerContainer.h"
#include "LoopParameter.h"
#include "LoopParameterList.h"
#include "LoopPattern.h"
#include "LoopRow.h"
#include "LoopSequence.h"
#include "LoopTimeMapper.h"
#include "LoopTimelineSettings.h"
#include "MTModel.h"
#include "OutputBus.h"
#include "PatternInstance.h"
#include "RowInstance.h"
#include "SendBus.h"
#include "VideoSource.h"
#include "ZodiZerivazeriz.h"

#include <AudioSource.h>
#include <CoreFoundation/CFScoped.h>
#include <IEngineEffect.h>
#include <LongRunningTask.h>
#include <MediaManager.h>
#include <PeaksManager.h>
#include <TimelineMarker.h>

#include <Foundation/Bridge.h>
#include <Foundation/Exception.h>
#include <Foundation/KeyedArchiver.h>

#include <TestScratch.h>
#include <ToolOutput.h>

#include <QFile>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

using namespace doctest;

namespace
{

// Path of the Python script, supplied by the build. The tests call it to check an archive, to make
// variants of one and to drop a key from one.
const std::string kScript = LW_DOCUMENT_ARCHIVES_SCRIPT;

// Missing media becomes offline without asking: no window is shown.
class OfflineDialogs : public MediaManagerDialogs
{
public:
    int runAlert(const Alert&) override { return -1; }
    std::optional<QString> runOpenPanel(OpenPanel&) override { return std::nullopt; }
};

class DocumentArchiveTest : public DocumentTest
{
protected:
    // The class registration comes before any test reads an archive, since the reader finds
    // classes by the names stored there. The dialogs are shared by the whole process, which is why
    // TearDown takes them out again.
    void SetUp() override
    {
        DocumentTest::SetUp();
        ZodiZerivazeriz::initializeDefaults();
        LoopModel::registerArchivedClasses();
        MediaManager::setDialogs(std::make_shared<OfflineDialogs>());
    }
    void TearDown() override
    {
        MediaManager::setDialogs(nullptr);
        DocumentTest::TearDown();
    }
};

// Builds the five 32-bit fields, 20 bytes in all. The flags and mask are repeated as 1 and
// 0x80000001 in the arguments of the outside reader's check, so both places must change together.
ComponentDescription description(OSType type, OSType subtype, OSType manufacturer)
{
    ComponentDescription d {};
    d.componentType = type;
    d.componentSubType = subtype;
    d.componentManufacturer = manufacturer;
    d.componentFlags = 1;
    d.componentFlagsMask = 0x80000001u;
    return d;
}

// Places the values four beats apart from beat 0: { 0.1, 0.9 } gives points at beats 0 and 4.
std::shared_ptr<Envelope> envelopeFor(
    LoopModel& model, const std::shared_ptr<LoopParameter>& parameter, std::initializer_list<float> values)
{
    // The range 0 to 1 is given here and not taken from the parameter, so the conversion test can
    // see the parameter's own range of -1 to 3 arrive later.
    auto envelope = std::make_shared<Envelope>(0.0f, 1.0f, 0.5f, &model);
    envelope->setParameter(parameter);
    double position = 0.0;
    for (const float value : values) {
        envelope->addObject(std::make_shared<EnvelopePoint>(position, std::uint8_t(1), value));
        position += 4.0;
    }
    return envelope;
}

// A document with something of every kind the archive holds.
std::shared_ptr<MTModel> richModel()
{
    // Rows are made before the patterns, whose row instances are looked up by row index further
    // down.
    auto model = std::make_shared<MTModel>();
    const auto send = model->createSendBusWithName(QStringLiteral("Reverb Bus"), 0);
    const auto drums = model->createRowWithName(QStringLiteral("Drums"), 0);
    const auto bass = model->createRowWithName(QStringLiteral("Bass"), 1);
    const auto main = model->createPattern(QStringLiteral("Main"), 0);
    const auto verse = model->createPattern(QStringLiteral("Verse"), 1);
    verse->setTranspose(2.0f);

    // Effects with presets, a send, and an envelope of an effect parameter.
    auto echo = std::make_shared<LoopEffect>(QStringLiteral("Echo"), description('aufx', 'echo', 'KVRO'));
    echo->setPreset(3);
    echo->setPresetDictionary({ { QStringLiteral("mix"), 0.5 } });
    const auto feedback = LoopParameter::parameterWithID(1, QStringLiteral("Feedback"), 0.3f, 0.0f, 1.0f, 0);
    // The same parameter object goes into the effect's list and, below, into the row's envelope,
    // which ties the envelope to this effect.
    echo->parameters()->appendParameter(feedback);
    drums->appendEffect(echo);
    // The send is given a plain pointer to the bus and comes after the echo in the row; the test
    // of the read model expects it at index 1.
    auto toReverb = std::make_shared<LoopSendEffect>(send.get());
    drums->appendEffect(toReverb);
    drums->appendEnvelope(envelopeFor(*model, feedback, { 0.1f, 0.9f }));
    // The point is added only if the row has an envelope for parameter 0.
    if (const auto volume = drums->envelopeForParameterID(0))
        volume->addObject(std::make_shared<EnvelopePoint>(8.0, std::uint8_t(0), 0.25f));
    drums->setHasExplicitName(true);
    drums->setLocked(true);
    bass->setInputFileType(1);

    // Tempo points.
    model->tempoEnvelope()->addObject(std::make_shared<EnvelopePoint>(16.0, std::uint8_t(0), 96.0f));

    // Sections in modes 0, 1 and 2, named, with a channel map.
    const auto drumLane = main->rowInstanceAtIndex(0);
    auto oneShot = std::make_shared<AudioSection>();
    oneShot->setPosition(0.0);
    oneShot->setMode(0);
    // The one-shot's length is given in seconds and the looped section's in beats, so the archive
    // has to carry both kinds.
    oneShot->setDurationSeconds(2.5);
    oneShot->_setName(QStringLiteral("Hit"));
    drumLane->addObject(oneShot);
    auto looped = std::make_shared<AudioSection>();
    looped->setPosition(8.0);
    looped->setMode(2);
    looped->setDuration(4.0);
    looped->setPlaybackChannelMap(std::vector<std::int32_t> { 1, 2 });
    looped->setColor(3);
    drumLane->addObject(looped);

    // Places the second pattern on the timeline at beat 16 for 8 beats, so the archive also holds
    // a reference from one part of the model to another.
    model->patternSequence()->addObject(std::make_shared<PatternInstance>(verse.get(), 16.0, 8.0));

    // Markers: the one with a URL and the one of type 4 are not written.
    auto marker = std::make_shared<TimelineMarker>(std::uint8_t(2));
    marker->setTitle(QStringLiteral("Chorus"));
    model->markers()->addMarker(marker);
    auto linked = std::make_shared<TimelineMarker>(std::uint8_t(2));
    linked->setURL(QUrl::fromLocalFile(QStringLiteral("/tmp/movie.mov")));
    model->markers()->addMarker(linked);
    model->markers()->addMarker(std::make_shared<TimelineMarker>(std::uint8_t(4)));
    auto chapter = std::make_shared<TimelineMarker>(std::uint8_t(8));
    chapter->setTitle(QStringLiteral("Intro"));
    model->podcastMarkers()->addMarker(chapter);

    // Settings and multitrack flags.
    model->timelineSettings()->setQuantization(-2.0);
    model->timelineSettings()->setNudgeAmount(7);
    model->setTimeSignature({ 6, 8 });
    model->setKey(5);
    model->setWindowFrame(QRectF(10, 20, 640, 480));
    model->setMixDestination(QStringLiteral("Mix"));
    model->setSendBussesVisible(false);
    model->setMixerOutputBussesVisible(false);
    model->setPodcastTrackVisible(true);
    return model;
}

QByteArray archive(const Foundation::ObjectRef& root)
{
    return Foundation::KeyedArchiver::archivedDataWithRootObject(root);
}

// The same root written as XML under the key "root". As text, two archives can be compared and a
// difference can be read in the failure message.
QByteArray archiveAsXML(const Foundation::ObjectRef& root)
{
    Foundation::KeyedArchiver coder;
    coder.encodeObject(root, QStringLiteral("root"));
    return coder.finishEncoding(true);
}

// Gives null when the root is not a loop model, so callers check the result before using it.
// Exceptions raised while reading pass through to the caller.
std::shared_ptr<LoopModel> readModel(const QByteArray& data)
{
    return std::dynamic_pointer_cast<LoopModel>(Foundation::KeyedUnarchiver::unarchiveObjectWithData(data));
}

// A file that cannot be opened gives empty data and no error here; the caller sees it only in what
// becomes of reading nothing.
QByteArray readFile(const std::filesystem::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends. The
// scripts that open it next see all of its bytes.
void writeFile(const std::filesystem::path& path, const QByteArray& data)
{
    std::ofstream(path, std::ios::binary).write(data.constData(), data.size());
}

// Runs the action and returns the name of the Foundation exception it raised, or an empty string
// if there was none. Exceptions of other types are not caught and fail the test.
QString exceptionName(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Foundation::Exception& e) {
        return e.name();
    }
    return {};
}

} // namespace

TEST_F(DocumentArchiveTest, AMultitrackDocumentReadsBackAsWritten)
{
    const auto written = richModel();
    const QByteArray data = archive(written);
    const auto read = std::dynamic_pointer_cast<MTModel>(readModel(data));
    ASSERT_TRUE(read);

    // Structural comparison: the read model writes the same archive.
    EXPECT_EQ(archiveAsXML(read), archiveAsXML(written));

    // The comparison above cannot notice a value that is left out on writing, because it would be
    // missing from both archives. These checks look at the values themselves.
    EXPECT_EQ(read->numberOfRows(), 2u);
    EXPECT_EQ(read->numberOfPatterns(), 2u);
    EXPECT_EQ(read->numberOfSendBusses(), 1u);
    EXPECT_EQ(read->numberOfOutputBusses(), 1u);
    EXPECT_EQ(read->rowAtIndex(0)->name(), QStringLiteral("Drums"));
    EXPECT_EQ(read->rowAtIndex(0)->uuidString(), written->rowAtIndex(0)->uuidString());
    // The kind of row must survive, not just its name: the multitrack model's rows come back as
    // audio tracks.
    EXPECT_TRUE(std::dynamic_pointer_cast<AudioTrack>(read->rowAtIndex(0)));
    EXPECT_EQ(read->rowAtIndex(1)->inputFileType(), 1);

    const auto echo = read->rowAtIndex(0)->effectAtIndex(0);
    ASSERT_TRUE(echo);
    // The cast makes the four-character literal unsigned like the field, which avoids a comparison
    // of mixed signs.
    EXPECT_EQ(echo->componentDescription().componentManufacturer, OSType('KVRO'));
    EXPECT_EQ(echo->preset().toInt(), 3);
    const auto toReverb = std::dynamic_pointer_cast<LoopSendEffect>(read->rowAtIndex(0)->effectAtIndex(1));
    ASSERT_TRUE(toReverb);
    // The send must point at the bus object of the model just read, not merely at one with the
    // same name.
    EXPECT_EQ(toReverb->sendBus(), read->sendBusAtIndex(0));

    // The tempo envelope became the time mapper's tempo map, on beats.
    const auto tempo = read->tempoEnvelope();
    ASSERT_TRUE(tempo);
    EXPECT_TRUE(tempo->isTempoEnvelope());
    EXPECT_EQ(tempo->timeBase(), 0);
    EXPECT_EQ(tempo->numberOfEnvelopePoints(), written->tempoEnvelope()->numberOfEnvelopePoints());
    // Beat 20 lies past the tempo point at beat 16, so the tempo there is that point's 96.
    EXPECT_FLOAT_EQ(read->tempoAtBeat(20.0), 96.0f);

    const auto lane = read->patternAtIndex(0)->rowInstanceAtIndex(0);
    ASSERT_EQ(lane->numberOfObjects(), 2u);
    // The lane refers back to the very row of the read model that shares its index.
    EXPECT_EQ(lane->row(), read->rowAtIndex(0));
    EXPECT_EQ(lane->audioSectionAtIndex(0)->name(), QStringLiteral("Hit"));
    // Sections come back in the order of their positions, the one-shot at 0 before the looped one
    // at 8.
    EXPECT_EQ(lane->audioSectionAtIndex(0)->mode(), 0);
    EXPECT_EQ(lane->audioSectionAtIndex(1)->mode(), 2);
    EXPECT_EQ(lane->audioSectionAtIndex(1)->playbackChannelMap(), (std::vector<std::int32_t> { 1, 2 }));

    // Three markers were added to the model and two of them are not written, which leaves the one
    // titled "Chorus".
    EXPECT_EQ(read->markers()->numberOfMarkers(), 1u) << "markers with a URL and of type 4 stay out";
    EXPECT_EQ(read->podcastMarkers()->numberOfMarkers(), written->podcastMarkers()->numberOfMarkers());
    EXPECT_DOUBLE_EQ(read->timelineSettings()->quantization(), -2.0);
    EXPECT_EQ(read->timelineSettings()->nudgeAmount(), 7);
    EXPECT_EQ(read->timeSignature().numerator, 6);
    EXPECT_EQ(read->windowFrame(), QRectF(10, 20, 640, 480));
    EXPECT_FALSE(read->sendBussesVisible());
    EXPECT_FALSE(read->mixerOutputBussesVisible());
    EXPECT_TRUE(read->podcastTrackVisible());
    // A document written by this code needs no conversion; the version 11 variant further down
    // does.
    EXPECT_FALSE(read->odraParametersNeedValueConversion());
}

// The round trip alone would also pass if writer and reader shared a private format. Here a Python
// script and plistutil, which share no code with them, read the file.
TEST_F(DocumentArchiveTest, AnOutsideReaderFindsTheStandardLayoutAndTheRecordKeys)
{
    const auto model = richModel();
    // Its UUID is passed to the script so that the script can look for this one section's record.
    const auto section = model->patternAtIndex(0)->rowInstanceAtIndex(0)->audioSectionAtIndex(0);
    lwtest::ScratchDir scratch;
    writeFile(scratch / "document.bplist", archive(model));
    // The three codes in the arguments spell aufx, echo and KVRO in hexadecimal, the description
    // given to the echo effect. Error output is folded in, so a Python failure shows up in the
    // comparison with "ok".
    const std::string checked = lwtest::commandOutput("python3 '" + kScript + "' check '"
        + (scratch / "document.bplist").string() + "' --section-uuid " + section->uuidString().toStdString()
        + " --effect-description 0x61756678,0x6563686f,0x4b56524f,1,0x80000001 2>&1");
    EXPECT_EQ(checked, "ok\n");
    const std::string xml
        = lwtest::commandOutput("plistutil -i '" + (scratch / "document.bplist").string() + "' -f xml 2>&1");
    EXPECT_NE(xml.find("<string>NSKeyedArchiver</string>"), std::string::npos);
}

// A send counts as post-fader only when no plain effect follows it. With plain, send, plain, send
// the send at index 1 stands before the last plain effect at index 2 and is pre-fader, while the
// one at index 3 is post-fader. With no plain effect at all, both sends are post-fader.
TEST_F(DocumentArchiveTest, SendsBeforeTheLastPlainEffectArePreFader)
{
    struct Case {
        std::vector<bool> sends; // per effect: true for a send
        std::vector<bool> postFader; // per send, in order
    };
    const Case cases[] = {
        { { false, true, false, true }, { false, true } },
        { { true, true }, { true, true } },
        { { true, false }, { false } },
    };
    for (const Case& c : cases) {
        auto model = std::make_shared<MTModel>();
        const auto bus = model->createSendBusWithName(QStringLiteral("Bus"), 0);
        const auto row = model->createRowWithName(QStringLiteral("Row"), 0);
        for (const bool isSend : c.sends)
            row->appendEffect(isSend ? std::make_shared<LoopSendEffect>(bus.get())
                                     : std::make_shared<LoopEffect>(
                                         QStringLiteral("Fx"), description('aufx', 'fx  ', 'none')));
        // The flag is checked on the model that was read, not on the one just built.
        const auto read = readModel(archive(model));
        ASSERT_TRUE(read);
        // Collects one entry per send in effect order; plain effects fail the cast and are passed
        // over.
        std::vector<bool> postFader;
        for (std::uint32_t i = 0; i < read->rowAtIndex(0)->numberOfEffects(); ++i)
            if (const auto send
                = std::dynamic_pointer_cast<LoopSendEffect>(read->rowAtIndex(0)->effectAtIndex(i)))
                postFader.push_back(send->postFaderParamIsEnabled());
        EXPECT_EQ(postFader, c.postFader);
    }
}

class DocumentArchiveVariantTest : public DocumentArchiveTest
{
protected:
    // Writes one real archive and lets the script derive the altered ones from it, so each variant
    // differs from a valid document in a known way.
    void SetUp() override
    {
        DocumentArchiveTest::SetUp();
        model = richModel();
        // The master row processes the mix as old documents did.
        master = model->masterRow();
        master->appendEffect(
            std::make_shared<LoopEffect>(QStringLiteral("Limiter"), description('aufx', 'lmtr', 'KVRO')));
        // Makes sure the master has an envelope for parameter 0, since the migration test expects
        // to find one on the new output bus.
        if (!master->envelopeForParameterID(0))
            master->addVolumeParameter();
        writeFile(scratch / "base.bplist", archive(model));
        const std::string made = lwtest::commandOutput("python3 '" + kScript + "' variants '"
            + (scratch / "base.bplist").string() + "' '" + (scratch / "variants").string() + "' 2>&1");
        // The script prints nothing when it succeeds. A fatal failure in SetUp keeps the test body
        // from running on variants that were not made.
        ASSERT_EQ(made, "");
        // When this variable is set, the variants are also copied into the directory it names,
        // replacing files of the same name. Unset, nothing leaves the scratch directory.
        if (const char* corpus = std::getenv("LW_WRITE_DOCUMENT_ARCHIVE_CORPUS"))
            std::filesystem::copy(scratch / "variants", corpus,
                std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
    }
    // Takes the name without its extension, as the case tables give it.
    QByteArray variant(const std::string& name)
    {
        return readFile(scratch / "variants" / (name + ".bplist"));
    }

    lwtest::ScratchDir scratch;
    std::shared_ptr<MTModel> model;
    std::shared_ptr<LoopRow> master;
};

// The two ends of the range are refused with different exceptions: version 9 as unsupported,
// version 18 as a future format. Both name and reason are compared.
TEST_F(DocumentArchiveVariantTest, VersionsOutsideTheReadableRangeAreRefused)
{
    struct Case {
        const char* file;
        const char* name;
        const char* reason;
    };
    for (const Case& c : { Case { "version-9", "file version error", "File version not supported" },
             Case { "version-18", "unsupported future file format", "unsupported future file format" } }) {
        try {
            readModel(variant(c.file));
            // Reached only when reading raised nothing; the loop still goes on to the other
            // version.
            ADD_FAILURE() << c.file << " was read";
        } catch (const Foundation::Exception& e) {
            EXPECT_EQ(e.name(), QString::fromLatin1(c.name)) << c.file;
            EXPECT_EQ(e.reason(), QString::fromLatin1(c.reason)) << c.file;
        }
    }
}

// Each variant stands for one rule of the migration, and the checks look at what changed as well
// as at what had to stay.
TEST_F(DocumentArchiveVariantTest, OlderDocumentsAreMigrated)
{
    // Version 11 without output buses: the master's processing moves to a new output bus.
    const auto v11 = readModel(variant("version-11"));
    ASSERT_TRUE(v11);
    EXPECT_TRUE(v11->odraParametersNeedValueConversion());
    const auto bus = v11->outputBusAtIndex(0);
    ASSERT_TRUE(bus);
    EXPECT_EQ(bus->name(), QStringLiteral("Untitled Output Bus 1"));
    // The fixture put a single limiter on the master. It must now be on the new bus and gone from
    // the master, so the mix is not processed twice.
    ASSERT_EQ(bus->numberOfEffects(), 1u);
    EXPECT_EQ(bus->effectAtIndex(0)->name(), QStringLiteral("Limiter"));
    EXPECT_EQ(v11->masterRow()->numberOfEffects(), 0u);
    EXPECT_TRUE(bus->envelopeForParameterID(0));
    EXPECT_TRUE(v11->timelineSettings()->snapping());
    EXPECT_DOUBLE_EQ(v11->timelineSettings()->quantization(), 0.0);

    // Version 13 without output buses: rows play through the master output; effects stay.
    const auto v13 = readModel(variant("version-13"));
    ASSERT_TRUE(v13);
    EXPECT_FALSE(v13->odraParametersNeedValueConversion());
    EXPECT_EQ(v13->masterRow()->numberOfEffects(), 1u);
    const auto track = std::dynamic_pointer_cast<AudioTrack>(v13->rowAtIndex(0));
    ASSERT_TRUE(track);
    // Compared as objects: the track must play through the master output of its own model.
    EXPECT_EQ(track->outputBus(), v13->masterOutput());

    // Without "version", class version 17: nothing migrates.
    const auto current = readModel(variant("absent-keys"));
    ASSERT_TRUE(current);
    EXPECT_FALSE(current->odraParametersNeedValueConversion());
    // These settings have no stored value in this variant, so the getters show what an absent key
    // reads as.
    EXPECT_TRUE(current->showGridLines());
    EXPECT_TRUE(current->timelineSettings()->showGuideLine());
    EXPECT_TRUE(current->showTrackHeaders());
    EXPECT_TRUE(current->saveUnusedCoalesced());

    // A podcast marker stored with type 1 reads as type 8, the type the model writes for such
    // markers.
    const auto podcast = readModel(variant("podcast-type-1"));
    ASSERT_TRUE(podcast);
    EXPECT_EQ(podcast->podcastMarkers()->markerAtIndex(0)->markerType(), 8);

    const auto renamed = readModel(variant("old-effect-name"));
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->rowAtIndex(0)->effectAtIndex(0)->name(), QStringLiteral("Sonavex Pro Reverb"));

    // A parameter stored with value type 3 comes back with unit type 22.
    const auto typed = readModel(variant("value-type-3"));
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->rowAtIndex(0)->envelopeForParameterID(0)->parameter()->unitType(), 22u);
}

// Old documents stored several kinds of row under other class names. The substitution that sorts
// them out belongs to a single read and must not linger for the next.
TEST_F(DocumentArchiveVariantTest, OldClassNamesReadAsTheirRowKindsForOneReadOnly)
{
    const auto read = readModel(variant("old-class-names"));
    ASSERT_TRUE(read);
    EXPECT_TRUE(std::dynamic_pointer_cast<OutputBus>(read->outputBusAtIndex(0)));
    EXPECT_TRUE(std::dynamic_pointer_cast<SendBus>(read->sendBusAtIndex(0)));
    EXPECT_TRUE(std::dynamic_pointer_cast<AudioTrack>(read->rowAtIndex(0)));

    // The next read of a plain row is not touched by that read's substitution.
    const auto row = std::make_shared<LoopRow>(QStringLiteral("Plain"));
    const auto again = Foundation::KeyedUnarchiver::unarchiveObjectWithData(archive(row));
    // The class name is compared because the cast to a plain row also succeeds for the kinds
    // derived from it, so a leftover substitution would slip past the cast.
    EXPECT_EQ(std::dynamic_pointer_cast<LoopRow>(again)->archiveClassName(), QStringLiteral("LoopRow"));
}

// Runs through whatever variants the script made, so a new one is covered without being listed
// here. Each must either fail or give a model whose numbers can be used.
TEST_F(DocumentArchiveVariantTest, HostileArchivesGiveAnErrorOrASoundModel)
{
    MediaManager* manager = MediaManager::sharedMediaManager();
    // Reading a document holds this count up while it runs. It has to be back at its old value
    // after each variant, also when the read ended in an exception.
    const auto openingBefore = manager->openingProjectRefCount();
    for (const auto& entry : std::filesystem::directory_iterator(scratch / "variants")) {
        SCOPED_TRACE(entry.path().filename().string());
        std::shared_ptr<LoopModel> read;
        const QString failure = exceptionName([&] { read = readModel(readFile(entry.path())); });
        EXPECT_EQ(manager->openingProjectRefCount(), openingBefore);
        // The model being read and its task are shared state too; a failed read that left them set
        // would mislead the next one.
        EXPECT_EQ(LoopModel::modelBeingRead(), nullptr);
        EXPECT_EQ(LoopModel::dearchiveLongRunningTask(), nullptr);
        if (!failure.isEmpty() || !read)
            continue;
        // Some variants store a sample rate or tempo of zero or one that is not a number, and
        // these still read. Code that divides by the rate or tempo depends on the values being
        // mended.
        EXPECT_GT(read->sampleRate(), 0.0f);
        EXPECT_TRUE(std::isfinite(read->beatsToSeconds(32.0)));
        EXPECT_GT(read->tempoAtBeat(0.0), 0.0f);
        for (std::uint32_t p = 0; p < read->numberOfPatterns(); ++p) {
            const auto pattern = read->patternAtIndex(p);
            // A pattern needs one row instance for each row. The check is fatal because the loop
            // below uses the row index on the pattern.
            ASSERT_EQ(pattern->numberOfRowInstances(), read->numberOfRows());
            for (std::uint32_t r = 0; r < read->numberOfRows(); ++r)
                for (std::uint32_t s = 0; s < pattern->rowInstanceAtIndex(r)->numberOfObjects(); ++s) {
                    const auto section = pattern->rowInstanceAtIndex(r)->audioSectionAtIndex(s);
                    EXPECT_TRUE(std::isfinite(section->speedMultiplier()));
                    EXPECT_TRUE(std::isfinite(section->position()));
                }
        }
    }
}

// Separates faults in the structure, which end the read, from single bad values, which are
// replaced or left out.
TEST_F(DocumentArchiveVariantTest, FaultyRecordsAreRefusedOrMended)
{
    struct Case {
        const char* file;
        bool refused;
    };
    // A count that is too high is harmless where reading stops at the last stored entry. It is
    // fatal where the next kind of entry would be taken for the current one, as when patterns run
    // into rows.
    const Case cases[] = {
        { "truncated", true },
        { "missing-unkeyed", true }, // a pattern fewer: rows and row instances no longer line up
        { "row-instances-swapped", true },
        { "row-instance-missing", true },
        { "envelope-holds-marker", true },
        { "master-row-text", true },
        { "no-tempo-envelope", true },
        { "negative-count", true }, // no rows left for the patterns' row instances
        { "huge-count", true }, // the patterns run into the rows
        { "huge-row-instances", false }, // reading stops at the last one stored
        { "huge-envelopes", false },
        { "description-absent", false },
        { "tempo-0", false },
        { "tempo-nan", false },
        { "sample-rate-0", false },
        { "time-signature-0", false },
        { "dot-dot-section-url", false },
        { "description-19", false },
        { "speed-nan", false },
        { "dot-dot-url", false },
    };
    for (const Case& c : cases) {
        std::shared_ptr<LoopModel> read;
        const QString failure = exceptionName([&] { read = readModel(variant(c.file)); });
        // An empty name means that no exception was raised. The message gives the file and, if
        // there was one, the exception's name.
        EXPECT_EQ(!failure.isEmpty(), c.refused) << c.file << ": " << failure.toStdString();
    }
    // A description that is not 20 bytes leaves the effect's all-zero one.
    const auto short19 = readModel(variant("description-19"));
    EXPECT_EQ(short19->rowAtIndex(0)->effectAtIndex(0)->componentDescription().componentType, 0u);
    // A speed that is not a number is refused by the section.
    const auto speed = readModel(variant("speed-nan"));
    EXPECT_FLOAT_EQ(
        speed->patternAtIndex(0)->rowInstanceAtIndex(0)->audioSectionAtIndex(0)->speedMultiplier(), 1.0f);
}

TEST_F(DocumentArchiveTest, ACoderWithoutKeyedCodingIsRefusedBeforeAnythingIsTaken)
{
    // The data is valid and can be decoded; only the answer about keyed coding differs from a
    // normal unarchiver, so the refusal can have no other cause.
    class UnkeyedCoder : public Foundation::KeyedUnarchiver
    {
    public:
        using KeyedUnarchiver::KeyedUnarchiver;
        bool allowsKeyedCoding() const override { return false; }
    };
    const QByteArray data = archive(std::make_shared<MTModel>());
    UnkeyedCoder coder(data);
    MediaManager* manager = MediaManager::sharedMediaManager();
    const auto openingBefore = manager->openingProjectRefCount();
    EXPECT_EQ(exceptionName([&] { coder.decodeObjectForKey(QStringLiteral("root")); }),
        Foundation::NSInvalidUnarchiveOperationException);
    // An unchanged count shows that the refusal came before the project was counted as opening, or
    // that the count was put back.
    EXPECT_EQ(manager->openingProjectRefCount(), openingBefore);
    EXPECT_EQ(LoopModel::modelBeingRead(), nullptr);
}

namespace
{

// The engine effect of an in-house effect: converts a value by doubling it and adding the
// parameter ID, and remembers which parameters it was asked about.
class ConvertingEngineEffect : public loop::IEngineEffect
{
public:
    loop::IEngineParameterRef getParameter(int) override { return {}; }
    void resetPrivateProperty() override { }
    // The result depends on both the value and the index passed in: 0.1 for parameter 5 gives 0.2
    // + 5 = 5.2. If the position in the effect's list were passed, the index would be 0 and the
    // result 0.2.
    float convertODRA2ParameterValue(int index, float value) override
    {
        asked.push_back(index);
        return value * 2.0f + float(index);
    }
    std::vector<int> asked;
};

// Returns a copy of the values in point order, so a snapshot taken before the conversion stays as
// it was.
std::vector<float> pointValues(const Envelope& envelope)
{
    std::vector<float> values;
    for (std::uint32_t i = 0; i < envelope.numberOfEnvelopePoints(); ++i)
        values.push_back(envelope.envelopePointAtIndex(i)->value());
    return values;
}

} // namespace

// An envelope is converted only if its effect is in-house and has an engine effect to ask. Each of
// the first two cases meets the maker's condition, and the third has the engine but another maker.
TEST_F(DocumentArchiveTest, ConvertingInHouseEnvelopesUsesTheEngineEffectAndDropsOrphanedBPMEnvelopes)
{
    auto model = std::make_shared<MTModel>();
    const auto row = model->createRowWithName(QStringLiteral("Keys"), 0);

    struct Case {
        const char* what;
        OSType manufacturer;
        bool engineEffect;
        bool converted;
    };
    const Case cases[] = {
        { "in-house, with an engine effect", 'KVRO', true, true },
        { "in-house, without an engine effect", 'KVRO', false, false },
        { "another maker's", 'acme', true, false },
    };
    std::vector<std::shared_ptr<Envelope>> envelopes;
    std::vector<rurize::CSharedObjectRef<ConvertingEngineEffect>> engines;
    for (const Case& c : cases) {
        auto effect
            = std::make_shared<LoopEffect>(QStringLiteral("Fx"), description('aufx', 'fx  ', c.manufacturer));
        const auto parameter
            = LoopParameter::parameterWithID(5, QStringLiteral("Drive"), 0.5f, -1.0f, 3.0f, 0);
        // All three effects use parameter ID 5 but have parameter objects of their own, so an
        // envelope must be matched to the right effect and not just to an ID.
        effect->parameters()->appendParameter(parameter);
        row->appendEffect(effect);
        rurize::CSharedObjectRef<ConvertingEngineEffect> engine(new ConvertingEngineEffect());
        if (c.engineEffect)
            effect->setEngineInsert(loop::IEngineInsertRef(engine.get()));
        // Kept also for the case where it is not attached, so the test can show that it was not
        // asked for anything.
        engines.push_back(engine);
        envelopes.push_back(envelopeFor(*model, parameter, { 0.1f, 0.8f }));
        row->appendEnvelope(envelopes.back());
    }
    // Tempo-linked "BPM" envelopes of no effect go; one of another name stays.
    const auto bpm = envelopeFor(*model,
        LoopParameter::parameterWithID(12, QStringLiteral("BPM"), 120.0f, 20.0f, 300.0f, 0), { 120.0f });
    // It has the same ID as the "BPM" envelope and belongs to no effect either. Only the name
    // differs, and the name decides whether it is dropped.
    const auto other = envelopeFor(
        *model, LoopParameter::parameterWithID(12, QStringLiteral("Rate"), 1.0f, 0.0f, 2.0f, 0), { 1.0f });
    row->appendEnvelope(bpm);
    row->appendEnvelope(other);
    // Taken before the call because the conversion changes the points in place.
    std::vector<std::vector<float>> before;
    for (const auto& envelope : envelopes)
        before.push_back(pointValues(*envelope));

    model->convertODRAEnvelopes();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::vector<float> values = pointValues(*envelopes[i]);
        ASSERT_EQ(values.size(), before[i].size());
        for (std::size_t p = 0; p < values.size(); ++p)
            EXPECT_FLOAT_EQ(values[p], cases[i].converted ? before[i][p] * 2.0f + 5.0f : before[i][p]);
        if (cases[i].converted) {
            // One question for each point: the two points of the envelope give { 5, 5 }.
            EXPECT_EQ(engines[i]->asked, std::vector<int>(values.size(), 5)) << "converted by parameter ID";
            // The label and range now come from the parameter. The envelope itself was built with
            // 0 to 1, so -1 and 3 can only have come from the conversion.
            EXPECT_EQ(envelopes[i]->secondaryLabel(), QStringLiteral("Drive"));
            EXPECT_FLOAT_EQ(envelopes[i]->minimumValue(), -1.0f);
            EXPECT_FLOAT_EQ(envelopes[i]->maximumValue(), 3.0f);
        } else {
            EXPECT_TRUE(engines[i]->asked.empty());
        }
    }
    std::vector<std::shared_ptr<Envelope>> left;
    for (std::uint32_t i = 0; i < row->numberOfEnvelopes(); ++i)
        left.push_back(row->envelopeAtIndex(i));
    // The pointers are compared, so this asks for the same envelope object and not for one that
    // looks alike.
    EXPECT_EQ(std::count(left.begin(), left.end(), bpm), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), other), 1);
    for (const auto& envelope : envelopes)
        EXPECT_EQ(std::count(left.begin(), left.end(), envelope), 1);
}

// The group is archived as the root, without a model around it. Its two rows are of different
// kinds, which shows that each keeps its own class as well as its place.
TEST_F(DocumentArchiveTest, AGroupReadsBackWithItsRowsInOrder)
{
    auto group = std::make_shared<LoopGroup>(QStringLiteral("Rhythm"));
    group->appendRow(std::make_shared<AudioTrack>(QStringLiteral("Kick")));
    group->appendRow(std::make_shared<LoopRow>(QStringLiteral("Snare")));
    group->setLocked(true);
    const auto read = std::dynamic_pointer_cast<LoopGroup>(
        Foundation::KeyedUnarchiver::unarchiveObjectWithData(archive(group)));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name(), QStringLiteral("Rhythm"));
    EXPECT_TRUE(read->isLocked());
    // UUIDs are compared for the group and a row because a freshly made object with the right name
    // would otherwise pass.
    EXPECT_EQ(read->uuidString(), group->uuidString());
    ASSERT_EQ(read->numberOfRows(), 2u);
    EXPECT_EQ(read->rowAtIndex(0)->name(), QStringLiteral("Kick"));
    EXPECT_TRUE(std::dynamic_pointer_cast<AudioTrack>(read->rowAtIndex(0)));
    EXPECT_EQ(read->rowAtIndex(1)->name(), QStringLiteral("Snare"));
    EXPECT_EQ(read->rowAtIndex(1)->uuidString(), group->rowAtIndex(1)->uuidString());
}

TEST_F(DocumentArchiveTest, ASectionKeepsItsItemHistory)
{
    const auto model = richModel();
    const auto section = model->patternAtIndex(0)->rowInstanceAtIndex(0)->audioSectionAtIndex(0);
    // Holds a list and a text, so nested values have to survive as well as flat ones.
    const QVariantMap history { { QStringLiteral("takes"), QVariantList { 1, 2 } },
        { QStringLiteral("origin"), QStringLiteral("Hit") } };
    // The scoped holder releases the created value when the test ends, which is after the model
    // has been archived.
    const CFScoped<CFTypeRef> value(Foundation::createCFValue(history));
    section->setItemHistory(value.get());

    const auto read = readModel(archive(model));
    ASSERT_TRUE(read);
    const auto readSection = read->patternAtIndex(0)->rowInstanceAtIndex(0)->audioSectionAtIndex(0);
    // Converted back to a map first: the read value is a different object, so only the contents
    // can be compared.
    EXPECT_EQ(Foundation::toQVariant(readSection->itemHistory()).toMap(), history);
    // A section without one reads without one.
    EXPECT_EQ(read->patternAtIndex(0)->rowInstanceAtIndex(0)->audioSectionAtIndex(1)->itemHistory(), nullptr);
}

namespace
{

// A document of one track whose section plays a sound file of its own.
class SourcedDocumentTest : public DocumentArchiveTest
{
protected:
    // The tests pass 1 as the hint for sound files and 2 for the movie.
    std::shared_ptr<MediaSource> load(const std::string& file, std::int32_t hint)
    {
        return MediaManager::sharedMediaManager()->loadWithURL(
            QUrl::fromLocalFile(QString::fromStdString(file)), false, false, hint);
    }
    // Makes two seconds of a mono sine at 8000 Hz in the scratch directory and returns its path.
    std::string sox(const std::string& name)
    {
        const std::string file = (scratch / name).string();
        lwtest::commandOutput("sox -n -r 8000 -c 1 '" + file + "' synth 2 sine 300 2>&1");
        return file;
    }
    // Builds one row and one pattern and puts the sources four beats apart. An empty list gives
    // the same document without sections.
    std::shared_ptr<MTModel> modelPlaying(const std::vector<std::shared_ptr<AudioSource>>& sources)
    {
        auto model = std::make_shared<MTModel>();
        model->createRowWithName(QStringLiteral("Track"), 0);
        const auto lane = model->createPattern(QStringLiteral("Main"), 0)->rowInstanceAtIndex(0);
        double position = 0.0;
        for (const auto& source : sources) {
            auto section = std::make_shared<AudioSection>();
            section->setPosition(position);
            section->setAudioSource(source);
            lane->addObject(section);
            position += 4.0;
        }
        return model;
    }
    // The tests put their sections in the first pattern's first lane, where this finds them again.
    static std::shared_ptr<RowInstance> lane(LoopModel& model)
    {
        return model.patternAtIndex(0)->rowInstanceAtIndex(0);
    }

    lwtest::ScratchDir scratch;
};

// Missing media is answered as a test says.
class ScriptedDialogs : public MediaManagerDialogs
{
public:
    // Without a script it answers -1, as the fixture's default dialogs do. The script can also
    // raise an exception, which then comes out of the load that asked.
    int runAlert(const Alert&) override { return onAlert ? onAlert() : -1; }
    std::optional<QString> runOpenPanel(OpenPanel&) override { return std::nullopt; }
    std::function<int()> onAlert;
};

} // namespace

// The source stays loaded throughout, so reading the document finds the same object again and its
// table shows whether the archive supplied one.
TEST_F(SourcedDocumentTest, APeaksCacheTravelsWithTheDocument)
{
    const auto source = std::dynamic_pointer_cast<AudioSource>(load(sox("Loop.wav"), 1));
    ASSERT_TRUE(source);
    const auto model = modelPlaying({ source });
    source->peaksManager()->createPeakTable(false);
    ASSERT_TRUE(source->peaksManager()->peaksBuildingIsDone());
    // Must come before the table is invalidated, since the archive can only carry peaks that exist
    // when it is written.
    const QByteArray data = archive(model);

    // The table is gone when the document is read: the archive brings it back.
    source->peaksManager()->invalidatePeaksTable();
    ASSERT_FALSE(source->peaksManager()->peaksBuildingIsDone());
    const auto read = readModel(data);
    ASSERT_TRUE(read);
    EXPECT_EQ(lane(*read)->audioSectionAtIndex(0)->audioSource(), source.get());
    EXPECT_TRUE(source->peaksManager()->peaksBuildingIsDone());

    // A document saved compressed carries none.
    model->setSaveCompressed(true);
    const QByteArray compressed = archive(model);
    // Invalidated once more because the first read brought the table back; otherwise the last
    // check would find the old one.
    source->peaksManager()->invalidatePeaksTable();
    ASSERT_TRUE(readModel(compressed));
    EXPECT_FALSE(source->peaksManager()->peaksBuildingIsDone());
}

// One file is deleted after the document was written. How the read goes on depends on the way its
// load fails.
TEST_F(SourcedDocumentTest, ASectionWhoseSourceFailsToLoadIsSkippedUnlessMemoryRanOut)
{
    const std::string kept = sox("Kept.wav");
    const std::string gone = sox("Gone.wav");
    QByteArray data;
    {
        // The block ends the life of the model and its sources, leaving only the bytes. The
        // manager is then updated and the file removed, so the read has to go back to the disk.
        const auto model = modelPlaying({ std::dynamic_pointer_cast<AudioSource>(load(kept, 1)),
            std::dynamic_pointer_cast<AudioSource>(load(gone, 1)) });
        data = archive(model);
    }
    MediaManager::sharedMediaManager()->updateMediaSources();
    std::filesystem::remove(gone);

    auto dialogs = std::make_shared<ScriptedDialogs>();
    MediaManager::setDialogs(dialogs);
    // This setting is shared by all sections, so its old value is kept and put back at the end of
    // the test.
    const bool showedDialog = AudioSection::showOfflineDialog();

    // Without a dialog the missing file fails to load: that section is left out.
    AudioSection::setShowOfflineDialog(false);
    const auto read = readModel(data);
    ASSERT_TRUE(read);
    ASSERT_EQ(lane(*read)->numberOfObjects(), 1u);
    EXPECT_EQ(
        lane(*read)->audioSectionAtIndex(0)->audioSource()->fileURL().toLocalFile().toStdString(), kept);

    // Running out of memory while it loads ends the whole read, with everything put back.
    AudioSection::setShowOfflineDialog(true);
    // The lambda declares its return type because it has no return statement: raise() leaves by
    // throwing.
    dialogs->onAlert = []() -> int {
        Foundation::Exception(QStringLiteral("Out of Memory"), QStringLiteral("no memory")).raise();
    };
    MediaManager* manager = MediaManager::sharedMediaManager();
    const auto openingBefore = manager->openingProjectRefCount();
    // The exception's name decides. "Out of Memory" ends the whole read, where "Disk Error" below
    // costs only the one section.
    EXPECT_EQ(exceptionName([&] { readModel(data); }), QStringLiteral("Out of Memory"));
    EXPECT_EQ(manager->openingProjectRefCount(), openingBefore);
    EXPECT_EQ(LoopModel::modelBeingRead(), nullptr);

    // Any other failure of the load only drops the section.
    dialogs->onAlert = []() -> int {
        Foundation::Exception(QStringLiteral("Disk Error"), QStringLiteral("unreadable")).raise();
    };
    // Also shows that the read that was broken off left nothing behind that would stop a new one.
    const auto again = readModel(data);
    ASSERT_TRUE(again);
    EXPECT_EQ(lane(*again)->numberOfObjects(), 1u);

    AudioSection::setShowOfflineDialog(showedDialog);
}

// The dialog for the missing file is the only moment at which the test can look into a running
// read, so the section is placed where half of the patterns' work is done.
TEST_F(SourcedDocumentTest, ReadingReportsItsProgressThroughTheThreadsTask)
{
    // Two patterns of two rows; the second pattern's first section names a missing file, whose
    // dialog shows how far the read has come.
    const std::string missing = sox("Missing.wav");
    QByteArray data;
    {
        // Brings the first row and pattern without sections, so nothing asks before the second
        // pattern is reached.
        const auto model = modelPlaying({});
        model->createRowWithName(QStringLiteral("Second"), 1);
        const auto verse = model->createPattern(QStringLiteral("Verse"), 1);
        auto section = std::make_shared<AudioSection>();
        section->setAudioSource(std::dynamic_pointer_cast<AudioSource>(load(missing, 1)));
        verse->rowInstanceAtIndex(0)->addObject(section);
        data = archive(model);
    }
    MediaManager::sharedMediaManager()->updateMediaSources();
    std::filesystem::remove(missing);

    // The task is not handed to the reader, which finds it by itself; the dialog confirms below
    // that it is this one.
    const auto task = LongRunningTask::taskWithMessage(QStringLiteral("Opening"), nullptr);
    task->setAllowUI(false);
    auto dialogs = std::make_shared<ScriptedDialogs>();
    std::vector<float> seen;
    std::vector<bool> itsTask;
    // Records the progress and the current task at the moment of asking, then gives the default
    // answer.
    dialogs->onAlert = [&] {
        seen.push_back(task->fractionComplete());
        itsTask.push_back(LoopModel::dearchiveLongRunningTask() == task);
        return -1;
    };
    MediaManager::setDialogs(dialogs);
    const auto read = readModel(data);
    ASSERT_TRUE(read);
    // 5% before the patterns, then the patterns' 90%: the first pattern's two row instances
    // (0 and 1/2) are behind when the second pattern reads its first.
    ASSERT_EQ(seen.size(), 1u);
    // Two of four row instances are done, so the value is 0.05 + 0.9 * 0.5 = 0.5.
    EXPECT_FLOAT_EQ(seen[0], 0.05f + 0.9f * 0.5f);
    EXPECT_TRUE(itsTask[0]);
    // The read stops just short of 1.0 and leaves neither a subtask nor itself as the current task
    // behind.
    EXPECT_FLOAT_EQ(task->fractionComplete(), 0.99f);
    EXPECT_FALSE(task->haveSubtask());
    EXPECT_EQ(LoopModel::dearchiveLongRunningTask(), nullptr);
}

// The section plays the second sound track. A document that says so reads that track by itself;
// one without the key, as older ones were, needs the channels that the track takes up in the mix.
TEST_F(SourcedDocumentTest, AMovieSoundSectionReadsItsTracksAsTheDocumentSays)
{
    // A mono sound track, then a stereo one.
    const std::string film = (scratch / "Film.mov").string();
    // Writes one picture track and two sound tracks, and gives only the second sound track two
    // channels.
    lwtest::commandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:d=1 "
                          "-f lavfi -i sine=f=440:r=48000:d=1 -f lavfi -i sine=f=660:r=48000:d=1 "
                          "-map 0 -map 1 -map 2 -ac:a:1 2 -c:v mpeg4 -c:a pcm_s16le "
                          "-disposition:a:0 default -disposition:a:1 default '"
        + film + "' 2>&1");
    QByteArray data;
    {
        // The movie and model live in this block only, so that the reads below do not share their
        // source.
        const auto movie = std::dynamic_pointer_cast<VideoSource>(load(film, 2));
        ASSERT_TRUE(movie);
        ASSERT_EQ(movie->numberOfAudioTracks(), 2u);
        const auto model = modelPlaying({ movie->audioForTrackIndex(1, true) });
        data = archive(model);
    }
    writeFile(scratch / "separate.bplist", data);
    // Removes the single key from the section's record, which turns the document just written into
    // one of the older form. The script prints nothing when it succeeds.
    const std::string dropped
        = lwtest::commandOutput("python3 '" + kScript + "' drop '" + (scratch / "separate.bplist").string()
            + "' '" + (scratch / "mixed.bplist").string() + "' AudioSection 'read as separate tracks' 2>&1");
    ASSERT_EQ(dropped, "");

    struct Case {
        const char* file;
        bool separate;
        // Counted from zero: the mono track takes channel 0 of the mix, so the stereo track after
        // it takes 1 and 2. No value means that the section has no channel map.
        std::optional<std::vector<std::int32_t>> channels;
    };
    const Case cases[] = {
        { "separate.bplist", true, std::nullopt }, // as written: the channels are left alone
        { "mixed.bplist", false, std::vector<std::int32_t> { 1, 2 } }, // older: the track's place in the mix
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A fresh movie source for each read, as for a document opened anew.
        MediaManager::sharedMediaManager()->updateMediaSources();
        const auto read = readModel(readFile(scratch / c.file));
        ASSERT_TRUE(read);
        ASSERT_EQ(lane(*read)->numberOfObjects(), 1u);
        const auto section = lane(*read)->audioSectionAtIndex(0);
        ASSERT_TRUE(section->audioSource());
        // The track index is the same for both documents; they differ only in the flag and the
        // channels.
        EXPECT_EQ(section->audioSource()->trackIndex(), 1u);
        EXPECT_EQ(section->readAsSeparateTracks(), c.separate);
        EXPECT_EQ(section->playbackChannelMap(), c.channels);
    }
}
