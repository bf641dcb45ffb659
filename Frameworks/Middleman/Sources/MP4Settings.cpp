/*
 * Holds the settings for AAC audio with streaming hints and keeps the bit rate and sample rate
 * consistent with each other. create() loads the form, connects the controls and shows the fields.
 * A control's handler then updates its own field, and a new bit rate or channel count also decides
 * again which sample rates the menu offers. setSettings() fills the fields and shows them through
 * willBeActivated(), which runs the same check and can therefore change m_sampleRate. The XML is
 * written from the fields, plus a video element with constant contents.
 */
#include "MP4Settings.h"

#include "EncoderSettingsDocument.h"
#include "EncoderSettingsForms.h"

#include <CException.h>
#include <CString.h>
#include <CXMLAttributePair.h>

#include <Tessakit/DEZedControls.h>

#include <QDebug>
#include <QTabWidget>

#include <CoreFoundation/CFBase.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

using namespace EncoderSettingsDocument;
using EncoderSettingsForms::outlet;

namespace
{

// Must stay in ascending order, since snapBitRate() walks it upwards. The first and last entries
// are also the limits of the slider.
constexpr std::array<unsigned, 18> kBitRates { 8, 16, 20, 24, 28, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192,
    224, 256, 320 };

// Every bit rate of a row goes with every sample rate of that row; bit rates with the same choice
// share one row.
struct RateRow {
    std::vector<unsigned> bitRates; // kbit/s
    std::vector<int> sampleRates; // Hz
};

// Used for exactly one channel. Both tables are built on first use and live until the program
// ends, so the returned reference stays valid.
const std::vector<RateRow>& monoRows()
{
    static const std::vector<RateRow> rows {
        { { 8 }, { 8000, 11025 } },
        { { 16 }, { 11025, 12000, 16000, 22050 } },
        { { 20 }, { 16000, 22050, 24000 } },
        { { 24, 28 }, { 22050, 24000, 32000 } },
        { { 32 }, { 24000, 32000 } },
        { { 40 }, { 24000, 32000, 44100 } },
        { { 48 }, { 32000, 44100 } },
        { { 56, 64 }, { 32000, 44100, 48000 } },
    };
    return rows;
}

// Used for every channel count other than one. A given bit rate is shared by more channels here,
// so its sample rates are lower: 64 kbit/s allows 32000 to 48000 Hz in mono, but 24000 to 44100 Hz
// here.
const std::vector<RateRow>& otherRows()
{
    static const std::vector<RateRow> rows {
        { { 16, 20 }, { 8000, 11025 } },
        { { 24, 28 }, { 8000, 11025, 12000, 16000 } },
        { { 32 }, { 11025, 12000, 16000, 22050 } },
        { { 40 }, { 16000, 22050, 24000 } },
        { { 48, 56 }, { 22050, 24000, 32000 } },
        { { 64, 80 }, { 24000, 32000, 44100 } },
        { { 96 }, { 32000, 44100 } },
        { { 112, 128 }, { 32000, 44100, 48000 } },
    };
    return rows;
}

// The first row that lists the bit rate exactly wins; there is no rounding to a neighbouring row.
std::vector<int> allowedSampleRates(int channels, unsigned kbps)
{
    for (const RateRow& row : channels == 1 ? monoRows() : otherRows())
        for (unsigned listed : row.bitRates)
            if (listed == kbps)
                return row.sampleRates;
    // Reached by bit rates above the tables, such as 80 in mono or 160 in stereo, which leave the
    // two highest rates.
    return { 44100, 48000 };
}

// A skeleton with empty values. createVideoRoot() swaps most of its children for filled ones;
// frame-rate stays empty.
constexpr const char* kVideoTemplate
    = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><video-encode "
      "isEnabled=\"\"><bounds width=\"\" height=\"\"/><crop top=\"\" left=\"\" "
      "bottom=\"\" right=\"\"/><frame-rate></frame-rate><codec-type></codec-type>"
      "<spatial pixelDepth=\"\" minQuality=\"\" quality=\"\"/><temporal "
      "keyFrameInterval=\"\" minQuality=\"\" quality=\"\"/><data-rate></data-rate>"
      "</video-encode>";

// Builds the list in the order the pairs are written, each pair owned by its list entry.
rurize::CXMLAttributeList attributes(std::initializer_list<std::pair<const char*, const char*>> list)
{
    rurize::CXMLAttributeList out;
    for (const auto& [name, value] : list)
        out.emplace_back(new rurize::CXMLAttributePair(text(name), text(value)));
    return out;
}

} // namespace

