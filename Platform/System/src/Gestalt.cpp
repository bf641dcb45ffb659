// Processor facts under their Gestalt selectors.

#include <CoreServices/CoreServices.h>

// Answers a single selector. On an error response is left unwritten; on other processors the
// feature bits are 0.
extern "C" OSErr Gestalt(OSType selector, SInt32* response)
{
    if (selector != gestaltX86AdditionalFeatures)
        return gestaltUndefSelectorErr;
    if (response == nullptr)
        return paramErr;
    SInt32 features = 0;
#if defined(__x86_64__) || defined(__i386__)
    // Needed before __builtin_cpu_supports if this runs ahead of static constructors.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse3"))
        features |= 1 << gestaltX86HasSSE3;
#endif
    *response = features;
    return noErr;
}
