// The encoder settings panels: their documents, their dictionaries and the couplings of their
// controls.

#include "AC3Settings.h"
#include "EncoderSettingsDocument.h"
#include "MP3Settings.h"
#include "MP4Settings.h"

#include <CString.h>

#include <Tessakit/DEZedControls.h>

#include <QTabWidget>

#include <TestScratch.h>
#include <WidgetsTestApp.h>

#include <TestFiles.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{

// Every panel needs the widgets application.
const bool kWidgets = lwtest::thisFileRuns(__FILE__) && (lwtest::widgetsApp(), true);

std::string utf8(const QString& s)
{
    return s.toStdString();
}

// Works for a whole document and for a single element alike. Only the former starts with the XML
// declaration.
std::string textOf(const rurize::CXMLServiceRef& xml)
{
    return utf8(EncoderSettingsDocument::toQString(xml->createXMLString()));
}

// True when xmllint finds the text well-formed.
bool wellFormedForXmllint(const std::string& xml)
{
    // The directory object must live until xmllint has read the file, so it is declared before
    // everything that uses its path.
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "doc.xml").string();
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // command below reads the file.
    std::ofstream(path, std::ios::binary) << xml;
    // The path stands in single quotes, so it must not hold one itself. With --noout xmllint
    // writes no copy of the document, and only its exit status counts.
    const std::string command = "xmllint --noout --nonet '" + path + "' 2>/dev/null";
    // A system without xmllint also gives a status other than 0, so the check then fails as if the
    // text were malformed.
    return std::system(command.c_str()) == 0;
}

// Lists every item in menu order, whether enabled or not. Compare enabledTagsOf, which shows what
// a user could pick.
std::vector<int> tagsOf(const DEZedPopUpButton* menu)
{
    std::vector<int> tags;
    for (int i = 0; i < menu->count(); ++i)
        tags.push_back(menu->tagOfItem(i));
    return tags;
}

// The panels narrow a choice by disabling items, not by removing them, so the enabled tags are
// what shows a rule at work.
std::vector<int> enabledTagsOf(const DEZedPopUpButton* menu)
{
    std::vector<int> tags;
    for (int i = 0; i < menu->count(); ++i)
        if (menu->isItemEnabled(i))
            tags.push_back(menu->tagOfItem(i));
    return tags;
}

const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
// Nothing follows the declaration; a parsed empty element is written as one tag.
const std::string kDocumentStart = kDeclaration;

} // namespace

// ---- documents

TEST(EncoderSettingsDocuments, FreshMP3Document)
{
    auto panel = MP3Settings::create();
    // The comparison is exact, so element order, the spelling UseJointStere and the way each empty
    // element is closed all belong to the format. Spaces in the names are written as %20. A change
    // to what the panel writes needs the same change here.
    const std::string expected = kDocumentStart
        + "<setting name=\"No%20Name%20temp%20MP3%20Setting\"><description>No%20Description</description>"
          "<filter-set/><encoder name=\"MP3\"><file-extension>mp3</file-extension>"
          "<job-can-be-segmented>yes</job-can-be-segmented><audio-encode name=\"MP3\" isEnabled=\"yes\">"
          "<samples rate=\"44100\" channels=\"2\" "
          "bitsPerSample=\"16\"></samples><StereoBitrate>160</StereoBitrate>"
          "<isVBR>no</isVBR><UseSmartFrequency>yes</UseSmartFrequency><UseJointStere>yes</UseJointStere>"
          "<FilterSubAudio>yes</FilterSubAudio><WriteID3Tags>yes</WriteID3Tags></audio-encode></encoder></"
          "setting>";
    const std::string document = utf8(panel->toXMLString());
    EXPECT_EQ(document, expected);
    EXPECT_TRUE(wellFormedForXmllint(document));
}

