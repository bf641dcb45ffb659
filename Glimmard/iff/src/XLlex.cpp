/*
 * Cuts the text of the expression language into tokens, prints messages to stderr and turns the
 * text of an integer constant into its value. A text is set first, through setText or setFile;
 * both end in begin, which puts the scan position on the first character. After that scan moves
 * the position forward and leaves words, numbers, quoted text and comments to helpers, while
 * newLine keeps the line count in step. tokenizeAll runs scan to the end and links the tokens into
 * a list. xlex filters scan, dropping comments and joining two stars into one operator.
 */
#include "XLlex.h"

#include "FLerror.h"
#include "FLfile.h"
#include "FLpool.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace Glimmard
{

namespace
{

// Bits, so that one table byte can hold several classes: '7' is a decimal, hexadecimal and octal
// digit at once, 8 + 16 + 32 = 56.
enum CharClass : unsigned char {
    kBlank = 1,
    kNewLine = 2,
    kLetter = 4,
    kDigit = 8,
    kHexDigit = 16,
    kOctalDigit = 32,
    kPunctuation = 64,
};

// Filled at compile time, so a test is one lookup and does not depend on the C locale. Tab is not
// among the blanks because scan makes a token of it, and '$' has no class because scan accepts it
// separately at the start of a word.
struct ClassTable {
    unsigned char classes[256] = {};
    constexpr ClassTable()
    {
        for (unsigned char c : { ' ', '\v', '\f', '\r', '\x1A' })
            classes[c] |= kBlank;
        classes[unsigned('\n')] |= kNewLine;
        for (int c = 'A'; c <= 'Z'; ++c)
            classes[c] |= kLetter;
        for (int c = 'a'; c <= 'z'; ++c)
            classes[c] |= kLetter;
        classes[unsigned('_')] |= kLetter;
        for (int c = '0'; c <= '9'; ++c)
            classes[c] |= kDigit | kHexDigit | (c <= '7' ? kOctalDigit : 0);
        for (int c = 'A'; c <= 'F'; ++c)
            classes[c] |= kHexDigit;
        for (int c = 'a'; c <= 'f'; ++c)
            classes[c] |= kHexDigit;
        for (const char* p = "\"!#%&'()*+,-./:;<=>?@[\\]^{|}~"; *p; ++p)
            classes[static_cast<unsigned char>(*p)] |= kPunctuation;
    }
};

constexpr ClassTable kClasses;

bool is(char c, unsigned char charClass)
{
    // Where char is signed, a byte above 127 would index before the table without this cast.
    return kClasses.classes[static_cast<unsigned char>(c)] & charClass;
}

// '$' is not accepted here, so "$a$b" reads as two identifiers, "$a" and "$b".
bool isIdentifierChar(char c)
{
    return is(c, kLetter | kDigit);
}

// Indexed by token code. One-character tokens use their character code, so "(" sits at 40; longer
// operators and keywords take slots whose character is no token by itself, such as 48, the code of
// '0', for "--". The position is the code: inserting an entry would shift all those after it. Null
// marks a code without a name.
constexpr const char* kTokenNames[128] = {
    nullptr, "float", "double", "char", "short", "int", "unsigned", nullptr, "void", "struct", // 0
    "union", "function", nullptr, "enum", "long", "const", "volatile", "define", "image", "string", // 10
    "channel", "cli", "vector", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 20
    nullptr, nullptr, "identifier", "!", "floating constant", "integer constant", "string constant", "%", "&",
    "++", // 30
    "(", ")", "*", "+", ",", "-", ".", "/", "--", "->", // 40
    "&&", "||", "<=", "==", "!=", ">=", ">>", "<<", ":", ";", // 50
    "<", "=", ">", "?", "@", "...", "sizeof", "auto", "break", "case", // 60
    "continue", "default", "do", "else", "extern", "for", "goto", "if", "register", "return", // 70
    "signed", "static", "switch", "typedef", "while", "foreach", "include", nullptr, nullptr, nullptr, // 80
    nullptr, "[", nullptr, "]", "^", nullptr, nullptr, nullptr, nullptr, nullptr, // 90
    "class", "delete", "inline", "new", "operator", "private", "public", "::", "virtual", "protected", // 100
    nullptr, "+=", "-=", "*=", "/=", nullptr, nullptr, nullptr, nullptr, nullptr, // 110
    "comment", nullptr, nullptr, "{", "|", "}", "~", "end of input", // 120
};

// Every keyword the tokenizer recognises ("protected" reads as an identifier).
constexpr int kKeywordCodes[]
    = { 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 66, 67, 68, 69, 70, 71, 72,
          73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 100, 101, 102, 103, 104, 105, 106, 108 };

// Codes that are no keyword keep length 0. A keyword code without a name would not compile, since
// the length of a null string is no constant expression.
struct KeywordLengths {
    std::size_t lengths[128] = {};
    constexpr KeywordLengths()
    {
        for (int code : kKeywordCodes)
            lengths[code] = std::char_traits<char>::length(kTokenNames[code]);
    }
    constexpr std::size_t operator[](int code) const { return lengths[code]; }
    constexpr std::size_t longest() const
    {
        std::size_t most = 0;
        for (std::size_t length : lengths)
            most = length > most ? length : most;
        return most;
    }
};
constexpr KeywordLengths kKeywordLengths;
// Comes to 8, from words such as "continue"; scanWord does not search the keywords for anything
// longer.
constexpr std::size_t kLongestKeyword = kKeywordLengths.longest();

// Indexed by the code passed to error and warning, so the order must stay in step with those
// calls. The conversions must match their arguments too: %S takes a pointer and an int length, %o
// an unsigned. Each entry ends the line that report has begun.
constexpr const char* kDiagnostics[] = {
    "no error\n",
    "internal error\n",
    "invalid floating constant '%S'\n",
    "invalid hexadecimal constant '%S'\n",
    "invalid octal constant '%S'\n",
    "missing %c\n",
    "illegal character '\\0%o'\n",
    "illegal character '%c'\n",
    "ill-formed hexadecimal escape sequence\n",
    "unclosed comments\n",
    "unterminated character string\n",
    "null character constant\n",
    "excess characters in multibyte constant %S ignored \n",
};
constexpr int kDiagnosticCount = int(sizeof kDiagnostics / sizeof kDiagnostics[0]);

// Shared by the lexers and built at first use: tokenizeAll takes storage from it and the
// destructor gives it back.
FLmem& tokenPool()
{
    static FLmem pool(sizeof(XLtoken), 1024);
    return pool;
}

} // namespace

// Answers null both for a code outside 0 to 127 and for one without a name, so callers must test
// the result.
const char* XLtokenName(int code)
{
    return code >= 0 && code < 128 ? kTokenNames[code] : nullptr;
}

XLlex::XLlex() = default;

// The tokens were built by placement new in pool storage, so ending their life and returning the
// storage are two steps. The next link is read before its token goes away.
XLlex::~XLlex()
{
    while (m_tokens) {
        XLtoken* token = m_tokens;
        m_tokens = token->links[0];
        token->~XLtoken();
        tokenPool().free(token, sizeof(XLtoken));
    }
    // Only text read by setFile is owned here; text given to setText stays the caller's to free.
    std::free(m_ownedText);
}

// Keeps the pointer and makes no copy, so the text must stay alive and unchanged while it is
// scanned. The size counts the closing NUL: "ab" gives 3.
int XLlex::setText(const char* name, const char* text)
{
    return begin(name, text, text ? std::strlen(text) + 1 : 0);
}

// Answers 1 for null text, before any scan pointer is set. The scan finds its end by the NUL, not
// by textBytes, so the text must be terminated.
int XLlex::begin(const char* name, const char* text, std::size_t textBytes)
{
    m_place = XLplace {};
    m_place.file = name ? m_strings.string(name) : nullptr;
    if (!text)
        return 1;
    m_text = m_position = m_lineStart = text;
    m_textBytes = textBytes;
    return 0;
}

// The new file is read before the old text is freed, so a failed call (-1) leaves the earlier text
// in use. The path also serves as the name in messages.
int XLlex::setFile(const char* path)
{
    std::int64_t size = 0;
    char* text = XLreadFile(path, &size);
    if (!text) {
        FLprintError(path);
        return -1;
    }
    std::free(m_ownedText);
    m_ownedText = text;
    // The size is known: no need to walk 10 MB of fresh memory for the NUL.
    return begin(path, text, std::size_t(size) + 1);
}

// Whatever steps over a '\n' must call this with the address just after it, or later columns and
// message lines go wrong. The stored line is one below the printed one.
void XLlex::newLine(const char* afterNewLine)
{
    ++m_place.line;
    m_lineStart = afterNewLine;
}

// Takes the characters from start up to m_position, so the position must already be past the
// token.
void XLlex::setTokenText(XLtoken* token, const char* start)
{
    token->text = m_strings.string(start, std::size_t(m_position - start));
}

// Each pass of the loop either returns a token or steps over a newline or an illegal character and
// tries again. The place is filled in before a helper runs, so a token of several lines carries
// the place where it begins. At the NUL the position stays put, so further calls answer kXLend
// again.
int XLlex::scan(XLtoken* token)
{
    token->text = nullptr;
    if (!m_text) {
        token->place = m_place;
        return token->kind = kXLend;
    }
    for (;;) {
        // offset is the column where the blanks before the token begin: in "a  +" the plus has
        // offset 1 and column 3. A newline restarts the loop, so blanks at the end of a line do
        // not count for the next token.
        const char* beforeBlanks = m_position;
        while (is(*m_position, kBlank))
            ++m_position;
        token->place.file = m_place.file;
        token->place.column = std::int32_t(m_position - m_lineStart);
        token->place.line = m_place.line;
        token->offset = std::int32_t(beforeBlanks - m_lineStart);
        token->text = nullptr;
        m_tokenStart = m_position;

        const char* start = m_position;
        const char c = *m_position;
        // Looks ahead only when there is a current character, so nothing past the NUL is read.
        const char c1 = c ? m_position[1] : '\0';
        const auto op = [&](int code, int length) {
            m_position += length;
            return token->kind = code;
        };
        switch (c) {
        case '\0':
            return token->kind = kXLend;
        case '\n':
            ++m_position;
            newLine(m_position);
            continue;
        // A run of tabs comes back as one comment token, so xlex skips it like a comment. Each tab
        // counts as one column.
        case '\t':
            while (*m_position == '\t')
                ++m_position;
            return commentToken(token, start);
        case '"':
        case '\'':
            return scanQuoted(token, c);
        case '/':
            if (c1 == '*' || c1 == '/')
                return scanComment(token, start);
            return c1 == '=' ? op(114, 2) : op('/', 1);
        case '#':
            return scanComment(token, start);
        // The backslash and the character after it form a comment token. A line continued this way
        // therefore leaves no trace for xlex, yet still raises the line count.
        case '\\':
            ++m_position;
            if (*m_position) {
                ++m_position;
                if (m_position[-1] == '\n')
                    newLine(m_position);
            }
            return commentToken(token, start);
        case '!':
            return c1 == '=' ? op(54, 2) : op('!', 1);
        case '&':
            return c1 == '&' ? op(50, 2) : op('&', 1);
        case '*':
            return c1 == '=' ? op(113, 2) : op('*', 1);
        case '=':
            return c1 == '=' ? op(53, 2) : op('=', 1);
        // At most two characters are joined here, so ">>=" gives code 56 and then '='.
        case '>':
            return c1 == '=' ? op(55, 2) : c1 == '>' ? op(56, 2) : op('>', 1);
        case '<':
            return c1 == '=' ? op(52, 2) : c1 == '<' ? op(57, 2) : op('<', 1);
        case ':':
            return c1 == ':' ? op(107, 2) : op(':', 1);
        case '-':
            return c1 == '>' ? op(49, 2) : c1 == '-' ? op(48, 2) : c1 == '=' ? op(112, 2) : op('-', 1);
        // ".5" is a number, "..." one token and ".." two dots. The third character is looked at
        // only when the second is a dot, which keeps the read inside the text.
        case '.':
            if (is(c1, kDigit))
                return scanNumber(token);
            return c1 == '.' && m_position[2] == '.' ? op(kXLellipsis, 3) : op('.', 1);
        case '+':
            return c1 == '+' ? op(39, 2) : c1 == '=' ? op(111, 2) : op('+', 1);
        case '|':
            return c1 == '|' ? op(51, 2) : op('|', 1);
        case '%':
        case '(':
        case ')':
        case ',':
        case ';':
        case '?':
        case '@':
        case '[':
        case ']':
        case '^':
        case '{':
        case '}':
        case '~':
            return op(static_cast<unsigned char>(c), 1);
        default:
            break;
        }
        if (is(c, kLetter) || c == '$')
            return scanWord(token);
        if (is(c, kDigit))
            return scanNumber(token);
        // Messages take their place from m_place, not from the token, so its column is brought up
        // to date first.
        m_place.column = std::int32_t(m_position - m_lineStart);
        // isprint needs the value of an unsigned char. A backquote gives message 7; a byte of
        // value 1 gives message 6 and shows as '\01'.
        const unsigned char illegal = static_cast<unsigned char>(c);
        if (std::isprint(illegal))
            error(7, int(illegal));
        else
            error(6, unsigned(illegal));
        ++m_position;
    }
}

// A keyword returns its code and leaves the text null; any other word is an identifier with its
// text. The whole length must match: "float" gives code 1, while "floats" is an identifier.
int XLlex::scanWord(XLtoken* token)
{
    const char* start = m_position;
    ++m_position;
    while (isIdentifierChar(*m_position))
        ++m_position;
    const std::size_t length = std::size_t(m_position - start);
    // The keywords all begin with a small letter, so words starting with '$', '_' or a capital
    // skip the search.
    if (length <= kLongestKeyword && *start >= 'a' && *start <= 'z') {
        for (int code : kKeywordCodes) {
            const char* name = kTokenNames[code];
            if (name[0] == *start && kKeywordLengths[code] == length && std::memcmp(name, start, length) == 0)
                return token->kind = code;
        }
    }
    setTokenText(token, start);
    return token->kind = kXLidentifier;
}

// Expects a digit, or a dot followed by a digit. The text keeps prefix and suffix, as in "10ul",
// and no value is computed. A point or an exponent makes a floating constant, so "1e5" is one. A
// malformed constant such as "0x" or "1e+" is reported but still returned, and the scan goes on.
int XLlex::scanNumber(XLtoken* token)
{
    const char* start = m_position;
    // Takes u, l, ul or lu in either case, each letter at most once.
    const auto integerSuffix = [&] {
        if (*m_position == 'u' || *m_position == 'U') {
            ++m_position;
            if (*m_position == 'l' || *m_position == 'L')
                ++m_position;
        } else if (*m_position == 'l' || *m_position == 'L') {
            ++m_position;
            if (*m_position == 'u' || *m_position == 'U')
                ++m_position;
        }
    };
    // Tested before the exponent, because 'e' is a digit here: "0x1e+3" gives "0x1e", then '+' and
    // 3.
    if (m_position[0] == '0' && (m_position[1] == 'x' || m_position[1] == 'X')) {
        m_position += 2;
        const char* digits = m_position;
        while (is(*m_position, kHexDigit))
            ++m_position;
        if (m_position == digits) {
            m_place.column = std::int32_t(m_position - m_lineStart);
            error(3, start, int(m_position - start));
        }
        integerSuffix();
        setTokenText(token, start);
        return token->kind = kXLintegerConstant;
    }
    while (is(*m_position, kDigit))
        ++m_position;
    if (*m_position != '.' && *m_position != 'e' && *m_position != 'E') {
        integerSuffix();
        setTokenText(token, start);
        return token->kind = kXLintegerConstant;
    }
    if (*m_position == '.') {
        ++m_position;
        while (is(*m_position, kDigit))
            ++m_position;
    }
    if (*m_position == 'e' || *m_position == 'E') {
        ++m_position;
        if (*m_position == '+' || *m_position == '-')
            ++m_position;
        if (!is(*m_position, kDigit)) {
            m_place.column = std::int32_t(m_position - m_lineStart);
            error(2, start, int(m_position - start));
        }
        while (is(*m_position, kDigit))
            ++m_position;
    }
    setTokenText(token, start);
    return token->kind = kXLfloatConstant;
}

// A backslash shields the character after it, so an escaped quote does not close the text. Without
// a closing quote the token runs to the end of the text and is returned after the message.
int XLlex::scanQuoted(XLtoken* token, char quote)
{
    const char* start = m_position++;
    bool closed = false;
    while (*m_position) {
        const char c = *m_position++;
        if (c == quote) {
            closed = true;
            break;
        }
        if (c == '\n')
            newLine(m_position);
        if (c == '\\' && *m_position) {
            // The newline after a backslash is still unread here, hence the + 1; in the plain case
            // above the position has already passed it.
            if (*m_position == '\n')
                newLine(m_position + 1);
            ++m_position;
        }
    }
    if (!closed) {
        m_place.column = std::int32_t(m_position - m_lineStart);
        error(10);
    }
    // A single-quoted constant keeps its raw text, quotes and escapes included.
    if (quote == '\'') {
        setTokenText(token, start);
        return token->kind = kXLintegerConstant;
    }
    std::string text;
    text.reserve(std::size_t(m_position - start));
    for (const char* p = start; p < m_position; ++p) {
        if (*p == '\\' && p + 1 < m_position) {
            const char escaped = p[1];
            const char replaced = escaped == 'n'    ? '\n'
                : escaped == 't'                    ? '\t'
                : escaped == '"' || escaped == '\\' ? escaped
                                                    : '\0';
            if (replaced) {
                text += replaced;
                ++p;
                continue;
            }
            // Any other escape stays as written, so \q remains two characters. Stepping over the
            // pair at once matters: two backslashes and an n give one backslash and the letter n,
            // not a newline.
            text += '\\';
            text += escaped;
            ++p;
            continue;
        }
        text += *p;
    }
    token->text = m_strings.string(text.data(), text.size());
    return token->kind = kXLstringConstant;
}

int XLlex::scanComment(XLtoken* token, const char* start)
{
    if (start[0] == '/' && start[1] == '*') {
        m_position += 2;
        bool closed = false;
        while (*m_position) {
            if (m_position[0] == '*' && m_position[1] == '/') {
                m_position += 2;
                closed = true;
                break;
            }
            if (*m_position++ == '\n')
                newLine(m_position);
        }
        if (!closed) {
            m_place.column = std::int32_t(m_position - m_lineStart);
            error(9);
        }
    } else if (start[0] == '/') {
        // Takes the newline into the comment; a backslash at the end of the line does not extend
        // it.
        while (*m_position && *m_position != '\n')
            ++m_position;
        if (*m_position == '\n')
            newLine(++m_position);
    } else {
        ++m_position; // the '#'
        while (*m_position) {
            const char c = *m_position;
            if (c == '/' && (m_position[1] == '/' || m_position[1] == '*'))
                break;
            ++m_position;
            if (c == '\n') {
                newLine(m_position);
                break;
            }
            if (c == '\\' && *m_position) {
                if (*m_position == '\n')
                    newLine(m_position + 1);
                ++m_position;
            }
        }
    }
    return commentToken(token, start);
}

// With comment texts off the text stays null, as scan set it, and nothing goes into m_strings.
int XLlex::commentToken(XLtoken* token, const char* start)
{
    if (m_commentTexts)
        setTokenText(token, start);
    return token->kind = kXLcomment;
}

// Answers the number of tokens with the end token included: "a+b" gives 4. When the pool has no
// storage it answers -1, and the tokens made so far stay listed for the destructor.
int XLlex::tokenizeAll()
{
    int count = 0;
    int kind = 0;
    do {
        void* storage = tokenPool().alloc(sizeof(XLtoken));
        if (!storage)
            return -1;
        auto* token = new (storage) XLtoken;
        kind = scan(token);
        // links[1] points back and links[0] forward; the first token has no predecessor and
        // becomes the head of the list.
        token->links[1] = m_lastToken;
        (m_lastToken ? m_lastToken->links[0] : m_tokens) = token;
        m_lastToken = token;
        ++count;
    } while (kind != kXLend && kind != 0);
    return kind == kXLend ? count : -1;
}

void XLlex::report(const char* kind, int code, va_list arguments)
{
    if (code < 0 || code >= kDiagnosticCount)
        code = 1;
    XLmessage(kind, &m_place, code);
    XLvmessage(kDiagnostics[code], arguments);
}

void XLlex::error(int code, ...)
{
    va_list arguments;
    va_start(arguments, code);
    report("%w, error %d: ", code, arguments);
    va_end(arguments);
}

void XLlex::warning(int code, ...)
{
    va_list arguments;
    va_start(arguments, code);
    report("%w, warning %d: ", code, arguments);
    va_end(arguments);
}

// Its scan throws comments away, so their texts need not be stored.
xlex::xlex()
{
    m_commentTexts = false;
}

// The second star must follow the first directly: "* *" stays two tokens, and "**=" gives the
// power operator and then '='.
int xlex::scan(XLtoken* token)
{
    int kind;
    do
        kind = XLlex::scan(token);
    while (kind == kXLcomment);
    if (kind == '*' && *m_position == '*') {
        ++m_position;
        token->text = m_strings.string("**");
        kind = token->kind = kXLpower;
    }
    return kind;
}

void XLmessage(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    XLvmessage(format, arguments);
    va_end(arguments);
}

// Builds the whole message before writing it in one call. The conversions are its own, not
// printf's, and read their arguments in order, so one of the wrong type spoils those after it. An
// unknown conversion is printed as it stands and reads none.
void XLvmessage(const char* format, va_list arguments)
{
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (*p != '%' || !p[1]) {
            out += *p;
            continue;
        }
        const char conversion = *++p;
        char number[32];
        switch (conversion) {
        case 'w': {
            const auto* place = va_arg(arguments, const XLplace*);
            if (place && place->file && *place->file) {
                const char* name = place->file;
                for (const char* q = place->file; *q; ++q)
                    if (*q == '/' || *q == '\\')
                        name = q + 1;
                out += name;
                out += ", ";
            }
            std::snprintf(number, sizeof number, "line %d", place ? place->line + 1 : 0);
            out += number;
            break;
        }
        case 'T': {
            const auto* token = va_arg(arguments, const XLtoken*);
            // Keywords and operators have no text of their own, so the name of their code stands
            // in.
            const char* text = token ? (token->text ? token->text : XLtokenName(token->kind)) : nullptr;
            out += text ? text : "";
            break;
        }
        case 'k': {
            const char* name = XLtokenName(va_arg(arguments, int));
            out += name ? name : "";
            break;
        }
        // Needs a length because the text points into the source, where no NUL ends it.
        case 'S': {
            const char* text = va_arg(arguments, const char*);
            const int length = va_arg(arguments, int);
            if (text && length > 0)
                out.append(text, std::size_t(length));
            break;
        }
        case 's': {
            const char* text = va_arg(arguments, const char*);
            out += text ? text : "(null)";
            break;
        }
        case 'c':
            out += static_cast<char>(va_arg(arguments, int));
            break;
        case 'd':
            std::snprintf(number, sizeof number, "%d", va_arg(arguments, int));
            out += number;
            break;
        case 'o':
            std::snprintf(number, sizeof number, "%o", va_arg(arguments, unsigned));
            out += number;
            break;
        case 'x':
            std::snprintf(number, sizeof number, "%x", va_arg(arguments, unsigned));
            out += number;
            break;
        case 't':
            out += "<type>";
            break;
        case '%':
            out += '%';
            break;
        default:
            out += '%';
            out += conversion;
            break;
        }
    }
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

// Answers a NUL-terminated buffer that the caller must release with free, or null on failure. size
// leaves out the NUL and is 0 after a failure.
char* XLreadFile(const char* path, std::int64_t* size)
{
    if (size)
        *size = 0;
    FLfile file;
    if (!path || file.open(path, "r", false, FLfile::NameKind::PlainPath) != 0)
        return nullptr;
    const std::int64_t known = file.size();
    char* buffer = nullptr;
    std::int64_t have = 0;
    bool failed = false;
    if (known >= 0 && known != FLfile::kUnknownSize) {
        buffer = static_cast<char*>(std::malloc(std::size_t(known) + 1));
        // With a known size anything but a full read counts as failure; an empty file gives just
        // the NUL.
        failed = !buffer || file.read(buffer, known) != known;
        have = known;
    } else {
        // With no known size the buffer grows until a read comes back short. For 1000 bytes the
        // first read gets 512, the chunk doubles to 1024, and the second gets 488 and ends the
        // loop. Chunks stop growing at 16384.
        std::int64_t chunk = 512;
        for (;;) {
            // The result goes into its own variable, since a failed realloc leaves the old block
            // to be freed below.
            char* grown = static_cast<char*>(std::realloc(buffer, std::size_t(have + chunk + 1)));
            if (!grown) {
                failed = true;
                break;
            }
            buffer = grown;
            const std::int64_t got = file.read(buffer + have, chunk);
            if (got < 0) {
                failed = true;
                break;
            }
            have += got;
            if (got < chunk)
                break;
            if (chunk < 16384)
                chunk *= 2;
        }
    }
    (void)file.close();
    if (failed) {
        std::free(buffer);
        return nullptr;
    }
    // Both ways of reading allocate one byte more than they read, which leaves room for this NUL.
    buffer[have] = '\0';
    if (size)
        *size = have;
    return buffer;
}

// text must not be null. Reading stops at the first character that is no digit, so a suffix is
// ignored, and an empty text gives 0.
std::uint32_t XLintValue(const char* text)
{
    std::uint32_t value = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Reads at most eight digits, which fill the 32 bits; a ninth is ignored.
        for (int i = 2; i < 10 && is(text[i], kHexDigit); ++i) {
            const char c = text[i];
            // Setting bit 0x20 makes a capital small, so 'F' and 'f' both give 15.
            const std::uint32_t digit
                = is(c, kDigit) ? std::uint32_t(c - '0') : std::uint32_t((c | 0x20) - 'a' + 10);
            value = value * 16 + digit;
        }
        return value;
    }
    // A leading 0 means octal only if no 8 or 9 follows: "017" gives 15, but "089" is read as
    // decimal 89.
    bool octal = text[0] == '0' && text[1] != '\0';
    for (const char* p = text + 1; octal && *p; ++p)
        if (*p == '8' || *p == '9')
            octal = false;
    const std::uint32_t base = octal ? 8 : 10;
    // Too large a value wraps modulo 2 to the 32nd: "4294967296" gives 0.
    for (const char* p = octal ? text + 1 : text; is(*p, kDigit); ++p)
        value = value * base + std::uint32_t(*p - '0');
    return value;
}

} // namespace Glimmard
