#pragma once
// Video-output components ('vout'): a picture output with a choice of display modes. Calls carry
// their own arguments only (the instance is not one of them). Begin takes the output for the
// instance until End; another instance of the same component is refused meanwhile. Control
// threads.
//
// The display-mode list is an atom container with one 'qdmi' atom per mode (its ID is the mode
// ID), holding: 'name' (C string), 'dimn' (big-endian 32-bit width, then height), 'refr'
// (big-endian 16.16 refresh rate), 'pixl' (big-endian pixel type), one 'deco' per decompressor
// (IDs from 1, each with a 'cmpt' child holding one native Component) and, for the modes of the
// main display, an empty 'Main'.

#include <AudioUnit/Components.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/MacTypes.h>
#include <QuickTime/AtomContainers.h>
#include <QuickTime/QuickDraw.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef ComponentInstance QTVideoOutputComponent;

enum { QTVideoOutputComponentType = 'vout' };
// Component flag: the output is not offered to the user.
enum { kQTVideoOutputDontDisplayToUser = 1L << 0 };

enum {
    kQTVODisplayModeItem = 'qdmi',
    kQTVODimensions = 'dimn',
    kQTVORefreshRate = 'refr',
    kQTVOPixelType = 'pixl',
    kQTVOName = 'name',
    kQTVODecompressors = 'deco',
    kQTVODecompressorComponent = 'cmpt',
    kQTVOMainDisplay = 'Main'
};

enum {
    kQTVideoOutputGetDisplayModeListSelect = 0x0001,
    kQTVideoOutputSetClientNameSelect = 0x0003,
    kQTVideoOutputBeginSelect = 0x0005,
    kQTVideoOutputEndSelect = 0x0006,
    kQTVideoOutputSetDisplayModeSelect = 0x0007,
    kQTVideoOutputGetDisplayModeSelect = 0x0008,
    kQTVideoOutputCustomConfigureDisplaySelect = 0x0009,
    kQTVideoOutputGetGWorldSelect = 0x000C,
    kQTVideoOutputGetIndSoundOutputSelect = 0x000E,
    kQTVideoOutputGetClockSelect = 0x000F,
    kQTVideoOutputSetEchoPortSelect = 0x0010,
    kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect = 0x0016,
    // Selectors of the outputs' own: the picture shown at 4:3 or 16:9 widths, progressive frames.
    kQTVideoOutputSetAnamorphicSelect = 0x0500,
    kQTVideoOutputSetProgressiveSelect = 0x0501
};

enum {
    videoOutputInUseErr = -2090, // Begin while another instance has begun
    kQTVideoOutputNotBegunErr = -2091, // our own: the call needs Begin first
    kQTVideoOutputBadModeErr = -2092, // our own: no mode of that ID, or none selected at Begin
    kQTVideoOutputNoWorldErr = -2093 // our own: the begun output has no graphics world to give
};

// A new container the caller disposes of.
ComponentResult QTVideoOutputGetDisplayModeList(QTVideoOutputComponent vo, QTAtomContainer* outputs);
ComponentResult QTVideoOutputSetClientName(QTVideoOutputComponent vo, ConstStr255Param str);
ComponentResult QTVideoOutputSetDisplayMode(QTVideoOutputComponent vo, long displayModeID);
ComponentResult QTVideoOutputGetDisplayMode(QTVideoOutputComponent vo, long* displayModeID);
ComponentResult QTVideoOutputBegin(QTVideoOutputComponent vo);
ComponentResult QTVideoOutputEnd(QTVideoOutputComponent vo);
// An instance of the output's clock, owned by the output instance (closed with it).
ComponentResult QTVideoOutputGetClock(QTVideoOutputComponent vo, ComponentInstance* clock);
// The graphics world frames are drawn into; valid from Begin to End.
ComponentResult QTVideoOutputGetGWorld(QTVideoOutputComponent vo, GWorldPtr* gw);
// index 1 is the first.
ComponentResult QTVideoOutputGetIndSoundOutput(
    QTVideoOutputComponent vo, long index, Component* outputComponent);
// A new string the caller releases; null when the output names no device.
ComponentResult QTVideoOutputCopyIndAudioOutputDeviceUID(
    QTVideoOutputComponent vo, long index, CFStringRef* audioDeviceUID);

#ifdef __cplusplus
}

#include <memory>
#include <string>
#include <vector>

namespace quicktime
{

// One display mode as a provider lists it.
struct VideoOutputMode {
    long id = 0;
    std::string name;
    SInt32 width = 0;
    SInt32 height = 0;
    Fixed refreshRate = 0; // 16.16
    OSType pixelType = 0;
    std::vector<Component> decompressors;
    bool mainDisplay = false;
};

// What stands behind a 'vout' component. One provider serves every instance of its component.
class VideoOutputProvider
{
public:
    virtual ~VideoOutputProvider() = default;
    virtual std::vector<VideoOutputMode> displayModes() = 0;
    // The mode list GetDisplayModeList answers (a new container); by default the list of
    // displayModes().
    virtual QTAtomContainer displayModeList();
    // The output runs in the mode until end(); gworld() is valid meanwhile.
    virtual OSErr begin(const VideoOutputMode& mode) = 0;
    virtual void end() = 0;
    virtual GWorldPtr gworld() = 0;
    virtual Component clock() = 0;
    // Which of the optional selectors (custom configuration, echo port, sound outputs, audio
    // device UIDs, anamorphic, progressive) the output answers.
    virtual bool implements(SInt16 selector) const = 0;
    virtual ComponentResult soundOutput(long index, Component* out);
    virtual ComponentResult copyAudioDeviceUID(long index, CFStringRef* out);
    // The anamorphic selector's argument (0 the picture at 4:3, 1 at 16:9).
    virtual ComponentResult setAnamorphic(long mode);
};

// The clock component of the subtype ('soun' the host clock, 'step' the stepped clock).
Component systemClock(OSType clockSubtype);

// The pixels of an output and the graphics world over them, from Begin to End. Not locked.
class OutputWorld
{
public:
    OutputWorld() = default;
    ~OutputWorld() { release(); }
    OutputWorld(const OutputWorld&) = delete;
    OutputWorld& operator=(const OutputWorld&) = delete;

    // Rows of width × bytesPerPixel bytes; a '2vuy' world starts black, any other zeroed.
    OSErr make(OSType pixelType, SInt32 width, SInt32 height, long bytesPerPixel);
    void release();
    GWorldPtr world() const { return m_world; }
    const unsigned char* pixels() const { return m_pixels.data(); }
    size_t byteCount() const { return m_pixels.size(); }
    long rowBytes() const { return m_rowBytes; }

private:
    std::vector<unsigned char> m_pixels;
    GWorldPtr m_world = nullptr;
    long m_rowBytes = 0;
};

// The mode list of the modes, in the stored layout; null when memory runs out.
QTAtomContainer newDisplayModeList(const std::vector<VideoOutputMode>& modes);

// Registers a component of type 'vout' served by the provider; flags as in the description.
Component registerVideoOutput(OSType subtype, OSType manufacturer, UInt32 flags,
    std::shared_ptr<VideoOutputProvider> provider, const char* name);
OSErr unregisterVideoOutput(Component output);

} // namespace quicktime
#endif
