/*
 * Runs a settings panel for AC-3 encoding: it holds the chosen values in members, shows them in a
 * form and writes them out as a map or as XML. When an edit is accepted, its handler first adjusts
 * the controls that depend on it, then _updateFromUI copies the whole form into the members. In
 * the other direction, setSettings fills the members and willBeActivated puts them into the form.
 * Apart from the sample rate, menu choices are held as tags that also index the name tables, so
 * tags, tables and the per-mode rules must stay in step.
 */
#include "AC3Settings.h"

#include "EncoderSettingsDocument.h"
#include "EncoderSettingsForms.h"

#include <array>
#include <initializer_list>

using namespace EncoderSettingsDocument;
using EncoderSettingsForms::outlet;

namespace
{

// The names of the AC-3 enumerations, by index.
constexpr std::array<const char*, 3> kTargetSystems { "Generic", "DVDVideo", "DVDAudio" };
// Positions matter here: lowestDataRateIndex and _adjustDataRates use fixed indices into this
// table, such as 6 for 96, 11 for 224 and 15 for 448. Inserting or removing an entry shifts those
// limits as well as the written names.
constexpr std::array<const char*, 19> kDataRates { "32", "40", "48", "56", "64", "80", "96", "112", "128",
    "160", "192", "224", "256", "320", "384", "448", "512", "576", "640" };
constexpr std::array<const char*, 6> kCompressionPresets { "None", "FilmStandard", "FilmLight",
    "MusicStandard", "MusicLight", "Speech" };
// Indexed by coding mode, in the same order as the counts in channelsOfCodingMode, the rows in
// _adjustForCodingMode and the cases in lowestDataRateIndex. The anticipated output is named from
// this table too.
constexpr std::array<const char*, 8> kCodingModes { "default", "10", "20", "30", "21", "31", "22", "32" };
constexpr std::array<const char*, 8> kBitStreamModes { "CM", "ME", "VI", "HI", "D", "C", "E", "K" };
constexpr std::array<const char*, 3> kCenterMixLevels { "3dB", "45dB", "6dB" };
constexpr std::array<const char*, 3> kSurroundMixLevels { "3dB", "6dB", "0" };
constexpr std::array<const char*, 3> kSurroundModes { "NoIndication", "NotDolbySurround", "DolbySurround" };
constexpr std::array<const char*, 3> kRoomTypes { "NoIndication", "Large", "Small" };

// Adds the named value when the index lies in its table; leaves it out otherwise.
template <std::size_t N>
void addName(TextChildren& children, const char* element, const std::array<const char*, N>& names, int index)
{
    // The sign is tested before the cast, because a negative index turned into std::size_t would
    // become a huge number. With three names, index 2 is written, while 3 and -1 add no element.
    if (index >= 0 && static_cast<std::size_t>(index) < N)
        children.emplace_back(element, text(names[static_cast<std::size_t>(index)]));
}

// The lowest data-rate index a coding mode allows.
int lowestDataRateIndex(int mode)
{
    // The results are indices into kDataRates: 96 for mode 2, 128 for modes 3 and 4, 192 for modes
    // 5 and 6, 224 for mode 7. Other modes have no floor.
    switch (mode) {
    case 2:
        return 6;
    case 3:
    case 4:
        return 8;
    case 5:
    case 6:
        return 10;
    case 7:
        return 11;
    default:
        return 0;
    }
}

// A missing menu reads as tag 0, which is also the first name in a table, so a caller cannot tell
// the two apart.
int selectedTag(const DEZedPopUpButton* menu)
{
    return menu ? menu->tagOfSelectedItem() : 0;
}

// Only a value above zero counts as ticked; a missing box reads as off.
bool ticked(const DEZedButton* box)
{
    return box && box->intValue() > 0;
}

void selectTag(DEZedPopUpButton* menu, int tag)
{
    if (menu)
        menu->selectItemWithTag(tag);
}

void showState(DEZedButton* box, bool on)
{
    if (box)
        box->setIntValue(on ? 1 : 0);
}

void setControlEnabled(QWidget* control, bool on)
{
    if (control)
        control->setEnabled(on);
}

} // namespace

