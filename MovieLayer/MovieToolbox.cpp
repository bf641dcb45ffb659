/*
 * Starts and stops QuickTime for the process, registers component folders, and looks up codecs,
 * their names and their frame sizes. startMovieLayer does the one-time setup and arranges for
 * exitMovies at process exit, but does not enter QuickTime; enterMovies does that separately. One
 * flag ties the two together, so repeated calls to either are harmless. Name lookups raise
 * exceptions on failure, while folder registration returns a status and getFixedFrameSize answers
 * with a size or -1.
 */
#include "MovieToolbox.h"

#include "CComponentInstance.h"
#include "CException.h"
#include "CIOStreamDataHandler.h"
#include "CRenderBuffer.h"
#include "StatusErrors.h"

#include <CoreFoundation/XDGFolders.h>
#include <CoreServices/FileRefs.h>
#include <CoreServices/MacMemory.h>
#include <QuickTime/QuickTime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rurize
{

namespace
{

// True only between a successful EnterMovies and the matching ExitMovies; enterMovies and
// exitMovies are its only writers.
bool g_moviesEntered = false;
ModalFilterProc g_modalFilter = nullptr;

// A registered component's description; CParamException when it has none.
ComponentDescription descriptionOf(Component component)
{
    ComponentDescription d {};
    const OSErr status = GetComponentInfo(component, &d, nullptr, nullptr, nullptr);
    if (status != noErr)
        CParamException(status, "error: Failed to get component info").raise();
    return d;
}

// Registers each entry of the folder; entries that are no component bundle register nothing.
OSStatus registerFolderEntries(const FSRef& folder)
{
    // The iterator is flat, so subfolders are not descended into. Entries are fetched one at a
    // time, and the first failed or empty fetch ends the loop, which is also how the normal end of
    // the folder shows itself.
    FSIterator iterator = nullptr;
    const OSStatus status = FSOpenIterator(&folder, kFSIterateFlat, &iterator);
    if (status != noErr)
        return status;
    FSRef entry;
    ItemCount count = 0;
    while (
        FSGetCatalogInfoBulk(iterator, 1, &count, nullptr, kFSCatInfoNone, nullptr, &entry, nullptr, nullptr)
            == noErr
        && count == 1)
        RegisterComponentFileRef(&entry, 0);
    FSCloseIterator(iterator);
    return noErr;
}

[[noreturn]] void raiseNameFailure(const CStringRef& codec, OSErr status)
{
    char text[256];
    std::snprintf(text, sizeof text, "error: Failed to get compression name for %s: %d", codec->getCString(),
        int(status));
    CParamException(status, text).raise();
}

// Asks the codec for its upper bound on one compressed frame at highest quality. The codec wants a
// pixel map, so a 32-bit ARGB buffer of the full frame size is created just for the question.
long maxCompressionSize(ComponentInstance ci, SInt32 width, SInt32 height)
{
    CRenderBufferRef buffer = CRenderBuffer::create(k32ARGBPixelFormat, height, width, 0);
    // A Rect is top, left, bottom, right, hence height before width; its fields are 16-bit.
    const Rect bounds { 0, 0, SInt16(height), SInt16(width) };
    long size = -1;
    const ComponentResult status = ImageCodecGetMaxCompressionSize(ci,
        GetGWorldPixMap(buffer->getGWorld(nullptr, nullptr, 0, false)), &bounds, 32, codecMaxQuality, &size);
    if (status != noErr)
        CParamException(status, "error: ImageCodecGetMaxCompressionSize").raise();
    return size;
}

long bytesPerFrame(double megabitsPerSecond, double framesPerSecond)
{
    // Multiplying by 0.125 turns bits into bytes, and the cast drops the fraction: 25 megabits at
    // 25 frames gives 125000, and at 29.97 frames 104270.
    return long(megabitsPerSecond * 1000000.0 / framesPerSecond * 0.125);
}

} // namespace

void enterMovies()
{
    if (!g_moviesEntered) {
        if (const OSErr status = EnterMovies(); status != noErr)
            raiseFormattedStatus(status, "EnterMovies failed %d", int(status));
        // Set only after success, so a failed start can be tried again.
        g_moviesEntered = true;
    }
}

void exitMovies()
{
    // This runs at process exit even if QuickTime was never entered, and may run after an explicit
    // call; the flag makes both cases do nothing.
    if (g_moviesEntered) {
        ExitMovies();
        g_moviesEntered = false;
    }
}

bool moviesEntered() noexcept
{
    return g_moviesEntered;
}

std::vector<ComponentFolder> componentFolders()
{
    const std::string support = xdg::dataHome() + "/loopwright/";
    return { { support + "Workdeck/Components/", false }, { support + "Mediquay/Components/", true } };
}

OSStatus registerComponentFolders()
{
    // The mark lives in the environment, so child processes started later inherit it and skip the
    // scan too. The 1 returned here tells "already registered" apart from noErr.
    if (std::getenv(kSharedComponentFilesRegisteredVariable))
        return 1;
    try {
        for (const ComponentFolder& folder : componentFolders()) {
            if (!folder.enabled)
                continue;
            FSRef ref;
            Boolean isDirectory = false;
            OSStatus status
                = FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.path.c_str()), &ref, &isDirectory);
            // Returns from inside this loop leave the variable unset, so a later call scans again.
            if (status != noErr || !isDirectory)
                return status;
            status = registerFolderEntries(ref);
            if (status != noErr)
                return status;
        }
    } catch (...) {
        // No exception leaves this function; whatever was thrown is reported as a memory error.
        return memFullErr;
    }
    // Reached only once all enabled folders are done. setenv returns 0 on success, which equals
    // noErr.
    return ::setenv(kSharedComponentFilesRegisteredVariable, "1", 1);
}

