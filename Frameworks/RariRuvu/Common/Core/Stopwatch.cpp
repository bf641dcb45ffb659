/*
 * Makes shared stopwatches; the timing itself is in the header's CTimer.
 */
#include "Stopwatch.h"

std::shared_ptr<Stopwatch> Stopwatch::stopwatch()
{
    return std::make_shared<Stopwatch>();
}