TEST(EncoderSettingsDocuments, AudioElementAloneOrInItsOwnDocument)
{
    auto panel = MP3Settings::create();
    // With true the audio element comes as a document of its own, with the declaration; with false
    // it is the bare element. Calling rfind with position 0 tests only the start of the text.
    const std::string whole = textOf(panel->encoderToXML(true));
    EXPECT_EQ(whole.rfind(kDeclaration, 0), 0u) << whole;
    EXPECT_TRUE(wellFormedForXmllint(whole));

    // The element moves under another parent.
    rurize::CXMLServiceRef element = panel->encoderToXML(false);
    EXPECT_EQ(textOf(element).rfind("<audio-encode name=\"MP3\" isEnabled=\"yes\">", 0), 0u);
    rurize::CXMLServiceRef host(new rurize::CXMLService(EncoderSettingsDocument::text("<host><a/></host>")));
    // The child is added to the host element, not to the document around it, so it must end up
    // before the closing host tag.
    host->getChild(EncoderSettingsDocument::text("host"))->addChild(element);
    const std::string hosted = textOf(host);
    EXPECT_EQ(hosted.rfind("<host><a"), 0u) << hosted;
    EXPECT_NE(hosted.find("<audio-encode name=\"MP3\""), std::string::npos) << hosted;
    // The expected ending is 22 characters long: 15 for the closing audio-encode tag and 7 for the
    // closing host tag. It shows that the element went in last, after the child already there.
    EXPECT_EQ(hosted.substr(hosted.size() - 22), "</audio-encode></host>") << hosted;
}

TEST(EncoderSettingsDocuments, ValueFormats)
{
    using namespace EncoderSettingsDocument;
    struct Rate {
        double hertz;
        const char* text;
    };
    // Whole rates lose their decimal point, as 44100.0 becomes "44100", while a fraction such as
    // 11025.25 is kept. Zero gives "0", not an empty text.
    for (const Rate& row : std::vector<Rate> { { 44100.0, "44100" }, { 22050.0, "22050" }, { 0.0, "0" },
             { 44100.5, "44100.5" }, { 11025.25, "11025.25" } })
        EXPECT_EQ(utf8(toQString(rateText(row.hertz))), row.text) << row.hertz;
    EXPECT_EQ(utf8(toQString(integerText(-27))), "-27");
    // Escaping uses percent codes, not XML entities: a space becomes %20, < becomes %3C and &
    // becomes %26. None of the characters special to XML are left in the result.
    EXPECT_EQ(utf8(toQString(escapedText("a <b> \"c\" & d"))), "a%20%3Cb%3E%20%22c%22%20%26%20d");
}

TEST(EncoderSettingsDocuments, DictionaryRateOfZeroIsWrittenAsZero)
{
    auto panel = MP3Settings::create();
    // An empty dictionary sets the rate and channels to 0. The sample size and the ID3 flag have
    // no key in this panel's dictionary, so they keep 16 and yes.
    panel->setSettings({});
    const std::string document = utf8(panel->toXMLString());
    EXPECT_NE(document.find("<samples rate=\"0\" channels=\"0\" bitsPerSample=\"16\">"), std::string::npos)
        << document;
    EXPECT_NE(document.find("<WriteID3Tags>yes</WriteID3Tags>"), std::string::npos);
    EXPECT_TRUE(wellFormedForXmllint(document));
}

// ---- MP3 panel

TEST(MP3SettingsPanel, NewPanelShowsTheDefaults)
{
    auto panel = MP3Settings::create();
    ASSERT_NE(panel->view(), nullptr);
    // The tags are the values themselves, in hertz here and as channel count and bit rate in the
    // next menus, so a selected tag can go straight into its field.
    EXPECT_EQ(tagsOf(panel->mSampleRateMenu), (std::vector<int> { 32000, 44100, 48000 }));
    EXPECT_EQ(panel->mSampleRateMenu->tagOfSelectedItem(), 44100);
    EXPECT_EQ(panel->mChannelsMenu->tagOfSelectedItem(), 2);
    EXPECT_EQ(panel->mStereoBitRateMenu->tagOfSelectedItem(), 160);
    EXPECT_EQ(panel->mUseVBRButton->intValue(), 0);
    EXPECT_EQ(panel->mDoSmartFreqEncodingButton->intValue(), 1);
    EXPECT_EQ(panel->mUseJointStereoButton->intValue(), 1);
    EXPECT_EQ(panel->mDoFilterSubAudioButton->intValue(), 1);
}