bool dialogDragFilter(DialogRef dialog, EventRecord* event, SInt16*)
{
    // False leaves the event to the dialog's normal handling; true further down says it has been
    // dealt with.
    if (!event || event->what != mouseDown)
        return false;
    WindowRef window = nullptr;
    const WindowPartCode part = FindWindow(event->where, &window);
    // Only the dialog's own title bar counts, so a click on another window's drag region does not
    // move that window.
    if (part != inDrag || !window || window != GetDialogWindow(dialog))
        return false;
    // The gray region: the whole desktop.
    const Rect desktop { -32768, -32768, 32767, 32767 };
    DragWindow(window, event->where, &desktop);
    return true;
}

bool componentSupportsPixelFormat(Component component, OSType pixelFormat)
{
    Handle list = nullptr;
    // A component with a 'cpix' list is judged by that list alone: if the format is not in it, the
    // answer is false even when the subtype matches. The subtype decides only when there is no
    // list.
    if (GetComponentPublicResource(component, 'cpix', 1, &list) == noErr && list) {
        // Integer division ignores an incomplete last entry: a list of 10 bytes is read as 2
        // formats.
        const Size count = GetHandleSize(list) / Size(sizeof(OSType));
        bool found = false;
        for (Size i = 0; i < count && !found; ++i) {
            OSType stored;
            std::memcpy(&stored, *list + i * Size(sizeof stored), sizeof stored);
            // Stored as the resource holds them: big-endian.
            found = __builtin_bswap32(stored) == pixelFormat;
        }
        DisposeHandle(list);
        return found;
    }
    return descriptionOf(component).componentSubType == pixelFormat;
}

Component findCodecComponent(ComponentDescription* description)
{
    if (!description)
        return nullptr;
    // The exact request goes first, so the wanted manufacturer wins whenever it is installed.
    if (Component found = FindNextComponent(nullptr, description))
        return found;
    // Zero fields match anything, so this second search drops the flags as well as the
    // manufacturer. It uses a new description and leaves the caller's as it was.
    ComponentDescription anyMaker { description->componentType, description->componentSubType, 0, 0, 0 };
    Component found = FindNextComponent(nullptr, &anyMaker);
    if (!found)
        return nullptr;
    ComponentDescription foundDescription {};
    GetComponentInfo(found, &foundDescription, nullptr, nullptr, nullptr);
    const CStringRef subtype = CString::createFromFourCharCode(description->componentSubType);
    const CStringRef wanted = CString::createFromFourCharCode(description->componentManufacturer);
    const CStringRef got = CString::createFromFourCharCode(foundDescription.componentManufacturer);
    std::fprintf(stderr,
        "Movie codec %s specified manufacturer %s not found --- found one for different mfr: '%s'\n",
        subtype->getCString(), wanted->getCString(), got->getCString());
    return found;
}

CStringRef getCodecTypeName(const CStringRef& codec, const CStringRef& manufacturer)
{
    const OSType type = codec->getFourCharCode();
    // Without a manufacturer the field is 0, which matches any maker. The search is made directly,
    // so the second attempt and message of findCodecComponent do not apply here.
    ComponentDescription looking { compressorComponentType, type,
        manufacturer ? manufacturer->getFourCharCode() : 0, 0, 0 };
    Component compressor = FindNextComponent(nullptr, &looking);
    CodecInfo info {};
    const OSErr status = GetCodecInfo(&info, type, compressor);
    if (status != noErr)
        raiseNameFailure(codec, status);
    return CString::createFromPascalString(info.typeName);
}

