// The panner's gain laws as tables against an independent numpy implementation of them: the
// stereo balance and cross laws, the mono surround law, the pair placements and the six-channel
// field law. Each case sets the unit's parameters through the Audio Unit calls and reads the
// panner's gains.

#include "PannerTestUnit.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// One case a line in, one line of gains out: "stereo <inputs> <algorithm> <x>" gives
// LL RR LR RL; "mono <x> <y>" row 0 (six gains); "pair <mode> <x>" and "field <x> <y> <lfe>
// <rotation> <width> <collapse> <bias> <L> <R> <C> <Ls> <Rs>" the 6 x 6 matrix, row-major.
constexpr const char* kReferenceScript = R"PY(
import math, sys
import numpy as np

RING = np.array([-110.0, -30.0, 0.0, 30.0, 110.0])
RING_OUT = [4, 0, 2, 1, 5]
MAIN = [0, 1, 2, 4, 5]
NOMINAL = {0: -30.0, 1: 30.0, 2: 0.0, 4: -110.0, 5: 110.0}

def wrap(a):
    return a - 360.0 if a > 180.0 else (a + 360.0 if a < -180.0 else a)

def stereo(n, alg, p):
    ll, rr, lr, rl = 1.0, 1.0, 0.0, 0.0
    if n == 2 and alg == 'crss':
        if p < 0:
            rr, rl = math.sqrt(1 + p), math.sqrt(-p)
        elif p > 0:
            ll, lr = math.sqrt(1 - p), math.sqrt(p)
        if ll + lr > 1:
            ll, lr = ll / (ll + lr), lr / (ll + lr)
        if rr + rl > 1:
            rr, rl = rr / (rr + rl), rl / (rr + rl)
    elif n in (2, 6):
        if p < 0:
            rr = math.cos(-p * math.pi / 2) ** 2
        elif p > 0:
            ll = math.cos(p * math.pi / 2) ** 2
    else:
        t = (p * 0.5 + 0.5) * math.pi / 2
        ll, rr = math.cos(t) ** 2, math.sin(t) ** 2
    return [ll, rr, lr, rl]

def mono(x, y):
    pi = math.pi
    angle = [2 * pi / 3, pi / 3, pi / 2, None, 7 * pi / 6, 11 * pi / 6]
    up = [pi / 2, pi / 6, pi / 6, None, 2 * pi / 3, pi / 2]
    down = [pi / 6, pi / 2, pi / 6, None, pi / 2, 2 * pi / 3]
    def dist(a, b):
        d = abs(a - b)
        return min(d, 2 * pi - d)
    theta = math.atan2(y, x) % (2 * pi)
    half = (1 - math.hypot(x, y)) * 2 * pi / 2
    g = np.zeros(6)
    for c in MAIN:
        if half > dist(theta, angle[c]):
            g[c] = 1.0
            continue
        for edge, gap in (((theta + half) % (2 * pi), up[c]), ((theta - half) % (2 * pi), down[c])):
            e = dist(angle[c], edge)
            if gap > e:
                g[c] = max(g[c], 1 - e / gap)
    return np.sqrt(g / g.sum())

def pair_law(mode, p):
    gl = math.cos(p * math.pi / 2) ** 2 if p > 0 else 1.0
    gr = math.cos(-p * math.pi / 2) ** 2 if p < 0 else 1.0
    first, second = {'34st': (2, 3), '56st': (4, 5)}.get(mode, (0, 1))
    m = np.zeros((6, 6))
    m[0, first], m[1, second] = gl, gr
    m[2, first], m[2, second] = 0.707 * gl, 0.707 * gr
    m[4, first], m[5, second] = 0.707 * gl, 0.707 * gr
    return m

def speaker_pair(angle, on):
    if not any(on[o] for o in MAIN):
        return None
    i = int(np.searchsorted(RING, angle, side='right')) - 1
    lo, up = (4, 0) if i < 0 or i == 4 else (i, i + 1)
    if angle == RING[lo]:
        up = lo
    while not on[RING_OUT[up]]:
        up = (up + 1) % 5
    while not on[RING_OUT[lo]]:
        lo = (lo - 1) % 5
    return lo, up

