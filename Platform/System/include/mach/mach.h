#pragma once
// The Mach odds our code uses: kernel results, the host clock and task semaphores.

#include <mach/kern_return.h>
#include <mach/mach_time.h>
#include <mach/semaphore.h>
