/*
 * Gates the base class's animation step on a flag that starts enabled.
 */
#include "LoopProgressIndicator.h"

void LoopProgressIndicator::heartBeat(void* info)
{
    if (m_heartBeatEnabled)
        DEZedProgressIndicator::heartBeat(info);
}