def place(row, a, g, on):
    p = speaker_pair(a, on)
    if p is None:
        return
    lo, up = p
    if lo == up:
        row[RING_OUT[lo]] = g
        return
    span = (RING[up] - RING[lo]) % 360
    delta = (a - RING[lo]) % 360
    row[RING_OUT[up]] += g * delta / span
    row[RING_OUT[lo]] += g * (span - delta) / span

def field(x, y, lfe, rot, width, collapse, bias, enables):
    on = {0: enables[0] != 0, 1: enables[1] != 0, 2: enables[2] != 0, 3: False,
          4: enables[3] != 0, 5: enables[4] != 0}
    w, k, b = width / 100, collapse / 100, bias / 100
    r = math.hypot(x, y)
    phi = math.degrees(math.atan2(x, y))
    if r > 1:
        x, y, r = x / r, y / r, 1.0
    s = 5 * rot / 360
    n = math.floor(s)
    f = s - n
    src = {}
    for ch in MAIN:
        j = (RING_OUT.index(ch) + n) % 5
        a0, a1 = RING[j], RING[(j + 1) % 5]
        a = a0 + f * wrap(a1 - a0)
        ph = phi - 360 if phi > a + 180 else (phi + 360 if phi < a - 180 else phi)
        A = (1 - r * k) * a + r * k * ph
        off = a - A
        A, B, C = wrap(A), 0.0, 0.5
        if r + k < 2:
            for t, hit in (((a - 180) - ph, (a - 180) - ph > -15), ((a + 180) - ph, (a + 180) - ph < 15)):
                if hit:
                    A, B, C = a, abs(off), t / 30 + 0.5
                    break
        if ch in (0, 1):
            B += 45 * w * (1 - r * k)
            A += (30 if ch == 1 else -30) * w * (1 - r * k)
        src[ch] = (A, B, C)
    G = np.zeros(6)
    S = 0.0
    for ch in MAIN:
        al = math.radians(NOMINAL[ch])
        g = (1 - k) / ((math.sin(al) - x) ** 2 + (math.cos(al) - y) ** 2 + 0.2) + k
        if on[ch]:
            G[ch] = g
            S += g
        else:
            S += g * k
    fade = (1 - r * r) * (1 - k) + k
    G *= fade
    S *= fade
    e = 2 * (1 - k) * r * r
    p = speaker_pair(phi, on)
    if p is not None:
        lo, up = p
        if lo == up:
            G[RING_OUT[lo]] += e
            S += e
        else:
            q = ((phi - RING[lo]) % 360) * (math.pi / 2) / ((RING[up] - RING[lo]) % 360)
            G[RING_OUT[up]] += e * math.sin(q)
            G[RING_OUT[lo]] += e * math.cos(q)
            S += e * (math.sin(q) + math.cos(q))
    G = np.sqrt((5 / S if S else 0) * G)
    if lfe < 0:
        l2l, send, main = math.cos(lfe * math.pi / 2), 0.0, 1.0
    else:
        l2l, send, main = 1.0, math.sin(lfe * math.pi / 2), math.cos(lfe * math.pi / 2)
    m = np.zeros((6, 6))
    g = 1 - 0.4 * math.sqrt(math.sqrt(k) * r)
    for ch in MAIN:
        A, B, C = src[ch]
        if B == 0:
            place(m[ch], A, g, on)
        else:
            place(m[ch], wrap(A + B), g * math.sin(C * math.pi / 2), on)
            place(m[ch], wrap(A - B), g * math.cos(C * math.pi / 2), on)
    m[np.ix_(MAIN, MAIN)] *= main * G[MAIN]
    if b > 0:
        m[:, 2] += (m[:, 0] + m[:, 1]) * math.sin(b * math.pi / 2)
        m[:, [0, 1]] *= math.cos(b * math.pi / 2)
    elif b < 0:
        v = math.sin(-b * math.pi / 2) * 0.707 * m[:, 2]
        m[:, 0] += v
        m[:, 1] += v
        m[:, 2] *= math.cos(-b * math.pi / 2)
    m[MAIN, 3] = send
    m[3, 3] = l2l
    return m

for line in open(sys.argv[1]):
    w = line.split()
    if w[0] == 'stereo':
        out = stereo(int(w[1]), w[2], float(w[3]))
    elif w[0] == 'mono':
        out = mono(float(w[1]), float(w[2]))
    elif w[0] == 'pair':
        out = pair_law(w[1], float(w[2])).ravel()
    else:
        out = field(*[float(v) for v in w[1:8]], [float(v) for v in w[8:13]]).ravel()
    print(' '.join('%.9g' % v for v in out))
)PY";