unsigned MP4Settings::snapBitRate(long kbps)
{
    // Also takes zero and negative input, such as the 0 that stands in for a missing control. The
    // comparison is made in long, because a negative number turned into unsigned would look huge.
    if (kbps <= static_cast<long>(kBitRates.front()))
        return kBitRates.front();
    std::size_t i = 0;
    // Stops at the largest entry that is not above kbps. Testing i + 1 first keeps the index
    // inside the table, so anything beyond 320 ends on the last entry.
    while (i + 1 < kBitRates.size() && static_cast<long>(kBitRates[i + 1]) <= kbps)
        ++i;
    // Compares the distance down with the distance up. 105 lies 9 above 96 and 7 below 112, so it
    // becomes 112; 104 lies 8 from both and, as the test is strict, stays at 96.
    if (i + 1 < kBitRates.size()
        && kbps - static_cast<long>(kBitRates[i]) > static_cast<long>(kBitRates[i + 1]) - kbps)
        return kBitRates[i + 1];
    return kBitRates[i];
}

// 128 is itself a table entry, so this equals the default in the header; going through the table
// keeps the starting value a listed rate if the table is changed.
MP4Settings::MP4Settings()
    : m_dataRate(snapBitRate(128))
{
}

std::shared_ptr<MP4Settings> MP4Settings::create()
{
    std::shared_ptr<MP4Settings> panel(new MP4Settings);
    panel->loadForm();
    return panel;
}

MP4Settings::~MP4Settings()
{
    // Deletes the form together with the child controls the outlets point to.
    delete mView.data();
}

void MP4Settings::loadForm()
{
    mView = EncoderSettingsForms::loadView(QStringLiteral("MP4Settings"));
    // Without a form the outlets stay null and nothing is connected; the fields keep their
    // defaults and can still be exported.
    if (!mView)
        return;
    QWidget* v = mView;
    m_tabView = outlet<QTabWidget>(v, "m_tabView");
    m_audioActive = outlet<DEZedButton>(v, "m_audioActive");
    m_audioBitRate = outlet<DEZedSlider>(v, "m_audioBitRate");
    m_audioBitRateText = outlet<DEZedTextField>(v, "m_audioBitRateText");
    m_Channels = outlet<DEZedPopUpButton>(v, "m_Channels");
    m_qualityButton = outlet<DEZedPopUpButton>(v, "m_qualityButton");
    m_sampleRateButton = outlet<DEZedPopUpButton>(v, "m_sampleRateButton");
    m_hintingActive = outlet<DEZedButton>(v, "m_hintingActive");
    m_maxPacketSize = outlet<DEZedTextField>(v, "m_maxPacketSize");
    m_maxPacketDuration = outlet<DEZedTextField>(v, "m_maxPacketDuration");
    m_hintingOptimized = outlet<DEZedButton>(v, "m_hintingOptimized");
    // The slider reports by target and action instead of a Qt signal. performAction() compares
    // this selector text, so the two literals must stay equal. The limits are set before
    // awakeFromNib() shows the first value.
    if (m_audioBitRate) {
        m_audioBitRate->setMinValue(kBitRates.front());
        m_audioBitRate->setMaxValue(kBitRates.back());
        m_audioBitRate->setTarget(this);
        m_audioBitRate->setAction(QStringLiteral("slideAudioBitRate:"));
    }
    // The inner lambda copies action, because the parameter is gone once onMenu returns while the
    // connection lives on. Using the control as context ends the connection when the control is
    // destroyed.
    const auto onMenu = [this](DEZedPopUpButton* menu, void (MP4Settings::*action)()) {
        if (menu)
            QObject::connect(menu, &QComboBox::activated, menu, [this, action] { (this->*action)(); });
    };
    onMenu(m_Channels, &MP4Settings::selectChannels);
    onMenu(m_qualityButton, &MP4Settings::chooseQuality);
    onMenu(m_sampleRateButton, &MP4Settings::chooseSampleRate);
    const auto onBox = [this](DEZedButton* box, void (MP4Settings::*action)()) {
        if (box)
            QObject::connect(box, &QAbstractButton::clicked, box, [this, action] { (this->*action)(); });
    };
    onBox(m_audioActive, &MP4Settings::enableAudio);
    onBox(m_hintingActive, &MP4Settings::checkHinting);
    onBox(m_hintingOptimized, &MP4Settings::checkHintingOptimized);
    // editingFinished comes on Return or when the field loses focus, not with each key. A
    // half-typed bit rate is therefore not snapped: the 1 of 128 would otherwise turn into 8 at
    // once.
    const auto onField = [this](DEZedTextField* field, void (MP4Settings::*action)()) {
        if (field)
            QObject::connect(
                field, &QLineEdit::editingFinished, field, [this, action] { (this->*action)(); });
    };
    onField(m_audioBitRateText, &MP4Settings::editAudioBitRate);
    onField(m_maxPacketSize, &MP4Settings::editPacketSize);
    onField(m_maxPacketDuration, &MP4Settings::editPacketDuration);
    // Runs after all outlets are set, since the filling code skips a control that is still null.
    awakeFromNib();
}