// Leaves out the LFE channel, which _updateFromUI adds. Mode 6, named 22, gives 4; mode 0 and
// values outside 0 to 7 give 0.
int AC3Settings::channelsOfCodingMode(int mode)
{
    static constexpr std::array<int, 8> kChannels { 0, 1, 2, 3, 3, 4, 4, 5 };
    return mode >= 0 && mode < 8 ? kChannels[static_cast<std::size_t>(mode)] : 0;
}

// The shared pointer takes the panel before the form is loaded, so an exception from loadForm
// still frees it. If the form does not load, the caller still gets a panel, whose view() is null.
std::shared_ptr<AC3Settings> AC3Settings::create()
{
    std::shared_ptr<AC3Settings> panel(new AC3Settings);
    panel->loadForm();
    return panel;
}

// The panel owns its view. The signal lambdas hold a bare pointer to the panel, so the controls
// must not outlive it. Deleting a null view does nothing.
AC3Settings::~AC3Settings()
{
    delete mView.data();
}

// Each control is looked up in the view under the name of its member, so a rename has to be made
// in the form as well.
void AC3Settings::loadForm()
{
    mView = EncoderSettingsForms::loadView(QStringLiteral("QZPAC3Settings"));
    if (!mView)
        return;
    QWidget* v = mView;
    mTargetSystemMenu = outlet<DEZedPopUpButton>(v, "mTargetSystemMenu");
    mAudioCodingMenu = outlet<DEZedPopUpButton>(v, "mAudioCodingMenu");
    mSampleRateMenu = outlet<DEZedPopUpButton>(v, "mSampleRateMenu");
    mDataRateMenu = outlet<DEZedPopUpButton>(v, "mDataRateMenu");
    mBitStreamMenu = outlet<DEZedPopUpButton>(v, "mBitStreamMenu");
    mDialogNormalizationText = outlet<DEZedTextField>(v, "mDialogNormalizationText");
    mEnableLFRBtn = outlet<DEZedButton>(v, "mEnableLFRBtn");
    mCenterDownmixMenu = outlet<DEZedPopUpButton>(v, "mCenterDownmixMenu");
    mSurroundDownmixMenu = outlet<DEZedPopUpButton>(v, "mSurroundDownmixMenu");
    mDolbySurroundModeMenu = outlet<DEZedPopUpButton>(v, "mDolbySurroundModeMenu");
    mCopyRightBtn = outlet<DEZedButton>(v, "mCopyRightBtn");
    mOriginalContentBtn = outlet<DEZedButton>(v, "mOriginalContentBtn");
    mAudioProductionBtn = outlet<DEZedButton>(v, "mAudioProductionBtn");
    mPeakMixingText = outlet<DEZedTextField>(v, "mPeakMixingText");
    mRoomTypeMenu = outlet<DEZedPopUpButton>(v, "mRoomTypeMenu");
    mCompressionPresetMenu = outlet<DEZedPopUpButton>(v, "mCompressionPresetMenu");
    mDeemphasisBtn = outlet<DEZedButton>(v, "mDeemphasisBtn");
    mLowPassForFullBandwidthBtn = outlet<DEZedButton>(v, "mLowPassForFullBandwidthBtn");
    mDCFilterBtn = outlet<DEZedButton>(v, "mDCFilterBtn");
    mLowPassForLFEBtn = outlet<DEZedButton>(v, "mLowPassForLFEBtn");
    mPhaseShiftBtn = outlet<DEZedButton>(v, "mPhaseShiftBtn");
    mAttenuationBtn = outlet<DEZedButton>(v, "mAttenuationBtn");
    // activated reports a choice made by the user, not a change made through setCurrentIndex, so
    // _adjustSampleRates can move a selection without entering the handler again. The menu is also
    // the connection's context, so the connection ends with it.
    for (DEZedPopUpButton* menu : { mTargetSystemMenu, mAudioCodingMenu, mSampleRateMenu, mDataRateMenu,
             mBitStreamMenu, mCenterDownmixMenu, mSurroundDownmixMenu, mDolbySurroundModeMenu, mRoomTypeMenu,
             mCompressionPresetMenu })
        if (menu)
            QObject::connect(menu, &QComboBox::activated, menu, [this, menu] { changeMenuSelection(menu); });
    for (DEZedButton* box :
        { mEnableLFRBtn, mCopyRightBtn, mOriginalContentBtn, mAudioProductionBtn, mDeemphasisBtn,
            mLowPassForFullBandwidthBtn, mDCFilterBtn, mLowPassForLFEBtn, mPhaseShiftBtn, mAttenuationBtn })
        if (box)
            QObject::connect(box, &QAbstractButton::clicked, box, [this, box] { toggleCheckBox(box); });
    // The text fields report through the delegate, which lets controlTextShouldEndEditing refuse a
    // value before it reaches the members.
    for (DEZedTextField* field : { mDialogNormalizationText, mPeakMixingText })
        if (field)
            field->setDelegate(this);
    // Comes last because it fills the controls found above from the members' initial values.
    awakeFromNib();
}

