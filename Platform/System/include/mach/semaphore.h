#pragma once
// Counting semaphores of the calling task. Waiters are served first in, first out.
// semaphore_signal_all wakes every thread waiting at that moment and adds no count.

#include <mach/kern_return.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int mach_port_t;
typedef mach_port_t task_t;
typedef struct lw_mach_semaphore* semaphore_t;

#define SEMAPHORE_NULL ((semaphore_t)0)

#define SYNC_POLICY_FIFO 0x0
#define SYNC_POLICY_FIXED_PRIORITY 0x1
#define SYNC_POLICY_LIFO 0x2

typedef struct mach_timespec {
    unsigned int tv_sec;
    int tv_nsec;
} mach_timespec_t;

task_t mach_task_self(void);

// value < 0 or a null result pointer: KERN_INVALID_ARGUMENT.
kern_return_t semaphore_create(task_t task, semaphore_t* semaphore, int policy, int value);
// Threads still waiting return KERN_TERMINATED; the call returns once they have left.
kern_return_t semaphore_destroy(task_t task, semaphore_t semaphore);
kern_return_t semaphore_signal(semaphore_t semaphore);
kern_return_t semaphore_signal_all(semaphore_t semaphore);
kern_return_t semaphore_wait(semaphore_t semaphore);
// Relative time limit; a zero limit only tries. KERN_OPERATION_TIMED_OUT when no count came.
kern_return_t semaphore_timedwait(semaphore_t semaphore, mach_timespec_t wait_time);

#ifdef __cplusplus
}
#endif