TEST(MP3SettingsPanel, DictionaryRoundTripAndMissingKeys)
{
    auto panel = MP3Settings::create();
    // These seven keys are the whole dictionary. Its flags are written as 0 or 1, and the joint
    // stereo key has the same spelling as the XML element.
    EXPECT_EQ(panel->settings(),
        (QVariantMap { { "StereoBitrate", 160 }, { "isVBR", 0 }, { "rate", 44100.0 }, { "channels", 2 },
            { "UseSmartFrequency", 1 }, { "UseJointStere", 1 }, { "FilterSubAudio", 1 } }));

    const QVariantMap chosen { { "StereoBitrate", 256 }, { "isVBR", 1 }, { "rate", 48000.0 },
        { "channels", 1 }, { "UseSmartFrequency", 0 }, { "UseJointStere", 0 }, { "FilterSubAudio", 1 } };
    panel->setSettings(chosen);
    EXPECT_EQ(panel->settings(), chosen);
    // settings() reads the fields and this call refills them from the controls. The second
    // comparison therefore fails if setSettings left any control out of step with its field.
    panel->_updateFromUI(); // the controls show exactly the fields
    EXPECT_EQ(panel->settings(), chosen);

    // The fraction is cut when the menu item is looked up, so 44100.9 selects 44100. Keys left out
    // do not keep their old values: the bit rate falls to 0 and joint stereo to false.
    panel->setSettings({ { "rate", 44100.9 } });
    EXPECT_EQ(panel->mSampleRateMenu->tagOfSelectedItem(), 44100);
    EXPECT_EQ(panel->m_StereoBitRate, 0);
    EXPECT_FALSE(panel->m_UseJointStereo);
    // No item is tagged 0: the menus show nothing and read 0.
    EXPECT_EQ(panel->mChannelsMenu->currentIndex(), -1);
    panel->_updateFromUI();
    // Reading back takes the tag of the selected item, so the rate loses its .9 for good.
    EXPECT_EQ(panel->m_sampleRate, 44100.0);
    EXPECT_EQ(panel->m_numChannels, 0);
}

TEST(MP3SettingsPanel, ControlsUpdateTheFields)
{
    auto panel = MP3Settings::create();
    // Selecting an item from code only moves the menu. The field keeps 160 until some action makes
    // the panel read its controls.
    panel->mStereoBitRateMenu->selectItemWithTag(320);
    EXPECT_EQ(panel->m_StereoBitRate, 160); // the menu sent no action
    // Any action reads every control back.
    panel->mUseVBRButton->click();
    EXPECT_TRUE(panel->m_isVBR);
    EXPECT_EQ(panel->m_StereoBitRate, 320);
    panel->mSampleRateMenu->selectItemWithTag(32000);
    // The handler is called by hand, because selecting from code does not call it.
    panel->changeMenuSelection(panel->mSampleRateMenu);
    EXPECT_EQ(panel->m_sampleRate, 32000.0);
}

TEST(MP3SettingsPanel, DisabledControlsStayDisabled)
{
    auto panel = MP3Settings::create();
    // Disabling has to outlast both activation and the loading of a dictionary. The two calls
    // below try each, and any control that either one enabled again would fail the loop.
    panel->disableAllUI();
    panel->willBeActivated();
    panel->setSettings(panel->settings());
    for (QWidget* control : std::vector<QWidget*> { panel->mChannelsMenu, panel->mSampleRateMenu,
             panel->mStereoBitRateMenu, panel->mUseVBRButton, panel->mDoSmartFreqEncodingButton,
             panel->mUseJointStereoButton, panel->mDoFilterSubAudioButton })
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
}

// ---- MPEG-4 AAC