// The slider's way into this class; any other selector is ignored.
void MP4Settings::performAction(const QString& selector, void*)
{
    if (selector == QLatin1String("slideAudioBitRate:"))
        slideAudioBitRate();
}

void MP4Settings::awakeFromNib()
{
    willBeActivated();
}

DEZedView* MP4Settings::view() const
{
    return mView;
}

// Keeps slider and text field on the same number. After a snap it also corrects the control the
// user touched: a slider left at 100 goes to 96.
void MP4Settings::showDataRate(unsigned kbps)
{
    if (m_audioBitRate)
        m_audioBitRate->setIntValue(static_cast<int>(kbps));
    if (m_audioBitRateText)
        m_audioBitRateText->setIntValue(static_cast<int>(kbps));
}

void MP4Settings::willBeActivated()
{
    showDataRate(m_dataRate);
    if (m_Channels)
        m_Channels->selectItemWithTag(m_numChannels);
    if (m_maxPacketSize)
        m_maxPacketSize->setIntValue(m_hintPacketSize);
    if (m_maxPacketDuration)
        m_maxPacketDuration->setIntValue(m_hintPacketDuration);
    if (m_sampleRateButton) {
        m_sampleRateButton->setAutoenablesItems(false);
        // Must come before enableAndChooseSampleRatesForBitRate(), which starts from the menu's
        // current item. Without it the check would judge an old selection and could overwrite
        // m_sampleRate with it.
        m_sampleRateButton->selectItemWithTag(rateTag(m_sampleRate));
    }
    enableAndChooseSampleRatesForBitRate();
    if (m_qualityButton)
        m_qualityButton->selectItemWithTag(static_cast<int>(m_quality));
    // Any type but 1 shows as hinting on, and 3 also ticks the optimized box. The packet fields
    // and that box can be used only while hinting is on.
    const bool hinting = m_hintingType != 1;
    if (m_hintingActive)
        m_hintingActive->setIntValue(hinting ? 1 : 0);
    if (m_hintingOptimized) {
        m_hintingOptimized->setIntValue(m_hintingType == 3 ? 1 : 0);
        m_hintingOptimized->setEnabled(hinting);
    }
    if (m_maxPacketSize)
        m_maxPacketSize->setEnabled(hinting);
    if (m_maxPacketDuration)
        m_maxPacketDuration->setEnabled(hinting);
    if (m_audioActive)
        m_audioActive->setIntValue(1);
    enableAudio();
}

