// The interpreter's arithmetic checked outside: generated expressions evaluated here and by a
// python3 script that rounds every step to single precision agree exactly (pow and fmod within
// one unit in the last place).

#include "XLtreeText.h"

#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Glimmard;

namespace
{

// Python computes in doubles, so r packs each result into four bytes and back to round it to
// single precision; for one + - * or / this equals the direct single-precision result. Overflow
// becomes a signed infinity, and division by zero is handled by hand because Python raises an
// error there. powf returns 0 for a zero base whatever the exponent. Each input line is evaluated
// as a call of these functions and printed as eight hex digits, or nan.
constexpr const char* kRoundingScript = R"(import math, struct, sys

def r(x):
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)

def add(a, b): return r(a + b)
def sub(a, b): return r(a - b)
def mul(a, b): return r(a * b)
def div(a, b):
    if b == 0:
        if a == 0 or math.isnan(a):
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return r(a / b)
def powf(a, b):
    if a == 0:
        return 0.0
    try:
        return r(math.pow(a, b))
    except ValueError:
        return math.nan
    except OverflowError:
        negative = a < 0 and b == int(b) and int(b) % 2 == 1
        return -math.inf if negative else math.inf
def fmod(a, b):
    try:
        return r(math.fmod(a, b))
    except ValueError:
        return math.nan
def c(text): return r(float(text))

for line in open(sys.argv[1]):
    v = eval(line)
    print('nan' if math.isnan(v) else '%08x' % struct.unpack('<I', struct.pack('<f', v))[0])
)";

// One expression in both notations: "(1.5 + 2.0)" for the interpreter and "add(c('1.5'),
// c('2.0'))" for the script.
struct Expression {
    std::string ours;
    std::string python;
};

class Generator
{
public:
    explicit Generator(std::uint32_t seed)
        : m_random(seed)
    {
    }

    Expression arithmetic(int depth)
    {
        // Ends in a literal at depth 0, and one time in four earlier, so the trees are uneven.
        // Literals run from 1.0 to 999.999 and both notations share the same digits.
        if (depth == 0 || pick(4) == 0) {
            const std::string text = std::to_string(1 + pick(999)) + "." + std::to_string(pick(1000));
            return { text, "c('" + text + "')" };
        }
        static const char* const kOperators[] = { "+", "-", "*", "/" };
        static const char* const kNames[] = { "add", "sub", "mul", "div" };
        const int op = pick(4);
        const Expression a = arithmetic(depth - 1);
        const Expression b = arithmetic(depth - 1);
        // The parentheses keep the grouping of the tree, so operator precedence cannot make the
        // two sides round in a different order.
        return { "(" + a.ours + " " + kOperators[op] + " " + b.ours + ")",
            std::string(kNames[op]) + "(" + a.python + ", " + b.python + ")" };
    }

    // Gives 0 to n - 1; n must be positive.
    int pick(int n) { return int(m_random() % std::uint32_t(n)); }

private:
    std::mt19937 m_random;
};

std::string bitsOf(float value)
{
    // NaNs have many bit patterns, so they share one word, the same one the script prints.
    if (std::isnan(value))
        return "nan";
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    char text[16];
    std::snprintf(text, sizeof text, "%08x", bits);
    return text;
}

} // namespace

TEST(XLarithmeticTest, GeneratedExpressionsAgreeWithSinglePrecisionRounding)
{
    Generator generator(20261214);
    struct Checked {
        Expression expression;
        // Set for pow and %, where library results may differ in the last bit.
        bool withinOneUnit;
    };
    std::vector<Checked> table;
    // Depths cycle through 1 to 4.
    for (int i = 0; i < 300; ++i)
        table.push_back({ generator.arithmetic(1 + i % 4), false });
    for (int i = 0; i < 60; ++i) {
        const Expression a = generator.arithmetic(2);
        const Expression b = generator.arithmetic(1);
        if (i % 2 == 0) {
            // small exponents keep most results finite
            const std::string exponent
                = std::to_string(generator.pick(7)) + "." + std::to_string(generator.pick(10));
            table.push_back({ { "pow(" + a.ours + ", " + exponent + ")",
                                  "powf(" + a.python + ", c('" + exponent + "'))" },
                true });
        } else {
            table.push_back(
                { { a.ours + " % " + b.ours, "fmod(" + a.python + ", " + b.python + ")" }, true });
        }
    }

    lwtest::ScratchDir scratch;
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python3 reads it; the block below closes the expressions file for the same reason.
    std::ofstream(scratch / "round.py") << kRoundingScript;
    {
        std::ofstream lines(scratch / "expressions.txt");
        for (const Checked& c : table)
            lines << c.expression.python << "\n";
    }
    std::istringstream answers(lwtest::commandOutput("python3 '" + (scratch / "round.py").string() + "' '"
        + (scratch / "expressions.txt").string() + "'"));
    xltest::Scope scope;
    for (const Checked& c : table) {
        SCOPED_TRACE(c.expression.ours);
        std::string expected;
        // Answers come back one line per expression in table order. A missing line stops the test,
        // as later ones could not be matched.
        ASSERT_TRUE(std::getline(answers, expected));
        const float value = float(XlexEvalFloat(c.expression.ours.c_str(), scope.get()));
        const std::string ours = bitsOf(value);
        if (!c.withinOneUnit || ours == expected || expected == "nan" || ours == "nan") {
            EXPECT_EQ(ours, expected);
            continue;
        }
        // Neighbouring floats of one sign have bit patterns that differ by one, such as 3f800000
        // and 3f800001, so the difference of the patterns counts units in the last place.
        const long difference = std::stol(ours, nullptr, 16) - std::stol(expected, nullptr, 16);
        EXPECT_LE(std::labs(difference), 1) << ours << " against " << expected;
    }
}
