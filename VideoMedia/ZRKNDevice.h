#pragma once
// One external video output in one display mode: a video-output component ('vout') with the
// mode's size, rate, pixel format and decompressors, its names, its classification, its
// frame-rate arithmetic, its codec choice and the audio device that carries its sound. Made by
// validation against the component's mode list; the component is open only during validation
// and while the output runs, and only one output component is open in the process at a time.
// Main thread, except the log levels, which the output threads read.

#include <CoreAudio/AudioHardware.h>
#include <CoreAudio/CoreAudioTypes.h>
#include <Foundation/Object.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/VideoOutput.h>

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class ZRKNOutputData;
class ZRKNVideoBuffer;

// What the application hands useDevice: whom to ask for frames and tell of used buffers and of the
// stop, and the format of its frames and sound.
struct DeviceSetupInfo {
    std::function<void(const std::shared_ptr<ZRKNOutputData>&)> pull;
    std::function<void(const std::shared_ptr<ZRKNVideoBuffer>&)> videoBufferDone;
    std::function<void(SInt16 lastError)> outputHalting;
    ImageDescriptionHandle imageDescriptionHandle = nullptr;
    SInt32 framebase = 0;
    bool ntscrate = false;
    AudioStreamBasicDescription desiredAudioFormat {};
    SInt32* channelMap = nullptr; // one entry per channel of the desired format
};

class ZRKNDevice : public Foundation::Object
{
public:
    // Classification bits of deviceType().
    enum : SInt32 {
        kDeviceTypeDV25 = 1,
        kDeviceTypeDV50 = 2,
        kDeviceTypeDV100 = 4,
        kDeviceTypeXQDMain = 8,
        kDeviceTypeXQDOther = 16,
        kDeviceType2vuy = 32,
        kDeviceTypeProIo = 64,
        kDeviceTypeKona2 = 128
    };
    // Pseudo audio devices: the sound inside a DV25 or DV50 stream.
    static constexpr AudioDeviceID kAudioDeviceDV25 = 'dv25';
    static constexpr AudioDeviceID kAudioDeviceDV50 = 'dv50';

    static constexpr const char* kPreferencesDomain = "com.vardane.Workdeck.Strelkon";

    // The "None" entry: no component, never supported.
    static std::shared_ptr<ZRKNDevice> deviceNone();
    // modeIndex counts from 1. Null when the component does not open, its mode list cannot be
    // read or the index is out of range.
    static std::shared_ptr<ZRKNDevice> deviceValidatedForComponent(Component component, SInt32 modeIndex);

    ZRKNDevice() = default;
    ~ZRKNDevice() override;
    ZRKNDevice(const ZRKNDevice&) = delete;
    ZRKNDevice& operator=(const ZRKNDevice&) = delete;

    // The open instance; null when another device's instance is open or opening failed.
    ComponentInstance openComponent();
    void closeComponent();

    SInt32 deviceType();
    bool isDV25() { return deviceType() & kDeviceTypeDV25; }
    bool isDV50() { return deviceType() & kDeviceTypeDV50; }
    bool isDV100() { return deviceType() & kDeviceTypeDV100; }
    bool isXQDMain() { return deviceType() & kDeviceTypeXQDMain; }
    bool isProIo() { return deviceType() & kDeviceTypeProIo; }
    bool isKona2() { return deviceType() & kDeviceTypeKona2; }
    bool isXQD() { return deviceType() & (kDeviceTypeXQDMain | kDeviceTypeXQDOther); }
    bool isDV() { return deviceType() & (kDeviceTypeDV25 | kDeviceTypeDV50 | kDeviceTypeDV100); }
    bool isDVAudio() { return deviceType() & (kDeviceTypeDV25 | kDeviceTypeDV50); }
    bool isCompressed() { return isDV(); }
    bool isSupported();
    bool deviceHandlesPulldown();

    // FireWire DV devices attached: the sinks of the DV handler.
    static SInt32 countDVDevices();

    // Output slots: 10, or 20 for a frame base above 30 on anything but the desktop preview,
    // plus the slots held back from filling.
    SInt32 outputQueueSize();
    // Time from a pull to the frame's display, in timeScale units; 0 until the output's time
    // scales are known.
    SInt32 pullToDisplayTimeDelay(SInt32 timeScale);

    // The listed decompressor of subtype format, else the first listed one; null without any.
    Component decompressorForFormat(OSType format);
    // The compressor matching decompressorForFormat's answer, by maker first; null when none.
    Component compressorForFormat(OSType format);

