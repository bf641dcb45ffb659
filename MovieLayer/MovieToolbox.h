#pragma once
// The movie layer's process-wide QuickTime services: entering the movie toolbox once, the shared
// component folders, codec lookup and names, the fixed frame size of constant-rate codecs, and
// movie statuses raised as exceptions. Main thread: the enter-once flag and the registration
// guard have no lock.

#include "CString.h"

#include <AudioUnit/Components.h>
#include <CoreFoundation/MacTypes.h>
#include <CoreServices/CarbonWindows.h>

#include <string>
#include <vector>

namespace rurize
{

// The environment variable that records that the component folders have been registered in
// this process or the one that started it; its value is "1".
inline constexpr const char* kSharedComponentFilesRegisteredVariable
    = "WorkdeckSharedComponentFilesRegistered";

// EnterMovies once, while not entered; exitMovies leaves again. Entering after leaving is allowed.
// A failed EnterMovies (memFullErr) raises a CParamException with its status and enters nothing.
void enterMovies();
void exitMovies();
bool moviesEntered() noexcept;

// The component folders in their order, with whether each is registered: "Workdeck/Components/"
// (off) and "Mediquay/Components/" (on) in the application-support folder.
struct ComponentFolder {
    std::string path; // absolute, with a trailing slash
    bool enabled;
};
std::vector<ComponentFolder> componentFolders();

// Registers every component bundle in the enabled folders for this process, then sets the
// environment variable. Returns at once (non-zero) when the variable is set. A folder that is
// missing returns its path error (fnfErr) and one that is no folder 0, both without setting the
// variable, so a later call tries again. Entries that are no component bundle are passed over.
// Never raises.
OSStatus registerComponentFolders();

// The modal-dialog filter: a mouse-down in the drag region of the dialog's own window drags it
// over the whole desktop and answers true; anything else answers false.
bool dialogDragFilter(DialogRef dialog, EventRecord* event, SInt16* item);

// Whether the component handles the pixel format: its 'cpix' list when it publishes one, else
// its subtype. CParamException "error: Failed to get component info" when it is not registered.
bool componentSupportsPixelFormat(Component component, OSType pixelFormat);

// The first component matching the description; failing that, one of the same type and subtype
// from any manufacturer, reported on the standard error stream. Null when there is none.
Component findCodecComponent(ComponentDescription* description);

// Codec names. Codec and manufacturer are four-character strings (an empty manufacturer is 0);
// a failed call raises CParamException "error: Failed to get compression name for %s: %d".
CStringRef getCodecTypeName(const CStringRef& codec, const CStringRef& manufacturer);
CStringRef getCodecTypeName(const CStringRef& codec);
CStringRef getCompressionName(const CStringRef& codec);

// Bytes of every frame of a constant-rate codec at the picture size, or -1 when frames vary or
// the size is no picture. Never raises.
long getFixedFrameSize(OSType codec, OSType manufacturer, SInt32 width, SInt32 height);

// Raises the exception of a movie status: nothing for 0, CFileException for a full disk (-34,
// operation 6) and a missing data reference (-2000, operation 5), type 8 otherwise.
void throwMovieError(OSStatus status, const CStringRef& name);

// Sets the layer up at program start: exitMovies at process exit, the dialog filter, and the
// IO-stream data handler for flattening movies. Once per process; main thread.
void startMovieLayer();
// The modal-dialog filter startMovieLayer stored; null before.
using ModalFilterProc = bool (*)(DialogRef, EventRecord*, SInt16*);

} // namespace rurize