TEST(EncoderSettingsDocuments, FreshMP4Document)
{
    auto panel = MP4Settings::create();
    // The video element is written in full although it is marked as not enabled. The comparison is
    // exact here too, down to the two spaces after max-passes and the spelling allow-frame-reoder.
    const std::string expected = kDocumentStart
        + "<setting name=\"No%20Name%20temp%20AAC-MP4%20Setting\"><description>No%20Description</description>"
          "<filter-set/><encoder name=\"MPEG4\"><file-extension>mp4</file-extension>"
          "<job-can-be-segmented>yes</job-can-be-segmented>"
          "<hinting hinting-type=\"2\" packet-type=\"1450\" packet-duration=\"100\"></hinting>"
          "<allow-podcast-data>yes</allow-podcast-data>"
          "<audio-encode name=\"MPEG4\" isEnabled=\"yes\"><samples rate=\"44100\" channels=\"2\" "
          "bitsPerSample=\"16\">"
          "</samples><codec-type>mp4a</codec-type><data-rate>128</data-rate><quality>96</quality></"
          "audio-encode>"
          "<video-encode name=\"MPEG4\" isEnabled=\"no\"><frame-rate/>"
          "<video-conversion>1 1 1 0 Y 0 100 0 0</video-conversion><codec-type>mp4v</codec-type>"
          "<data-rate>47104</data-rate><ismaProfile>0</ismaProfile><bit-rate-mode>mp4v</bit-rate-mode>"
          "<bounds width=\"320\" height=\"240\"></bounds><crop left=\"0\" right=\"0\" top=\"0\" "
          "bottom=\"0\"></crop>"
          "<spatial pixelDepth=\"32\" minQuality=\"768\" quality=\"768\"></spatial>"
          "<temporal keyFrameInterval=\"15\" minQuality=\"768\" quality=\"768\" "
          "partial-sync=\"0\"></temporal>"
          "<icm2-options max-passes=\"1\"  "
          "allow-frame-reoder=\"no\"></icm2-options></video-encode></encoder></setting>";
    const std::string document = utf8(panel->toXMLString());
    EXPECT_EQ(document, expected);
    EXPECT_TRUE(wellFormedForXmllint(document));
    EXPECT_EQ(textOf(panel->_encoderToXML(true)).rfind(kDeclaration, 0), 0u);
}

TEST(MP4SettingsPanel, BitRateSnapsToTheTable)
{
    auto panel = MP4Settings::create();
    struct Row {
        int typed;
        unsigned stored;
    };
    // A typed rate goes to the nearest one in the table: 137 is 9 from 128 and 23 from 160, so it
    // falls, while 145 is 17 and 15 away, so it rises. Values beyond the ends are held there: 400
    // becomes 320 and 3 becomes 8.
    for (const Row& row : { Row { 100, 96 }, Row { 104, 96 }, Row { 30, 28 }, Row { 400, 320 }, Row { 3, 8 },
             Row { 128, 128 }, Row { 137, 128 }, Row { 145, 160 } }) {
        panel->m_audioBitRateText->setIntValue(row.typed);
        // The edit handler stores the snapped rate and writes it back to both the text field and
        // the other bit rate control, so all three must agree.
        panel->editAudioBitRate();
        EXPECT_EQ(panel->m_dataRate, row.stored) << row.typed;
        EXPECT_EQ(panel->m_audioBitRateText->intValue(), static_cast<int>(row.stored)) << row.typed;
        EXPECT_EQ(panel->m_audioBitRate->intValue(), static_cast<int>(row.stored)) << row.typed;
    }
}

TEST(MP4SettingsPanel, SampleRatesFollowBitRateAndChannels)
{
    auto panel = MP4Settings::create();
    DEZedPopUpButton* rates = panel->m_sampleRateButton;
    // Stereo at 128, the starting state, allows these rates. The item tagged 0 stays enabled in
    // every combination tried in this test.
    EXPECT_EQ(enabledTagsOf(rates), (std::vector<int> { 0, 32000, 44100, 48000 }));
    EXPECT_EQ(rates->tagOfSelectedItem(), 44100);

    // No mono row lists 128.
    panel->m_Channels->selectItemWithTag(1);
    panel->selectChannels();
    // When no row fits, the menu falls back to 44100 and 48000. The selected 44100 is still
    // allowed, so it stays.
    EXPECT_EQ(enabledTagsOf(rates), (std::vector<int> { 0, 44100, 48000 }));
    EXPECT_EQ(panel->m_sampleRate, 44100.0);

    // Stereo at 24: the selection moves to the nearest allowed item.
    panel->m_Channels->selectItemWithTag(2);
    panel->selectChannels();
    panel->m_audioBitRateText->setIntValue(24);
    panel->editAudioBitRate();
    EXPECT_EQ(enabledTagsOf(rates), (std::vector<int> { 0, 8000, 11025, 12000, 16000 }));
    // 44100 is no longer allowed here, and 16000 is the closest of the enabled rates. The field
    // follows the menu.
    EXPECT_EQ(rates->tagOfSelectedItem(), 16000);
    EXPECT_EQ(panel->m_sampleRate, 16000.0);

    // No row of the stereo table lists 8.
    panel->m_audioBitRateText->setIntValue(8);
    panel->editAudioBitRate();
    // The same fallback as for mono at 128.
    EXPECT_EQ(enabledTagsOf(rates), (std::vector<int> { 0, 44100, 48000 }));

    // A dictionary's 32 kbit/s is kept, though the controls never make it.
    QVariantMap settings = panel->settings();
    // Loading a dictionary does not snap the bit rate as typing does, so 32 reaches the field. The
    // sample rates still follow it, through a row that includes 22050.
    settings["data-rate"] = 32;
    settings["rate"] = 22050.0;
    panel->setSettings(settings);
    EXPECT_EQ(panel->m_dataRate, 32u);
    EXPECT_EQ(enabledTagsOf(rates), (std::vector<int> { 0, 11025, 12000, 16000, 22050 }));
    EXPECT_EQ(panel->m_sampleRate, 22050.0);
}

