// The window calls through their seam.

#include <CoreServices/CarbonWindows.h>

#include <atomic>

namespace
{

// Null selects the default. Each pointer is atomic on its own, so a call made during
// SetCarbonWindowSeam may still use the old function.
std::atomic<WindowPartCode (*)(Point, WindowRef*)> g_findWindow { nullptr };
std::atomic<void (*)(WindowRef, Point, const Rect*)> g_dragWindow { nullptr };

} // namespace

extern "C" {

WindowRef GetDialogWindow(DialogRef dialog)
{
    return reinterpret_cast<WindowRef>(dialog);
}

WindowPartCode FindWindow(Point thePoint, WindowRef* window)
{
    // Loaded once, so the pointer tested is the one called even if the seam changes in between.
    if (auto find = g_findWindow.load())
        return find(thePoint, window);
    if (window)
        *window = nullptr;
    return inNoWindow;
}

void DragWindow(WindowRef window, Point startPoint, const Rect* boundsRect)
{
    if (auto drag = g_dragWindow.load())
        drag(window, startPoint, boundsRect);
}

void SetCarbonWindowSeam(const CarbonWindowSeam* seam)
{
    // The members are copied, so the caller's struct need not outlive this call.
    g_findWindow = seam ? seam->findWindow : nullptr;
    g_dragWindow = seam ? seam->dragWindow : nullptr;
}

} // extern "C"