// The reference gains of every case, in order.
std::vector<std::vector<double>> ReferenceGains(const std::vector<std::string>& cases)
{
    // Holds the script and the case list while the interpreter runs; the gains themselves come
    // back through its standard output.
    lwtest::ScratchDir scratch;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before the interpreter opens it.
    std::ofstream(scratch / "reference.py") << kReferenceScript;
    {
        // The inner block closes the list before the command starts. Left open, its last lines
        // could still sit in the stream's buffer and the script would compute too few cases.
        std::ofstream list(scratch / "cases.txt");
        for (const std::string& c : cases)
            list << c << '\n';
    }
    // Debian's own interpreter, which python3-numpy serves.
    std::istringstream lines(lwtest::commandOutput("/usr/bin/python3 '" + (scratch / "reference.py").string()
        + "' '" + (scratch / "cases.txt").string() + "'"));
    // One inner vector per output line, so its length follows the kind of case: 4 for stereo, 6
    // for mono, 36 for pair and field.
    std::vector<std::vector<double>> gains;
    for (std::string line; std::getline(lines, line);) {
        // Reading stops at the first token that is not a number, and an empty line gives an empty
        // vector that still takes its place in the order.
        std::istringstream values(line);
        gains.emplace_back();
        for (double v; values >> v;)
            gains.back().push_back(v);
    }
    // A script that fails or stops early shows up here as a wrong count. The check does not end
    // the test, so the resize then pads with empty vectors to keep an index by case number in
    // range.
    EXPECT_EQ(gains.size(), cases.size());
    gains.resize(cases.size());
    return gains;
}

// The expected vector sets how many gains are compared, so the array behind the pointer must hold
// at least that many floats. A 6 x 6 matrix is read row after row through the one pointer. The
// tolerance is absolute, and the text names the case in a failure.
void ExpectGains(const float* actual, const std::vector<double>& expected, const std::string& what)
{
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 2e-5) << what << ", gain " << i;
}

// Nine significant digits are enough to bring any float back exactly, so the script computes from
// the same value that the unit was given: 0.3f is written as 0.300000012, not 0.3.
std::string Text(float v)
{
    std::ostringstream out;
    out.precision(9);
    out << v;
    return out.str();
}

// Takes the bytes from the highest down, which is the reading order of a four-character constant:
// 'crss' becomes "crss", the spelling that the script compares with.
std::string CodeText(OSType code)
{
    return { char(code >> 24), char(code >> 16), char(code >> 8), char(code) };
}

} // namespace

// Each case gets a new unit, because the input count is fixed at construction and no state may
// carry over from the case before. The reference is computed for the whole list first and matched
// by index.
TEST(PanLaw, StereoBalanceCrossAndMonoGains)
{
    // One line for the script and one unit to build; the output count is 2 throughout this test.
    struct Case {
        UInt32 inputs;
        OSType algorithm;
        float x;
    };
    std::vector<Case> cases;
    // 0.25 is exact in binary, so the steps add up without rounding: the loop meets 0 exactly and
    // includes 1.0, giving nine positions.
    for (float x = -1.0f; x <= 1.0f; x += 0.25f) {
        cases.push_back({ 2, 'dflt', x });
        cases.push_back({ 2, 'crss', x });
        cases.push_back({ 1, 'dflt', x });
        // With six inputs the reference uses the same balance law as with two, whereas one input
        // has a law of its own.
        cases.push_back({ 6, 'dflt', x });
    }
    cases.push_back({ 2, 'dflt', 0.5f });
    // Traced through the cross law: RR and RL both start as sqrt(0.5), their sum of about 1.414 is
    // above 1, and dividing by it leaves 0.5 each. LL stays 1 and LR stays 0.
    cases.push_back({ 2, 'crss', -0.5f });
    std::vector<std::string> lines;
    for (const Case& c : cases)
        lines.push_back("stereo " + std::to_string(c.inputs) + " " + CodeText(c.algorithm) + " " + Text(c.x));
    // One interpreter run serves all the cases. The lines must keep the order of the cases, since
    // the index is all that links a result to its case.
    const auto reference = ReferenceGains(lines);
    for (size_t i = 0; i < cases.size(); ++i) {
        PannerTestUnit pan(cases[i].inputs, 2);
        // A refused property or parameter ends the test here, as the gains read afterwards would
        // belong to another setting.
        ASSERT_EQ(pan.setCode(kAudioUnitProperty_PanAlgorithm, cases[i].algorithm), noErr);
        ASSERT_EQ(pan.set(kPanParameter_X, cases[i].x), noErr);
        // Before the first render a change takes effect at once.
        ExpectGains(pan.stereo().mCurrent, reference[i], lines[i]);
    }
    // The named points of the laws, beside the reference.
    PannerTestUnit balance(2, 2);
    // A positive X turns the left side down and leaves the right at 1: cos(0.5 * 90 degrees)
    // squared is 0.5.
    balance.set(kPanParameter_X, 0.5f);
    EXPECT_FLOAT_EQ(balance.stereo().mCurrent[StereoPanner::kLeftToLeft], 0.5f);
    // X is not set here, so this also checks that a new unit starts at the centre, where the mono
    // law gives cos and sin of 45 degrees, squared, 0.5 each.
    PannerTestUnit mono(1, 2);
    EXPECT_FLOAT_EQ(mono.stereo().mCurrent[StereoPanner::kLeftToLeft], 0.5f);
    EXPECT_FLOAT_EQ(mono.stereo().mCurrent[StereoPanner::kRightToRight], 0.5f);
}

