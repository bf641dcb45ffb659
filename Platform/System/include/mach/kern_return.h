#pragma once
// Kernel results of the Mach calls our stand-in answers. The numbers are the platform's own.

#ifdef __cplusplus
extern "C" {
#endif

typedef int kern_return_t;

#define KERN_SUCCESS 0
#define KERN_INVALID_ADDRESS 1
#define KERN_INVALID_ARGUMENT 4
#define KERN_FAILURE 5
#define KERN_RESOURCE_SHORTAGE 6
#define KERN_ABORTED 14
#define KERN_TERMINATED 37
#define KERN_OPERATION_TIMED_OUT 49

// Text for a kernel result, for messages; never null.
const char* mach_error_string(kern_return_t error_value);

#ifdef __cplusplus
}
#endif
