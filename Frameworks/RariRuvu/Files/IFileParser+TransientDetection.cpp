// Transient detection: a high-passed energy envelope of 1 ms windows, then onsets picked against
// thresholds set by the detection percent, with grid points filling rhythmic gaps.

#include "IFileParser.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace loop
{

namespace
{

// The feedback factors c1 and c2 already carry their sign, so add() adds them to the output
// instead of subtracting them.
struct FilterRow {
    int rate;
    float b0, b1, b2, c1, c2;
};

// Second-order Butterworth high-pass at 1000 Hz (bilinear transform) for the usual rates; every
// other rate uses the 44100 Hz row.
constexpr FilterRow kFilters[] = {
    { 8000, 0.56903559f, -1.13807118f, 0.56903559f, 0.942809045f, -0.333333343f },
    { 11000, 0.666015267f, -1.33203053f, 0.666015267f, 1.21718752f, -0.446873575f },
    { 16000, 0.757076383f, -1.51415277f, 0.757076383f, 1.45424354f, -0.57406193f },
    { 22050, 0.817365348f, -1.6347307f, 0.817365348f, 1.60109234f, -0.668368995f },
    { 32000, 0.870330751f, -1.7406615f, 0.870330751f, 1.72377622f, -0.757546961f },
    { 44100, 0.904152215f, -1.80830443f, 0.904152215f, 1.79909647f, -0.817512393f },
    { 48000, 0.911586642f, -1.82317328f, 0.911586642f, 1.81534111f, -0.831005573f },
    { 88200, 0.95087409f, -1.90174818f, 0.95087409f, 1.89933348f, -0.904163063f },
    { 96000, 0.954774022f, -1.90954804f, 0.954774022f, 1.90750158f, -0.91159451f },
    { 176400, 0.975128055f, -1.95025611f, 0.975128055f, 1.94963741f, -0.950874865f },
    { 192000, 0.977125645f, -1.95425129f, 0.977125645f, 1.95372796f, -0.954774559f },
};

// The rate is cut to whole hertz first, so 44100.5 still finds the 44100 row. A rate without a row
// keeps the 44100 Hz coefficients, which moves its real cutoff in proportion: at 24000 Hz it lies
// near 1000 * 24000 / 44100 = 544 Hz.
const FilterRow& filterFor(double rate)
{
    const int whole = static_cast<int>(rate);
    for (const auto& row : kFilters)
        if (row.rate == whole)
            return row;
    // The index relies on the 44100 row staying sixth in the table.
    return kFilters[5];
}

std::uint32_t clampToU32(double value)
{
    // The negated test also sends NaN to 0; converting NaN or an out-of-range double to an integer
    // is undefined.
    if (!(value > 0))
        return 0;
    if (value >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(value);
}

} // namespace

// Wipes the caller's state and keeps a reference to it, so the state must outlive the analyser.
// For 44100 frames at 44100 Hz, minimumGap is 441, windowLength 44 and windowCount 44100 / 44 + 2
// = 1004, of which 1002 can be filled.
TransientEnergyAnalyser::TransientEnergyAnalyser(
    std::uint64_t frames, std::uint32_t channels, double rate, TransientDetectionState& state)
    : m_state(state)
    , m_channels(channels)
{
    state = TransientDetectionState {};
    const std::uint64_t length = std::min<std::uint64_t>(frames, 0xFFFFFFFFu);
    state.analysisSampleRate = rate;
    state.analysisLength = static_cast<std::uint32_t>(length);
    state.minimumGap = clampToU32(rate * 0.01);
    // Rates below 1000 Hz still get windows of one frame.
    state.windowLength = std::max<std::uint32_t>(clampToU32(rate * 0.001), 1);
    state.windowCount = state.analysisLength / state.windowLength + 2;
    state.windowEnergies.assign(state.windowCount, 0.0);
    // Reads windowLength and windowCount from the state, so both must be set by now.
    m_wholeWindows = wholeWindowsIn(length);
    const FilterRow& f = filterFor(rate);
    m_filter = { f.b0, f.b1, f.b2, f.c1, f.c2 };
    m_filterStates.resize(channels);
}

std::uint64_t TransientEnergyAnalyser::wholeWindowsIn(std::uint64_t frames) const
{
    // Windows start at frame 2 and only whole ones count.
    const std::uint64_t wl = m_state.windowLength;
    const std::uint64_t whole = frames >= 2 ? (frames - 2) / wl : 0;
    return std::min<std::uint64_t>(whole, m_state.windowCount);
}

// Pieces must follow one another without gaps. The position and the filter states carry over
// between calls, so the way the audio is cut into pieces does not change the energies.
void TransientEnergyAnalyser::add(const float* interleaved, std::uint64_t frames)
{
    const std::uint64_t wl = m_state.windowLength;
    const std::uint64_t analysedEnd = 2 + m_wholeWindows * wl; // frames past it are never filtered
    const float b0 = m_filter[0], b1 = m_filter[1], b2 = m_filter[2], c1 = m_filter[3], c2 = m_filter[4];
    std::uint64_t frame = std::max<std::uint64_t>(m_position, 2);
    const std::uint64_t end = std::min(m_position + frames, analysedEnd);
    for (; frame < end; ++frame) {
        double& energy = m_state.windowEnergies[(frame - 2) / wl];
        const float* in = interleaved + (frame - m_position) * m_channels;
        for (std::uint32_t c = 0; c < m_channels; ++c) {
            FilterState& st = m_filterStates[c];
            const float x = in[c];
            // The input side is summed in float and the feedback in double; another precision
            // would shift the energies and could carry a window across a threshold in
            // pickTransients().
            const float feedForward = b0 * x + b1 * st.x1 + b2 * st.x2;
            const double y = feedForward + c1 * st.y1 + c2 * st.y2;
            st.x2 = st.x1;
            st.x1 = x;
            st.y2 = st.y1;
            st.y1 = y;
            energy += y * y;
        }
    }
    // Counts the unfiltered frames too, because finish() compares this with the announced length.
    m_position += frames;
}

void TransientEnergyAnalyser::finish()
{
    TransientDetectionState& state = m_state;
    if (m_position < state.analysisLength) {
        // The audio ended early: the analysis covers what was delivered, as if that were all.
        state.analysisLength = static_cast<std::uint32_t>(m_position);
        state.windowCount = state.analysisLength / state.windowLength + 2;
        const std::uint64_t whole = wholeWindowsIn(m_position);
        // The window in which the audio broke off holds a partial sum and is cleared. With 1000
        // frames delivered and a windowLength of 44, (1000 - 2) / 44 = 22 windows stay and
        // windowCount becomes 24.
        std::fill(state.windowEnergies.begin() + std::ptrdiff_t(whole), state.windowEnergies.end(), 0.0);
        state.windowEnergies.resize(state.windowCount);
    }
    if (m_channels == 0) {
        state.meanEnergy = 0;
        return;
    }
    double total = 0;
    for (const double energy : state.windowEnergies)
        total += energy;
    state.meanEnergy = state.analysisLength > 0 ? total / static_cast<double>(state.analysisLength) : 0;
}

void analyseTransientEnergy(const float* samples, std::uint64_t frames, std::uint32_t channels, double rate,
    TransientDetectionState& state)
{
    // Null samples are announced as zero channels; with nothing added, finish() then cuts the
    // length to 0 and sets the mean to 0.
    TransientEnergyAnalyser analyser(frames, samples ? channels : 0, rate, state);
    if (samples && channels > 0)
        analyser.add(samples, frames);
    analyser.finish();
}

std::vector<TransientEntry> pickTransients(const TransientDetectionState& state, long quarterNotes,
    std::uint32_t detectionPercent, std::uint16_t division, double formatSampleRate)
{
    const std::uint32_t length = state.analysisLength;
    const double qd = static_cast<double>(quarterNotes) * division;
    // A negative product comes from the -1 of lengthInQuarterNotes(); pickDetectedTransients()
    // turns this exception into the parse error.
    if (qd < 0 || qd + 3 > 178956970.0)
        throw std::bad_alloc();

    auto entry = [](std::uint32_t frame, bool grid) {
        TransientEntry e;
        e.type = 1;
        e.frame = frame;
        e.gridPoint = grid ? 1 : 0;
        e.detected = 1;
        return e;
    };
    std::vector<TransientEntry> list;
    // At most one entry per window and one per grid step lands in the list, whatever the grid
    // claims: the room is bounded by the audio analysed.
    list.reserve(static_cast<std::size_t>(std::min<double>(qd + 3, 2.0 * state.windowCount + 3)));
    list.push_back(entry(0, false));

    const bool wholeWindow = 2 + static_cast<std::uint64_t>(state.windowLength) <= length;
    if (wholeWindow) {
        const double p100 = detectionPercent;
        // A higher percent lowers both thresholds. At 50 the factor is 3.5 and, as smoothed
        // already holds 0.2 of the window's own energy, the window must exceed about 9.3 times the
        // previous smoothed value.
        const double relativeFactor = 5.0 - 0.03 * p100;
        const double absoluteThreshold = (1.5 - 0.005 * p100) * state.meanEnergy;
        // For 88200 frames, 4 quarter notes and division 16, qd is 64 and the step 88200 * 4 / 64
        // = 5512 frames. At 50 percent and 44100 Hz, minimumSpacing is then max(882, 0.375 * 5512)
        // = 2067 and replaceLimit 4134 - 2067 = 2067.
        const std::uint32_t gridStep = clampToU32(length * 4.0 / qd);
        const std::uint32_t minimumSpacing
            = std::max<std::uint32_t>(2 * state.minimumGap, clampToU32((0.5 - 0.0025 * p100) * gridStep));
        const double replaceLimit = 0.75 * gridStep - minimumSpacing;

        double smoothed = 0;
        std::uint64_t nextGrid = gridStep;
        std::uint32_t last = 0;
        std::size_t current = 0;
        for (std::uint32_t w = 0; w < state.windowCount && w < state.windowEnergies.size(); ++w) {
            const std::uint64_t position = 2 + static_cast<std::uint64_t>(w) * state.windowLength;
            if (position > 0xFFFFFFFFu)
                break;
            const auto p = static_cast<std::uint32_t>(position);
            const double e = state.windowEnergies[w];
            smoothed = 0.2 * e + 0.8 * smoothed;
            // The grid goes first, so that a loud window just behind a new grid point can still
            // take its place below.
            if (p > nextGrid) {
                if (static_cast<std::uint32_t>(nextGrid - last) > minimumSpacing) {
                    list.push_back(entry(static_cast<std::uint32_t>(nextGrid), true));
                    current = list.size() - 1;
                    last = static_cast<std::uint32_t>(nextGrid);
                }
                nextGrid += gridStep;
            }
            const bool loud = e > relativeFactor * smoothed && e > absoluteThreshold;
            // The onset overwrites the grid point instead of joining it, so one hit does not yield
            // two close entries.
            if (list[current].gridPoint && static_cast<double>(p - last) < replaceLimit && loud) {
                list[current] = entry(p, false);
                last = p;
                continue;
            }
            if (p - last > minimumSpacing && loud) {
                list.push_back(entry(p, false));
                current = list.size() - 1;
                last = p;
            }
        }
    }
    // Without any onset or grid point, the end of the audio becomes the second entry, so the
    // result has at least two.
    if (list.size() == 1)
        list.push_back(entry(length, false));

    const double scale = state.analysisSampleRate > 0 ? formatSampleRate / state.analysisSampleRate : 1.0;
    if (scale != 1.0)
        for (auto& e : list)
            e.frame = clampToU32(std::nearbyint(e.frame * scale));
    return list;
}

} // namespace loop