// One unit serves all 81 points, so the gains read after each move must depend on the present
// position alone. The grid is square: corners such as (1, 1) lie outside the unit circle, where
// the law's half width turns negative.
TEST(PanLaw, MonoSurroundLawHasEqualPowerOverTheField)
{
    std::vector<std::pair<float, float>> points;
    for (float x = -1.0f; x <= 1.0f; x += 0.25f)
        for (float y = -1.0f; y <= 1.0f; y += 0.25f)
            points.emplace_back(x, y);
    std::vector<std::string> lines;
    for (auto [x, y] : points)
        lines.push_back("mono " + Text(x) + " " + Text(y));
    const auto reference = ReferenceGains(lines);
    PannerTestUnit pan(1, 6);
    for (size_t i = 0; i < points.size(); ++i) {
        pan.set(kPanParameter_X, points[i].first);
        pan.set(kPanParameter_Y, points[i].second);
        // One input uses just the first row of the matrix, so six gains are the whole result.
        const float* row = pan.surround().mCurrent;
        ExpectGains(row, reference[i], lines[i]);
        // The law takes the square root of each weight's share of the total, so the squares of the
        // gains must add up to 1 wherever the source is.
        double power = 0.0;
        for (int o = 0; o < 6; ++o)
            power += double(row[o]) * row[o];
        EXPECT_NEAR(power, 1.0, 1e-5) << lines[i];
        // Compared exactly, because the law gives output 3 no weight at any position; it is not a
        // gain that merely comes close to zero.
        EXPECT_EQ(row[3], 0.0f) << lines[i];
    }

    // At the centre the half width is pi, more than the distance to any of the five speaker
    // angles. All five weights are 1 and each gain is sqrt(1/5), about 0.447.
    pan.set(kPanParameter_X, 0.0f);
    pan.set(kPanParameter_Y, 0.0f);
    for (int o : { 0, 1, 2, 4, 5 })
        EXPECT_NEAR(pan.surround().mCurrent[o], std::sqrt(1.0 / 5), 1e-6) << o;
    // X is still 0, so the source is straight ahead on the circle and the half width is 0. Output
    // 2 has weight 1, outputs 0 and 1 have 1 - (pi/6) / (pi/2) = 2/3 each, and the total is 7/3.
    // The shares are therefore 3/7, 2/7 and 2/7.
    pan.set(kPanParameter_Y, 1.0f);
    const float* front = pan.surround().mCurrent;
    EXPECT_NEAR(front[2], std::sqrt(3.0 / 7), 1e-6);
    EXPECT_NEAR(front[0], std::sqrt(2.0 / 7), 1e-6);
    EXPECT_NEAR(front[1], std::sqrt(2.0 / 7), 1e-6);
    // Outputs 4 and 5 are exactly as far from the source as their weights reach, so rounding can
    // leave a tiny remainder, which the square root enlarges. Hence a tolerance, not an exact
    // zero.
    EXPECT_NEAR(front[4], 0.0, 1e-7);
    EXPECT_NEAR(front[5], 0.0, 1e-7);
}

