/*
 * Keeps the MP3 encoding choices in plain fields and carries them between a form's controls, a
 * settings dictionary and XML. create() loads the form, connects its controls and shows the
 * default fields. After that a user action re-reads the controls into the fields, while
 * setSettings() works the other way and fills first the fields, then the controls. The dictionary
 * and XML writers read the fields and never the controls, so a panel whose form did not load can
 * still be filled and exported.
 */
#include "MP3Settings.h"

#include "EncoderSettingsDocument.h"
#include "EncoderSettingsForms.h"

#include <Tessakit/DEZedControls.h>

#include <QDebug>

#include <cstdio>
#include <initializer_list>

using namespace EncoderSettingsDocument;
using EncoderSettingsForms::outlet;

std::shared_ptr<MP3Settings> MP3Settings::create()
{
    // The private constructor is out of reach of std::make_shared, hence the plain new. The form
    // is loaded once the shared pointer owns the panel, so an exception from loadForm() still
    // frees it.
    std::shared_ptr<MP3Settings> panel(new MP3Settings);
    panel->loadForm();
    return panel;
}

MP3Settings::~MP3Settings()
{
    // A view already destroyed by its Qt parent reads as null through the QPointer, and the delete
    // then does nothing.
    delete mView.data();
}

void MP3Settings::loadForm()
{
    mView = EncoderSettingsForms::loadView(QStringLiteral("MP3Settings"));
    if (!mView)
        return;
    QWidget* v = mView;
    mChannelsMenu = outlet<DEZedPopUpButton>(v, "mChannelsMenu");
    mSampleRateMenu = outlet<DEZedPopUpButton>(v, "mSampleRateMenu");
    mStereoBitRateMenu = outlet<DEZedPopUpButton>(v, "mStereoBitRateMenu");
    mDoFilterSubAudioButton = outlet<DEZedButton>(v, "mDoFilterSubAudioButton");
    mDoSmartFreqEncodingButton = outlet<DEZedButton>(v, "mDoSmartFreqEncodingButton");
    mUseJointStereoButton = outlet<DEZedButton>(v, "mUseJointStereoButton");
    mUseVBRButton = outlet<DEZedButton>(v, "mUseVBRButton");
    // The menu is also the context object, so the connection ends with it. QComboBox::activated
    // reports user choices and not selections made in code, so filling the menus in
    // willBeActivated() does not call back into _updateFromUI().
    for (DEZedPopUpButton* menu : { mChannelsMenu, mSampleRateMenu, mStereoBitRateMenu })
        if (menu)
            QObject::connect(menu, &QComboBox::activated, menu, [this, menu] { changeMenuSelection(menu); });
    for (DEZedButton* box :
        { mDoFilterSubAudioButton, mDoSmartFreqEncodingButton, mUseJointStereoButton, mUseVBRButton })
        if (box)
            QObject::connect(box, &QAbstractButton::clicked, box, [this, box] { toggleCheckBox(box); });
    awakeFromNib();
}

void MP3Settings::awakeFromNib()
{
    // Each tag is looked up afresh because removing an item shifts the indexes after it. A rate
    // the menu does not hold gives a negative index and is passed over.
    if (mSampleRateMenu)
        for (int tag : { 8000, 11025, 12000, 16000, 22050, 24000 })
            if (int index = mSampleRateMenu->indexOfItemWithTag(tag); index >= 0)
                mSampleRateMenu->removeItemAtIndex(index);
    willBeActivated();
}

DEZedView* MP3Settings::view() const
{
    return mView;
}

void MP3Settings::willBeActivated()
{
    for (DEZedPopUpButton* menu : { mSampleRateMenu, mChannelsMenu, mStereoBitRateMenu })
        if (menu)
            menu->setAutoenablesItems(false);
    if (mSampleRateMenu)
        mSampleRateMenu->selectItemWithTag(rateTag(m_sampleRate));
    if (mChannelsMenu)
        mChannelsMenu->selectItemWithTag(m_numChannels);
    if (mStereoBitRateMenu)
        mStereoBitRateMenu->selectItemWithTag(m_StereoBitRate);
    if (mUseVBRButton)
        mUseVBRButton->setIntValue(m_isVBR ? 1 : 0);
    if (mDoSmartFreqEncodingButton)
        mDoSmartFreqEncodingButton->setIntValue(m_UseSmartFrequency ? 1 : 0);
    if (mUseJointStereoButton)
        mUseJointStereoButton->setIntValue(m_UseJointStereo ? 1 : 0);
    if (mDoFilterSubAudioButton)
        mDoFilterSubAudioButton->setIntValue(m_FilterSubAudio ? 1 : 0);
}

void MP3Settings::disableAllUI()
{
    // The element type is spelled out because the list mixes two control classes. Nothing in
    // willBeActivated() enables a control again, so the read-only state outlasts a later
    // setSettings().
    for (QWidget* control :
        std::initializer_list<QWidget*> { mDoFilterSubAudioButton, mDoSmartFreqEncodingButton,
            mUseJointStereoButton, mUseVBRButton, mChannelsMenu, mSampleRateMenu, mStereoBitRateMenu })
        if (control)
            control->setEnabled(false);
}

