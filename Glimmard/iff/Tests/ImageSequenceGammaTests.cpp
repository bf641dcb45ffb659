// The display gamma: the reading of a profile's green curve, profiles made here and checked by an
// outside profile dumper, the free profile set against what that dumper shows of their green
// curves, and the root window's profile of a virtual X server.

#include "ImageSequence.h"

#include "TestScratch.h"
#include "ToolOutput.h"
#include "VirtualServer.h"

#include <ColorSync/ColorSync.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace
{

// Writes a small display profile (ICC 2.1) whose green curve is given by the arguments: "entry
// <8.8 value>", "table <gamma> <entries>", "para <gamma>", "truncated" (a curve claiming more
// entries than it holds), "wrongtype" (an XYZ element) or "none" (no green curve).
const char* const kProfileScript = R"(
import struct, sys

def s15(v): return struct.pack('>i', int(round(v * 65536)))
def xyz(x, y, z): return b'XYZ ' + b'\0' * 4 + s15(x) + s15(y) + s15(z)
def desc(text):
    t = text.encode('ascii') + b'\0'
    return b'desc' + b'\0' * 4 + struct.pack('>I', len(t)) + t + b'\0' * 8 + b'\0' * 3 + b'\0' * 67
def curv(entries):
    return b'curv' + b'\0' * 4 + struct.pack('>I', len(entries)) + b''.join(struct.pack('>H', e) for e in entries)
def para(gamma): return b'para' + b'\0' * 4 + struct.pack('>HH', 0, 0) + s15(gamma)

def profile(green):
    other = curv([0x0100])
    tags = [(b'desc', desc('Test profile')), (b'wtpt', xyz(0.9642, 1.0, 0.8249)),
            (b'rXYZ', xyz(0.4361, 0.2225, 0.0139)), (b'gXYZ', xyz(0.3851, 0.7169, 0.0971)),
            (b'bXYZ', xyz(0.1431, 0.0606, 0.7141)), (b'rTRC', other), (b'bTRC', other)]
    if green is not None:
        tags.append((b'gTRC', green))
    offset = 128 + 4 + 12 * len(tags)
    table, data = b'', b''
    for sig, body in tags:
        table += sig + struct.pack('>II', offset + len(data), len(body))
        data += body + b'\0' * (-len(body) % 4)
    header = struct.pack('>I', offset + len(data)) + b'none' + struct.pack('>I', 0x02100000)
    header += b'mntrRGB XYZ ' + struct.pack('>6H', 2026, 1, 1, 0, 0, 0) + b'acsp' + b'\0' * 28
    header += s15(0.9642) + s15(1.0) + s15(0.8249) + b'none' + b'\0' * 44
    assert len(header) == 128
    return header + struct.pack('>I', len(tags)) + table + data

kind = sys.argv[2]
if kind == 'entry':
    green = curv([int(sys.argv[3], 0)])
elif kind == 'table':
    gamma, n = float(sys.argv[3]), int(sys.argv[4])
    green = curv([int(round(65535 * (i / (n - 1)) ** gamma)) for i in range(n)])
elif kind == 'para':
    green = para(float(sys.argv[3]))
elif kind == 'truncated':
    green = b'curv' + b'\0' * 4 + struct.pack('>I', 40) + struct.pack('>H', 0x0100)
elif kind == 'wrongtype':
    green = xyz(0.3851, 0.7169, 0.0971)
else:
    green = None
open(sys.argv[1], 'wb').write(profile(green))
)";

// Builds a curv element: signature, four zero bytes, the entry count and the 16-bit entries, all
// big-endian. The count is passed apart from the entries so that a test can claim more than the
// element holds. A single entry is an 8.8 number: 0x0233 is 2 + 51/256 = 2.19921875.
std::vector<uint8_t> curveElement(const std::vector<uint16_t>& entries, uint32_t claimedCount)
{
    std::vector<uint8_t> e = { 'c', 'u', 'r', 'v', 0, 0, 0, 0, uint8_t(claimedCount >> 24),
        uint8_t(claimedCount >> 16), uint8_t(claimedCount >> 8), uint8_t(claimedCount) };
    for (uint16_t v : entries) {
        e.push_back(uint8_t(v >> 8));
        e.push_back(uint8_t(v));
    }
    return e;
}

// Opens the profile from its file and asks the library for its gamma. A result of -1 means that it
// did not open, as distinct from the library's 0 for a profile without a readable green curve.
// EXPECT is used because ASSERT does not compile in a function that returns a value.
float profileGamma(const std::string& path)
{
    CMProfileLocation location {};
    location.locType = cmPathBasedProfile;
    location.path = path.c_str();
    CMProfileRef profile = nullptr;
    EXPECT_EQ(CMOpenProfile(&profile, &location), noErr) << path;
    if (!profile)
        return -1.0f;
    const float gamma = ImageSequenceProfileGamma(profile);
    CMCloseProfile(profile);
    return gamma;
}

