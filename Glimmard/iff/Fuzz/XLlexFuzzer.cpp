// libFuzzer target: any bytes as source text, scanned to the end by both tokenizers (the
// expression one drops comments and joins "**"), and their integer constants valued. Each scan
// consumes input or ends, so the token count is bounded by the input's length.

#include "XLlex.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

template <class Lexer> void scanAll(const std::string& text)
{
    Lexer lexer;
    (void)lexer.setText("fuzz.xl", text.c_str());
    for (std::size_t tokens = 0;; ++tokens) {
        if (tokens > text.size() + 1)
            std::abort(); // a scan that consumed nothing
        const int kind = lexer.next();
        if (kind == Glimmard::kXLend)
            break;
        if (kind == Glimmard::kXLintegerConstant && lexer.token().text)
            (void)Glimmard::XLintValue(lexer.token().text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    // The tokenizers read NUL-terminated text; bytes after a NUL are never reached.
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    scanAll<Glimmard::XLlex>(text);
    scanAll<Glimmard::xlex>(text);
    Glimmard::XLlex all;
    (void)all.setText(nullptr, text.c_str());
    if (all.tokenizeAll() < 1)
        std::abort();
    return 0;
}
