#pragma once
// Owns one reference to a CF object (what a Create or Copy call returned) and releases it at the
// end of its scope. The one holder for CF objects in C++ code; property lists and every other
// CF type use it the same way.

#include <CoreFoundation/CFBase.h>

#include <utility>

template <class T> class CFScoped
{
public:
    // Adopts ref, which may be null: the holder releases it.
    explicit CFScoped(T ref = nullptr) noexcept
        : m_ref(ref)
    {
    }
    ~CFScoped()
    {
        if (m_ref)
            CFRelease(m_ref);
    }
    CFScoped(const CFScoped&) = delete;
    CFScoped& operator=(const CFScoped&) = delete;
    CFScoped(CFScoped&& other) noexcept
        : m_ref(std::exchange(other.m_ref, nullptr))
    {
    }
    CFScoped& operator=(CFScoped&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_ref, nullptr));
        return *this;
    }

    T get() const noexcept { return m_ref; }
    explicit operator bool() const noexcept { return m_ref != nullptr; }
    // Releases the held object and adopts ref.
    void reset(T ref = nullptr) noexcept
    {
        if (m_ref)
            CFRelease(m_ref);
        m_ref = ref;
    }
    // Gives up ownership: the caller releases what it gets.
    [[nodiscard]] T release() noexcept { return std::exchange(m_ref, nullptr); }

private:
    T m_ref;
};
