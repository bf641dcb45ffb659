/*
 * Provides filter shapes and answers how much of a shape lies between two points. Each kernel
 * object links itself into a global list when it is constructed, and findKernel makes the eight on
 * its first call and then walks that list. The first request for a cumulative value samples the
 * kernel into a table of running sums, and integral subtracts two readings of that table. After
 * that the table is only read, so a kernel can be shared between threads.
 */
#include "ILfkern.h"

#include <cmath>
#include <strings.h>

namespace Glimmard
{

namespace
{

constexpr double kPi = 3.141592653589793;

// The head is a local static so that it is initialised before the first kernel links itself in,
// whatever the order of static construction.
ILfkern*& registryHead()
{
    static ILfkern* head = nullptr;
    return head;
}

double sinc(double x)
{
    // The limit at 0 is given directly, because the formula would divide zero by zero.
    return x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
}

class ILfkbox : public ILfkern
{
public:
    ILfkbox()
        : ILfkern(0.5f)
    {
    }
    float value(float) const override { return 1.0f; }
    const char* name() const override { return "Box"; }
};

class ILfktriangle : public ILfkern
{
public:
    ILfktriangle()
        : ILfkern(1.0f)
    {
    }
    // The formula goes negative beyond the support; the table takes samples only within it.
    float value(float x) const override { return support() - std::fabs(x); }
    const char* name() const override { return "Triangle"; }
};

class ILfkquad : public ILfkern
{
public:
    ILfkquad()
        : ILfkern(1.5f)
    {
    }
    float value(float x) const override
    {
        // Three parabolas that meet at +-0.5, where both sides give 0.5, and fall to 0 at +-1.5.
        if (x < -0.5f)
            return 0.5f * (x + 1.5f) * (x + 1.5f);
        if (x < 0.5f)
            return 0.75f - x * x;
        return 0.5f * (x - 1.5f) * (x - 1.5f);
    }
    const char* name() const override { return "Quad"; }
};

class ILfkgauss : public ILfkern
{
public:
    ILfkgauss()
        : ILfkern(1.5f)
    {
    }
    float value(float x) const override
    {
        if (x >= support())
            return 0.0f;
        // Subtracting exp(-5.0625), the curve's value at 1.5 (2.25 * 1.5 * 1.5), brings the kernel
        // down to 0 at its edge instead of leaving a step.
        return std::exp(-2.25f * x * x) - std::exp(-5.0625f);
    }
    const char* name() const override { return "Gauss"; }
};

class ILfksinc : public ILfkern
{
public:
    ILfksinc()
        : ILfkern(3.0f)
    {
    }
    float value(float x) const override { return float(sinc(x)); }
    const char* name() const override { return "Sinc"; }
};

class ILfksinc10 : public ILfkern
{
public:
    ILfksinc10()
        : ILfkern(3.0f)
    {
    }
    float value(float x) const override { return float(sinc(x) * sinc(x / 3.0)); }
    const char* name() const override { return "Sinc10"; }
};

class ILfkmitchell : public ILfkern
{
public:
    ILfkmitchell()
        : ILfkern(2.0f)
    {
    }
    float value(float x) const override
    {
        // Two cubics in |x| that meet at 1, where both give about 0.056, and the outer one reaches
        // 0 at 2. Changing one coefficient alone would break that join.
        const float a = std::fabs(x);
        if (a < 1.0f)
            return m_p0 + m_p2 * a * a + m_p3 * a * a * a;
        if (a < 2.0f)
            return m_q0 + m_q1 * a + m_q2 * a * a + m_q3 * a * a * a;
        return 0.0f;
    }
    const char* name() const override { return "Mitchell"; }
    float b() const { return m_b; }
    float c() const { return m_c; }

private:
    // B = C = 1/3.
    float m_b = 0.33333334f;
    // The coefficients below are already worked out for these values, so changing m_b or m_c does
    // not change the curve.
    float m_c = 0.33333334f;
    float m_p0 = 0.8888889f;
    float m_p2 = -2.0f;
    float m_p3 = 1.1666666f;
    float m_q0 = 1.7777778f;
    float m_q1 = -3.3333333f;
    float m_q2 = 2.0f;
    float m_q3 = -0.3888889f;
};

class ILfklanczos : public ILfkern
{
public:
    ILfklanczos()
        : ILfkern(3.0f)
    {
    }
    float value(float x) const override { return float(sinc(x) * sinc(x / 3.0)); }
    const char* name() const override { return "Lanczos"; }
};

// The eight kernels, made on the first search and destroyed at exit.
void makeKernels()
{
    static ILfkbox box;
    static ILfktriangle triangle;
    static ILfkquad quad;
    static ILfkgauss gauss;
    static ILfksinc sincKernel;
    static ILfksinc10 sinc10;
    static ILfkmitchell mitchell;
    static ILfklanczos lanczos;
}

} // namespace

// 1,024 samples have 1,023 gaps between them, so the first sample falls on -support and the last
// on +support.
ILfkern::ILfkern(float support)
    : m_support(support)
    , m_step(2.0f * support / float(kTableSize - 1))
{
    // Appended, so the search meets the kernels in the order they were made.
    ILfkern** link = &registryHead();
    ILfkern* last = nullptr;
    while (*link) {
        last = *link;
        link = &(*link)->m_next;
    }
    *link = this;
    m_previous = last;
}

// Unlinks the kernel; one without a predecessor is the head, so the head moves on to the next.
ILfkern::~ILfkern()
{
    if (m_previous)
        m_previous->m_next = m_next;
    else
        registryHead() = m_next;
    if (m_next)
        m_next->m_previous = m_previous;
}

void ILfkern::buildTable()
{
    m_table = std::make_unique<float[]>(kTableSize);
    float sum = 0;
    for (int k = 0; k < kTableSize; ++k) {
        // Each entry includes its own sample, so m_table[0] is value(-support) and the last entry
        // is the total.
        sum += value(float(k) * m_step - m_support);
        m_table[k] = sum;
    }
}

float ILfkern::cumulative(float x)
{
    // call_once lets several threads ask at the same time: one builds the table and the others
    // wait for it.
    std::call_once(m_built, [this] { buildTable(); });
    const float u = (m_support + x) / m_step;
    // Written as a negation so that NaN also ends here and never becomes an index.
    if (!(u >= 0.0f))
        return 0.0f;
    if (u >= float(kTableSize - 1))
        return m_table[kTableSize - 1];
    // u is below 1,023 here, so i + 1 stays inside the table. For the box at x 0, u is 511.5,
    // halfway between the entries 512 and 513, which gives 512.5.
    const int i = int(u);
    const float f = u - float(i);
    return m_table[i] + (m_table[i + 1] - m_table[i]) * f;
}

ILfkern* findKernel(const char* name)
{
    // The static's initialiser runs once even with several threads, so the kernels are registered
    // before any search.
    static const bool made = (makeKernels(), true);
    (void)made;
    if (!name)
        return nullptr;
    for (ILfkern* kernel = registryHead(); kernel; kernel = kernel->m_next)
        if (strcasecmp(kernel->name(), name) == 0)
            return kernel;
    return nullptr;
}

float integral(ILfkern* kernel, float a, float b)
{
    // The result is a sum of samples, not an area of 1. For the box from 0 to 0.25 it is 768.25 -
    // 512.5 = 255.75. The kernel must not be null.
    return kernel->cumulative(b) - kernel->cumulative(a);
}

} // namespace Glimmard