// Call this after willBeActivated() or setSettings(), not before: both end by enabling the audio
// controls again.
void MP4Settings::disableAllUI()
{
    for (QWidget* control : std::initializer_list<QWidget*> { m_audioActive, m_audioBitRate,
             m_audioBitRateText, m_Channels, m_qualityButton, m_sampleRateButton, m_hintingActive,
             m_maxPacketSize, m_maxPacketDuration, m_hintingOptimized })
        if (control)
            control->setEnabled(false);
}

// Covers the controls that describe the audio, not the audio check box or the hinting controls.
// The single items of the sample-rate menu keep the state enableAndChooseSampleRatesForBitRate()
// gave them.
void MP4Settings::setAudioControlsEnabled(bool enabled)
{
    for (QWidget* control : std::initializer_list<QWidget*> {
             m_audioBitRate, m_qualityButton, m_audioBitRateText, m_Channels, m_sampleRateButton })
        if (control)
            control->setEnabled(enabled);
}

void MP4Settings::enableAudio()
{
    setAudioControlsEnabled(true);
}

void MP4Settings::enableAndChooseSampleRatesForBitRate()
{
    DEZedPopUpButton* menu = m_sampleRateButton;
    if (!menu)
        return;
    // The selection is noted as a position, and nearness below is measured in menu positions, not
    // in Hz.
    const int noted = menu->currentIndex();
    const std::vector<int> allowed = allowedSampleRates(m_numChannels, m_dataRate);
    // Everything is switched off first, so items allowed under the previous bit rate do not stay
    // enabled.
    for (int i = 0; i < menu->count(); ++i)
        menu->setItemEnabled(i, false);
    // Starts as the old selection, so the menu does not move if it holds none of the allowed
    // rates.
    int candidate = noted;
    int bestDistance = 100;
    for (int rate : allowed) {
        const int index = menu->indexOfItemWithTag(rate);
        if (index < 0)
            continue;
        menu->setItemEnabled(index, true);
        const int distance = std::abs(index - noted);
        // Suppose 32000, 44100 and 48000 sit at positions 5, 6 and 7 and the last is selected.
        // Stereo at 96 kbit/s allows the first two, at distances 2 and 1, so 44100 is taken. Of
        // two equally near items the first in the allowed list wins, which is the lower rate.
        if (distance < bestDistance) {
            bestDistance = distance;
            candidate = index;
        }
    }
    // The item tagged 0 can be chosen at any bit rate, so the test below leaves a selection on it
    // alone.
    menu->setItemEnabled(menu->indexOfItemWithTag(0), true);
    // A selection that is still allowed is kept, and m_sampleRate with it.
    if (noted >= 0 && menu->isItemEnabled(noted))
        return;
    menu->setCurrentIndex(candidate);
    // Setting the index in code does not emit activated, so chooseSampleRate() does not run and
    // the field has to be updated here.
    m_sampleRate = menu->tagOfSelectedItem();
}

void MP4Settings::selectChannels()
{
    // The field must be set before the check, which picks the mono or the other table by it.
    m_numChannels = m_Channels ? m_Channels->tagOfSelectedItem() : 0;
    enableAndChooseSampleRatesForBitRate();
}

void MP4Settings::chooseSampleRate()
{
    m_sampleRate = m_sampleRateButton ? m_sampleRateButton->tagOfSelectedItem() : 0;
}

void MP4Settings::chooseQuality()
{
    m_quality = static_cast<unsigned>(m_qualityButton ? m_qualityButton->tagOfSelectedItem() : 0);
}

void MP4Settings::slideAudioBitRate()
{
    // The slider can stop anywhere between its limits. Its value is snapped first, then written
    // back to both controls, and the sample rates are judged by the snapped number.
    m_dataRate = snapBitRate(m_audioBitRate ? m_audioBitRate->intValue() : 0);
    showDataRate(m_dataRate);
    enableAndChooseSampleRatesForBitRate();
}