void MP3Settings::changeMenuSelection(QWidget*)
{
    _updateFromUI();
}

void MP3Settings::toggleCheckBox(QWidget*)
{
    _updateFromUI();
}

// One change re-reads all the controls, so they must already show the fields: a value set in a
// field but not shown would be overwritten by what its control holds. m_bitsPerSample and
// m_writeID3Tags have no control and keep their values.
void MP3Settings::_updateFromUI()
{
    // A missing control reads 0, as a message to nil does.
    m_sampleRate = mSampleRateMenu
        ? static_cast<double>(static_cast<unsigned>(mSampleRateMenu->tagOfSelectedItem()))
        : 0.0;
    m_numChannels = mChannelsMenu ? mChannelsMenu->tagOfSelectedItem() : 0;
    m_StereoBitRate = mStereoBitRateMenu ? mStereoBitRateMenu->tagOfSelectedItem() : 0;
    m_isVBR = mUseVBRButton && mUseVBRButton->intValue() > 0;
    m_UseSmartFrequency = mDoSmartFreqEncodingButton && mDoSmartFreqEncodingButton->intValue() > 0;
    m_UseJointStereo = mUseJointStereoButton && mUseJointStereoButton->intValue() > 0;
    m_FilterSubAudio = mDoFilterSubAudioButton && mDoFilterSubAudioButton->intValue() > 0;
}

// The keys must match those in setSettings() letter for letter, "UseJointStere" included; changed
// on one side alone, that setting would read back as off. Bits per sample and the ID3 flag are not
// carried here.
QVariantMap MP3Settings::settings() const
{
    return {
        { QStringLiteral("StereoBitrate"), m_StereoBitRate },
        { QStringLiteral("isVBR"), m_isVBR ? 1 : 0 },
        { QStringLiteral("rate"), m_sampleRate },
        { QStringLiteral("channels"), m_numChannels },
        { QStringLiteral("UseSmartFrequency"), m_UseSmartFrequency ? 1 : 0 },
        { QStringLiteral("UseJointStere"), m_UseJointStereo ? 1 : 0 },
        { QStringLiteral("FilterSubAudio"), m_FilterSubAudio ? 1 : 0 },
    };
}

void MP3Settings::setSettings(const QVariantMap& settings)
{
    m_StereoBitRate = intValue(settings, "StereoBitrate");
    m_isVBR = intValue(settings, "isVBR") != 0;
    m_sampleRate = doubleValue(settings, "rate");
    m_numChannels = intValue(settings, "channels");
    m_UseSmartFrequency = intValue(settings, "UseSmartFrequency") != 0;
    m_UseJointStereo = intValue(settings, "UseJointStere") != 0;
    m_FilterSubAudio = intValue(settings, "FilterSubAudio") != 0;
    // Comes last because it copies the fields into the controls.
    willBeActivated();
}

rurize::CXMLServiceRef MP3Settings::encoderToXML(bool whole) const
{
    // The ID3 flag is written from its field although the dictionary has no entry for it, so it
    // stays true unless a host changes the public member.
    return makeAudioEncode("MP3", m_sampleRate, m_numChannels, m_bitsPerSample,
        {
            { "StereoBitrate", integerText(m_StereoBitRate) },
            { "isVBR", flagText(m_isVBR) },
            { "UseSmartFrequency", flagText(m_UseSmartFrequency) },
            { "UseJointStere", flagText(m_UseJointStereo) },
            { "FilterSubAudio", flagText(m_FilterSubAudio) },
            { "WriteID3Tags", flagText(m_writeID3Tags) },
        },
        whole);
}

QString MP3Settings::toXMLString() const
{
    // Passing false yields the bare audio element, which can be nested in the encoder element;
    // true would wrap it in a document of its own.
    return makeSettingDocument({ "MP3Settings", "No Name temp MP3 Setting", "MP3", "mp3" },
        [this](const rurize::CXMLServiceRef& encoder) { encoder->addChild(encoderToXML(false)); });
}

void MP3Settings::printState() const
{
    // The heading goes through Qt's message handler and the values to stdout, so the two can
    // appear apart in a log.
    qInfo().noquote() << QStringLiteral(" MP3Settings: printState");
    std::printf(" Sample rate =%f \n", m_sampleRate);
    std::printf(" Num channels =%d \n", m_numChannels);
    std::printf(" Bitrate =%d \n", m_StereoBitRate);
    std::printf(" isVBR =%d \n", m_isVBR ? 1 : 0);
    std::printf(" SmartFreq =%d \n", m_UseSmartFrequency ? 1 : 0);
    std::printf(" JointStereo =%d \n", m_UseJointStereo ? 1 : 0);
    std::printf(" FilterSubAudio=%d \n", m_FilterSubAudio ? 1 : 0);
}
