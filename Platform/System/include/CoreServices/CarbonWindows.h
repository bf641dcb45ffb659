#pragma once
// Carbon windows and events as far as a dialog filter needs them. No Carbon window or dialog ever
// exists here: FindWindow and DragWindow go through a seam whose default answers "not in a
// window" and drags nothing; tests install their own. A dialog is its own window.

#include <CoreFoundation/MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

// A QuickDraw rectangle: integer edges, y growing downward.
struct Rect {
    short top;
    short left;
    short bottom;
    short right;
};
typedef struct Rect Rect;
typedef struct OpaqueWindowPtr* WindowRef;
typedef struct OpaqueDialogPtr* DialogRef;
typedef SInt16 WindowPartCode;
typedef UInt16 EventKind;
typedef UInt16 EventModifiers;

typedef struct Point {
    SInt16 v;
    SInt16 h;
} Point;

typedef struct EventRecord {
    EventKind what;
    unsigned long message;
    UInt32 when;
    Point where;
    EventModifiers modifiers;
} EventRecord;

enum { nullEvent = 0, mouseDown = 1, mouseUp = 2, keyDown = 3 };
enum { inDesk = 0, inNoWindow = 0, inMenuBar = 1, inContent = 3, inDrag = 4, inGrow = 5, inGoAway = 6 };

WindowRef GetDialogWindow(DialogRef dialog);
// The window under thePoint and the part of it; inNoWindow and a null window by default.
WindowPartCode FindWindow(Point thePoint, WindowRef* window);
// Follows the mouse from startPoint, keeping the window inside boundsRect.
void DragWindow(WindowRef window, Point startPoint, const struct Rect* boundsRect);

// Our own: the seam. Null members (or a null seam) restore the defaults.
typedef struct CarbonWindowSeam {
    WindowPartCode (*findWindow)(Point thePoint, WindowRef* window);
    void (*dragWindow)(WindowRef window, Point startPoint, const struct Rect* boundsRect);
} CarbonWindowSeam;
void SetCarbonWindowSeam(const CarbonWindowSeam* seam);

#ifdef __cplusplus
}
#endif
