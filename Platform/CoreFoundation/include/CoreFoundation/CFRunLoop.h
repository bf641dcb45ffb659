#pragma once
// Run loops as tokens: the loop of a thread, to hand calls over to it. The loops themselves are
// the upper layer's (Platform/Foundation installs them, see CFRunLoopHandOver.h); with nothing
// installed every thread's loop is NULL and calls run on the caller.

#include <CoreFoundation/CFBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __CFRunLoop* CFRunLoopRef;

CFRunLoopRef CFRunLoopGetCurrent(void);
CFRunLoopRef CFRunLoopGetMain(void);

#ifdef __cplusplus
}
#endif
