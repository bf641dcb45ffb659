#include "QZEuConPresence.h"

namespace QZControlSurface
{

bool IsEuconPresent()
{
    return false;
}

} // namespace QZControlSurface
