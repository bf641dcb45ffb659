/*
 * Drives the XL scanner over small sources and compares the results with literal expectations. The
 * token tables go through one helper that loads a source into a fresh lexer, pulls tokens until
 * the end kind and captures stderr, where the messages appear. The helper takes the lexer class as
 * a parameter because XLlex returns comments, tabs and line continuations as tokens, while xlex
 * drops them and joins adjacent stars into a power token. The remaining tests call a lexer or the
 * free functions directly.
 */
#include "XLlex.h"

#include <TestScratch.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace Glimmard;
namespace fs = std::filesystem;

namespace
{

struct Scanned {
    std::string tokens; // "kind:text" separated by blanks; text only where the token has one
    std::string messages;
};

// Builds a new lexer for each source, so no state carries over between rows. An operator has no
// text and appears as a bare number: "a* b" gives "32:a 42 32:b".
template <class Lexer = XLlex> Scanned scanAll(const std::string& source)
{
    Lexer lexer;
    EXPECT_EQ(lexer.setText("case.xl", source.c_str()), 0);
    Scanned scanned;
    // Capture begins after setText, so only messages from scanning are recorded. GoogleTest
    // permits one stderr capture at a time, so each must be closed before the next.
    testing::internal::CaptureStderr();
    // The bound turns a lexer that never reaches the end kind into a failed comparison instead of
    // a hang.
    for (int guard = 0; guard < 1000; ++guard) {
        const int kind = lexer.next();
        if (kind == kXLend)
            break;
        if (!scanned.tokens.empty())
            scanned.tokens += ' ';
        scanned.tokens += std::to_string(kind);
        if (lexer.token().text)
            scanned.tokens += ':' + std::string(lexer.token().text);
    }
    scanned.messages = testing::internal::GetCapturedStderr();
    return scanned;
}

std::string message(const char* format, ...)
{
    testing::internal::CaptureStderr();
    va_list arguments;
    va_start(arguments, format);
    XLvmessage(format, arguments);
    va_end(arguments);
    return testing::internal::GetCapturedStderr();
}

} // namespace

// A one-character operator uses its character code as its kind, such as 33 for !, while longer
// ones have codes of their own, such as 54 for !=.
TEST(XLlexTest, TokenKindsAndCodes)
{
    const struct {
        const char* source;
        // String text keeps its quotes but has known escapes decoded; an unknown one such as \q
        // keeps its backslash. Single-quoted text is left undecoded and has the integer kind 35.
        const char* tokens;
    } cases[] = {
        { "float double char short int unsigned void struct union function", "1 2 3 4 5 6 8 9 10 11" },
        { "enum long const volatile define image string channel cli vector",
            "13 14 15 16 17 18 19 20 21 22" },
        { "sizeof auto break case continue default do else extern for goto",
            "66 67 68 69 70 71 72 73 74 75 76" },
        { "if register return signed static switch typedef while foreach include",
            "77 78 79 80 81 82 83 84 85 86" },
        { "class delete inline new operator private public virtual", "100 101 102 103 104 105 106 108" },
        { "protected newx deletex Float $x _a1 new(",
            "32:protected 32:newx 32:deletex 32:Float 32:$x 32:_a1 103 40" },
        { "! != & && * *= = == > >= >> < <= <<", "33 54 38 50 42 113 61 53 62 55 56 60 52 57" },
        { ": :: - -> -- -= . ... + ++ += | || / /=", "58 107 45 49 48 112 46 65 43 39 111 124 51 47 114" },
        { "%(),;?@[]^{}~", "37 40 41 44 59 63 64 91 93 94 123 125 126" },
        { "12 012 0x1F 10u 10UL 7l 7lu 0X1u", "35:12 35:012 35:0x1F 35:10u 35:10UL 35:7l 35:7lu 35:0X1u" },
        { ".5 5. 1.5e3 2E-2 1e+5 09", "34:.5 34:5. 34:1.5e3 34:2E-2 34:1e+5 35:09" },
        { "..5", "46 34:.5" },
        { "'\\n' 'ab'", "35:'\\n' 35:'ab'" },
        { "\"a\\\"b\" \"x\\ny\\tz\\\\w\\q\"", "36:\"a\"b\" 36:\"x\ny\tz\\w\\q\"" },
        { "a\t\tb", "32:a 120:\t\t 32:b" },
        { "a /* c\n */ b // d\n# e\\\nf /x\n", "32:a 120:/* c\n */ 32:b 120:// d\n 120:# e\\\nf /x\n" },
        { "# one // two\n", "120:# one  120:// two\n" },
        { "a\\\nb \\", "32:a 120:\\\n 32:b 120:\\" },
        { "a**b a* *b a**=b", "32:a 42 42 32:b 32:a 42 42 32:b 32:a 42 113 32:b" },
    };
    for (const auto& c : cases) {
        const Scanned scanned = scanAll(c.source);
        EXPECT_EQ(scanned.tokens, c.tokens) << c.source;
        EXPECT_EQ(scanned.messages, "") << c.source;
    }
}

