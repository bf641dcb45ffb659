#pragma once
// The MP3 encoder settings panel: one view from the form "MP3Settings", the settings in fields
// of its own, a settings dictionary it takes back and an encoder settings document. A host (an
// export dialog) creates it. Main thread only.

#include "CXMLService.h"

#include <Foundation/Object.h>
#include <Tessakit/DEZedControls.h>

#include <QPointer>
#include <QVariantMap>

#include <memory>

class MP3Settings : public Foundation::Object
{
public:
    // Loads the form at once; a form that fails to load leaves the controls out.
    static std::shared_ptr<MP3Settings> create();
    ~MP3Settings() override;

    // Trims the sample-rate menu to 32000, 44100 and 48000 Hz, then shows the fields.
    void awakeFromNib();
    DEZedView* view() const; // not retained for the caller
    // Shows every field in its control.
    void willBeActivated();
    // Disables every control, for a read-only display.
    void disableAllUI();
    void changeMenuSelection(QWidget* sender);
    void toggleCheckBox(QWidget* sender);
    // Reads every control back into the fields.
    void _updateFromUI();

    QVariantMap settings() const;
    // Missing keys give 0, 0.0 or off; then the controls show the new fields.
    void setSettings(const QVariantMap& settings);
    // The audio-encode element, or (whole) a document holding just it. Failures reach the caller.
    rurize::CXMLServiceRef encoderToXML(bool whole) const;
    // The encoder settings document; after a failure, the unfilled template.
    QString toXMLString() const;
    void printState() const;

    // The settings fields.
    double m_sampleRate = 44100.0; // Hz
    int m_numChannels = 2;
    int m_bitsPerSample = 16;
    int m_StereoBitRate = 160; // kbit/s
    bool m_isVBR = false;
    bool m_UseSmartFrequency = true;
    bool m_UseJointStereo = true;
    bool m_FilterSubAudio = true;
    bool m_writeID3Tags = true;

    // Outlets: null when the form did not load.
    DEZedPopUpButton* mChannelsMenu = nullptr;
    DEZedPopUpButton* mSampleRateMenu = nullptr;
    DEZedPopUpButton* mStereoBitRateMenu = nullptr;
    DEZedButton* mDoFilterSubAudioButton = nullptr;
    DEZedButton* mDoSmartFreqEncodingButton = nullptr;
    DEZedButton* mUseJointStereoButton = nullptr;
    DEZedButton* mUseVBRButton = nullptr;

private:
    MP3Settings() = default;
    void loadForm();

    QPointer<DEZedView> mView;
};