TEST(MP4SettingsPanel, HintingTypeFollowsItsBoxes)
{
    auto panel = MP4Settings::create();
    panel->m_hintingOptimized->setIntValue(1);
    panel->m_hintingActive->setIntValue(0);
    panel->checkHinting();
    // The type is a sum: the optimized box counts 1 and the active box 2. With only the optimized
    // box ticked it is 1, with both ticked it is 3, and a new panel has 2.
    EXPECT_EQ(panel->m_hintingType, 1);
    // The packet fields follow the active box alone, so they are disabled even though the
    // optimized box is ticked.
    EXPECT_FALSE(panel->m_maxPacketSize->isEnabled());
    EXPECT_FALSE(panel->m_maxPacketDuration->isEnabled());
    // The handler of the other box works the type out from both boxes again, so calling it with
    // nothing changed keeps 1.
    panel->checkHintingOptimized();
    EXPECT_EQ(panel->m_hintingType, 1);
    panel->m_hintingActive->setIntValue(1);
    panel->checkHinting();
    EXPECT_EQ(panel->m_hintingType, 3);
    EXPECT_TRUE(panel->m_maxPacketSize->isEnabled());

    QVariantMap settings = panel->settings();
    settings["hinting-type"] = 3;
    // The opposite direction: loading type 3 has to tick both boxes, as 3 is 2 + 1.
    panel->setSettings(settings);
    EXPECT_EQ(panel->m_hintingActive->intValue(), 1);
    EXPECT_EQ(panel->m_hintingOptimized->intValue(), 1);
}

TEST(MP4SettingsPanel, AudioAndStreamingControlsSitOnTheirOwnTabs)
{
    auto panel = MP4Settings::create();
    ASSERT_NE(panel->m_tabView, nullptr);
    // The tabs are fetched by position below, and widget() returns null for a page that does not
    // exist, so a wrong count ends the test here.
    ASSERT_EQ(panel->m_tabView->count(), 2);
    QWidget* audio = panel->m_tabView->widget(0);
    QWidget* streaming = panel->m_tabView->widget(1);
    const struct {
        QWidget* control;
        QWidget* tab;
    } cases[] = {
        { panel->m_audioBitRate, audio },
        { panel->m_Channels, audio },
        { panel->m_sampleRateButton, audio },
        { panel->m_hintingActive, streaming },
        { panel->m_maxPacketSize, streaming },
        { panel->m_hintingOptimized, streaming },
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.control, nullptr);
        // A control may sit at any depth inside its page, so the test asks for an ancestor, not
        // for the direct parent.
        EXPECT_TRUE(c.tab->isAncestorOf(c.control)) << c.control->objectName().toStdString();
    }
}

