#pragma once
// The encoder settings panel for AAC audio in an MPEG-4 file: bit rate on a fixed table, the
// sample rates that bit rate and channel count allow, quality and streaming hints. The form
// "MP4Settings" gives its view; each control updates its own field at once. Main thread only.

#include "CXMLService.h"

#include <AppKit/Cell.h>
#include <Foundation/Object.h>
#include <Tessakit/DEZedControls.h>

#include <CoreFoundation/CFXMLNode.h>

#include <QPointer>
#include <QVariantMap>

#include <memory>

class QTabWidget;

class MP4Settings : public Foundation::Object, private AppKit::ActionTarget
{
public:
    static std::shared_ptr<MP4Settings> create();
    ~MP4Settings() override;

    // The bit-rate table entry nearest to kbps; a tie goes to the lower entry.
    static unsigned snapBitRate(long kbps);

    void awakeFromNib();
    DEZedView* view() const;
    void willBeActivated();
    void disableAllUI();

    void setAudioControlsEnabled(bool enabled);
    // The audio check box is not read: audio is always exported.
    void enableAudio();
    // Enables the sample rates the bit rate and channel count allow, and moves a selection that
    // is not allowed onto the nearest allowed item.
    void enableAndChooseSampleRatesForBitRate();

    // Control actions.
    void selectChannels();
    void chooseSampleRate();
    void chooseQuality();
    void slideAudioBitRate();
    void editAudioBitRate();
    void checkHinting();
    void checkHintingOptimized();
    void editPacketSize();
    void editPacketDuration();

    QVariantMap settings() const;
    void setSettings(const QVariantMap& settings);
    rurize::CXMLServiceRef _encoderToXML(bool whole) const;
    // The fixed video-encode element; the caller releases it.
    CFXMLTreeRef createVideoRoot() const;
    QString toXMLString() const;

    // The settings fields.
    unsigned m_dataRate = 128; // kbit/s
    unsigned m_quality = 96;
    double m_sampleRate = 44100.0; // Hz
    int m_numChannels = 2;
    int m_bitsPerSample = 16;
    int m_hintingType = 2; // 1 none, 2 hinting, 3 optimized
    int m_hintPacketSize = 1450;
    int m_hintPacketDuration = 100;
    bool m_allowPodcastData = true;

    // Outlets: null when the form did not load.
    // The form's tabs (audio, streaming); nothing here uses them.
    QTabWidget* m_tabView = nullptr;
    DEZedButton* m_audioActive = nullptr;
    DEZedSlider* m_audioBitRate = nullptr;
    DEZedTextField* m_audioBitRateText = nullptr;
    DEZedPopUpButton* m_Channels = nullptr;
    DEZedPopUpButton* m_qualityButton = nullptr;
    DEZedPopUpButton* m_sampleRateButton = nullptr;
    DEZedButton* m_hintingActive = nullptr;
    DEZedTextField* m_maxPacketSize = nullptr;
    DEZedTextField* m_maxPacketDuration = nullptr;
    DEZedButton* m_hintingOptimized = nullptr;

private:
    MP4Settings();
    void loadForm();
    void performAction(const QString& selector, void* sender) override;
    void showDataRate(unsigned kbps);

    QPointer<DEZedView> mView;
};
