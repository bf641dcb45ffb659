/* Fixture LV2 plug-ins: a gain with a toggle, an enumeration and a frequency, faulty ones
 * (writes NaN, crashes in run, never returns from run), and a stereo gain. Their descriptions are
 * written by the tests (Tests/Support/LV2FixtureBundle.h). */

#include <lv2/core/lv2.h>

#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

/* Serves seven small plug-ins from one shared library through a single set of callbacks. The host
   asks lv2_descriptor for a descriptor, instantiate turns that descriptor's place in the table
   into a kind, and connect and run branch on the kind. Ports hold only pointers into the host's
   buffers, so the ports a kind reads or writes must be connected before run is called. */
#define FIXTURE_URI "urn:loopwright:test:"

/* The four controls come first so that their port numbers double as indices into the controls
   array. */
enum { GAIN, MUTE, POLARITY, CUTOFF, IN, OUT, PORTS };
/* The stereo gain's ports. */
enum { STEREO_GAIN, STEREO_IN_LEFT, STEREO_IN_RIGHT, STEREO_OUT_LEFT, STEREO_OUT_RIGHT };

typedef struct {
    const float* controls[4];
    const float* in;
    float* out;
    const float* inRight;
    float* outRight;
    int kind;
} Fixture;

/* Must keep the order of the descriptors table: instantiate takes the kind from the table
   position, so "crash" at index 2 becomes KIND_CRASH. */
enum { KIND_GAIN, KIND_NAN, KIND_CRASH, KIND_HANG, KIND_FEATURE, KIND_ABORT, KIND_STEREO };

/* Declared ahead because the table needs its address, while its body needs the table. */
static LV2_Handle instantiate(
    const LV2_Descriptor* d, double rate, const char* bundle, const LV2_Feature* const* f);

static void connect(LV2_Handle h, uint32_t port, void* data)
{
    Fixture* self = (Fixture*)h;
    /* The stereo port numbers overlap the mono ones (1 is the left input here, MUTE there), so
       this kind is sorted out first and returns. */
    if (self->kind == KIND_STEREO) {
        if (port == STEREO_GAIN)
            self->controls[GAIN] = (const float*)data;
        else if (port == STEREO_IN_LEFT)
            self->in = (const float*)data;
        else if (port == STEREO_IN_RIGHT)
            self->inRight = (const float*)data;
        else if (port == STEREO_OUT_LEFT)
            self->out = (float*)data;
        else if (port == STEREO_OUT_RIGHT)
            self->outRight = (float*)data;
        return;
    }
    /* Ports 0 to 3 fit the four slots of controls; a number past OUT is ignored. */
    if (port < IN)
        self->controls[port] = (const float*)data;
    else if (port == IN)
        self->in = (const float*)data;
    else if (port == OUT)
        self->out = (float*)data;
}

static void run(LV2_Handle h, uint32_t frames)
{
    Fixture* self = (Fixture*)h;
    if (self->kind == KIND_CRASH)
        raise(SIGSEGV);
    /* pause returns once a signal handler has run, so the loop goes back to waiting. */
    while (self->kind == KIND_HANG)
        pause();
    /* Must return before the mute and polarity controls are read: this kind never connects them
       and their pointers are still null. */
    if (self->kind == KIND_STEREO) {
        for (uint32_t i = 0; i < frames; ++i) {
            self->out[i] = self->in[i] * *self->controls[GAIN];
            self->outRight[i] = self->inRight[i] * *self->controls[GAIN];
        }
        return;
    }
    /* Toggles count as on above 0.5. With gain 2, mute 0 and polarity 1, an input of 0.25 comes
       out as -0.5. */
    const float gain = *self->controls[MUTE] > 0.5f ? 0.0f : *self->controls[GAIN];
    const float sign = *self->controls[POLARITY] > 0.5f ? -1.0f : 1.0f;
    for (uint32_t i = 0; i < frames; ++i)
        self->out[i] = self->kind == KIND_NAN ? NAN : self->in[i] * gain * sign;
}

static void cleanup(LV2_Handle h)
{
    free(h);
}

static const LV2_Descriptor descriptors[] = {
    { FIXTURE_URI "gain", instantiate, connect, NULL, run, NULL, cleanup, NULL },
    { FIXTURE_URI "nan", instantiate, connect, NULL, run, NULL, cleanup, NULL },
    { FIXTURE_URI "crash", instantiate, connect, NULL, run, NULL, cleanup, NULL },
    { FIXTURE_URI "hang", instantiate, connect, NULL, run, NULL, cleanup, NULL },
    { FIXTURE_URI "feature", instantiate, connect, NULL, run, NULL, cleanup, NULL },
    { FIXTURE_URI "abort", instantiate, connect, NULL, run, NULL, cleanup, NULL },
    { FIXTURE_URI "stereo", instantiate, connect, NULL, run, NULL, cleanup, NULL },
};

static LV2_Handle instantiate(
    const LV2_Descriptor* d, double rate, const char* bundle, const LV2_Feature* const* f)
{
    (void)rate;
    (void)bundle;
    (void)f;
    /* The aborting kind takes down whatever process instantiates it. */
    if (d - descriptors == KIND_ABORT)
        abort();
    /* Zeroed memory leaves each port pointer null until connect sets it. A failed allocation is
       passed on as a null handle, which tells an LV2 host that instantiation failed. */
    Fixture* self = (Fixture*)calloc(1, sizeof(Fixture));
    if (self)
        self->kind = (int)(d - descriptors);
    return self;
}

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    /* Hosts count up from 0 until they get null: here 0 to 6 give a descriptor and 7 ends the
       list. */
    return index < sizeof descriptors / sizeof descriptors[0] ? &descriptors[index] : NULL;
}
