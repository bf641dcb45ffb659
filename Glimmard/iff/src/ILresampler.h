#pragma once
// The node that changes an image's size, separably: each input line is resampled horizontally
// into a ring of rows, and each output line is formed from the ring with the vertical weights.
// Weights are a kernel's area over each input pixel, computed once per size and filter change;
// 1- and 2-byte images use 14-bit integer weights and are clamped, float images keep what the
// kernel gives (overshoot included). Depth and aux lines follow the nearest input pixel.

#include "ILfx.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Glimmard
{

class ILfkern;

class ILresampler : public ILfx
{
public:
    // "XSize" "w", "YSize" "h", "XFilter" and "YFilter" "auto", "XScale" and "YScale" 1,
    // "XCenter" and "YCenter" 0.5, the four margins 0, "Force", "XBlackOutside" and
    // "YBlackOutside" 0.
    ILresampler();
    ~ILresampler() override;

    int setup(float t) override;
    int setROI(ILrect& rect) override;
    int getLine(const ILlines& lines) override;
    int skipLines(int n) override;
    ILfx* instantiate() override;

    // One output column or row: its input pixels first ... first + count - 1.
    struct Contribution {
        std::int32_t first = 0;
        std::int32_t count = 0; // 1 without weights: the pixel is copied
        float sum = 1; // of the weights and the black outside; 4-byte channels only
        std::uint32_t weights = 0; // index of the first weight
    };
    struct Direction {
        bool resampled = false;
        std::string filter = "auto"; // as last asked, "dirac" for "impulse"
        std::vector<Contribution> contributions; // empty: nearest pixels through the map
        std::vector<float> floatWeights;
        std::vector<std::int32_t> intWeights; // units of 1/16384
        std::vector<std::int32_t> map; // nearest input pixel of each output pixel
        std::int32_t largest = 0;
    };

    // For tests: what set-up decided.
    const Direction& columns() const { return m_columns; }
    const Direction& rows() const { return m_rows; }

private:
    struct Parameters {
        float xScale = 1, yScale = 1, xCenter = 0.5f, yCenter = 0.5f;
        float lMargin = 0, rMargin = 0, bMargin = 0, tMargin = 0;
        bool operator==(const Parameters&) const = default;
    };
    int chooseFilter(Direction& d, const char* property, bool enlarging, int bytes, int nIn, int nOut,
        float m0, float m1, float centre, float widening, bool blackOutside, bool isColumns);
    void horizontal(
        const unsigned char* in, const float* inDepth, const unsigned char* inAux, const ILlines& out);
    int readInputRow(const ILlines& into);
    void clearLines(const ILlines& lines) const;
    void copyLines(const ILlines& to, const ILlines& from) const;
    int inputRoiLast() const;

    Direction m_columns;
    Direction m_rows;
    Parameters m_parameters;
    std::int32_t m_lastRead = -1;
    std::int32_t m_outputRow = 0;
    std::int32_t m_inW = -1, m_inH = -1, m_outW = -1, m_outH = -1;
    bool m_dirty = true;
    int m_bytes = 0; // per channel, of the rows
    // Input lines (input ROI width) and horizontally resampled rows (output width).
    std::vector<unsigned char> m_inColour, m_inAux;
    std::vector<float> m_inDepth;
    // The ring: slot row % size holds input row `row`.
    std::vector<std::vector<unsigned char>> m_ringColour, m_ringAux;
    std::vector<std::vector<float>> m_ringDepth;
    std::vector<std::int32_t> m_ringRow;
    // The last output line, kept while the next output row maps to the same input row.
    std::vector<unsigned char> m_heldColour, m_heldAux;
    std::vector<float> m_heldDepth;
    std::int32_t m_heldRow = -1;
    int m_shapeBits = 0; // black outside for columns (4) and rows (8) in the last set-up
    std::vector<std::int64_t> m_accumulator;
    std::vector<std::int32_t> m_accumulator32;
    std::vector<float> m_floatAccumulator;
};

} // namespace Glimmard