// The gamma of a tabulated curve as the outside dumper lists it (entries 0..1).
double gammaOfListedCurve(const std::vector<double>& v)
{
    const size_t count = v.size();
    // A lone entry is the gamma itself, not a point of the curve.
    if (count == 1)
        return v[0];
    // No entries, or just the two ends, describe a straight line.
    if (count <= 2)
        return 1.0;
    double sum = 0;
    size_t terms = 0;
    // For v = x ^ g an inner entry yields g = log v / log x, and the result is the mean of these.
    // In a table of five, entry 2 has x = 2/4 = 0.5, and a value of 0.25 there gives 2. The ends
    // are left out: log 0 is infinite, and log 1 = 0 would be the divisor.
    for (size_t i = 1; i + 1 < count; ++i) {
        // Clipped inner entries say nothing about the exponent: 0 has no finite logarithm, and 1
        // would count as a gamma of 0.
        if (v[i] <= 0.0 || v[i] >= 1.0)
            continue;
        sum += std::log(v[i]) / std::log(double(i) / double(count - 1));
        ++terms;
    }
    // With no usable entry there is nothing to average, and the curve counts as linear.
    return terms ? sum / double(terms) : 1.0;
}

class DisplayGammaTest : public testing::Test
{
protected:
    std::string makeProfile(const std::string& name, const std::string& arguments)
    {
        const std::string script = (m_scratch / "profile.py").string();
        // The script is written on the first call and reused after that. The temporary stream
        // closes at the end of its statement, so the file is complete before Python runs it.
        if (!std::filesystem::exists(script))
            std::ofstream(script) << kProfileScript;
        const std::string file = (m_scratch / name).string();
        // The arguments stay unquoted so that the shell splits them into the kind and its numbers.
        // A file of the same name is overwritten.
        lwtest::commandOutput("/usr/bin/python3 '" + script + "' '" + file + "' " + arguments);
        return file;
    }

    lwtest::ScratchDir m_scratch;
};

} // namespace