void AC3Settings::awakeFromNib()
{
    willBeActivated();
}

DEZedView* AC3Settings::view() const
{
    return mView;
}

// Dependent controls are adjusted before _updateFromUI reads the form, so the members receive the
// corrected choices. Going to mode 7 with data rate 8 (128) under the generic target moves the
// menu to 11 (224), and m_dataRate becomes 11.
void AC3Settings::changeMenuSelection(QWidget* sender)
{
    if (sender && sender == mAudioCodingMenu) {
        _adjustForCodingMode(selectedTag(mAudioCodingMenu));
        _adjustDataRates();
    } else if (sender && sender == mTargetSystemMenu) {
        _adjustDataRates();
        _adjustSampleRates();
    }
    _updateFromUI();
}

// Room type and mixing level apply only with production information, and the LFE low-pass only
// with an LFE channel, so those controls open and close with their boxes.
void AC3Settings::toggleCheckBox(QWidget* sender)
{
    if (sender && sender == mAudioProductionBtn) {
        setControlEnabled(mRoomTypeMenu, ticked(mAudioProductionBtn));
        setControlEnabled(mPeakMixingText, ticked(mAudioProductionBtn));
    } else if (sender && sender == mEnableLFRBtn) {
        setControlEnabled(mLowPassForLFEBtn, ticked(mEnableLFRBtn));
    }
    _updateFromUI();
}

// Returning false refuses the edit and leaves the members as they were. Dialog normalization must
// be typed as a negative number: -27 passes, while 0 and 27 are refused.
bool AC3Settings::controlTextShouldEndEditing(DEZedTextField* control)
{
    if (control && control == mDialogNormalizationText && control->intValue() >= 0)
        return false;
    // The mixing level is stored as its distance above 80, so 80 is the smallest accepted text and
    // is stored as 0.
    if (control && control == mPeakMixingText && control->intValue() < 80)
        return false;
    _updateFromUI();
    return true;
}

