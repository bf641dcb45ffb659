#pragma once
// loop::CPOWrDither: reduces one channel of 32-bit integer PCM to 8 to 24 bits with dither and
// optional noise shaping. The result stays left-aligned in the 32-bit word, the bits below the
// word length 0.
//
// Modes 1 to 3 work in fixed point at any word length: 1 adds shaped noise, 2 and 3 feed the
// quantisation error back through a 4th- or 8th-order filter (gentler, steeper). Modes 4 to 6
// are floating-point models of them that always quantise to 8 bits. All noise comes from the
// instance's own generator, started at the seed: two instances with one seed give the same
// output for the same input, and instances never disturb each other.
//
// State carries from one process() call to the next: one instance per channel of one stream,
// blocks in order. process() allocates nothing and takes no lock.

#include <CoreFoundation/MacTypes.h>

#include <cstdint>

namespace loop
{

class CPOWrDither
{
public:
    enum : UInt32 { kSetupOK = 0, kBadWordLength = 1, kBadMode = 2, kBadSampleRate = 3 };

    explicit CPOWrDither(UInt32 seed);
    virtual ~CPOWrDither();

    // Word length 8 to 24 bits, mode 1 to 6, rate 44000 to 98000 Hz: one of the statuses above,
    // the first check that fails; a refused set-up changes nothing. Keeps the filter state.
    UInt32 setup(UInt32 wordLength, UInt32 mode, SInt32 sampleRate);
    // count samples; input and output may be the same array. Not usable before setup.
    void process(const SInt32* input, UInt32* output, SInt32 count);

    UInt32 seed() const { return m_seed; }
    UInt32 mask() const { return m_mask; }
    SInt32 half() const { return m_half; }
    // The index of the last error-feedback coefficient of modes 2 and 3.
    SInt32 order() const { return m_order; }
    // h0 to h8 of modes 2 and 3 (b0, b1 in mode 1), scaled as set up.
    const SInt32* shapingCoefficients() const { return m_shaping; }

private:
    UInt32 nextRandom();
    // The next uniform value in 0 ... 1 of the floating-point modes.
    double nextUnit();
    UInt32 quantise(std::int64_t value) const;
    void processShapedNoise(const SInt32* input, UInt32* output, SInt32 count);
    void processErrorFeedback(const SInt32* input, UInt32* output, SInt32 count);
    void processFloatShapedNoise(const SInt32* input, UInt32* output, SInt32 count);
    void processFloatErrorFeedback(const SInt32* input, UInt32* output, SInt32 count);

    // Floating-point state of modes 4 to 6.
    double m_y1 = 0, m_y2 = 0;
    double m_noiseFeedback = 0;
    double m_errorHistory[8] = {}; // newest first
    double m_errorFeedback = 0;

    UInt32 m_seed;
    UInt32 m_mask = 0xFFFFFFFFu;
    UInt32 m_mode = 1;
    UInt32 m_bits = 0;
    SInt32 m_half = 0;
    UInt32 m_shift = 0;

    // Fixed-point coefficients: mode 1 in units of 2^-29, modes 2 and 3 of 2^-28.
    SInt32 m_curve = 0;
    SInt32 m_shaping[9] = {};
    SInt32 m_pole1 = 0, m_pole2 = 0;
    SInt32 m_order = 0;

    // Fixed-point state: mode 1 keeps y1, y2 in m_history[0], [1]; modes 2 and 3 the last errors,
    // newest first.
    SInt32 m_feedback = 0;
    SInt32 m_history[8] = {};

    UInt32 m_random;
};

} // namespace loop
