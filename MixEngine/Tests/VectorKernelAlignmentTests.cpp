// The misalignment report of the SIMD kernels: once per kernel and buffer argument, never below
// the SIMD threshold, and the full result all the same. Its own process: the flags never clear.

#include "VectorKernels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

std::string Report(const char* kernel, const void* buffer)
{
    char line[200];
    std::snprintf(line, sizeof line, "mis-aligned buffer detected in alti-vec code path (%s)! (0x%08lx)\n",
        kernel, static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(buffer)));
    return line;
}

} // namespace

TEST(VectorKernelAlignment, ReportsOncePerKernelAndBufferArgument)
{
    const VectorKernelTable& k = gSIMDVectorKernels;
    alignas(16) float a[40], b[40], c[40], d[40];
    for (int i = 0; i < 40; ++i)
        a[i] = b[i] = c[i] = d[i] = 1.0f;
    float* odd = a + 1; // 4 mod 16

    testing::internal::CaptureStderr();
    k.VectorScale(odd, 15, 2.0f); // below the threshold: no check
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    k.VectorScale(odd, 16, 2.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), Report("VectorScale", odd));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(odd[i], i < 15 ? 4.0f : 2.0f) << i; // still scaled, scalar way
    testing::internal::CaptureStderr();
    k.VectorScale(odd, 16, 1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The first misaligned argument is the one reported; each argument has its own flag.
    testing::internal::CaptureStderr();
    k.VectorMix(b + 1, c, 20);
    k.VectorMix(b, c + 1, 20);
    k.VectorMix(b + 2, c + 1, 20); // both flags set: silent
    k.VectorStereoToStereoPan(a, b, c, d + 3, 8, 1, 1);
    k.VectorLinearFadeCopy(b + 1, c + 1, 8, 0, 1); // destination is checked first
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        Report("VectorMix", b + 1) + Report("VectorMix", c + 1) + Report("VectorStereoToStereoPan", d + 3)
            + Report("VectorLinearFadeCopy", c + 1));

    // The fade walks up to alignment on its own and says nothing.
    testing::internal::CaptureStderr();
    k.VectorLinearFade(b + 2, 20, 0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The scalar table never checks.
    testing::internal::CaptureStderr();
    gScalarVectorKernels.VectorMeter(a + 1, 30);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
