/*
 * Each soxr_create call that the linker's wrap option redirects here bumps an atomic counter, then
 * goes on to the real function with its arguments unchanged.
 */
#include "ResamplerCount.h"

#include <soxr.h>

#include <atomic>

namespace
{
std::atomic<int> gMade { 0 };
} // namespace

int lwtest::resamplersMade() noexcept
{
    return gMade.load();
}

extern "C" {

soxr_t __real_soxr_create(double, double, unsigned, soxr_error_t*, const soxr_io_spec_t*,
    const soxr_quality_spec_t*, const soxr_runtime_spec_t*);

soxr_t __wrap_soxr_create(double inRate, double outRate, unsigned channels, soxr_error_t* error,
    const soxr_io_spec_t* io, const soxr_quality_spec_t* quality, const soxr_runtime_spec_t* runtime)
{
    // Counted before the real call, so a creation that fails counts too.
    ++gMade;
    return __real_soxr_create(inRate, outRate, channels, error, io, quality, runtime);
}

} // extern "C"