void MP4Settings::editAudioBitRate()
{
    // Typed numbers take the same path as the slider, so 1000 ends as 320 in both controls.
    m_dataRate = snapBitRate(m_audioBitRateText ? m_audioBitRateText->intValue() : 0);
    showDataRate(m_dataRate);
    enableAndChooseSampleRatesForBitRate();
}

void MP4Settings::checkHinting()
{
    const bool hinting = m_hintingActive && m_hintingActive->intValue() == 1;
    for (QWidget* control :
        std::initializer_list<QWidget*> { m_maxPacketSize, m_maxPacketDuration, m_hintingOptimized })
        if (control)
            control->setEnabled(hinting);
    // The optimized box keeps its tick while it is disabled. Switching hinting off gives type 1,
    // and switching it on again brings back 3 if the box was ticked, otherwise 2.
    const bool optimized = m_hintingOptimized && m_hintingOptimized->intValue() == 1;
    m_hintingType = !hinting ? 1 : optimized ? 3 : 2;
}

void MP4Settings::checkHintingOptimized()
{
    // With hinting off the type must stay 1; a change of this box alone must not turn hinting on.
    if (m_hintingType != 1)
        m_hintingType = m_hintingOptimized && m_hintingOptimized->intValue() == 1 ? 3 : 2;
}

void MP4Settings::editPacketSize()
{
    m_hintPacketSize = m_maxPacketSize ? m_maxPacketSize->intValue() : 0;
}

void MP4Settings::editPacketDuration()
{
    m_hintPacketDuration = m_maxPacketDuration ? m_maxPacketDuration->intValue() : 0;
}

// The key "packet-type" carries the packet size. The keys must match those in setSettings(). The
// podcast flag is not part of the dictionary and reaches just the XML.
QVariantMap MP4Settings::settings() const
{
    return {
        { QStringLiteral("channels"), m_numChannels },
        { QStringLiteral("bitsPerSample"), m_bitsPerSample },
        { QStringLiteral("rate"), m_sampleRate },
        { QStringLiteral("data-rate"), static_cast<int>(m_dataRate) },
        { QStringLiteral("quality"), static_cast<int>(m_quality) },
        { QStringLiteral("hinting-type"), m_hintingType },
        { QStringLiteral("packet-type"), m_hintPacketSize },
        { QStringLiteral("packet-duration"), m_hintPacketDuration },
    };
}

void MP4Settings::setSettings(const QVariantMap& settings)
{
    m_numChannels = intValue(settings, "channels");
    // Zero channels, as from a dictionary without the key, means stereo.
    if (m_numChannels == 0)
        m_numChannels = 2;
    m_bitsPerSample = intValue(settings, "bitsPerSample");
    m_sampleRate = doubleValue(settings, "rate");
    // Stored as given, without snapBitRate(), so a rate outside the table stays until the user
    // changes it.
    m_dataRate = static_cast<unsigned>(intValue(settings, "data-rate"));
    m_quality = static_cast<unsigned>(intValue(settings, "quality"));
    m_hintingType = intValue(settings, "hinting-type");
    m_hintPacketSize = intValue(settings, "packet-type");
    m_hintPacketDuration = intValue(settings, "packet-duration");
    // Can change m_sampleRate just read: 48000 Hz with 96 kbit/s in stereo is not allowed, so the
    // nearest allowed menu item replaces it.
    willBeActivated();
}

rurize::CXMLServiceRef MP4Settings::_encoderToXML(bool whole) const
{
    qInfo().noquote() << QStringLiteral(" MP4Settings: toXML");
    // The codec is written as a multi-character literal, whose value C++ leaves to the compiler;
    // the conversion relies on the four letters being packed in reading order.
    return makeAudioEncode("MPEG4", m_sampleRate, m_numChannels, m_bitsPerSample,
        {
            { "codec-type", rurize::CString::createFromFourCharCode('mp4a') },
            { "data-rate", integerText(m_dataRate) },
            { "quality", integerText(m_quality) },
        },
        whole);
}