// All 36 gains are compared even with two inputs, so the rows of inputs that the unit does not
// have must match the table too.
TEST(PanLaw, PairPlacementsAndMonoModes)
{
    struct Case {
        UInt32 inputs;
        OSType mode;
        float x;
    };
    // The cases cover both signs of X and both ends. '12st' at -0.5 halves the second gain and
    // keeps the first at 1; '56st' at 0.75 brings the first down to cos(67.5 degrees) squared,
    // about 0.146; at -1 and 1 one side is silent.
    const Case cases[] = { { 2, '34st', 0.0f }, { 2, '12st', -0.5f }, { 6, '56st', 0.75f },
        { 6, '34st', -1.0f }, { 2, '12st', 1.0f } };
    std::vector<std::string> lines;
    for (const Case& c : cases)
        lines.push_back("pair " + CodeText(c.mode) + " " + Text(c.x));
    const auto reference = ReferenceGains(lines);
    for (size_t i = 0; i < std::size(cases); ++i) {
        PannerTestUnit pan(cases[i].inputs, 6);
        ASSERT_EQ(pan.setCode(kAudioUnitProperty_PannerUIMode, cases[i].mode), noErr);
        EXPECT_EQ(pan.getCode(kAudioUnitProperty_PannerUIMode), cases[i].mode);
        pan.set(kPanParameter_X, cases[i].x);
        ExpectGains(pan.surround().mCurrent, reference[i], lines[i]);
    }
    // '34st' at the centre: left input to output 3, right input to output 4, both at 1.0.
    EXPECT_FLOAT_EQ(float(reference[0][0 * 6 + 2]), 1.0f);
    EXPECT_FLOAT_EQ(float(reference[0][1 * 6 + 3]), 1.0f);

    // These two modes need no reference: the matrix holds a single 1. X is off centre on purpose,
    // since the exact comparison then shows that it has no effect here.
    for (OSType mode : { OSType('Lmno'), OSType('Rmno') }) {
        PannerTestUnit pan(2, 6);
        pan.setCode(kAudioUnitProperty_PannerUIMode, mode);
        pan.set(kPanParameter_X, 0.3f);
        float expected[36] = {};
        // Row-major positions: 0 is input 0 to output 0, and 7 = 1 * 6 + 1 is input 1 to output 1.
        expected[mode == 'Lmno' ? 0 : 7] = 1.0f;
        for (int i = 0; i < 36; ++i)
            EXPECT_EQ(pan.surround().mCurrent[i], expected[i]) << CodeText(mode) << " " << i;
    }
}