// Reads the whole form, not just the control that changed. The dialog level is stored with its
// sign turned, so a typed -27 becomes 27; unsigned arithmetic keeps that negation defined even for
// the smallest int. The anticipated output and RF protection are not touched.
void AC3Settings::_updateFromUI()
{
    m_targetSystem = selectedTag(mTargetSystemMenu);
    m_dataRate = selectedTag(mDataRateMenu);
    m_audioCodingMode = selectedTag(mAudioCodingMenu);
    m_bitStreamMode = selectedTag(mBitStreamMenu);
    // Kept in 16 bits, as the field is: the text has no upper bound.
    m_DialogNormalization = static_cast<std::int16_t>(
        -(mDialogNormalizationText ? static_cast<unsigned>(mDialogNormalizationText->intValue()) : 0u));
    m_LFEExists = ticked(mEnableLFRBtn);
    m_centerMixLevel = selectedTag(mCenterDownmixMenu);
    m_surroundMixLevel = selectedTag(mSurroundDownmixMenu);
    m_dolbySurroundMode = selectedTag(mDolbySurroundModeMenu);
    m_copyrightOn = ticked(mCopyRightBtn);
    m_isOriginal = ticked(mOriginalContentBtn);
    m_audioProductionInfoExists = ticked(mAudioProductionBtn);
    // With the box off, the last mixing level and room type stay in the members. With it on, a
    // typed 105 is stored as 25.
    if (ticked(mAudioProductionBtn)) {
        m_APIMixLevel = static_cast<std::int16_t>(
            (mPeakMixingText ? static_cast<unsigned>(mPeakMixingText->intValue()) : 0u) - 80u);
        m_roomType = selectedTag(mRoomTypeMenu);
    }
    m_compressionPreset = selectedTag(mCompressionPresetMenu);
    m_applyDeemphasis = ticked(mDeemphasisBtn);
    m_channelBandwidthLowpassFilterOn = ticked(mLowPassForFullBandwidthBtn);
    m_DCHighpassFilterOn = ticked(mDCFilterBtn);
    m_LFEChannelLowpassFilterOn = ticked(mLowPassForLFEBtn);
    m_enablePhase90 = ticked(mPhaseShiftBtn);
    m_3dBAttenuationOn = ticked(mAttenuationBtn);
    m_sampleRate = selectedTag(mSampleRateMenu);
    // Must follow the reading of the mode and the LFE flag, being derived from both: mode 7 with
    // LFE gives 5 + 1 = 6.
    m_numChannels = channelsOfCodingMode(m_audioCodingMode) + (m_LFEExists ? 1 : 0);
}

void AC3Settings::_adjustForCodingMode(int mode)
{
    struct Row {
        bool lfe, phase, attenuation, surroundMode, centre, surround;
    };
    // The row number is the coding mode. After row 0, which opens everything, the centre downmix
    // is open for modes 3, 5 and 7, the surround downmix for 4 to 7 and the Dolby Surround choice
    // for 2 alone; mode 1 opens nothing.
    static constexpr std::array<Row, 8> kRows { {
        { true, true, true, true, true, true },
        { false, false, false, false, false, false },
        { false, false, false, true, false, false },
        { true, false, false, false, true, false },
        { true, true, true, false, false, true },
        { true, true, true, false, true, true },
        { true, true, true, false, false, true },
        { true, true, true, false, true, true },
    } };
    // Mode 0 and unknown modes share row 0, which keeps the index inside the table.
    const Row& row = mode >= 1 && mode <= 7 ? kRows[static_cast<std::size_t>(mode)] : kRows[0];
    setControlEnabled(mEnableLFRBtn, row.lfe);
    // An unusable LFE box is also unticked; otherwise the next _updateFromUI would still count the
    // channel, giving 2 + 1 for mode 2.
    if (!row.lfe)
        showState(mEnableLFRBtn, false);
    setControlEnabled(mPhaseShiftBtn, row.phase);
    setControlEnabled(mAttenuationBtn, row.attenuation);
    setControlEnabled(mDolbySurroundModeMenu, row.surroundMode);
    setControlEnabled(mCenterDownmixMenu, row.centre);
    setControlEnabled(mSurroundDownmixMenu, row.surround);
}

