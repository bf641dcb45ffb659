#pragma once
// The tokenizer of the image library's two small languages: a NUL-terminated text, held in
// memory, turned into tokens of a C-like grammar, each with its kind, its interned text and
// its place; with the message printer every diagnostic of both languages goes through. Source
// text is untrusted: every lexical error is printed and scanning goes on. One thread at a time.

#include "XLstrings.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace Glimmard
{

// Token codes that are not single ASCII characters.
enum XLtokenCode : int {
    kXLidentifier = 32,
    kXLfloatConstant = 34,
    kXLintegerConstant = 35,
    kXLstringConstant = 36,
    kXLellipsis = 65,
    kXLnew = 103,
    kXLdelete = 101,
    kXLcomment = 120,
    kXLend = 127,
    kXLpower = 255, // "**" of xlex
};

// A place in source text: the file name is interned (or none); column and line are 0-based,
// messages print line + 1.
struct XLplace {
    const char* file = nullptr;
    std::int32_t column = 0;
    std::int32_t line = 0;
};

struct XLtoken {
    XLtoken* links[2] = {}; // carried along by parse nodes; unused by the tokenizer
    std::int32_t kind = 0;
    const char* text = nullptr; // interned; none when the table name spells the token
    XLplace place;
    // Position in front of the blanks before the token, counted from the start of its line.
    std::int32_t offset = 0;
};

// The table name of a code below 128, or none.
const char* XLtokenName(int code);

class XLlex
{
public:
    XLlex();
    virtual ~XLlex();
    XLlex(const XLlex&) = delete;
    XLlex& operator=(const XLlex&) = delete;

    // Reads the caller's text (kept, not copied): 0, or 1 when text is none.
    int setText(const char* name, const char* text);
    // Reads the whole file: 0, or -1 with the file layer's error printed for path.
    int setFile(const char* path);

    virtual int scan(XLtoken* token);
    int next() { return scan(&m_token); }
    // Scans what is left into the token list: the tokens appended, or -1 when the last one is
    // not the end of input.
    int tokenizeAll();

    // Print "<place>, error <code>: " and the code's diagnostic; codes out of the table print 1.
    virtual void error(int code, ...);
    virtual void warning(int code, ...);

    const XLtoken& token() const { return m_token; }
    const XLtoken* firstToken() const { return m_tokens; }
    const XLplace& place() const { return m_place; }
    // The text being scanned and where the current token begins in it (none without input).
    const char* sourceText() const { return m_text; }
    const char* tokenStart() const { return m_tokenStart; }
    XLstrings& strings() { return m_strings; }

protected:
    XLstrings m_strings;
    XLtoken m_token;
    const char* m_position = nullptr;
    const char* m_text = nullptr; // none: no input
    char* m_ownedText = nullptr;
    std::size_t m_textBytes = 0; // the final NUL included
    const char* m_lineStart = nullptr;
    const char* m_tokenStart = nullptr;
    XLplace m_place;
    // Subclasses that drop comments need not intern their text.
    bool m_commentTexts = true;

private:
    int begin(const char* name, const char* text, std::size_t textBytes);
    int commentToken(XLtoken* token, const char* start);
    void report(const char* kind, int code, va_list arguments);
    void newLine(const char* afterNewLine);
    int scanWord(XLtoken* token);
    int scanNumber(XLtoken* token);
    int scanQuoted(XLtoken* token, char quote);
    int scanComment(XLtoken* token, const char* start);
    void setTokenText(XLtoken* token, const char* start);

    XLtoken* m_tokens = nullptr;
    XLtoken* m_lastToken = nullptr;
};

// The expression language's tokenizer: comments dropped, "**" the power operator.
class xlex : public XLlex
{
public:
    xlex();
    int scan(XLtoken* token) override;
};

// Formatted output to standard error, flushed: the printf conversions %s %c %d %o %x, and %w a
// place (const XLplace*), %T a token (const XLtoken*), %k a token code, %S a counted text
// (const char*, int), %t "<type>".
void XLmessage(const char* format, ...);
void XLvmessage(const char* format, va_list arguments);

// The whole file, NUL-terminated, in a new buffer the caller frees with std::free; none on
// failure. size (optional) gets the byte count, 0 on failure. path is a plain path.
char* XLreadFile(const char* path, std::int64_t* size);

// The value of an integer constant's text: hexadecimal after 0x, octal after a leading 0
// unless an 8 or 9 follows, else decimal; suffixes ignored, wrapping modulo 2^32.
std::uint32_t XLintValue(const char* text);

} // namespace Glimmard
