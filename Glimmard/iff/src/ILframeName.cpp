/*
 * Expands frame patterns in file names, parses lists of frames, and reads or writes text on an
 * FLfile. expandFrameName asks findPattern for the next pattern, collects any arithmetic written
 * around it, evaluates that with the frame and puts the printed number in its place, until no
 * pattern is left. User text never reaches the printf functions as it stands: parseConversion
 * accepts plain number conversions only and rebuilds the format to match the argument that will be
 * passed.
 */
#include "ILframeName.h"

#include "FLfile.h"
#include "XLparser.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Glimmard
{

namespace
{

// A width or precision longer than any path can be names no file.
constexpr long kLongestField = PATH_MAX;

enum class Kind { None, Integer, Float };

// For "%04d" the length is 4 and the format "%04lld", which prints frame 7 as 0007.
struct Conversion {
    Kind kind = Kind::None;
    std::size_t length = 0; // from '%' through the conversion character
    std::string format; // what is handed to snprintf
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The conversion at text[0] == '%', or Kind::None when it is not a plain number conversion.
Conversion parseConversion(const char* text)
{
    Conversion c;
    std::size_t i = 1;
    bool alternate = false;
    std::string flags;
    // The end of the text is tested first, because strchr also finds the terminating zero.
    while (text[i] && std::strchr("-+ #0", text[i])) {
        alternate |= text[i] == '#';
        flags += text[i++];
    }
    long width = 0;
    std::size_t digits = 0;
    // The limit is checked after every digit, so width cannot overflow however many digits follow.
    for (; isDigit(text[i]); ++i, ++digits)
        if ((width = width * 10 + (text[i] - '0')) > kLongestField)
            return {};
    std::string precision;
    if (text[i] == '.') {
        long value = 0;
        ++i;
        for (; isDigit(text[i]); ++i)
            if ((value = value * 10 + (text[i] - '0')) > kLongestField)
                return {};
        // A '.' without digits means precision 0, as it does for printf.
        precision = "." + std::to_string(value);
    }
    char conversion = text[i];
    if (!conversion)
        return {};
    // Character and string conversions are printed as integers, since the argument is always a
    // number; "%s" would otherwise read it as a pointer.
    if (std::strchr("cCs", conversion))
        conversion = 'd';
    if (std::strchr("diouxX", conversion))
        c.kind = Kind::Integer;
    else if (std::strchr("feEgG", conversion))
        c.kind = Kind::Float;
    else
        return {};
    // '#' is defined for octal, hexadecimal and float conversions only.
    if (alternate && std::strchr("diu", conversion))
        return {};
    c.length = i + 1;
    c.format = "%" + flags + (digits ? std::to_string(width) : std::string()) + precision;
    // Integers are passed as long long, so the "ll" length has to be in the format for the
    // argument to be read correctly.
    if (c.kind == Kind::Integer)
        c.format
            += conversion == 'd' || conversion == 'i' ? std::string("lld") : std::string("ll") + conversion;
    else
        c.format += conversion;
    return c;
}

long long truncated(double v)
{
    if (std::isnan(v))
        return 0;
    // Casting a double outside the range of long long is undefined, so values near the limits
    // (about 9.22e18) saturate first.
    if (v >= 9.2e18)
        return LLONG_MAX;
    if (v <= -9.2e18)
        return LLONG_MIN;
    return static_cast<long long>(v);
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // The first vsnprintf uses up its argument list, and the second pass needs its own copy.
    va_copy(again, arguments);
    const int needed = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text;
    if (needed > 0) {
        // The extra character is room for the terminator, which the last resize cuts off again. A
        // failed or empty format gives an empty string.
        text.resize(std::size_t(needed) + 1);
        (void)std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(std::size_t(needed));
    }
    va_end(again);
    return text;
}

bool isOperator(char c)
{
    return c == '+' || c == '-' || c == '*' || c == '/';
}

// Digits, + - * ( ), and '.' or '/' between a digit (or operator) and a digit.
bool isExpressionChar(const std::string& text, std::size_t i)
{
    const char c = text[i];
    if (isDigit(c) || c == '+' || c == '-' || c == '*' || c == '(' || c == ')')
        return true;
    if (c != '.' && c != '/')
        return false;
    // This keeps a file extension out of the arithmetic: in "+10.tif" the '.' is followed by 't'
    // and ends the expression, while in "+1.5" it belongs to the number.
    const bool digitAfter = i + 1 < text.size() && isDigit(text[i + 1]);
    const bool before = i > 0 && (isDigit(text[i - 1]) || isOperator(text[i - 1]));
    return digitAfter && before;
}

struct Pattern {
    std::size_t start = 0;
    std::size_t length = 0;
    Conversion conversion; // kind None for '#' and '@'
    int width = 0; // digits of '#' and '@' runs; 0 for a single '@'
};

// Picks the next pattern to replace. A '%' conversion goes first unless a '#' stands before it,
// even when an '@' comes earlier; between '#' and '@' the earlier one wins.
bool findPattern(const std::string& text, Pattern& p)
{
    std::size_t percent = std::string::npos;
    Conversion conversion;
    for (std::size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i + 1)) {
        conversion = parseConversion(text.c_str() + i);
        if (conversion.kind != Kind::None) {
            percent = i;
            break;
        }
    }
    const std::size_t hash = text.find('#');
    const std::size_t at = text.find('@');
    if (percent != std::string::npos && (hash == std::string::npos || percent < hash)) {
        p = Pattern { percent, conversion.length, conversion, 0 };
        return true;
    }
    if (hash != std::string::npos && (at == std::string::npos || hash < at)) {
        // Each '#' is a pattern of its own and stands for four digits, so frame 7 becomes 0007.
        p = Pattern { hash, 1, {}, 4 };
        return true;
    }
    if (at != std::string::npos) {
        std::size_t run = 1;
        while (at + run < text.size() && text[at + run] == '@')
            ++run;
        // A run of two or more '@' sets the width, so "@@@" prints frame 7 as 007. A single one
        // has width 0 and may print decimals.
        p = Pattern { at, run, {}, run >= 2 ? int(run) : 0 };
        return true;
    }
    return false;
}

} // namespace

std::string expandFrameName(const char* name, float frame)
{
    std::string text = name ? name : "";
    Pattern p;
    // One pattern is replaced per pass and the search starts again on the new text, so a name can
    // hold several.
    while (findPattern(text, p)) {
        std::string prefix = text.substr(0, p.start);
        std::string rest = text.substr(p.start + p.length);
        std::string before;
        std::string after;
        const std::size_t open = prefix.rfind('{');
        const std::size_t close = open != std::string::npos ? rest.find('}') : std::string::npos;
        if (close != std::string::npos) {
            // Everything between the braces is taken, whatever characters it holds: "a{2*@}.tif"
            // leaves "a" and ".tif" around the expression. The added spaces make both strings
            // non-empty, so braces always lead to the evaluator.
            before = " " + prefix.substr(open + 1);
            after = rest.substr(0, close) + " ";
            prefix.erase(open);
            rest.erase(0, close + 1);
        } else {
            // Without braces, text before the pattern counts only when it ends in an operator.
            // "take2*@" gives up "2*" and keeps "take", while the 2 in "v2@" stays part of the
            // name.
            if (!prefix.empty() && (prefix.back() == '+' || prefix.back() == '-' || prefix.back() == '*')) {
                std::size_t from = prefix.size();
                while (from > 0 && isExpressionChar(prefix, from - 1))
                    --from;
                before = prefix.substr(from);
                prefix.erase(from);
            }
            // Judged in the whole text so that a '.' right after the pattern is not taken.
            const std::size_t restStart = p.start + p.length;
            std::size_t end = 0;
            while (end < rest.size() && isExpressionChar(text, restStart + end))
                ++end;
            // For "file.@+10.tif" this takes "+10" and leaves ".tif"; at frame 5 the expression is
            // "5.000000+10".
            after = rest.substr(0, end);
            rest.erase(0, end);
        }
        double value = frame;
        if (!before.empty() || !after.empty()) {
            const std::string expression = formatted("%s%f%s", before.c_str(), double(frame), after.c_str());
            value = XlexEvalFloat(expression.c_str(), nullptr);
        }
        std::string number;
        if (p.conversion.kind == Kind::Integer)
            number = formatted(p.conversion.format.c_str(), truncated(value));
        else if (p.conversion.kind == Kind::Float)
            number = formatted(p.conversion.format.c_str(), value);
        else if (p.width > 0)
            number = formatted("%0*lld", p.width, truncated(value));
        else {
            // A single '@' prints up to four decimals without trailing zeros: 12.5 gives "12.5"
            // and 100 gives "100". The loop stops at the '.', so zeros of the whole part are kept.
            number = formatted("%.4f", value);
            if (number.find('.') != std::string::npos) {
                while (number.back() == '0')
                    number.pop_back();
                if (number.back() == '.')
                    number.pop_back();
            }
        }
        text = prefix + number + rest;
    }
    return text;
}

// Returns the number of frames, or -1 for a value that is not finite or a list longer than
// kMostFrames. The caller's vector is emptied first and filled only on success. Null text gives 0,
// and frames may be null to count only.
int frameList(const char* text, std::vector<float>* frames)
{
    if (frames)
        frames->clear();
    if (!text)
        return 0;
    std::vector<float> values;
    const std::string all = text;
    std::size_t from = 0;
    while (from <= all.size()) {
        std::size_t end = all.find_first_of(", /", from);
        if (end == std::string::npos)
            end = all.size();
        std::string piece = all.substr(from, end - from);
        from = end + 1;
        // Separators in a row, or at the ends, give empty pieces, which are passed over.
        if (piece.empty())
            continue;
        float step = 1;
        if (const std::size_t x = piece.rfind('x'); x != std::string::npos) {
            step = float(std::atof(piece.c_str() + x + 1));
            piece.erase(x);
        }
        float a = 0;
        float b = 0;
        // The search starts at the second character so that a leading minus stays a sign: "-5-3"
        // runs from -5 to 3.
        if (const std::size_t dash = piece.find('-', 1); dash != std::string::npos && !piece.empty()) {
            a = float(std::atof(piece.substr(0, dash).c_str()));
            b = float(std::atof(piece.c_str() + dash + 1));
        } else {
            a = b = float(std::atof(piece.c_str()));
        }
        if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(step))
            return -1;
        // The direction comes from the ends, not from the sign of the step: "10-1x3" gives 10, 7,
        // 4, 1.
        step = b >= a ? std::fabs(step) : -std::fabs(step);
        float count = 1;
        if (step != 0)
            count = std::trunc((b - a) / step * 1.000001f) + 1;
        // Checked before count is converted to int and before anything is stored; the negated test
        // also refuses NaN.
        if (!(count <= float(kMostFrames)) || float(values.size()) + count > float(kMostFrames))
            return -1;
        for (int k = 0; k < int(count); ++k)
            values.push_back(a + float(k) * step);
    }
    if (frames)
        *frames = std::move(values);
    // After the move the size has to be read from the caller's vector.
    return int(frames ? frames->size() : values.size());
}

// Reads up to and including a newline, at most size - 1 characters, and always terminates the
// buffer. A longer line continues in the next call.
char* readLine(FLfile* stream, char* buffer, int size)
{
    if (!stream || !buffer || size < 1)
        return nullptr;
    int stored = 0;
    while (stored < size - 1) {
        char c = 0;
        if (stream->read(&c, 1) != 1) {
            // Null means that nothing could be read; a last line without a newline is still
            // returned.
            if (stored == 0)
                return nullptr;
            break;
        }
        buffer[stored++] = c;
        if (c == '\n')
            break;
    }
    buffer[stored] = '\0';
    return buffer;
}

long long writeString(FLfile* stream, const char* text)
{
    if (!stream || !text)
        return -1;
    // The terminating zero is not written, and the stream's own result is passed back.
    return stream->write(text, std::int64_t(std::strlen(text)));
}

} // namespace Glimmard
