// Kinetra project documents: scene settings and markers read up to the scene graph, and the
// media the factory makes of them.

#include "CKinetraMedia.h"
#include "CRate.h"
#include "KinetraDocumentInfo.h"
#include "RurizeTestSupport.h"
#include "TestScratch.h"
#include "ToolOutput.h"
#include "UnwrittenPipe.h"

#include <Foundation/Exception.h>

#include <gtest/gtest.h>

#include <QUrl>

#include <cmath>
#include <fstream>
#include <string>

namespace
{

using rurize::CVideoUtilities;

// A project whose settings come before the scene graph; rest goes between them.
std::string project(const std::string& settings, const std::string& rest = std::string())
{
    // The scene graph carries a width of 1 of its own, so a reader that went on into it would show
    // up as a wrong width.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kinetraProject "
           "version=\"4\">\n<scene>\n<sceneSettings>"
        + settings + "</sceneSettings>\n" + rest
        + "<scenenode "
          "type=\"root\"><width>1</width><name>graph</name></scenenode>\n</scene>\n</kinetraProject>\n";
}

// Tests reach a document in two ways: read() parses it directly into its info object, and media()
// passes the same kind of file through the factory. The scratch folder and the counter are
// members, so each test starts with new ones.
class KinetraDocument : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the installation is in place when media()
    // calls the factory.
    static void SetUpTestSuite() { rurize::InstallKinetraMedia(); }

    // The document written to the scratch folder; well-formed ones are checked by the outside tool.
    std::string write(const std::string& xml, bool wellFormed = true)
    {
        // The counter gives each document its own name, project0.kntr then project1.kntr, so a
        // test that loops over cases never overwrites an earlier file.
        const std::string path = (m_scratch / ("project" + std::to_string(m_count++) + ".kntr")).string();
        // The unnamed stream closes at the end of this statement, so the whole text is on disk
        // before the tool or the reader opens it.
        std::ofstream(path, std::ios::binary) << xml;
        if (wellFormed)
            lwtest::commandOutput("xmllint --noout --nonet '" + path + "'");
        return path;
    }

    // Takes well-formed text only, as write() runs its check by default. Tests with broken text
    // call initWithContentsOfURL themselves on write(xml, false).
    std::shared_ptr<KinetraDocumentInfo> read(const std::string& xml, QString* error = nullptr)
    {
        return KinetraDocumentInfo::initWithContentsOfURL(
            QUrl::fromLocalFile(QString::fromStdString(write(xml))), error);
    }

    rurize::CMediaRef media(const std::string& xml, bool wellFormed = true)
    {
        return rurize::CMediaRef(CVideoUtilities::createMedia(lwtest::fileURL(write(xml, wellFormed))));
    }

    lwtest::ScratchDir m_scratch;
    int m_count = 0;
};

TEST_F(KinetraDocument, FrameRateFollowsTheNTSCFlag)
{
    // The flag changes only rates that have an NTSC form: 30 and 60 become drop-frame, 24 becomes
    // its NTSC rate without drop-frame, and 25 stays as it is. "YES" and " +0007" both count as
    // set, so the flag is not compared with a plain "1".
    const struct {
        const char* settings;
        double rate;
        bool dropFrame;
    } cases[] = {
        { "<frameRate>30</frameRate><NTSC>1</NTSC>", CRate::kNTSC30, true },
        { "<frameRate>30</frameRate><NTSC>0</NTSC>", 30.0, false },
        { "<frameRate>25</frameRate><NTSC>1</NTSC>", 25.0, false },
        { "<frameRate>24</frameRate><NTSC>YES</NTSC>", CRate::kNTSC24, false },
        { "<frameRate>24</frameRate><NTSC>false</NTSC>", 24.0, false },
        { "<frameRate>60</frameRate><NTSC> +0007</NTSC>", CRate::kNTSC60, true },
        { "<frameRate/><NTSC/>", 30.0, false }, // no text: the initial rate, and not NTSC
    };
    for (const auto& c : cases) {
        const CTimeCode duration = media(project(c.settings))->getDuration(nullptr);
        // An exact comparison of doubles: the rate has to be the very CRate constant, not a value
        // computed close to it.
        EXPECT_EQ(duration.m_rate.getValue(), c.rate) << c.settings;
        EXPECT_EQ(duration.m_isDropFrame, c.dropFrame) << c.settings;
        // No case gives a duration, so the initial 300 frames hold, and a change of rate does not
        // rescale them.
        EXPECT_EQ(duration.getFrameNumber(), 300) << c.settings;
    }
}