    static void baseToScale(SInt32 framebase, bool ntscrate, SInt32* timeScale, SInt32* frameDuration);
    // The preference "Strelkon_LogLevel" of the domain wins over level when it exists;
    // "Strelkon_TestLogLevel" sets the test level. Answers the level before.
    static SInt32 setLogLevel(SInt32 level);

    Rect bounds() const;
    void _setName(const QString& name) { m_name = name; }
    // Stores "** " and the name; a null string clears it.
    void _setUnlocalizedName(const QString& name);

    // With a record: takes the component and begins the output; with none: stops it.
    void useDevice(const DeviceSetupInfo* setup);

    // Finds the audio device of the output; the component must be open.
    void audioDeviceIDForVideoDevice();
    // Reads the name, rate, channels and bit depth of the audio device, once.
    void audioInfoInit();

    Component component() const { return m_component; }
    ComponentInstance componentInstance() const { return m_componentInstance; }
    SInt32 displayModeCount() const { return m_displayModeCount; }
    SInt32 modeID() const { return m_modeID; }
    SInt32 width() const { return m_width; }
    SInt32 height() const { return m_height; }
    Fixed frameRate() const { return m_frameRate; }
    SInt32 framebase() const { return m_framebase; }
    bool ntscrate() const { return m_ntscrate; }
    OSType pixelType() const { return m_pixelType; }
    QString name() const { return m_name; }
    QString unlocalizedName() const { return m_unlocalizedName; }
    SInt32 decompressorCount() const { return m_decompressorCount; }
    const std::vector<Component>& decompressorArray() const { return m_decompressorArray; }
    bool hasOptions() const { return m_hasOptions; }
    bool hasEchoPort() const { return m_hasEchoPort; }
    bool handlesAnamorphic() const { return m_handlesAnamorphic; }
    bool handlesProgressive() const { return m_handlesProgressive; }
    SInt32 deviceFrameLatency() const { return m_deviceFrameLatency; }
    bool inUse() const { return m_inUse; }
    AudioDeviceID audioDeviceID() const { return m_audioDeviceID; }
    QString audioName() const { return m_audioName; }
    double audioSampleRate() const { return m_audioSampleRate; }
    UInt32 audioNumChannels() const { return m_audioNumChannels; }
    UInt32 audioBitDepth() const { return m_audioBitDepth; }
    ComponentInstance videoClockInstance() const { return m_videoClockInstance; }
    GWorldPtr gworld() const { return m_gworld; }

private:
    friend struct ZRKNDeviceTestAccess;

    bool initValidatedForComponent(Component component, SInt32 modeIndex);
    bool readMode(QTAtomContainer list, SInt32 modeIndex, QString& modeName);
    void readDecompressors(QTAtomContainer list, QTAtom mode);
    SInt32 computeDeviceType();
    bool modeIsMain();
    void setAudioInfo(const char* name, double rate, UInt32 channels, UInt32 bits);

    Component m_component = nullptr;
    ComponentInstance m_componentInstance = nullptr;
    SInt32 m_displayModeCount = 0;
    SInt32 m_modeID = 0;
    SInt32 m_width = 0;
    SInt32 m_height = 0;
    Fixed m_frameRate = 0;
    SInt32 m_framebase = 0;
    bool m_ntscrate = false;
    OSType m_pixelType = 0;
    QString m_name;
    QString m_unlocalizedName;
    SInt32 m_decompressorCount = 0;
    std::vector<Component> m_decompressorArray;
    bool m_hasOptions = false;
    bool m_hasEchoPort = false;
    bool m_handlesAnamorphic = false;
    bool m_handlesProgressive = false;
    SInt32 m_deviceFrameLatency = 0;
    SInt32 m_deviceType = 0;
    AudioDeviceID m_audioDeviceID = 0;
    QString m_audioName;
    double m_audioSampleRate = 0;
    UInt32 m_audioNumChannels = 0;
    UInt32 m_audioBitDepth = 0;
    DeviceSetupInfo m_appOutputSetup;
    bool m_inUse = false;
    ComponentInstance m_videoClockInstance = nullptr;
    GWorldPtr m_gworld = nullptr;
    bool m_doingRateConversion = false;
    SInt32 m_deviceInputTimeScale = 0;
    SInt32 m_deviceInputFrameDuration = 0;
    SInt32 m_appTimeScale = 0;
    SInt32 m_appFrameDuration = 0;
    SInt32 m_readyToPullDelay = 0;
};