TEST(MP4SettingsPanel, DictionaryRoundTripAndMissingChannels)
{
    auto panel = MP4Settings::create();
    const QVariantMap defaults { { "channels", 2 }, { "bitsPerSample", 16 }, { "rate", 44100.0 },
        { "data-rate", 128 }, { "quality", 96 }, { "hinting-type", 2 }, { "packet-type", 1450 },
        { "packet-duration", 100 } };
    EXPECT_EQ(panel->settings(), defaults);
    // Every value but the sample size differs from the defaults, so a key that was not loaded or
    // not given back would show up.
    const QVariantMap chosen { { "channels", 1 }, { "bitsPerSample", 16 }, { "rate", 48000.0 },
        { "data-rate", 64 }, { "quality", 127 }, { "hinting-type", 1 }, { "packet-type", 1200 },
        { "packet-duration", 50 } };
    panel->setSettings(chosen);
    EXPECT_EQ(panel->settings(), chosen);

    // A missing channel count is read as stereo, while a missing quality becomes 0. In the MP3
    // panel missing channels give 0 instead.
    panel->setSettings({});
    EXPECT_EQ(panel->m_numChannels, 2);
    EXPECT_EQ(panel->m_quality, 0u);
}

// ---- AC-3

TEST(EncoderSettingsDocuments, FreshAC3Document)
{
    auto panel = AC3Settings::create();
    // Several settings are held as menu tags but written as values: the new panel's data rate tag
    // 15 appears as 448 and its coding mode tag 7 as 32. The dialog level is written as 27, though
    // the panel shows it as -27.
    const std::string expected = kDocumentStart
        + "<setting name=\"No%20Name%20Temp%20AC3%20Setting\"><description>No%20Description</description>"
          "<filter-set/><encoder name=\"AC3\"><file-extension>ac3</file-extension>"
          "<job-can-be-segmented>yes</job-can-be-segmented><audio-encode name=\"AC3\" isEnabled=\"yes\">"
          "<samples rate=\"48000\" channels=\"6\" bitsPerSample=\"16\"></samples><deemphasis>no</deemphasis>"
          "<phase90>yes</phase90><attenuation>no</attenuation><lfeLowpassFilter>yes</lfeLowpassFilter>"
          "<dcHighpassFilter>yes</dcHighpassFilter><CBLowpassFilter>yes</CBLowpassFilter>"
          "<rfProtection>no</rfProtection><apiExists>no</apiExists><original>yes</original>"
          "<copyright>yes</copyright><dialNorm>27</dialNorm><lfeExists>yes</lfeExists>"
          "<targetSystem>DVDVideo</targetSystem><dataRate>448</dataRate>"
          "<compressionPreset>FilmStandard</compressionPreset><audioCodingMode>32</audioCodingMode>"
          "<bitStreamMode>CM</bitStreamMode><centerMixLevel>3dB</centerMixLevel>"
          "<surroundMixLevel>3dB</surroundMixLevel><dolbySurroundMode>NoIndication</dolbySurroundMode>"
          "<roomType>Small</roomType><anticipatedOutput>32</anticipatedOutput></audio-encode></encoder></"
          "setting>";
    const std::string document = utf8(panel->toXMLString());
    EXPECT_EQ(document, expected);
    EXPECT_TRUE(wellFormedForXmllint(document));
    // Every document starts from the same templates: filling one leaves nothing behind.
    EXPECT_EQ(utf8(panel->toXMLString()), expected);
}

TEST(EncoderSettingsDocuments, AC3EnumerationsOutOfRangeAndProductionInfo)
{
    auto panel = AC3Settings::create();
    QVariantMap settings = panel->settings();
    // Mode 9 has no text to write. The element is then left out altogether, while the other
    // enumerated elements are still written.
    settings["audioCodingMode"] = 9;
    settings["apiExists"] = true;
    // The level is written only when apiExists is on, directly after it and before the original
    // flag. A new panel's document has no apiLevel.
    settings["apiLevel"] = 30;
    panel->setSettings(settings);
    const std::string element = textOf(panel->_encoderToXML(false));
    EXPECT_EQ(element.find("audioCodingMode"), std::string::npos) << element;
    EXPECT_NE(element.find("<apiExists>yes</apiExists><apiLevel>30</apiLevel><original>"), std::string::npos)
        << element;
    for (const char* name : { "targetSystem", "dataRate", "compressionPreset", "bitStreamMode",
             "centerMixLevel", "surroundMixLevel", "dolbySurroundMode", "roomType", "anticipatedOutput" })
        EXPECT_NE(element.find(std::string("<") + name + ">"), std::string::npos) << name;

    // One value below the range and one above it: both elements disappear, and the one that
    // follows them is untouched. For the data rate 18 is the last valid tag, so 19 is the first
    // one too high.
    settings["roomType"] = -1;
    settings["dataRate"] = 19;
    panel->setSettings(settings);
    const std::string narrowed = textOf(panel->_encoderToXML(false));
    EXPECT_EQ(narrowed.find("<roomType>"), std::string::npos);
    EXPECT_EQ(narrowed.find("<dataRate>"), std::string::npos);
    EXPECT_NE(narrowed.find("<anticipatedOutput>32</anticipatedOutput>"), std::string::npos);
}