TEST_F(KinetraDocument, SettingsTakeTheTextOrTheInitialValue)
{
    // Three kinds of odd input at once: elements without text keep the initial value, whitespace
    // is converted like a number and gives 0, and an unknown element is passed over without
    // failing the document.
    const auto document
        = read(project("<width/><height> </height><duration>450</duration><fieldRenderingMode>2"
                       "</fieldRenderingMode><startTimecode>107892</startTimecode>"
                       "<audioChannels>6</audioChannels><audioBitsPerSample></audioBitsPerSample>"
                       "<unknownSetting>9</unknownSetting>"));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->width(), 720); // no text: the initial value
    EXPECT_EQ(document->height(), 0); // whitespace reads as 0
    EXPECT_EQ(document->frames(), 450);
    EXPECT_EQ(document->fieldOrder(), 2);
    EXPECT_EQ(document->startTimecode(), 107892);
    EXPECT_EQ(document->audioChannels(), 6);
    EXPECT_EQ(document->audioBitsPerSample(), 32);
    EXPECT_TRUE(document->markers().empty());
}

TEST_F(KinetraDocument, PixelAspectMapAndNaturalBounds)
{
    // Known ratios map to set values instead of plain reciprocals: 0.9 gives 1.125, where 1 / 0.9
    // would be 1.111. The natural width is the stored width divided by that aspect, cut to a whole
    // number: 720 / 1.125 = 640, and 720 / 0.84375 = 853.3 gives 853. The ratio 1e300 keeps its
    // reciprocal as the aspect, but the width it would give fits no integer, so the stored 720
    // stays.
    const struct {
        const char* ratio;
        double mediaAspect;
        int naturalWidth;
    } cases[] = {
        { "0.9", 1.125, 640 },
        { "1.2", 0.8437500003295898, 853 },
        { "1.0", 1.0, 720 },
        { "2.0", 0.5, 1440 },
        { "1.0666", 0.9375, 768 },
        { "1.333", 0.75, 960 },
        { "1.42", 0.703125, 1024 },
        { "0", 1.0, 720 },
        // Unusable ratios count as none (they once made the width infinite or NaN).
        { "-1", 1.0, 720 },
        { "1e999", 1.0, 720 },
        { "nan", 1.0, 720 },
        { "1e300", 1.0e-300, 720 },
    };
    for (const auto& c : cases) {
        const auto kinetra = media(project("<width>720</width><height>480</height><pixelAspectRatio>"
            + std::string(c.ratio) + "</pixelAspectRatio>"));
        EXPECT_EQ(kinetra->pixelAspectRatio(), c.mediaAspect) << c.ratio;
        EXPECT_EQ(kinetra->naturalBounds().width(), c.naturalWidth) << c.ratio;
        EXPECT_EQ(kinetra->naturalBounds().height(), 480) << c.ratio;
        // The aspect stretches only the natural bounds; the encoded width remains the stored one.
        EXPECT_EQ(kinetra->encodedBounds().width(), 720) << c.ratio;
    }
}