// Here ** wins over *=: "a**=b" gives 255 and then 61, where XLlex gives 42 and then 113. Stars
// separated by a blank remain two tokens.
TEST(XLlexTest, ExpressionTokenizerDropsCommentsAndMakesPower)
{
    const struct {
        const char* source;
        const char* tokens;
    } cases[] = {
        { "a**b", "32:a 255:** 32:b" },
        { "a* *b", "32:a 42 42 32:b" },
        { "a**=b", "32:a 255:** 61 32:b" },
        { "a\t/* c */ b # d\n c", "32:a 32:b 32:c" },
        { "x ** ** y", "32:x 255:** 255:** 32:y" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(scanAll<xlex>(c.source).tokens, c.tokens) << c.source;
}

// A malformed constant or string is still returned as a token after its message, so "1e+ 2" yields
// 34:1e+ and then 35:2. An illegal character yields a message and no token.
TEST(XLlexTest, LexicalErrorsAreReportedAndScanningGoesOn)
{
    const struct {
        const char* source;
        const char* tokens;
        // Unprintable characters are shown in octal under error 6, so byte 0x80 appears as \0200,
        // while the printable backtick is shown as itself under error 7.
        const char* messages;
    } cases[] = {
        { "0x", "35:0x", "case.xl, line 1, error 3: invalid hexadecimal constant '0x'\n" },
        { "1e+ 2", "34:1e+ 35:2", "case.xl, line 1, error 2: invalid floating constant '1e+'\n" },
        { "a \"open", "32:a 36:\"open", "case.xl, line 1, error 10: unterminated character string\n" },
        { "'x", "35:'x", "case.xl, line 1, error 10: unterminated character string\n" },
        { "a\n/* never", "32:a 120:/* never", "case.xl, line 2, error 9: unclosed comments\n" },
        { "a`b", "32:a 32:b", "case.xl, line 1, error 7: illegal character '`'\n" },
        { "a\x01"
          "b\x80",
            "32:a 32:b",
            "case.xl, line 1, error 6: illegal character '\\01'\ncase.xl, line 1, error 6: illegal character "
            "'\\0200'\n" },
        { "\"a\\", "36:\"a\\", "case.xl, line 1, error 10: unterminated character string\n" },
    };
    for (const auto& c : cases) {
        const Scanned scanned = scanAll(c.source);
        EXPECT_EQ(scanned.tokens, c.tokens) << c.source;
        EXPECT_EQ(scanned.messages, c.messages) << c.source;
    }
}

TEST(XLlexTest, OutOfTableCodesReportAsInternalError)
{
    XLlex lexer;
    (void)lexer.setText("/tmp/a.xl", "");
    testing::internal::CaptureStderr();
    lexer.error(20);
    lexer.warning(-3);
    lexer.error(5, '}');
    // Numbers 20 and -3 both fall back to entry 1 but keep the word error or warning of the call.
    // Entry 5 takes the character argument.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "a.xl, line 1, error 1: internal error\na.xl, line 1, warning 1: internal error\n"
        "a.xl, line 1, error 5: missing }\n");
}

TEST(XLlexTest, PlacesCountLinesAndColumnsAcrossContinuations)
{
    xlex lexer;
    const char* source = "a  b\n  \"s\nt\" c\\\n d /* x\n\n */ e";
    ASSERT_EQ(lexer.setText("p.xl", source), 0);
    const struct {
        const char* text;
        int line;
        int column;
        int offset;
    } expected[] = {
        { "a", 0, 0, 0 },
        { "b", 0, 3, 1 },
        { "\"s\nt\"", 1, 2, 0 },
        { "c", 2, 3, 2 },
        { "d", 3, 1, 0 },
        { "e", 5, 4, 3 },
    };
    for (const auto& e : expected) {
        ASSERT_NE(lexer.next(), kXLend);
        EXPECT_STREQ(lexer.token().text, e.text);
        EXPECT_EQ(lexer.token().place.line, e.line) << e.text;
        EXPECT_EQ(lexer.token().place.column, e.column) << e.text;
        EXPECT_EQ(lexer.token().offset, e.offset) << e.text;
        EXPECT_STREQ(lexer.token().place.file, "p.xl");
    }
    EXPECT_EQ(lexer.next(), kXLend);
    EXPECT_EQ(lexer.next(), kXLend); // stays at the end
}

TEST(XLlexTest, NoInputAndTokenList)
{
    XLlex empty;
    EXPECT_EQ(empty.next(), kXLend);
    EXPECT_EQ(empty.setText("x", nullptr), 1);
    EXPECT_EQ(empty.next(), kXLend);

    XLlex lexer;
    (void)lexer.setText("t", "a = 1; // c\n");
    EXPECT_EQ(lexer.tokenizeAll(), 6); // a = 1 ; comment end
    std::string kinds;
    // The list includes the end token, kind 127, so the walk sees as many tokens as tokenizeAll
    // counted.
    for (const XLtoken* token = lexer.firstToken(); token; token = token->links[0])
        kinds += std::to_string(token->kind) + ' ';
    EXPECT_EQ(kinds, "32 61 35 59 120 127 ");
    // Equal texts share the interned copy.
    XLlex again;
    (void)again.setText("t", "abc abc");
    (void)again.next();
    const char* first = again.token().text;
    (void)again.next();
    // EXPECT_EQ compares addresses here, not characters, so equal but separate copies would fail.
    EXPECT_EQ(again.token().text, first);
}

TEST(XLlexTest, MessageConversions)
{
    XLplace place { "/tmp/a.xl", 4, 0 };
    XLplace windows { "c:\\dir/x\\b.xl", 0, 9 };
    XLplace unnamed { "", 0, 0 };
    XLplace none { nullptr, 0, 2 };
    XLtoken identifier;
    identifier.kind = kXLidentifier;
    identifier.text = "gain";
    XLtoken plus;
    plus.kind = '+';
    EXPECT_EQ(message("%w: x\n", &place), "a.xl, line 1: x\n");
    EXPECT_EQ(message("%w", &windows), "b.xl, line 10");
    EXPECT_EQ(message("%w", &unnamed), "line 1");
    EXPECT_EQ(message("%w", &none), "line 3");
    EXPECT_EQ(message("[%S][%S][%S]", "abcdef", 3, "abc", 0, nullptr, 5), "[abc][][]");
    EXPECT_EQ(message("%T %T %k %k", &identifier, &plus, 65, 12), "gain + ... ");
    // %t prints a fixed word and takes no argument, so "s" goes to %s. An unknown conversion such
    // as %q is copied through.
    EXPECT_EQ(message("%t %s %c %d %o %x %% %q", "s", 'c', -5, 8u, 255u), "<type> s c -5 10 ff % %q");
}

TEST(XLlexTest, ReadsRegularFilesAndStreams)
{
    lwtest::ScratchDir scratch;
    std::string contents;
    for (int i = 0; contents.size() < 70000; ++i)
        contents += "line " + std::to_string(i) + "\n";
    const fs::path regular = scratch.path() / "script.xl";
    std::ofstream(regular, std::ios::binary) << contents;

    std::int64_t size = -1;
    char* text = XLreadFile(regular.c_str(), &size);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(size, std::int64_t(contents.size()));
    EXPECT_TRUE(std::string(text) == contents);
    std::free(text);

    // A FIFO has no size: read in growing chunks, across several of each length.
    const fs::path fifo = scratch.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO blocks until its other end is opened, so writer and reader must run at the
    // same time.
    std::thread feeder(
        [&] { (void)std::system(("cat '" + regular.string() + "' > '" + fifo.string() + "'").c_str()); });
    text = XLreadFile(fifo.c_str(), &size);
    // The join comes before the fatal assertion, because returning with a joinable thread would
    // terminate the program.
    feeder.join();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(size, std::int64_t(contents.size()));
    EXPECT_TRUE(std::string(text) == contents);
    std::free(text);

    size = -1;
    EXPECT_EQ(XLreadFile((scratch.path() / "missing").c_str(), &size), nullptr);
    EXPECT_EQ(size, 0);

    xlex lexer;
    testing::internal::CaptureStderr();
    EXPECT_EQ(lexer.setFile((scratch.path() / "missing").c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("missing"), std::string::npos);
    EXPECT_EQ(lexer.next(), kXLend);
    ASSERT_EQ(lexer.setFile(regular.c_str()), 0);
    EXPECT_EQ(lexer.next(), kXLidentifier);
    EXPECT_STREQ(lexer.token().text, "line");
    EXPECT_STREQ(lexer.token().place.file, regular.c_str());
}

TEST(XLlexTest, IntegerConstantValues)
{
    const struct {
        // A digit 8 or 9 makes a number with a leading zero decimal: 017 is 1*8+7 = 15 but 019 is
        // 19. Hexadecimal input stops after eight digits, and decimal input wraps modulo 2^32, so
        // 4294967297 gives 1.
        const char* text;
        std::uint32_t value;
    } cases[] = {
        { "0x1F", 31 },
        { "0XfF", 255 },
        { "0x", 0 },
        { "0xFFFFFFFF", 0xFFFFFFFFu },
        { "0x123456789", 0x12345678 },
        { "017", 15 },
        { "0", 0 },
        { "019", 19 },
        { "08", 8 },
        { "42u", 42 },
        { "42UL", 42 },
        { "x1", 0 },
        { "4294967296", 0 },
        { "4294967297", 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(XLintValue(c.text), c.value) << c.text;
}