TEST(DisplayGammaCurve, CurvesGiveTheirGammaAndDamagedOnesNone)
{
    std::vector<uint16_t> table(256);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = uint16_t(std::lround(65535 * std::pow(double(i) / 255, 1.8)));
    // The last four bytes are a 16.16 number: 2 + 26214/65536 = 2.39999, which rounds to 2.4.
    std::vector<uint8_t> para = { 'p', 'a', 'r', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0x66, 0x66 }; // 2.4
    // Fourteen bytes end in the middle of the four-byte parameter.
    std::vector<uint8_t> paraCut(para.begin(), para.begin() + 14);
    std::vector<uint8_t> xyz = { 'X', 'Y', 'Z', ' ', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0 };
    // A gamma of 0 stands for an element that cannot be read. The count 0xFFFFFFFF also tests the
    // size arithmetic: in 32 bits, 12 + 2 * count wraps to 10, which would seem to fit the 14-byte
    // element. In the table of ends and extremes the inner entries 0 and 65535 are both unusable,
    // which leaves the fallback of 1.0.
    const struct {
        const char* what;
        std::vector<uint8_t> element;
        float gamma;
    } cases[] = {
        { "one 8.8 entry of 2.199", curveElement({ 0x0233 }, 1), 2.2f },
        { "one 8.8 entry of 1.80", curveElement({ 0x01CD }, 1), 1.8f },
        { "no entries", curveElement({}, 0), 1.0f },
        { "two entries", curveElement({ 0, 65535 }, 2), 1.0f },
        { "a table of gamma 1.8", curveElement(table, 256), 1.8f },
        { "a table of only ends and extremes", curveElement({ 0, 0, 65535, 65535 }, 4), 1.0f },
        { "a parametric curve", para, 2.4f },
        // Damaged or foreign elements cannot be read.
        { "a count past the element", curveElement({ 0x0233 }, 0xFFFFFFFF), 0.0f },
        { "a count one past the element", curveElement({ 1, 2, 3 }, 4), 0.0f },
        { "a parametric curve cut short", paraCut, 0.0f },
        { "another type", xyz, 0.0f },
        { "shorter than a curve's header", std::vector<uint8_t>(para.begin(), para.begin() + 11), 0.0f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An exact-size copy: a read past the element is caught.
        std::vector<uint8_t> element(c.element);
        // An exact comparison works because the gamma is rounded first: 2.19921875 becomes the
        // same float as 2.2f.
        EXPECT_EQ(ImageSequenceRoundGamma(ImageSequenceCurveGamma(element.data(), element.size())), c.gamma);
    }
}

// The cases bracket the snap on both sides: 2.161 and 2.239 become 2.2, while 2.154 and 2.246 keep
// their own 2.15 and 2.25. Zero has to pass unchanged, as it marks a curve that cannot be read.
TEST(DisplayGammaCurve, RoundingKeepsTwoDecimalsAndSnapsNearTwoPointTwo)
{
    const struct {
        double in;
        float out;
    } cases[] = { { 1.8007, 1.8f }, { 1.7951, 1.8f }, { 2.161, 2.2f }, { 2.239, 2.2f }, { 2.246, 2.25f },
        { 2.154, 2.15f }, { 0.0, 0.0f } };
    for (const auto& c : cases)
        EXPECT_EQ(ImageSequenceRoundGamma(c.in), c.out) << c.in;
}

// Each profile is judged twice: the dumper confirms that the script made the intended file, then
// the library reads that same file.
TEST_F(DisplayGammaTest, ProfilesMadeHereAreValidAndGiveTheirGamma)
{
    const struct {
        const char* what;
        std::string arguments;
        const char* dumperShows; // in the outside dump of the green curve; null: not readable there
        float gamma;
    } cases[] = {
        { "8.8 entry 0x0233", "entry 0x0233", "Curve is gamma of 2.19921875", 2.2f },
        { "8.8 entry 0x01CD", "entry 0x01CD", "Curve is gamma of 1.80078125", 1.8f },
        { "tabulated curve", "table 2.4 256", "No. elements = 256", 2.4f },
        // The dumper reads only curves under a tone-curve tag; the profile around it is checked.
        { "parametric curve", "para 2.4", nullptr, 2.4f },
        { "truncated curve", "truncated", nullptr, 0.0f },
        { "wrong type", "wrongtype", "XYZArray", 0.0f },
        { "no green curve", "none", nullptr, 0.0f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = makeProfile("test.icc", c.arguments);
        // The header and tag table are valid to the outside dumper.
        const std::string whole = lwtest::commandOutput("iccdump -v3 '" + file + "' 2>&1");
        EXPECT_NE(whole.find("Device Class = Display"), std::string::npos) << whole;
        // The dump includes stderr, so a complaint printed there fails the case too.
        EXPECT_EQ(whole.find("Error"), std::string::npos) << whole;
        if (c.dumperShows) {
            const std::string green = lwtest::commandOutput("iccdump -v3 -t gTRC '" + file + "' 2>&1");
            EXPECT_NE(green.find(c.dumperShows), std::string::npos) << green;
        }
        EXPECT_EQ(profileGamma(file), c.gamma);
    }
}

TEST_F(DisplayGammaTest, FreeProfilesGiveTheGammaOfTheGreenCurveTheDumperShows)
{
    const std::filesystem::path folder = "/usr/share/color/icc";
    ASSERT_TRUE(std::filesystem::exists(folder)) << "tools/install-deps installs the free profile set";
    const std::regex single(R"(Curve is gamma of ([0-9.]+))");
    // Matches a whole line of a listed table, such as "12: 0.00420000", while the pattern above
    // finds the one-line form of a curve that is a bare gamma.
    const std::regex entry(R"(^\s*\d+:\s+([0-9.]+)\s*$)");
    int withGreenCurve = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        std::string extension = item.path().extension().string();
        // The cast matters because tolower is undefined for a negative char other than EOF.
        for (char& ch : extension)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (extension != ".icc" && extension != ".icm")
            continue;
        const std::string file = item.path().string();
        SCOPED_TRACE(file);
        const std::string dump = lwtest::commandOutput("iccdump -v3 -t gTRC '" + file + "' 2>&1");
        std::optional<double> expected;
        std::smatch m;
        // There are three outcomes: a gamma printed outright, a listed table whose gamma is worked
        // out here, or neither, which leaves expected empty.
        if (std::regex_search(dump, m, single)) {
            expected = std::stod(m[1]);
        } else if (dump.find("No. elements") != std::string::npos
            && dump.find("Curve:") != std::string::npos) {
            std::vector<double> values;
            std::istringstream lines(dump);
            for (std::string line; std::getline(lines, line);)
                if (std::regex_match(line, m, entry))
                    values.push_back(std::stod(m[1]));
            expected = gammaOfListedCurve(values);
        }
        if (!expected) {
            // No green curve: nothing to read.
            EXPECT_EQ(profileGamma(file), 0.0f) << dump.substr(0, 200);
            continue;
        }
        ++withGreenCurve;
        // The dumper prints eight decimals of each entry; the rounding to two decimals can differ by
        // one step at most.
        EXPECT_NEAR(profileGamma(file), ImageSequenceRoundGamma(*expected), 0.0101)
            << "dumper's gamma " << *expected;
    }
    // Without this the test would pass on a folder where no profile has a green curve.
    EXPECT_GT(withGreenCurve, 0);
}

namespace
{

// The root window of a virtual X server's first screen, through a connection held open: the
// server resets, root properties and all, when its last client leaves.
class RootWindow
{
public:
    // xcb_connect returns a connection object even on failure, so the error is tested in
    // setProfile and the destructor can disconnect in either case.
    explicit RootWindow(const std::string& display)
        : m_connection(xcb_connect(display.c_str(), nullptr))
    {
    }
    ~RootWindow() { xcb_disconnect(m_connection); }
    RootWindow(const RootWindow&) = delete;
    RootWindow& operator=(const RootWindow&) = delete;

    // Sets (or with an empty profile deletes) the root window's _ICC_PROFILE.
    bool setProfile(const std::vector<uint8_t>& profile)
    {
        xcb_connection_t* c = m_connection;
        if (xcb_connection_has_error(c))
            return false;
        // The setup data belongs to the connection and is not freed. The atom reply below is the
        // caller's, hence the unique_ptr with free.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_ICC_PROFILE"), nullptr), &std::free);
        if (!atom)
            return false;
        // The property's format is 8 bits, so its length is the profile's size in bytes and no
        // byte swapping applies.
        if (profile.empty())
            xcb_delete_property(c, root, atom->atom);
        else
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL, 8,
                uint32_t(profile.size()), profile.data());
        // A round trip: the change is made before anyone else asks.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return true;
    }

private:
    xcb_connection_t* m_connection;
};

// Restores DISPLAY when done.
class DisplayVariable
{
public:
    // An empty m_saved means that DISPLAY was not set, which is kept apart from set but empty: the
    // destructor unsets the variable in the first case and puts the empty text back in the second.
    DisplayVariable()
    {
        if (const char* d = std::getenv("DISPLAY"))
            m_saved = d;
    }
    ~DisplayVariable()
    {
        if (m_saved)
            setenv("DISPLAY", m_saved->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

private:
    std::optional<std::string> m_saved;
};

} // namespace

TEST_F(DisplayGammaTest, TheRootWindowsProfileGivesTheDisplayGamma)
{
    // Declared first and so destroyed last: the root window disconnects, then the server object
    // goes, then DISPLAY is restored. A failed ASSERT or FAIL returns through the same
    // destructors.
    DisplayVariable restore;
    unsetenv("DISPLAY");
    EXPECT_EQ(ImageSequenceGetDisplayGamma(0), 2.2f) << "without an X server";

    lwtest::VirtualServer server;
    if (const std::string why = server.start("64x64x24"); !why.empty())
        FAIL() << "Xvfb did not start: " << why;
    RootWindow root(server.display());
    setenv("DISPLAY", server.display().c_str(), 1);
    // The same process asks again after each change of the property, so a gamma kept from an
    // earlier call would fail one of the later checks.
    EXPECT_EQ(ImageSequenceGetDisplayGamma(0), 2.2f) << "without the property";

    // The curve's 1.8 differs from the 2.2 given without a profile, so the result shows that the
    // property was read.
    const std::string file = makeProfile("display.icc", "entry 0x01CD");
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_TRUE(root.setProfile(bytes));
    // xprop looks at the property as a separate client and finds the server through the DISPLAY
    // set above. The two leading zeros expected below hold for a profile of less than 65536 bytes.
    const std::string shown = lwtest::commandOutput("xprop -root _ICC_PROFILE 2>&1");
    // The profile's size, big-endian, opens the property.
    EXPECT_NE(shown.find("_ICC_PROFILE(CARDINAL) = 0, 0, " + std::to_string(bytes[2]) + ", "
                  + std::to_string(bytes[3])),
        std::string::npos)
        << shown;
    EXPECT_EQ(ImageSequenceGetDisplayGamma(0), 1.8f);

    // Bytes that are not a profile count as none.
    ASSERT_TRUE(root.setProfile(std::vector<uint8_t>(200, 0x41)));
    EXPECT_EQ(ImageSequenceGetDisplayGamma(0), 2.2f);
    // An empty profile deletes the property, so this is the state before the first setProfile
    // again.
    ASSERT_TRUE(root.setProfile({}));
    EXPECT_EQ(ImageSequenceGetDisplayGamma(0), 2.2f);
}