TEST_F(KinetraDocument, MarkersTakeTheirLabelFromTheirType)
{
    // A marker without a type keeps its own label, while types 1 and 2 replace it, so "Own" is
    // never seen. The in point 50.9 is cut to frame 50, and a missing one counts as 0.
    const auto kinetra = media(project("<frameRate>25</frameRate><NTSC>0</NTSC>",
        "<timemarkerset>"
        "<timemarker><inpoint>10</inpoint><outpoint>19</outpoint><label>Intro</label><comment>c</comment>"
        "<color>3</color></timemarker>"
        "<timemarker><inpoint>50.9</inpoint><label>Own</label><type>2</type></timemarker>"
        "<timemarker><type>1</type><outpoint/></timemarker>"
        "</timemarkerset>\n"));
    // The track number found here is the one the later calls take. Tracks are addressed from 1
    // here, but markers within the track from 0.
    ASSERT_EQ(kinetra->findMarkerTrack('TEXT', 0), 1);
    ASSERT_EQ(kinetra->markerCount(1), 3);
    const struct {
        const char* name;
        SInt64 frame;
    } expected[] = { { "Intro", 10 }, { "TransitionSwitchPoint", 50 }, { "MenuLoopPoint", 0 } };
    for (int i = 0; i < 3; ++i) {
        CTimeCode time;
        rurize::CStringRef name;
        kinetra->getMarker(1, i, time, name);
        EXPECT_EQ(lwtest::textOf(name), expected[i].name);
        EXPECT_EQ(time.m_rate.getValue(), 25.0);
        EXPECT_EQ(time.getFrameNumber(), expected[i].frame);
    }
    // An index one past the end or below zero must leave both outputs alone. The time starts with
    // a rate no marker here has, so an overwrite would be noticed.
    CTimeCode untouched(29.97, true);
    rurize::CStringRef none;
    kinetra->getMarker(1, 3, untouched, none);
    kinetra->getMarker(1, -1, untouched, none);
    EXPECT_FALSE(none);
    EXPECT_EQ(untouched.m_rate.getValue(), 29.97);

    const auto document = read(project("",
        "<timemarkerset><timemarker><inpoint>10</inpoint><outpoint>19</outpoint>"
        "<color>3</color></timemarker><timemarker/></timemarkerset>"));
    ASSERT_EQ(document->markers().size(), 2u);
    // The out point belongs to the marker: 19 - 10 + 1 = 10 frames. A marker without an out point
    // has duration 0, not 1.
    EXPECT_EQ(document->markers()[0]->duration(), 10.0);
    EXPECT_EQ(document->markers()[0]->color(), 3);
    EXPECT_EQ(document->markers()[1]->duration(), 0.0);
}

class ChangeCounter : public Foundation::KeyValueObserver
{
public:
    void observeValueForKey(const QString& key, Foundation::Object*, bool prior) override
    {
        // A notice flagged as prior is skipped, so one change counts once even if it is announced
        // both before and after.
        if (!prior && key == QLatin1String("duration"))
            ++changes;
    }
    int changes = 0;
};

TEST_F(KinetraDocument, MarkerDurationObserversHearOfBothEnds)
{
    // The duration is derived from the in and out points, so setting either one must notify its
    // observers, while the label must not. That makes two changes after three setters.
    const auto marker = KNTimeMarker::create();
    ChangeCounter counter;
    marker->addObserver(&counter, QStringLiteral("duration"));
    marker->setTime(10.0);
    marker->setOutPoint(19.0);
    marker->setLabel(QStringLiteral("not a duration"));
    EXPECT_EQ(counter.changes, 2);
    // Clearing the out point is allowed and changes the duration too, back to 0, although the in
    // point is still 10.
    marker->setNilValueForKey(QStringLiteral("outPoint"));
    EXPECT_EQ(counter.changes, 3);
    EXPECT_EQ(marker->duration(), 0.0);
    // A label has no nil handling of this kind, so the call throws instead of quietly emptying it.
    EXPECT_THROW(marker->setNilValueForKey(QStringLiteral("label")), Foundation::Exception);
    // The counter is declared after the marker and so is destroyed first; it has to be removed
    // while it still exists.
    marker->removeObserver(&counter, QStringLiteral("duration"));

    const auto document = read(project(""));
    EXPECT_THROW(document->setNilValueForKey(QStringLiteral("audioSampleRate")), Foundation::Exception);
    // Moves the width off its initial value first, so the 720 below can only come from the reset.
    document->setWidth(1);
    document->setNilValueForKey(QStringLiteral("width"));
    EXPECT_EQ(document->width(), 720);
}

TEST_F(KinetraDocument, NothingAfterTheSceneGraphIsRead)
{
    // The empty scene graph comes first here, so the settings and the marker behind it must leave
    // no trace. The values expected below are the initial ones.
    const std::string late
        = "<?xml version=\"1.0\"?>\n<kinetraProject><scene><scenenode/>"
          "<sceneSettings><width>1920</width><duration>9</duration><frameRate>25</frameRate>"
          "</sceneSettings><timemarkerset><timemarker/></timemarkerset></scene></kinetraProject>\n";
    const auto document = read(late);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->width(), 720);
    EXPECT_EQ(document->height(), 480);
    EXPECT_EQ(document->frames(), 300);
    EXPECT_EQ(document->frameRate(), 30.0);
    // With no NTSC element read, the flag is initially on, unlike an empty NTSC element, which
    // turns it off.
    EXPECT_TRUE(document->isNTSC());
    EXPECT_TRUE(document->markers().empty());

    // Broken after the scene graph: read as far as needed, and well.
    const std::string settings = project("<width>1280</width>");
    // The cut falls inside the scene graph, after its opening tag, so the reader has all it needs
    // before the text goes wrong.
    const std::string brokenAfter = settings.substr(0, settings.find("<name>")) + "<name>unclosed & <<";
    QString error;
    const auto tolerant = KinetraDocumentInfo::initWithContentsOfURL(
        QUrl::fromLocalFile(QString::fromStdString(write(brokenAfter, false))), &error);
    ASSERT_TRUE(tolerant) << error.toStdString();
    EXPECT_EQ(tolerant->width(), 1280);
}