CStringRef getCodecTypeName(const CStringRef& codec)
{
    CodecInfo info {};
    const OSErr status = GetCodecInfo(&info, codec->getFourCharCode(), anyCodec);
    if (status != noErr)
        raiseNameFailure(codec, status);
    return CString::createFromPascalString(info.typeName);
}

CStringRef getCompressionName(const CStringRef& codec)
{
    Str255 name {};
    const OSErr status = GetCompressionName(codec->getFourCharCode(), name);
    if (status != noErr)
        raiseNameFailure(codec, status);
    return CString::createFromPascalString(name);
}

// Answers the byte size that every frame of this codec has at these dimensions, or -1 when the
// size varies or cannot be found out. It tries three sources in turn: the codec's reply to a
// property, a table of known rates, and a comparison of two measured sizes.
long getFixedFrameSize(OSType codec, OSType manufacturer, SInt32 width, SInt32 height)
{
    if (width < 1 || height < 1)
        return -1;
    // Holds what the outer catch returns: -1 until the full size is known, then that size.
    long size = -1;
    try {
        ComponentDescription looking { compressorComponentType, codec, manufacturer, 0, 0 };
        CComponentInstanceRef compressor(new CComponentInstance(findCodecComponent(&looking)));
        const Boolean yes = true;
        const ComponentResult accepted
            = QTSetComponentProperty(compressor->get(), 'ZarB', 'csiz', sizeof yes, &yes);
        long full = -1;
        bool sizeFailed = false;
        try {
            full = maxCompressionSize(compressor->get(), width, height);
        } catch (...) {
            // The failure is noted instead of thrown on, so full stays -1 and is returned just
            // below.
            sizeFailed = true;
        }
        // A codec that accepts the property has its full-size bound taken as the frame size with
        // no further test.
        if (accepted == noErr || sizeFailed)
            return full;
        // Stored before the second measurement, so that if measuring the smaller picture throws,
        // the full size is still returned.
        size = full;
        // These codecs are answered by type: the hdv group at 25 megabits and the xdv group at 35,
        // each divided by its frame rate, regardless of width and height. The last group returns
        // the measured size.
        switch (codec) {
        case 'hdv1':
        case 'hdv2':
        case 'hdv8':
            return bytesPerFrame(25, 29.97);
        case 'hdv3':
        case 'hdv5':
        case 'hdv7':
            return bytesPerFrame(25, 25);
        case 'hdv4':
        case 'hdv6':
            return bytesPerFrame(25, 23.976);
        case 'xdv2':
        case 'xdv8':
            return bytesPerFrame(35, 29.97);
        case 'xdv3':
        case 'xdv7':
            return bytesPerFrame(35, 25);
        case 'xdv6':
            return bytesPerFrame(35, 23.976);
        case '2vuy':
        case 'yuv2':
        case 'v210':
        case '8BPS':
            return full;
        default:
            break;
        }
        // Frames of one size whatever the picture hold a constant rate.
        const long quarter = maxCompressionSize(compressor->get(), width / 4, height / 4);
        // For 1920 by 1080 the other measurement is 480 by 270; equal bounds mean the picture size
        // plays no part.
        return quarter != full ? -1 : full;
    } catch (...) {
        return size;
    }
}

void throwMovieError(OSStatus status, const CStringRef& name)
{
    if (status == noErr)
        return;
    // The two statuses handled first become file exceptions and carry neither the name nor the
    // number; all others become a CException with the status inside.
    if (status == -34)
        CFileException(CFileException::kWriteDiskFull).raise();
    if (status == -2000)
        CFileException(5).raise();
    const char* text = name ? name->getCString() : "";
    CException failure(8, status, text);
    // A status of -8961 is raised without the name and number appended.
    if (status != noErr && status != -8961)
        failure.appendMessage("%s: %d", text, int(status));
    failure.raise();
}

void startMovieLayer()
{
    static bool started = false;
    if (started)
        return;
    // Set before the steps below, so none of them is repeated even if one throws; a second atexit
    // entry would otherwise be added.
    started = true;
    std::atexit(exitMovies);
    g_modalFilter = dialogDragFilter;
    registerIOStreamDataHandler();
}

} // namespace rurize
