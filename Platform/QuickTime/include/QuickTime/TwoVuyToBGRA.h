#pragma once
// Turns '2vuy' (Y'CbCr 8-bit 4:2:2, video range, the SD matrix) pictures into 32-bit BGRA for a
// screen. One converter per thread; it keeps its tables between pictures of the same size.

struct SwsContext;

namespace quicktime
{

class TwoVuyToBGRA
{
public:
    TwoVuyToBGRA() = default;
    ~TwoVuyToBGRA();
    TwoVuyToBGRA(const TwoVuyToBGRA&) = delete;
    TwoVuyToBGRA& operator=(const TwoVuyToBGRA&) = delete;

    // Bytes B, G, R, A (opaque) per pixel. False for an empty or odd-sized picture or rows too
    // short for the width.
    bool convert(
        const void* source, long sourceRowBytes, void* target, long targetRowBytes, int width, int height);

private:
    SwsContext* m_context = nullptr;
};

} // namespace quicktime
