#pragma once
// One external video output in one display mode: a video-output component ('vout') with the
// mode's size, rate, pixel format and decompressors, its names, its classification, its
// frame-rate arithmetic, its codec choice and the audio device that carries its sound. Made by
// validation against the component's mode list; the component is open only during validation
// and while the output runs, and only one output component is open in the process at a time.
// Main thread, except the log levels, which the output threads read.

#include <AudioToolbox/AudioConverter.h>
#include <AudioUnit/AUComponent.h>
#include <CoreAudio/AudioHardware.h>
#include <CoreAudio/CoreAudioTypes.h>
#include <Foundation/Object.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/VideoOutput.h>

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ZRKNCompressor;
class ZRKNDecompressor;
class ZRKNOutputData;
class ZRKNTimeBase;
class ZRKNVideoBuffer;
struct DVFramePullParams;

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

    // With a record: takes the component and begins the output (blocks at most 5 s for the
    // preparation); with none: stops it and sends the halting report. The callbacks of the record
    // run on the data-pull thread (the halting report too, after a frame error).
    void useDevice(const DeviceSetupInfo* setup);
    // The step of the start's and the stop's polls (0.1 s); tests shorten it.
    static void setPollStepMicroseconds(long micros);
    // Tests: called on the data-pull thread as the preparation begins (null: none).
    static void setStartupHook(void (*hook)());
    // A first frame reached the device without error.
    bool readyForOutput() const { return m_readyForOutput; }

    // Stores the application's sound format (none keeps it) and a copy of its channel map.
    void setDesiredOutputAudioFormat(const AudioStreamBasicDescription* format, const SInt32* channelMap);
    // Render thread: no allocation, no lock. Fills list from the slots' sound; answers 0.
    OSStatus coreAudioPullFrames(UInt32 frames, AudioBufferList* list, const AudioTimeStamp* timeStamp);
    // The DV converter's input: one interleaved buffer of the desired channels, at most the
    // input block's capacity.
    OSStatus dvAudioConverter(AudioConverterRef converter, UInt32* count, AudioBufferList* list,
        AudioStreamPacketDescription** packetDescriptions);
    // DV frame minder's thread: the compressed frame and its sound for one outgoing DV frame.
    OSStatus dvFramePull(std::uint8_t* frame, UInt32 frameBytes, AudioBufferList* audio, UInt32 samples);
    // The decompression's report of a finished frame of slot.
    void videoOutCompletion(ZRKNOutputData* slot, OSErr result);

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

    // The one open video-output instance of the process.
    static ComponentInstance s_openInstance;

    void stopOutput();
    void startupOutput();
    void waitForStartup();
    void shutdownOutput();
    void dataPullThread();
    void pullTurn();
    void outputFrame(ZRKNOutputData& slot, ZRKNVideoBuffer& frame, bool dvAudioInStream);
    void setupAudio();
    bool setupDVAudio();
    bool setupHALAudio();
    void teardownAudio();
    bool desiredMatchesDVAudio(UInt32 flags) const;
    void skipSoundUpTo(SInt32 endSlot);
    void logSlots();
    void wakeWaits();
    // Waits while keepWaiting holds, in steps of the poll interval, at most steps of them;
    // answers the steps left.
    SInt32 waitWhile(const std::function<bool()>& keepWaiting, SInt32 steps);
    // Sleeps on the output clock until the device time base reaches t (device scale).
    void sleepUntilDeviceTime(SInt64 t);
    void sleepOneFrame();
    double appTime(SInt64 frame) const;
    double deviceTime(SInt64 frame) const;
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
    SInt32* m_channelMap = nullptr; // our copy, one entry per desired channel
    std::atomic<bool> m_inUse = false;
    std::atomic<bool> m_startingOutput = false;
    std::atomic<bool> m_waitForStartingOutput = false;
    std::atomic<bool> m_dataPullThreadIsActive = false;
    std::atomic<bool> m_readyForOutput = false;
    Boolean m_cancelWaits = false; // set with an atomic store; ends the clock waits
    std::mutex m_flagMutex;
    std::condition_variable m_flagChanged;
    std::thread m_dataPullThread;
    Component m_clock = nullptr;
    std::shared_ptr<ZRKNTimeBase> m_timeBase;
    std::shared_ptr<ZRKNCompressor> m_compressor;
    std::shared_ptr<ZRKNDecompressor> m_decompressor;
    std::vector<std::shared_ptr<ZRKNOutputData>> m_outputDataArray;
    std::vector<std::shared_ptr<ZRKNVideoBuffer>> m_localVideoBufferArray;
    bool m_doingPulldown = false;
    bool m_scalingOutput = false;
    std::atomic<SInt32> m_readyToPullCount = 0;
    std::atomic<SInt32> m_nextPullOutputIndex = 0; // the pull thread moves it; a stop and the sound read it
    std::atomic<SInt32> m_nextDVOutputIndex = 0;
    std::atomic<SInt32> m_audioBufferIndexForOutput = 0;
    std::atomic<SInt32> m_framesPulled = 0;
    std::atomic<SInt32> m_framesSent = 0;
    std::atomic<SInt32> m_framesCompleted = 0;
    std::atomic<SInt32> m_framesDropped = 0;
    std::atomic<SInt64> m_nextOutputFrameTime = 0;
    UInt32 m_dvStartFrameCount = 0;
    AudioUnit m_outputUnit = nullptr;
    AudioStreamBasicDescription m_deviceAudioFormat {};
    AudioConverterRef m_dvAudioConverter = nullptr;
    void* m_dvAudioConverterInputBuf = nullptr;
    UInt32 m_dvAudioConverterInputFrames = 0; // capacity of the input block
    std::atomic<UInt64> m_audioSamplesCompleted = 0;
    // Pull-thread bookkeeping of the skip messages.
    SInt32 m_lastSkipPull = 0;
    SInt32 m_lastSkipInterval = 0;
    SInt32 m_lastSkipMessagePull = 0;
    ComponentInstance m_videoClockInstance = nullptr;
    GWorldPtr m_gworld = nullptr;
    bool m_doingRateConversion = false;
    SInt32 m_deviceInputTimeScale = 0;
    SInt32 m_deviceInputFrameDuration = 0;
    SInt32 m_appTimeScale = 0;
    SInt32 m_appFrameDuration = 0;
    SInt32 m_readyToPullDelay = 0;
};