TEST(PanLaw, FieldLawMatrices)
{
    // The label is used in failure messages only and is not sent to the script.
    struct Case {
        const char* what;
        // The order serves twice: the index is the parameter ID given to the unit, and the same
        // sequence is the script's argument list, with the five speaker switches last.
        float values[12]; // parameters 0 to 11
    };
    // Checks further down pick cases 0 to 6 by position, so new cases belong at the end. Some
    // reach special branches: "moved outside" has radius 1.204 and is scaled back to 1; "rotation
    // -100" is -1.39 speaker steps, split into -2 and 0.61; "opposite zone" sends the centre
    // source to two directions, 32.4 degrees either side; "all off" leaves just output 3 fed, from
    // input 3.
    const Case cases[] = {
        { "defaults", { 0, 0, 0, 0, 0, 100, 0, 1, 1, 1, 1, 1 } },
        { "C disabled", { 0, 0, 0, 0, 0, 100, 0, 1, 1, 0, 1, 1 } },
        { "C bias +100", { 0, 0, 0, 0, 0, 100, 100, 1, 1, 1, 1, 1 } },
        { "C bias -100", { 0, 0, 0, 0, 0, 100, -100, 1, 1, 1, 1, 1 } },
        { "lfe +1", { 0, 0, 1, 0, 0, 100, 0, 1, 1, 1, 1, 1 } },
        { "lfe -0.5", { 0, 0, -0.5f, 0, 0, 100, 0, 1, 1, 1, 1, 1 } },
        { "rotation 72", { 0, 0, 0, 72, 0, 100, 0, 1, 1, 1, 1, 1 } },
        { "rotation -100", { 0, 0, 0, -100, 0, 100, 0, 1, 1, 1, 1, 1 } },
        { "moved front right", { 0.5f, 0.6f, 0, 0, 0, 100, 0, 1, 1, 1, 1, 1 } },
        { "moved outside", { -0.9f, -0.8f, 0, 0, 0, 100, 0, 1, 1, 1, 1, 1 } },
        { "half collapse", { 0.3f, -0.4f, 0, 20, 0, 50, 0, 1, 1, 1, 1, 1 } },
        { "no collapse, wide", { -0.2f, 0.7f, 0.3f, 0, 60, 0, 0, 1, 1, 1, 1, 1 } },
        { "opposite zone", { 0, -0.6f, 0, 0, 0, 30, 0, 1, 1, 1, 1, 1 } },
        { "rear, Ls off", { 0.1f, -1.0f, 0, 0, 25, 70, 40, 1, 1, 1, 0, 1 } },
        { "all off", { 0.2f, 0.2f, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0 } },
    };
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        std::string line = "field";
        for (float v : c.values)
            line += " " + Text(v);
        lines.push_back(line);
    }
    const auto reference = ReferenceGains(lines);
    for (size_t i = 0; i < std::size(cases); ++i) {
        PannerTestUnit pan(6, 6);
        // Every parameter is set, defaults included, so a case does not rest on the unit's initial
        // values. The table needs an entry for each ID below the count.
        for (AudioUnitParameterID id = 0; id < kPanParameterCount; ++id)
            ASSERT_EQ(pan.set(id, cases[i].values[id]), noErr);
        // Called directly once all twelve values are in place, and the result is read from the
        // target matrix, not from the current gains as in the other tests.
        pan.surround().RunFieldLaw();
        ExpectGains(pan.surround().mTarget[0], reference[i], cases[i].what);
    }

    // The named cases, read from the reference itself.
    auto at = [&](size_t c, int row, int column) { return reference[c][size_t(row * 6 + column)]; };
    // With the defaults nothing moves: each input goes to its own output at 1, including input 3,
    // and all other gains are 0.
    for (int row = 0; row < 6; ++row)
        for (int column = 0; column < 6; ++column)
            EXPECT_NEAR(at(0, row, column), row == column ? 1.0 : 0.0, 1e-9) << row << " " << column;
    // With output 2 off, its input at 0 degrees falls between the neighbours at -30 and 30 and is
    // shared by distance, 30/60 each. The disabled speaker still counts in the level sum, so the
    // others are not raised.
    EXPECT_NEAR(at(1, 2, 0), 0.5, 1e-9);
    EXPECT_NEAR(at(1, 2, 1), 0.5, 1e-9);
    for (int row = 0; row < 6; ++row)
        EXPECT_NEAR(at(1, row, 2), 0.0, 1e-9);
    // At full positive bias the sine is 1 and the cosine 0, so outputs 0 and 1 move into output 2
    // completely.
    EXPECT_NEAR(at(2, 0, 2), 1.0, 1e-9);
    EXPECT_NEAR(at(2, 0, 0), 0.0, 1e-9);
    // Full negative bias empties output 2 into outputs 0 and 1 at 0.707 each.
    EXPECT_NEAR(at(3, 2, 0), 0.707, 1e-9);
    EXPECT_NEAR(at(3, 2, 2), 0.0, 1e-9);
    // Row 3 is left out because its own path stays at 1 for a positive value; the other rows lose
    // their main gain and go to output 3 in full.
    for (int row : { 0, 1, 2, 4, 5 }) {
        EXPECT_NEAR(at(4, row, row), 0.0, 1e-9);
        EXPECT_NEAR(at(4, row, 3), 1.0, 1e-9);
    }
    // Rotation by one speaker: L onto C, C onto R, R onto Rs, Rs onto Ls, Ls onto L.
    const int moved[][2] = { { 0, 2 }, { 2, 1 }, { 1, 5 }, { 5, 4 }, { 4, 0 } };
    // 72 degrees is 5 * 72 / 360 = 1 whole step round the ring with no fraction, so each source
    // lands exactly on one speaker and its gain is not split.
    for (auto [row, column] : moved)
        EXPECT_NEAR(at(6, row, column), 1.0, 1e-9) << row;
}