TEST_F(KinetraDocument, MalformedOrUnreadableDocumentsGiveTheParsersError)
{
    // In each case the fault comes before any scene graph is reached, so even a width already read
    // does not save the document.
    const std::string cases[] = {
        "<?xml version=\"1.0\"?>\n<kinetraProject><scene><sceneSettings><width>1280</height>",
        "<?xml version=\"1.0\"?>\n<kinetraProject><scene><sceneSettings><width>1280</width>", // ends early
        "",
        "not xml at all",
    };
    for (const std::string& xml : cases) {
        // Declared inside the loop, so a message left by one case cannot satisfy the check of the
        // next.
        QString error;
        EXPECT_FALSE(KinetraDocumentInfo::initWithContentsOfURL(
            QUrl::fromLocalFile(QString::fromStdString(write(xml, false))), &error))
            << xml;
        EXPECT_FALSE(error.isEmpty()) << xml;
    }
    QString error;
    EXPECT_FALSE(KinetraDocumentInfo::initWithContentsOfURL(
        QUrl::fromLocalFile(QString::fromStdString((m_scratch / "missing.kntr").string())), &error));
    EXPECT_FALSE(error.isEmpty());
    // A file URL that names another host is refused, not taken as a local path.
    EXPECT_FALSE(
        KinetraDocumentInfo::initWithContentsOfURL(QUrl(QStringLiteral("file://elsewhere/a.kntr")), &error));
    // A named pipe in the document's place is refused at once, never waited on.
    lwtest::UnwrittenPipe pipe(m_scratch / "pipe.kntr");
    // Still holds the text of the earlier failures, which would make the check below pass by
    // itself.
    error.clear();
    EXPECT_FALSE(KinetraDocumentInfo::initWithContentsOfURL(
        QUrl::fromLocalFile(QString::fromStdString(pipe.path().string())), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(pipe.freedABlockedReader());
    // An encoded slash within a path component is refused as well.
    EXPECT_FALSE(
        KinetraDocumentInfo::initWithContentsOfURL(QUrl(QStringLiteral("file:///tmp%2Fa.kntr")), &error));

    // The media of an unreadable document answers as from nothing; a start cannot be counted.
    const auto neutral = media(cases[0], false);
    EXPECT_FALSE(neutral->hasVideo());
    EXPECT_FALSE(neutral->hasAudio());
    EXPECT_EQ(neutral->markerCount(1), 0);
    EXPECT_EQ(neutral->fieldDominance(), 1);
    EXPECT_TRUE(neutral->getDuration(nullptr).m_rate.isUnknown());
    // Asking for the duration alone works with an unknown rate; asking for the start as well needs
    // frame arithmetic and throws.
    CTimeCode start;
    EXPECT_EQ(lwtest::thrownMessage([&] { neutral->getDuration(&start); }),
        "Can't do frame number calculations with unknown rate timecodes");
}

TEST_F(KinetraDocument, AudioFramesFollowTheDuration)
{
    // 300 frames at 30000/1001 last 10.01 seconds, and 10.01 * 44100 = 441441. The count is filled
    // in even when there is no sound, and the track count is read both inside and outside the
    // settings element.
    const struct {
        const char* settings;
        const char* rest;
        bool sound;
        SInt64 frames;
    } cases[] = {
        { "<audioTracks>1</audioTracks>", "", true, 441441 },
        { "<duration>-300</duration>", "<audioTracks>2</audioTracks>", true, 0 }, // negative: none
        { "<frameRate>nan</frameRate>", "<audioTracks>2</audioTracks>", true, 0 },
        { "", "<audioTracks>0</audioTracks>", false, 441441 },
        { "", "<audioTracks>0</audioTracks><isEncodrelDoc/>", true, 441441 },
    };
    for (const auto& c : cases) {
        const auto kinetra = media(project(c.settings, c.rest));
        AudioStreamBasicDescription description {};
        // Starts at a value no case expects, so a call that leaves it unset fails.
        SInt64 frames = -1;
        EXPECT_EQ(kinetra->getAudioFormat(description, frames), c.sound) << c.settings << c.rest;
        EXPECT_EQ(kinetra->hasAudio(), c.sound);
        EXPECT_EQ(frames, c.frames) << c.settings << c.rest;
        EXPECT_EQ(description.mSampleRate, 44100.0);
        EXPECT_EQ(description.mChannelsPerFrame, 2u);
        EXPECT_EQ(description.mBitsPerChannel, 32u);
        EXPECT_EQ(
            description.mFormatFlags & kAudioFormatFlagIsSignedInteger, kAudioFormatFlagIsSignedInteger);
        EXPECT_EQ(description.mFormatFlags & kAudioFormatFlagIsBigEndian, 0u);
    }
    // "isEncodrelDoc" counts outside the scene too.
    const auto outside
        = read("<?xml version=\"1.0\"?>\n<p><isEncodrelDoc>0</isEncodrelDoc><scene><audioTracks>0"
               "</audioTracks></scene></p>\n");
    ASSERT_TRUE(outside);
    // The element's presence decides, not its text: it holds 0 here and there are no audio tracks,
    // yet the document has sound.
    EXPECT_TRUE(outside->hasAudio());
}

TEST_F(KinetraDocument, StartAndFieldDominanceFromTheSettings)
{
    // Orders 0 to 2 map to the dominance one higher; any other value tried here, negative
    // included, gives 100.
    const struct {
        const char* fieldOrder;
        int dominance;
    } cases[] = { { "0", 1 }, { "1", 2 }, { "2", 3 }, { "3", 100 }, { "-1", 100 } };
    for (const auto& c : cases) {
        const auto kinetra = media(project("<startTimecode>107892</startTimecode><fieldRenderingMode>"
            + std::string(c.fieldOrder) + "</fieldRenderingMode>"));
        EXPECT_EQ(kinetra->fieldDominance(), c.dominance) << c.fieldOrder;
        CTimeCode start;
        const CTimeCode duration = kinetra->getDuration(&start);
        // One hour of drop-frame time: 30 * 3600 = 108000 numbers, less 2 in each of the 54
        // minutes that are not multiples of ten, leaves 107892, shown as 01:00:00;00.
        EXPECT_EQ(start.getFrameNumber(), 107892);
        EXPECT_TRUE(start.m_isDropFrame);
        EXPECT_EQ(lwtest::textOf(start.getString()), "01:00:00;00");
        EXPECT_EQ(duration.getFrameNumber(), 300);
        EXPECT_TRUE(kinetra->isNativePixelFormat('2vuy'));
        EXPECT_EQ(lwtest::textOf(kinetra->getReelName()), "");
    }
}

TEST_F(KinetraDocument, OutsideFilesNamedByTheDocumentAreNeverRead)
{
    const std::string secret = (m_scratch / "secret.txt").string();
    const std::string secretDTD = (m_scratch / "secret.dtd").string();
    std::ofstream(secret) << "UNIQUE-SECRET-7c1f";
    std::ofstream(secretDTD) << "<!ENTITY leak \"UNIQUE-SECRET-DTD-93ab\">";
    // Two ways out of the document: the label uses an entity whose content is an outside file, and
    // the comment uses one declared only in the outside DTD.
    const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE kinetraProject SYSTEM \"file://" + secretDTD
        + "\" [\n<!ENTITY secret SYSTEM \"file://" + secret
        + "\">\n]>\n<kinetraProject><scene>"
          "<timemarkerset><timemarker><label>&secret;</label><comment>&leak;</comment></timemarker>"
          "</timemarkerset><scenenode/></scene></kinetraProject>\n";
    QString error;
    const auto document = read(xml, &error);
    // Unresolved entities must not fail the document; it is still read, together with its marker.
    ASSERT_TRUE(document) << error.toStdString();
    ASSERT_EQ(document->markers().size(), 1u);
    // Both planted texts share this prefix, so one search finds either of them in either field.
    for (const QString& text : { document->markers()[0]->label(), document->markers()[0]->comment() })
        EXPECT_FALSE(text.contains(QLatin1String("UNIQUE-SECRET"))) << text.toStdString();
}

} // namespace