void AC3Settings::_adjustDataRates()
{
    DEZedPopUpButton* menu = mDataRateMenu;
    if (!menu)
        return;
    const int target = selectedTag(mTargetSystemMenu);
    const int mode = selectedTag(mAudioCodingMenu);
    // Read once before the loop, so each item is judged against the selection the menu came in
    // with, even after the loop has moved it.
    const int start = menu->tagOfSelectedItem();
    const int lowest = lowestDataRateIndex(mode);
    for (int i = 0; i < menu->count(); ++i) {
        const int t = menu->tagOfItem(i);
        // Mode 0 locks the whole menu and leaves its selection alone, whatever the target.
        if (mode == 0) {
            menu->setItemEnabled(i, false);
        } else if (target != 0 && (t < 4 || t > 15)) {
            // Targets other than generic allow indices 4 to 15, which is 64 to 448. A selection of
            // 18 (640) falls back to 15 (448).
            menu->setItemEnabled(i, false);
            if (start < 4 || start > 15)
                menu->selectItemWithTag(15);
        } else if (t < lowest) {
            // Within the target's range the mode's floor applies: in mode 5, a selection of 7
            // (112) moves up to 10 (192).
            menu->setItemEnabled(i, false);
            if (start < lowest)
                menu->selectItemWithTag(lowest);
        } else {
            menu->setItemEnabled(i, true);
        }
    }
}

void AC3Settings::_adjustSampleRates()
{
    DEZedPopUpButton* menu = mSampleRateMenu;
    if (!menu)
        return;
    const bool generic = selectedTag(mTargetSystemMenu) == 0;
    for (int i = 0; i < menu->count(); ++i) {
        if (generic) {
            // The generic target opens every rate again and keeps the current selection.
            menu->setItemEnabled(i, true);
        } else if (menu->tagOfItem(i) < 48000) {
            menu->setItemEnabled(i, false);
        } else {
            // Each item of 48000 or more is selected in turn, so the last one in menu order stays.
            // With items of 32000, 44100 and 48000, the first two are disabled and 48000 is
            // chosen.
            menu->setCurrentIndex(i);
        }
    }
}

// Writes to the controls only. A choice that the rules at the end move reaches the members at the
// next _updateFromUI.
void AC3Settings::willBeActivated()
{
    for (DEZedPopUpButton* menu :
        { mTargetSystemMenu, mDataRateMenu, mSampleRateMenu, mAudioCodingMenu, mBitStreamMenu,
            mCenterDownmixMenu, mSurroundDownmixMenu, mRoomTypeMenu, mCompressionPresetMenu })
        if (menu)
            menu->setAutoenablesItems(false);
    selectTag(mTargetSystemMenu, m_targetSystem);
    selectTag(mDataRateMenu, m_dataRate);
    selectTag(mAudioCodingMenu, m_audioCodingMode);
    selectTag(mBitStreamMenu, m_bitStreamMode);
    // Turns the sign back for display: a stored 27 is shown as -27.
    if (mDialogNormalizationText)
        mDialogNormalizationText->setIntValue(-m_DialogNormalization);
    showState(mEnableLFRBtn, m_LFEExists);
    selectTag(mSampleRateMenu, rateTag(m_sampleRate));
    selectTag(mCenterDownmixMenu, m_centerMixLevel);
    selectTag(mSurroundDownmixMenu, m_surroundMixLevel);
    selectTag(mDolbySurroundModeMenu, m_dolbySurroundMode);
    showState(mCopyRightBtn, m_copyrightOn);
    showState(mOriginalContentBtn, m_isOriginal);
    // The production box starts off with its two dependent controls closed, and they open below
    // only if the information exists. The level is shown with 80 added back, so 25 appears as 105.
    showState(mAudioProductionBtn, false);
    if (mPeakMixingText)
        mPeakMixingText->setIntValue(m_APIMixLevel + 80);
    selectTag(mRoomTypeMenu, m_roomType);
    setControlEnabled(mPeakMixingText, false);
    setControlEnabled(mRoomTypeMenu, false);
    if (m_audioProductionInfoExists) {
        showState(mAudioProductionBtn, true);
        setControlEnabled(mPeakMixingText, true);
        setControlEnabled(mRoomTypeMenu, true);
    }
    selectTag(mCompressionPresetMenu, m_compressionPreset);
    showState(mDeemphasisBtn, m_applyDeemphasis);
    showState(mLowPassForFullBandwidthBtn, m_channelBandwidthLowpassFilterOn);
    showState(mDCFilterBtn, m_DCHighpassFilterOn);
    showState(mLowPassForLFEBtn, m_LFEChannelLowpassFilterOn);
    showState(mPhaseShiftBtn, m_enablePhase90);
    showState(mAttenuationBtn, m_3dBAttenuationOn);
    setControlEnabled(mLowPassForLFEBtn, m_LFEExists);
    // These calls read the target and coding mode back from the menus, so they must follow the
    // selections above; run earlier, they would judge by the old tags.
    _adjustDataRates();
    _adjustForCodingMode(selectedTag(mAudioCodingMenu));
    _adjustSampleRates();
}