CFXMLTreeRef MP4Settings::createVideoRoot() const
{
    rurize::CXMLServiceRef document(
        new rurize::CXMLService(kVideoTemplate, static_cast<int>(std::strlen(kVideoTemplate))));
    rurize::CXMLServiceRef video = document->getChild(text("video-encode"));
    // Everything below writes into this element, so its absence ends the export with an exception.
    if (!video)
        rurize::CParamException("missing element").raise();
    // The video part is marked as not enabled. This and the values below are constants that no
    // control of the panel changes.
    video->setAttributes(attributes({ { "name", "MPEG4" }, { "isEnabled", "no" } }));
    video->addChildWithText(text("video-conversion"), text("1 1 1 0 Y 0 100 0 0"));
    // The template already holds an empty codec-type; adding without removing would leave two. The
    // same pairing is used below for each element the template has, while ismaProfile,
    // bit-rate-mode and the like are simply added.
    video->removeChild(text("codec-type"));
    video->addChildWithText(text("codec-type"), text("mp4v"));
    video->removeChild(text("data-rate"));
    video->addChildWithText(text("data-rate"), text("47104"));
    video->addChildWithText(text("ismaProfile"), text("0"));
    video->addChildWithText(text("bit-rate-mode"), text("mp4v"));
    video->removeChild(text("bounds"));
    video->createChildElement(text("bounds"), attributes({ { "width", "320" }, { "height", "240" } }));
    video->removeChild(text("crop"));
    video->createChildElement(
        text("crop"), attributes({ { "left", "0" }, { "right", "0" }, { "top", "0" }, { "bottom", "0" } }));
    video->removeChild(text("spatial"));
    video->createChildElement(text("spatial"),
        attributes({ { "pixelDepth", "32" }, { "minQuality", "768" }, { "quality", "768" } }));
    video->removeChild(text("temporal"));
    video->createChildElement(text("temporal"),
        attributes({ { "keyFrameInterval", "15" }, { "minQuality", "768" }, { "quality", "768" },
            { "partial-sync", "0" } }));
    video->createChildElement(
        text("icm2-options"), attributes({ { "max-passes", "1" }, { " allow-frame-reoder", "no" } }));
    // The wrappers that hold the tree go out of scope on return. The extra retain gives the caller
    // a reference of its own, which it must release.
    CFXMLTreeRef tree = video->getXMLTree();
    CFRetain(tree);
    return tree;
}

QString MP4Settings::toXMLString() const
{
    qInfo().noquote() << QStringLiteral(" MP4Settings: toXMLString");
    // The function passed here fills the encoder element in a fixed order: hinting, podcast flag,
    // audio, video.
    return makeSettingDocument({ "MP4Settings", "No Name temp AAC-MP4 Setting", "MPEG4", "mp4" },
        [this](const rurize::CXMLServiceRef& encoder) {
            encoder->createChildElement(text("hinting"),
                { rurize::CXMLAttributePairRef(
                      new rurize::CXMLAttributePair(text("hinting-type"), integerText(m_hintingType))),
                    rurize::CXMLAttributePairRef(
                        new rurize::CXMLAttributePair(text("packet-type"), integerText(m_hintPacketSize))),
                    rurize::CXMLAttributePairRef(new rurize::CXMLAttributePair(
                        text("packet-duration"), integerText(m_hintPacketDuration))) });
            encoder->addChildWithText(text("allow-podcast-data"), flagText(m_allowPodcastData));
            encoder->addChild(_encoderToXML(false));
            // createVideoRoot() hands over a reference, given up again as soon as the tree is
            // wrapped; from there on the code relies on the wrapper to keep the tree alive.
            CFXMLTreeRef video = createVideoRoot();
            rurize::CXMLServiceRef wrapped(new rurize::CXMLService(video));
            CFRelease(video);
            encoder->addChild(wrapped);
        });
}