TEST(AC3SettingsPanel, NewPanelShowsTheDefaults)
{
    auto panel = AC3Settings::create();
    EXPECT_EQ(panel->mTargetSystemMenu->tagOfSelectedItem(), 1);
    EXPECT_EQ(panel->mSampleRateMenu->tagOfSelectedItem(), 48000);
    EXPECT_EQ(panel->mDataRateMenu->tagOfSelectedItem(), 15);
    EXPECT_EQ(panel->mAudioCodingMenu->tagOfSelectedItem(), 7);
    EXPECT_EQ(panel->mEnableLFRBtn->intValue(), 1);
    // The field shows the stored level with its sign turned: 27 is stored and -27 is shown.
    EXPECT_EQ(panel->mDialogNormalizationText->text(), QStringLiteral("-27"));
    // The peak field shows the stored level plus 80, so 105 stands for 25.
    EXPECT_EQ(panel->mPeakMixingText->text(), QStringLiteral("105"));
    EXPECT_FALSE(panel->mPeakMixingText->isEnabled());
    EXPECT_FALSE(panel->mRoomTypeMenu->isEnabled());
    EXPECT_EQ(panel->mCompressionPresetMenu->tagOfSelectedItem(), 1);
    // Target 1 limits the data rates to tag 15 and the sample rate to 48000. Target 0 allows more
    // of both, as the next test shows.
    EXPECT_EQ(enabledTagsOf(panel->mDataRateMenu), (std::vector<int> { 11, 12, 13, 14, 15 }));
    EXPECT_EQ(enabledTagsOf(panel->mSampleRateMenu), (std::vector<int> { 48000 }));
    panel->_updateFromUI();
    // Coding mode 7 gives five channels, and the ticked LFE box adds the sixth.
    EXPECT_EQ(panel->m_numChannels, 6);
}

TEST(AC3SettingsPanel, CodingModeAndTargetDecideTheControls)
{
    auto panel = AC3Settings::create();
    // Selecting from code sends no action, so the handler has to be called as well to make the
    // panel apply its rules.
    const auto choose = [&](DEZedPopUpButton* menu, int tag) {
        menu->selectItemWithTag(tag);
        panel->changeMenuSelection(menu);
    };
    // Tag 4 lies below the 11 to 15 allowed at this point, yet it stays until the coding mode
    // changes. Mode 2 then allows 6 to 15, and the selection moves up from 4 to 6. Had it already
    // moved to 11, it would have stayed there.
    choose(panel->mDataRateMenu, 4); // 64 kbit/s
    choose(panel->mAudioCodingMenu, 2);
    // Two-channel mode has no LFE, so the box is both unticked and disabled, and the channel count
    // is a plain 2. The Dolby Surround menu is available in this mode.
    EXPECT_EQ(panel->mEnableLFRBtn->intValue(), 0);
    EXPECT_FALSE(panel->mEnableLFRBtn->isEnabled());
    EXPECT_TRUE(panel->mDolbySurroundModeMenu->isEnabled());
    EXPECT_EQ(enabledTagsOf(panel->mDataRateMenu), (std::vector<int> { 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }));
    EXPECT_EQ(panel->mDataRateMenu->tagOfSelectedItem(), 6);
    EXPECT_EQ(panel->m_numChannels, 2);

    choose(panel->mAudioCodingMenu, 7);
    choose(panel->mTargetSystemMenu, 0);
    EXPECT_EQ(enabledTagsOf(panel->mDataRateMenu), (std::vector<int> { 11, 12, 13, 14, 15, 16, 17, 18 }));
    EXPECT_EQ(enabledTagsOf(panel->mSampleRateMenu), (std::vector<int> { 32000, 44100, 48000 }));
    choose(panel->mDataRateMenu, 18);
    EXPECT_EQ(panel->m_dataRate, 18);
    // Going back to target 1 takes away tags 16 to 18, so the selection drops from 18 to 15, the
    // highest still allowed.
    choose(panel->mTargetSystemMenu, 1);
    EXPECT_EQ(panel->mDataRateMenu->tagOfSelectedItem(), 15);
    EXPECT_EQ(enabledTagsOf(panel->mDataRateMenu), (std::vector<int> { 11, 12, 13, 14, 15 }));

    // Mode 2 unticked this box, so it is ticked again here before its handler runs. The LFE
    // low-pass box becomes available with it.
    panel->mEnableLFRBtn->setIntValue(1);
    panel->toggleCheckBox(panel->mEnableLFRBtn);
    EXPECT_TRUE(panel->mLowPassForLFEBtn->isEnabled());
    choose(panel->mAudioCodingMenu, 0);
    // Mode 0 enables no data rate for this target. With nothing to move to, the selection stays
    // where it was, at 15.
    EXPECT_EQ(enabledTagsOf(panel->mDataRateMenu), std::vector<int> {});
    EXPECT_EQ(panel->mDataRateMenu->tagOfSelectedItem(), 15);
    EXPECT_TRUE(panel->mCenterDownmixMenu->isEnabled());
    EXPECT_TRUE(panel->mSurroundDownmixMenu->isEnabled());
    // The LFE box was ticked just before, but it adds no channel in this mode.
    EXPECT_EQ(panel->m_numChannels, 1);
}