// Only the widgets are greyed out; the members keep their values. The list type is spelled out
// because the controls are of different classes and a bare braced list could not deduce one.
void AC3Settings::disableAllUI()
{
    for (QWidget* control :
        std::initializer_list<QWidget*> { mTargetSystemMenu, mAudioCodingMenu, mSampleRateMenu, mDataRateMenu,
            mBitStreamMenu, mDialogNormalizationText, mEnableLFRBtn, mCenterDownmixMenu, mSurroundDownmixMenu,
            mDolbySurroundModeMenu, mCopyRightBtn, mOriginalContentBtn, mAudioProductionBtn, mPeakMixingText,
            mRoomTypeMenu, mCompressionPresetMenu, mDeemphasisBtn, mLowPassForFullBandwidthBtn, mDCFilterBtn,
            mLowPassForLFEBtn, mPhaseShiftBtn, mAttenuationBtn })
        setControlEnabled(control, false);
}

// The keys must match those read by setSettings. The levels go out in stored form, 27 and not -27,
// widened from 16 bits to int.
QVariantMap AC3Settings::settings() const
{
    return {
        { QStringLiteral("targetSystem"), m_targetSystem },
        { QStringLiteral("audioCodingMode"), m_audioCodingMode },
        { QStringLiteral("lfeExists"), m_LFEExists },
        { QStringLiteral("rate"), m_sampleRate },
        { QStringLiteral("dataRate"), m_dataRate },
        { QStringLiteral("bitStreamMode"), m_bitStreamMode },
        { QStringLiteral("dialNorm"), static_cast<int>(m_DialogNormalization) },
        { QStringLiteral("centerMixLevel"), m_centerMixLevel },
        { QStringLiteral("surroundMixLevel"), m_surroundMixLevel },
        { QStringLiteral("dolbySurroundMode"), m_dolbySurroundMode },
        { QStringLiteral("copyright"), m_copyrightOn },
        { QStringLiteral("original"), m_isOriginal },
        { QStringLiteral("apiExists"), m_audioProductionInfoExists },
        { QStringLiteral("apiLevel"), static_cast<int>(m_APIMixLevel) },
        { QStringLiteral("roomType"), m_roomType },
        { QStringLiteral("compressionPreset"), m_compressionPreset },
        { QStringLiteral("deemphasis"), m_applyDeemphasis },
        { QStringLiteral("lfeLowpassFilter"), m_LFEChannelLowpassFilterOn },
        { QStringLiteral("CBLowpassFilter"), m_channelBandwidthLowpassFilterOn },
        { QStringLiteral("dcHighpassFilter"), m_DCHighpassFilterOn },
        { QStringLiteral("phase90"), m_enablePhase90 },
        { QStringLiteral("attenuation"), m_3dBAttenuationOn },
        { QStringLiteral("anticipatedOutput"), m_anticipatedOutput },
        { QStringLiteral("rfProtection"), m_RFOvermodProtection },
    };
}

