#pragma once
// The AC-3 encoder settings panel. The coding mode decides which downmix, surround and LFE
// controls apply and which data rates are allowed; a DVD target narrows the data and sample
// rates; the channel count follows the coding mode and the LFE flag. The form is
// "QZPAC3Settings". Main thread only.

#include "CXMLService.h"

#include <Foundation/Object.h>
#include <Tessakit/DEZedControls.h>

#include <QPointer>
#include <QVariantMap>

#include <cstdint>
#include <memory>

class AC3Settings : public Foundation::Object, private DEZedTextField::Delegate
{
public:
    static std::shared_ptr<AC3Settings> create();
    ~AC3Settings() override;

    // The number of full-bandwidth channels of a coding mode (0 for an unknown mode).
    static int channelsOfCodingMode(int mode);

    void awakeFromNib();
    DEZedView* view() const;
    void willBeActivated();
    void disableAllUI();
    void changeMenuSelection(QWidget* sender);
    void toggleCheckBox(QWidget* sender);
    // The text fields' veto: refuses a dialogue level of 0 or more and a peak mixing level
    // below 80, which keeps the field in editing; otherwise reads the controls back.
    bool controlTextShouldEndEditing(DEZedTextField* control);
    void _updateFromUI();
    void _adjustForCodingMode(int mode);
    void _adjustDataRates();
    void _adjustSampleRates();

    QVariantMap settings() const;
    void setSettings(const QVariantMap& settings);
    rurize::CXMLServiceRef _encoderToXML(bool whole) const;
    QString toXMLString() const;

    // The settings fields; the indexes are into the AC-3 name tables of the document.
    double m_sampleRate = 48000.0; // Hz
    int m_numChannels = 6;
    int m_bitsPerSample = 16;
    int m_targetSystem = 1;
    int m_dataRate = 15;
    int m_compressionPreset = 1;
    int m_audioCodingMode = 7;
    int m_bitStreamMode = 0;
    int m_centerMixLevel = 0;
    int m_surroundMixLevel = 0;
    int m_dolbySurroundMode = 0;
    int m_roomType = 2;
    int m_anticipatedOutput = 7;
    bool m_LFEExists = true;
    std::int16_t m_DialogNormalization = 27; // dB below full scale
    bool m_copyrightOn = true;
    bool m_isOriginal = true;
    bool m_audioProductionInfoExists = false;
    std::int16_t m_APIMixLevel = 25; // peak mixing level minus 80
    bool m_RFOvermodProtection = false;
    bool m_channelBandwidthLowpassFilterOn = true;
    bool m_DCHighpassFilterOn = true;
    bool m_LFEChannelLowpassFilterOn = true;
    bool m_3dBAttenuationOn = false;
    bool m_enablePhase90 = true;
    bool m_applyDeemphasis = false;

    // Outlets: null when the form did not load.
    DEZedPopUpButton* mTargetSystemMenu = nullptr;
    DEZedPopUpButton* mAudioCodingMenu = nullptr;
    DEZedPopUpButton* mSampleRateMenu = nullptr;
    DEZedPopUpButton* mDataRateMenu = nullptr;
    DEZedPopUpButton* mBitStreamMenu = nullptr;
    DEZedTextField* mDialogNormalizationText = nullptr;
    DEZedButton* mEnableLFRBtn = nullptr;
    DEZedPopUpButton* mCenterDownmixMenu = nullptr;
    DEZedPopUpButton* mSurroundDownmixMenu = nullptr;
    DEZedPopUpButton* mDolbySurroundModeMenu = nullptr;
    DEZedButton* mCopyRightBtn = nullptr;
    DEZedButton* mOriginalContentBtn = nullptr;
    DEZedButton* mAudioProductionBtn = nullptr;
    DEZedTextField* mPeakMixingText = nullptr;
    DEZedPopUpButton* mRoomTypeMenu = nullptr;
    DEZedPopUpButton* mCompressionPresetMenu = nullptr;
    DEZedButton* mDeemphasisBtn = nullptr;
    DEZedButton* mLowPassForFullBandwidthBtn = nullptr;
    DEZedButton* mDCFilterBtn = nullptr;
    DEZedButton* mLowPassForLFEBtn = nullptr;
    DEZedButton* mPhaseShiftBtn = nullptr;
    DEZedButton* mAttenuationBtn = nullptr;

private:
    AC3Settings() = default;
    void loadForm();
    bool textShouldEndEditing(DEZedTextField* control) override
    {
        return controlTextShouldEndEditing(control);
    }

    QPointer<DEZedView> mView;
};