TEST(AC3SettingsPanel, TextFieldsRefuseLevelsOutOfRange)
{
    auto panel = AC3Settings::create();
    struct Row {
        bool peak;
        int typed;
        bool taken;
        int stored;
    };
    // The peak field of a new panel is disabled, so audio production is switched on before
    // anything is typed there.
    panel->mAudioProductionBtn->setIntValue(1);
    panel->toggleCheckBox(panel->mAudioProductionBtn);
    // Dialog levels are typed as negative numbers and stored as positive ones: -10 is kept as 10,
    // while 0 and 10 are refused. Peak levels are stored less 80, so 80 gives 0 and 200 gives 120,
    // while 79 would fall below zero and is refused.
    for (const Row& row :
        { Row { false, 10, false, 27 }, Row { false, 0, false, 27 }, Row { false, -10, true, 10 },
            Row { true, 79, false, 25 }, Row { true, 80, true, 0 }, Row { true, 200, true, 120 } }) {
        // Both fields start each row from known values, so a refused entry shows as 27 or 25 left
        // unchanged.
        panel->m_DialogNormalization = 27;
        panel->m_APIMixLevel = 25;
        DEZedTextField* field = row.peak ? panel->mPeakMixingText : panel->mDialogNormalizationText;
        field->setIntValue(row.typed);
        EXPECT_EQ(panel->controlTextShouldEndEditing(field), row.taken) << row.typed;
        EXPECT_EQ(row.peak ? panel->m_APIMixLevel : panel->m_DialogNormalization, row.stored) << row.typed;
        // Puts a valid text back, so that a refused entry does not stay in the field for the rows
        // that follow.
        field->setIntValue(row.peak ? 105 : -27);
    }
}

TEST(AC3SettingsPanel, DictionaryRoundTripAndMissingKeys)
{
    auto panel = AC3Settings::create();
    QVariantMap chosen = panel->settings();
    // Target 0 goes together with data rate 18, which target 1 would not allow. The pair has to
    // come back unchanged.
    chosen["targetSystem"] = 0;
    chosen["dataRate"] = 18;
    chosen["dialNorm"] = 20;
    chosen["apiExists"] = true;
    chosen["rfProtection"] = true;
    panel->setSettings(chosen);
    EXPECT_EQ(panel->settings(), chosen);

    // Coding mode 1 unticks LFE on screen; the field keeps the dictionary's value.
    chosen["audioCodingMode"] = 1;
    panel->setSettings(chosen);
    EXPECT_EQ(panel->mEnableLFRBtn->intValue(), 0);
    EXPECT_TRUE(panel->settings()["lfeExists"].toBool());

    panel->setSettings({});
    EXPECT_EQ(panel->m_sampleRate, 0.0);
    EXPECT_FALSE(panel->m_copyrightOn);
    EXPECT_EQ(panel->m_roomType, 0);
}
