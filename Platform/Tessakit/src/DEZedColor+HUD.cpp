// The heads-up colours, beside the professional look's grey: a muted blue selection that reads
// on the dark window, and a light separator.

#include <Tessakit/DEZedColor.h>

QColor DEZedColor::selectedTextBackgroundHUDColor()
{
    return QColor(64, 92, 140);
}

QColor DEZedColor::separatorColor()
{
    return QColor(200, 200, 200);
}