void AC3Settings::setSettings(const QVariantMap& settings)
{
    m_targetSystem = intValue(settings, "targetSystem");
    m_audioCodingMode = intValue(settings, "audioCodingMode");
    m_LFEExists = boolValue(settings, "lfeExists");
    m_sampleRate = doubleValue(settings, "rate");
    m_dataRate = intValue(settings, "dataRate");
    m_bitStreamMode = intValue(settings, "bitStreamMode");
    m_DialogNormalization = static_cast<std::int16_t>(intValue(settings, "dialNorm"));
    m_centerMixLevel = intValue(settings, "centerMixLevel");
    m_surroundMixLevel = intValue(settings, "surroundMixLevel");
    m_dolbySurroundMode = intValue(settings, "dolbySurroundMode");
    m_copyrightOn = boolValue(settings, "copyright");
    m_isOriginal = boolValue(settings, "original");
    m_audioProductionInfoExists = boolValue(settings, "apiExists");
    m_APIMixLevel = static_cast<std::int16_t>(intValue(settings, "apiLevel"));
    m_roomType = intValue(settings, "roomType");
    m_compressionPreset = intValue(settings, "compressionPreset");
    m_applyDeemphasis = boolValue(settings, "deemphasis");
    m_LFEChannelLowpassFilterOn = boolValue(settings, "lfeLowpassFilter");
    m_channelBandwidthLowpassFilterOn = boolValue(settings, "CBLowpassFilter");
    m_DCHighpassFilterOn = boolValue(settings, "dcHighpassFilter");
    m_enablePhase90 = boolValue(settings, "phase90");
    m_3dBAttenuationOn = boolValue(settings, "attenuation");
    m_anticipatedOutput = intValue(settings, "anticipatedOutput");
    m_RFOvermodProtection = boolValue(settings, "rfProtection");
    // Without this refresh the form would keep the old choices, and the next edit would copy them
    // over the new members.
    willBeActivated();
}

// Built from the members, not from the form. Menu choices are written by name, so one whose index
// lies outside its table has no element.
rurize::CXMLServiceRef AC3Settings::_encoderToXML(bool whole) const
{
    TextChildren children {
        { "deemphasis", flagText(m_applyDeemphasis) },
        { "phase90", flagText(m_enablePhase90) },
        { "attenuation", flagText(m_3dBAttenuationOn) },
        { "lfeLowpassFilter", flagText(m_LFEChannelLowpassFilterOn) },
        { "dcHighpassFilter", flagText(m_DCHighpassFilterOn) },
        { "CBLowpassFilter", flagText(m_channelBandwidthLowpassFilterOn) },
        { "rfProtection", flagText(m_RFOvermodProtection) },
        { "apiExists", flagText(m_audioProductionInfoExists) },
    };
    // The level is left out when there is no production information; the room type further down
    // does not depend on that flag.
    if (m_audioProductionInfoExists)
        children.emplace_back("apiLevel", integerText(m_APIMixLevel));
    children.emplace_back("original", flagText(m_isOriginal));
    children.emplace_back("copyright", flagText(m_copyrightOn));
    children.emplace_back("dialNorm", integerText(m_DialogNormalization));
    children.emplace_back("lfeExists", flagText(m_LFEExists));
    addName(children, "targetSystem", kTargetSystems, m_targetSystem);
    addName(children, "dataRate", kDataRates, m_dataRate);
    addName(children, "compressionPreset", kCompressionPresets, m_compressionPreset);
    addName(children, "audioCodingMode", kCodingModes, m_audioCodingMode);
    addName(children, "bitStreamMode", kBitStreamModes, m_bitStreamMode);
    addName(children, "centerMixLevel", kCenterMixLevels, m_centerMixLevel);
    addName(children, "surroundMixLevel", kSurroundMixLevels, m_surroundMixLevel);
    addName(children, "dolbySurroundMode", kSurroundModes, m_dolbySurroundMode);
    addName(children, "roomType", kRoomTypes, m_roomType);
    addName(children, "anticipatedOutput", kCodingModes, m_anticipatedOutput);
    return makeAudioEncode("AC3", m_sampleRate, m_numChannels, m_bitsPerSample, children, whole);
}

// The audio element is built inside the callback, since it is added to the encoder node that
// makeSettingDocument passes in.
QString AC3Settings::toXMLString() const
{
    return makeSettingDocument({ "AC3Settings", "No Name Temp AC3 Setting", "AC3", "ac3" },
        [this](const rurize::CXMLServiceRef& encoder) { encoder->addChild(_encoderToXML(false)); });
}
