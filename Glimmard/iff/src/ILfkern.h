#pragma once
// Filter kernels of the resampler: a value function zero beyond +-support and a cumulative table
// of its samples from which the weight of an interval is read. One object of each kernel lives
// for the whole process in a registry searched by name.

#include <memory>
#include <mutex>

namespace Glimmard
{

class ILfkern
{
public:
    explicit ILfkern(float support);
    virtual ~ILfkern();
    ILfkern(const ILfkern&) = delete;
    ILfkern& operator=(const ILfkern&) = delete;

    virtual float value(float x) const = 0;
    virtual const char* name() const = 0;
    float support() const { return m_support; }

    // The running sum of 1,024 samples over -support ... support at x, interpolated; made on
    // first use.
    float cumulative(float x);

    static constexpr int kTableSize = 1024;

private:
    friend ILfkern* findKernel(const char* name);
    void buildTable();

    ILfkern* m_next = nullptr;
    ILfkern* m_previous = nullptr;
    float m_support;
    float m_step;
    std::unique_ptr<float[]> m_table;
    std::once_flag m_built;
};

// The first kernel whose name matches without regard to case ("Box", "Triangle", "Quad",
// "Gauss", "Sinc", "Sinc10", "Mitchell", "Lanczos"), or none.
ILfkern* findKernel(const char* name);
// The kernel's area between a and b in units of its table's samples.
float integral(ILfkern* kernel, float a, float b);

} // namespace Glimmard
