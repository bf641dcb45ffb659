/*
 * Chooses the converter that goes between an image stream and its user, by content when reading
 * and by name suffix when writing. Text descriptions of types are tokenized and parsed into a list
 * of entries with suffixes, commands and a match expression tree. For reading, the trees are
 * evaluated against the stream's first bytes, which gather in one buffer and are pushed back
 * before a converter is attached; the converter's output is then examined in turn. Callers that
 * bring no list share one, filled from built-in text on first use and extended by loaded text.
 */
#include "FLidentify.h"

#include "FLfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Glimmard
{

namespace
{

struct Keyword {
    const char* text;
    int code;
};

// The comparison is exact, so TYPE opens a block while type stays a plain identifier.
constexpr Keyword kKeywords[] = {
    { "shortl", kMLshortl },
    { "shortb", kMLshortb },
    { "longl", kMLlongl },
    { "longb", kMLlongb },
    { "ascii", kMLascii },
    { "TYPE", kMLtype },
    { "MATCH", kMLmatch },
    { "CLASS", kMLclass },
    { "SUFFIXES", kMLsuffixes },
    { "READCMD", kMLreadcmd },
    { "WRITECMD", kMLwritecmd },
    { "DSO", kMLdso },
    { "DLL", kMLdll },
    { "HEURISTIC", kMLheuristic },
    { "suffix", kMLsuffix },
    { "filesize", kMLfilesize },
    { "strstr", kMLstrstr },
};

// Functions spelled as plain identifiers.
enum : int { kMLchar = 300, kMLshort, kMLlong, kMLstring };

// Operators beyond this many in one expression are refused, which bounds the depth of the
// recursion that parses, evaluates and frees a tree.
constexpr int kMaxExpressionNodes = 512;

// Never null: falls back from the token's own text to the name of its kind and then to an empty
// string, so the result can go straight into strcmp or a std::string.
const char* tokenText(const XLtoken& token)
{
    const char* text = token.text ? token.text : XLtokenName(token.kind);
    return text ? text : "";
}

// A higher number binds tighter. 0 means the token is no binary operator, which is how
// expression() learns that the operand before it was the last one.
int precedenceOf(int kind)
{
    switch (kind) {
    case '%':
    case '*':
    case '/':
        return 13;
    case '+':
    case '-':
        return 12;
    case '<':
    case '>':
    case 52: // <=
    case 55: // >=
        return 10;
    case 53: // ==
    case 54: // !=
        return 9;
    case 50: // &&
        return 5;
    case 51: // ||
        return 4;
    default:
        return 0;
    }
}

bool isArithmetic(int kind)
{
    return kind == '%' || kind == '*' || kind == '+' || kind == '-' || kind == '/';
}

// The bounds are tested before each character is looked at, so an empty or all-blank range gives
// an empty string.
std::string trimmed(const char* first, const char* last)
{
    while (first < last && std::strchr(" \t\r\n\v\f", *first))
        ++first;
    while (last > first && std::strchr(" \t\r\n\v\f", last[-1]))
        --last;
    return std::string(first, last);
}

// Builds one tree starting at the lexer's current token and, on success, leaves the lexer on the
// first token that does not belong to it. The nodes are owned by the vector passed in and children
// are plain pointers, so a parse that fails midway has nothing to free. Growing the vector moves
// the owners but not the nodes, which keeps references such as the one primary() holds valid.
class Parser
{
public:
    Parser(mlex& lex, std::vector<std::unique_ptr<MLnode>>& nodes)
        : m_lex(lex)
        , m_nodes(nodes)
    {
    }

    // The tree, or none when the text has no operand there; ok false after a message.
    MLnode* expression(MLnode* pending, bool& ok);

private:
    MLnode* make()
    {
        m_nodes.push_back(std::make_unique<MLnode>());
        return m_nodes.back().get();
    }
    bool primary(MLnode& node);
    bool arguments(MLnode& node, const char* name, int count);
    bool checkOperands(MLnode& node);
    bool requiredMessage(const char* name, int count)
    {
        XLmessage("%w : %d argument%s required for function %s()\n", &token().place, count,
            count < 2 ? "" : "s", name);
        return false;
    }
    const XLtoken& token() const { return m_lex.token(); }

    mlex& m_lex;
    std::vector<std::unique_ptr<MLnode>>& m_nodes;
};

// Called when an operator has received its last operand. Evaluation relies on the two children
// having one type and converts nothing, so 1 + 2.5 is refused here instead of being promoted. The
// same holds for && and ||.
bool Parser::checkOperands(MLnode& node)
{
    if (node.children.size() != 2) {
        XLmessage("%w : missing arguments for operator %T\n", &node.token.place, &node.token);
        return false;
    }
    const MLvalueType a = node.children[0]->type;
    if (a != node.children[1]->type) {
        XLmessage("%w : arguments of operator %T have different types\n", &node.token.place, &node.token);
        return false;
    }
    if (node.kind == '%' && a != MLvalueType::Integer) {
        XLmessage("%w : arguments of operator %T must be integers\n", &node.token.place, &node.token);
        return false;
    }
    if (isArithmetic(node.kind) && a == MLvalueType::String) {
        XLmessage("%w : operator %T undefined on strings\n", &node.token.place, &node.token);
        return false;
    }
    return true;
}

// Starts on the token after the function's name and ends after the closing parenthesis; a function
// without arguments still needs both parentheses. The number of arguments is checked but not their
// types: evaluate() takes an offset or length that is no integer as 0.
bool Parser::arguments(MLnode& node, const char* name, int count)
{
    if (token().kind != '(') {
        XLmessage("%w : ( expected\n", &token().place);
        return false;
    }
    m_lex.next();
    for (int i = 0; i < count; ++i) {
        if (token().kind == ')')
            return requiredMessage(name, count);
        if (i > 0) {
            if (token().kind != ',') {
                XLmessage("%w : comma expected between function arguments\n", &token().place);
                return false;
            }
            m_lex.next();
        }
        bool ok = true;
        // A comma has precedence 0, so it ends the argument's expression and is left for the next
        // round to check.
        MLnode* argument = expression(nullptr, ok);
        if (!ok)
            return false;
        if (!argument)
            return requiredMessage(name, count);
        node.children.push_back(argument);
    }
    if (token().kind != ')') {
        XLmessage("%w : ) expected\n", &token().place);
        return false;
    }
    m_lex.next();
    return true;
}

// Fills node from the current token. Where no operand starts, at the end or at a block keyword, it
// also returns true, consumes nothing and leaves that token's kind in the node for isNoOperand()
// to recognise.
bool Parser::primary(MLnode& node)
{
    // This refers to the lexer's current token, so what is needed from it must be read or copied
    // before next() is called.
    const XLtoken& t = token();
    node.kind = t.kind;
    node.token = t;
    switch (t.kind) {
    case kXLfloatConstant:
        node.type = MLvalueType::Double;
        node.constant.type = MLvalueType::Double;
        node.constant.real = std::strtod(tokenText(t), nullptr);
        m_lex.next();
        return true;
    case kXLintegerConstant:
        // Cut to 32 signed bits, the same form integerValue() gives to numbers read from the file,
        // so the two can be compared.
        node.constant.integer = std::int32_t(XLintValue(tokenText(t)));
        m_lex.next();
        return true;
    case kXLstringConstant: {
        const std::string text = tokenText(t);
        node.type = MLvalueType::String;
        node.constant.type = MLvalueType::String;
        // Drops the quotes: a token of five characters, quotes included, leaves a text of three.
        node.constant.text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
        m_lex.next();
        return true;
    }
    case '(': {
        m_lex.next();
        bool ok = true;
        MLnode* inner = expression(nullptr, ok);
        if (!ok)
            return false;
        if (token().kind != ')' || !inner) {
            XLmessage("%w : ) expected\n", &token().place);
            return false;
        }
        node.type = inner->type;
        node.children.push_back(inner);
        m_lex.next();
        return true;
    }
    default:
        break;
    }
    struct Function {
        int kind;
        const char* name;
        int count;
        MLvalueType type;
    };
    static constexpr Function kFunctions[] = {
        { kMLchar, "char", 1, MLvalueType::Integer },
        { kMLshort, "short", 1, MLvalueType::Integer },
        { kMLlong, "long", 1, MLvalueType::Integer },
        { kMLshortl, "shortl", 1, MLvalueType::Integer },
        { kMLshortb, "shortb", 1, MLvalueType::Integer },
        { kMLlongl, "longl", 1, MLvalueType::Integer },
        { kMLlongb, "longb", 1, MLvalueType::Integer },
        { kMLascii, "ascii", 1, MLvalueType::Integer },
        { kMLstring, "string", 2, MLvalueType::String },
        { kMLstrstr, "strstr", 2, MLvalueType::Integer },
        { kMLsuffix, "suffix", 0, MLvalueType::String },
        { kMLfilesize, "filesize", 0, MLvalueType::Integer },
    };
    const char* text = tokenText(t);
    for (const Function& f : kFunctions) {
        // char, short and long may reach us as the tokenizer's own keywords: match their text.
        const bool named = t.kind == f.kind || (f.kind >= kMLchar && std::strcmp(text, f.name) == 0);
        if (!named)
            continue;
        node.kind = f.kind;
        node.type = f.type;
        m_lex.next();
        return arguments(node, f.name, f.count);
    }
    if (t.kind == kXLend || (t.kind >= kMLtype && t.kind <= kMLheuristic))
        return true; // no operand here
    XLmessage("%w : unexpected symbol %T\n", &t.place, &t);
    return false;
}

bool isNoOperand(const MLnode& node)
{
    return node.kind == kXLend || (node.kind >= kMLtype && node.kind <= kMLheuristic);
}

// Holds back one operator, pending, which has its left operand and waits for the right one. In 8 -
// 3 - 2 the second minus binds no tighter, so 8 - 3 is completed and becomes its left child,
// giving 3. In 1 + 2 * 3 the star binds tighter, so it takes the 2 and a nested call completes it
// before the plus receives the product, giving 7. With a pending operator the result is a tree or
// ok is false; without one, null with ok still true means an empty expression.
MLnode* Parser::expression(MLnode* pending, bool& ok)
{
    for (;;) {
        // Parentheses and function arguments recurse through here and add a node at each level, so
        // counting nodes limits nesting as well as length. Operand nodes count too.
        if (m_nodes.size() > std::size_t(kMaxExpressionNodes)) {
            XLmessage("%w : expression too long\n", &token().place);
            ok = false;
            return nullptr;
        }
        MLnode* operand = make();
        if (!primary(*operand)) {
            ok = false;
            return nullptr;
        }
        if (isNoOperand(*operand))
            operand = nullptr;
        const int kind = token().kind;
        const int precedence = precedenceOf(kind);
        if (precedence == 0 || !operand) {
            if (!pending)
                return operand;
            if (operand)
                pending->children.push_back(operand);
            // An operator with nothing to its right, as in 1 +, arrives here with one child and is
            // reported as missing an argument.
            if (!checkOperands(*pending)) {
                ok = false;
                return nullptr;
            }
            return pending;
        }
        MLnode* n = make();
        n->kind = kind;
        n->token = token();
        n->precedence = precedence;
        // Comparisons and logical operators yield an integer whatever they compare, so suffix() ==
        // "x" can be joined to other tests by &&.
        n->type = isArithmetic(kind) ? operand->type : MLvalueType::Integer;
        m_lex.next();
        if (!pending) {
            n->children.push_back(operand);
            pending = n;
        } else if (n->precedence > pending->precedence) {
            // Everything after an operator that binds tighter is parsed below it.
            n->children.push_back(operand);
            MLnode* rest = expression(n, ok);
            if (!ok)
                return nullptr;
            pending->children.push_back(rest);
            if (!checkOperands(*pending)) {
                ok = false;
                return nullptr;
            }
            return pending;
        } else {
            pending->children.push_back(operand);
            if (!checkOperands(*pending)) {
                ok = false;
                return nullptr;
            }
            if (isArithmetic(kind))
                n->type = pending->type;
            n->children.push_back(pending);
            pending = n;
        }
    }
}

// Token texts and places point into the tokenizer's interned strings, which end with it.
void forgetTokenTexts(MLtype& type)
{
    for (auto& node : type.nodes) {
        node->token.text = nullptr;
        node->token.place.file = nullptr;
    }
}

} // namespace

int mlex::scan(XLtoken* token)
{
    int kind;
    do {
        // Set again for each comment skipped, so it ends up behind the last of them. Blanks before
        // the token may still follow this point, which is why load() trims the commands it cuts
        // out.
        m_tokenStart = m_position;
        kind = XLlex::scan(token);
    } while (kind == kXLcomment);
    if (kind == kXLidentifier && token->text)
        for (const Keyword& k : kKeywords)
            if (std::strcmp(token->text, k.text) == 0) {
                // Stored in the token as well as returned, because the parser looks at the stored
                // token.
                kind = token->kind = k.code;
                break;
            }
    return kind;
}

// Appends to the types already in the list. A type whose expression is refused is dropped and
// reading goes on with the others. Each branch of the main loop must move the lexer on at least
// once, or the loop would not end.
void MLtypeList::load(const char* name, const char* text)
{
    mlex lex;
    if (!text || lex.setText(name, text) != 0)
        return;
    auto atKeyword = [&] { return lex.token().kind >= kMLtype && lex.token().kind <= kMLheuristic; };
    auto atEnd = [&] { return lex.token().kind == kXLend; };
    auto skipToType = [&] {
        while (!atEnd() && lex.token().kind != kMLtype)
            lex.next();
    };
    // The texts of the tokens up to the next block keyword, commas skipped.
    auto collect = [&](std::vector<std::string>& into) {
        lex.next();
        while (!atEnd() && !atKeyword()) {
            if (lex.token().kind != ',')
                into.push_back(tokenText(lex.token()));
            lex.next();
        }
    };
    // Runs when the next TYPE begins and at the end of the text, since the trees outlive lex.
    // Evaluation needs only the kinds, constants and children that remain.
    auto finish = [&](MLtype* type) {
        if (type)
            forgetTokenTexts(*type);
    };

    MLtype* current = nullptr;
    lex.next();
    skipToType();
    while (!atEnd()) {
        // A copy, because the branches move the lexer on while messages still have to name this
        // keyword and its place.
        const XLtoken keyword = lex.token();
        const int kind = keyword.kind;
        if (kind == kMLtype) {
            finish(current);
            m_types.push_back(std::make_unique<MLtype>());
            current = m_types.back().get();
            collect(current->names);
            continue;
        }
        if (kind >= kMLmatch && kind <= kMLheuristic && !current) {
            XLmessage("%w : no type defined for %s\n", &keyword.place, tokenText(keyword));
            lex.next();
            continue;
        }
        switch (kind) {
        case kMLsuffixes:
            collect(current->suffixes);
            continue;
        case kMLclass:
            collect(current->classes);
            continue;
        case kMLreadcmd:
        case kMLwritecmd:
        case kMLdso:
        case kMLdll: {
            // The command is cut from the source text instead of being rebuilt from tokens, so its
            // inner spacing and quotes survive. The start must be taken before next(). The tokens
            // are read just to find the next block keyword, so a bare word such as TYPE inside a
            // command ends it. DSO and DLL fill the same field, and the later one wins.
            const char* first = lex.position();
            lex.next();
            while (!atEnd() && !atKeyword())
                lex.next();
            const std::string command = trimmed(first, std::max(first, lex.tokenStart()));
            (kind == kMLreadcmd           ? current->readCommand
                    : kind == kMLwritecmd ? current->writeCommand
                                          : current->pluginPath)
                = command;
            continue;
        }
        case kMLmatch:
        case kMLheuristic: {
            // Detection walks the list from back to front, so the front is the place of last
            // resort. Ordinary A, heuristic H1, ordinary B and heuristic H2, defined in that
            // order, end up as H2, H1, A, B and are tried as B, A, H1, H2. Splicing moves the list
            // node only, so current stays valid.
            if (kind == kMLheuristic)
                for (auto it = m_types.begin(); it != m_types.end(); ++it)
                    if (it->get() == current) {
                        m_types.splice(m_types.begin(), m_types, it);
                        break;
                    }
            lex.next();
            // A second expression replaces the first. This frees the tree that match still points
            // to, so every path from here has to set match again or remove the type.
            current->nodes.clear();
            Parser parser(lex, current->nodes);
            bool ok = true;
            MLnode* tree = parser.expression(nullptr, ok);
            // A missing expression is accepted and leaves match null: detect() passes over such a
            // type, but it can still be found by suffix.
            const bool integer = !tree || tree->type == MLvalueType::Integer;
            if (ok && !integer)
                XLmessage("%w : match expression doesn't evaluate to an int\n", &keyword.place);
            if (!ok || !integer) {
                // After a syntax error the lexer stands somewhere inside the expression, so the
                // rest of the block is skipped. After a wrong result type the expression has
                // already been read to its end.
                if (!ok)
                    skipToType();
                m_types.remove_if([&](const std::unique_ptr<MLtype>& t) { return t.get() == current; });
                current = nullptr;
                continue;
            }
            current->match = tree;
            continue;
        }
        default:
            XLmessage("%w : unexpected token %s\n", &keyword.place, tokenText(keyword));
            lex.next();
            skipToType();
            continue;
        }
    }
    finish(current);
}

namespace
{

// The file's first bytes as match expressions ask for them, through the stream file's own reads:
// a block file's reads check its block structure, which identification runs before.
struct Reader {
    FLfile* file;
    std::string& bytes;
    bool& failed;

    // The n bytes at offset, or none (failed set) when the file has fewer.
    const unsigned char* at(std::int64_t offset, std::int64_t n)
    {
        // Comparing n with the room left after offset avoids a sum that could overflow, and the
        // limit bounds how much is ever read ahead and pushed back.
        if (offset < 0 || n < 0 || offset > kMLmaxProbeBytes || n > kMLmaxProbeBytes - offset) {
            failed = true;
            return nullptr;
        }
        const auto end = std::size_t(offset + n);
        // Bytes fetched for an earlier request are reused and only the gap up to end is read, in
        // several reads if they come up short. The buffer is cut back to what arrived, so its size
        // remains the number of bytes taken from the file, which detect() relies on.
        while (bytes.size() < end && file) {
            const std::size_t had = bytes.size();
            bytes.resize(end);
            const std::int64_t got = file->FLfile::read(bytes.data() + had, std::int64_t(end - had));
            bytes.resize(had + std::size_t(std::max<std::int64_t>(got, 0)));
            if (got <= 0)
                break;
        }
        if (bytes.size() < end) {
            failed = true;
            return nullptr;
        }
        // Valid until the next call, which may grow the buffer and move it.
        return reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
    }

    // Independent of the host's byte order: the bytes 12 34 in hex give 0x1234 big-endian and
    // 0x3412 little-endian. When they cannot be had the result is 0 with failed set.
    std::uint32_t number(std::int64_t offset, int size, bool bigEndian)
    {
        const unsigned char* p = at(offset, size);
        if (!p)
            return 0;
        std::uint32_t value = 0;
        for (int i = 0; i < size; ++i)
            value |= std::uint32_t(p[bigEndian ? size - 1 - i : i]) << (8 * i);
        return value;
    }
};

// Wraps to 32 signed bits: four file bytes forming 4294967294 become -2, so < and > see a negative
// number there. One-byte and two-byte values stay within 0 to 65535.
MLvalue integerValue(std::int64_t value)
{
    MLvalue v;
    v.integer = std::int32_t(std::uint32_t(value));
    return v;
}

bool truth(const MLvalue& v)
{
    switch (v.type) {
    case MLvalueType::Double:
        return v.real != 0;
    case MLvalueType::String:
        return true; // a string word is a pointer
    default:
        return v.integer != 0;
    }
}

template <class T> int compare(const T& a, const T& b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

// All children are evaluated before their operator, so && and || cut nothing short. A read beyond
// the file's end on either side sets failed and thereby rejects the type, even where the other
// side alone would decide the result.
MLvalue evaluate(MLnode* node, Reader& reader, FLfile* file)
{
    std::vector<MLvalue> values;
    values.reserve(node->children.size());
    for (MLnode* child : node->children)
        values.push_back(evaluate(child, reader, file));
    auto intArg = [&](std::size_t i) -> std::int64_t {
        return i < values.size() && values[i].type == MLvalueType::Integer ? values[i].integer : 0;
    };
    switch (node->kind) {
    case kMLchar:
        return integerValue(reader.number(intArg(0), 1, false));
    case kMLshort:
    case kMLshortl:
        return integerValue(reader.number(intArg(0), 2, false));
    case kMLshortb:
        return integerValue(reader.number(intArg(0), 2, true));
    case kMLlong:
    case kMLlongl:
        return integerValue(reader.number(intArg(0), 4, false));
    case kMLlongb:
        return integerValue(reader.number(intArg(0), 4, true));
    case kMLstring: {
        MLvalue v;
        v.type = MLvalueType::String;
        const std::int64_t n = intArg(1);
        if (const unsigned char* p = reader.at(intArg(0), n))
            v.text.assign(reinterpret_cast<const char*>(p), std::size_t(n));
        return v;
    }
    case kMLascii: {
        const std::int64_t n = intArg(0);
        // With n below 1 the answer is true and nothing is read. Otherwise all n bytes must exist:
        // a shorter file fails instead of being judged by what it has.
        if (n < 1)
            return integerValue(1);
        const unsigned char* p = reader.at(0, n);
        return integerValue(p && std::none_of(p, p + n, [](unsigned char c) { return c & 0x80; }));
    }
    case kMLsuffix: {
        MLvalue v;
        v.type = MLvalueType::String;
        // A node gives its suffix once and then an empty string until clearComputed() resets it,
        // so the reset must follow each evaluation. Photo.JPG yields jpg, so expressions have to
        // compare with lower case.
        if (node->computed || !file)
            return v;
        node->computed = true;
        const std::string& path = file->name();
        const std::size_t dot = path.rfind('.');
        if (dot != std::string::npos)
            for (char c : path.substr(dot + 1))
                v.text.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        return v;
    }
    case kMLfilesize:
        return integerValue(file ? file->size() : -1);
    case kMLstrstr:
        return integerValue(values.size() == 2 && values[0].text.find(values[1].text) != std::string::npos);
    case kXLintegerConstant:
    case kXLfloatConstant:
    case kXLstringConstant:
        return node->constant;
    case '(':
        return values.empty() ? MLvalue {} : values[0];
    default:
        break;
    }
    if (values.size() != 2) {
        std::fprintf(stderr, "internal error : unknown operator (%d)\n", node->kind);
        return {};
    }
    const MLvalue& a = values[0];
    const MLvalue& b = values[1];
    if (isArithmetic(node->kind)) {
        if (a.type == MLvalueType::Double) {
            MLvalue v;
            v.type = MLvalueType::Double;
            switch (node->kind) {
            case '*':
                v.real = a.real * b.real;
                break;
            case '/':
                v.real = a.real / b.real;
                break;
            case '+':
                v.real = a.real + b.real;
                break;
            case '-':
                v.real = a.real - b.real;
                break;
            default:
                break;
            }
            return v;
        }
        const std::int64_t x = a.integer;
        const std::int64_t y = b.integer;
        // The operands are 64 bits wide, so -2147483648 / -1 gives 2147483648, which
        // integerValue() wraps, where a 32-bit division would overflow. A divisor may come from
        // the file's bytes, so zero is tested first and gives 0.
        switch (node->kind) {
        case '%':
            return integerValue(y == 0 ? 0 : x % y);
        case '/':
            return integerValue(y == 0 ? 0 : x / y);
        case '*':
            return integerValue(std::int64_t(std::uint64_t(x) * std::uint64_t(y)));
        case '+':
            return integerValue(x + y);
        default:
            return integerValue(x - y);
        }
    }
    if (node->kind == 50)
        return integerValue(truth(a) && truth(b));
    if (node->kind == 51)
        return integerValue(truth(a) || truth(b));
    int order = 0;
    if (a.type == MLvalueType::String)
        order = compare(a.text, b.text);
    else if (a.type == MLvalueType::Double)
        order = compare(a.real, b.real);
    else
        order = compare(a.integer, b.integer);
    switch (node->kind) {
    case '<':
        return integerValue(order < 0);
    case '>':
        return integerValue(order > 0);
    case 52:
        return integerValue(order <= 0);
    case 55:
        return integerValue(order >= 0);
    case 53:
        return integerValue(order == 0);
    case 54:
        return integerValue(order != 0);
    default:
        std::fprintf(stderr, "internal error : unknown operator (%d)\n", node->kind);
        return {};
    }
}

void clearComputed(MLnode* node)
{
    node->computed = false;
    for (MLnode* child : node->children)
        clearComputed(child);
}

bool listsSuffix(const MLtype& type, const std::string& suffix)
{
    return std::any_of(type.suffixes.begin(), type.suffixes.end(),
        [&](const std::string& s) { return ::strcasecmp(s.c_str(), suffix.c_str()) == 0; });
}

const char* orNone(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

} // namespace

// bytesRead is both input and output: what earlier calls took from the same stream is passed in
// again and extended as needed. failed is set here but not cleared, so the caller resets it before
// each call and ignores the value when it comes back set.
MLvalue evaluateMatch(MLnode* node, FLfile* file, std::string& bytesRead, bool& failed)
{
    Reader reader { file, bytesRead, failed };
    return node ? evaluate(node, reader, file) : MLvalue {};
}

// The newest type is tried first, so a loaded type takes precedence over an older one matching the
// same file. Offsets count from where the stream stands on entry. Types without a read command are
// passed over, so null does not prove that the format is unknown.
const MLtype* MLtypeList::detect(FLfile* file) const
{
    std::string bytes;
    const MLtype* chosen = nullptr;
    for (auto it = m_types.rbegin(); it != m_types.rend() && !chosen; ++it) {
        const MLtype& type = **it;
        if (!type.match || type.readCommand.empty())
            continue;
        bool failed = false;
        const MLvalue value = evaluateMatch(type.match, file, bytes, failed);
        clearComputed(type.match);
        if (!failed && truth(value))
            chosen = &type;
    }
    // Done whether or not a type was chosen, so that the converter or the user reads the stream
    // from its first byte.
    if (file && !bytes.empty())
        file->FLfile::unread(bytes.data(), std::int64_t(bytes.size()));
    return chosen;
}

// The newest type wins, but one that lists the suffix without having a write command does not hide
// an older one that has it.
const MLtype* MLtypeList::forWriteSuffix(const std::string& suffix) const
{
    for (auto it = m_types.rbegin(); it != m_types.rend(); ++it)
        if (!(*it)->writeCommand.empty() && listsSuffix(**it, suffix))
            return it->get();
    return nullptr;
}

const MLtype* MLtypeList::forReadSuffix(const std::string& suffix) const
{
    for (auto it = m_types.rbegin(); it != m_types.rend(); ++it)
        if (!(*it)->readCommand.empty() && listsSuffix(**it, suffix))
            return it->get();
    return nullptr;
}

// Returns 0 also when no converter was needed, and -1 when one could not be attached or too many
// were called for.
int identifyFile(const MLtypeList& types, FLfile* file, const char* stdioMode)
{
    if (!file || !stdioMode || (file->flags() & FLfile::kRaw))
        return 0;
    const std::string requested = file->filterName();
    const bool automatic = requested.empty() || ::strcasecmp(requested.c_str(), "auto") == 0;
    if (stdioMode[0] != 'r') {
        // The dot added to a requested type lets it pass through the same suffix loop as a file
        // name.
        std::string source = automatic ? file->name() : "." + requested;
        // Works from the last suffix inwards. For picture.tiff.Z, if both suffixes have writers,
        // the one for Z is attached to the file first and the one for tiff then goes in front of
        // it, so the user's image is converted before it is compressed. The name gets shorter each
        // round, and the first unknown suffix ends the loop.
        for (;;) {
            const std::size_t dot = source.rfind('.');
            if (dot == std::string::npos)
                return 0;
            const MLtype* type = types.forWriteSuffix(source.substr(dot + 1));
            if (!type)
                return 0;
            if (file->filter(type->writeCommand.c_str(), stdioMode, orNone(type->pluginPath)) != 0)
                return -1;
            source.resize(dot);
        }
    }
    // A requested type that is found gets exactly one converter and no look at the content. One
    // that no type lists for reading falls through to detection.
    if (!automatic)
        if (const MLtype* type = types.forReadSuffix(requested))
            return file->filter(type->readCommand.c_str(), stdioMode, orNone(type->pluginPath)) == 0 ? 0 : -1;
    // Each filter is followed by another look at what it delivers, so a compressed image is
    // unpacked and then recognised; a bounded number of them, so nested or self-reproducing
    // streams cannot start process after process.
    for (int attached = 0;; ++attached) {
        const MLtype* type = types.detect(file);
        if (!type)
            return 0;
        // Tested after detect(), so a stream needing exactly kMLmaxNestedFilters converters still
        // opens; the error comes when one more is wanted.
        if (attached == kMLmaxNestedFilters) {
            file->setError(FLfile::kTooManyFilters);
            return -1;
        }
        if (file->filter(type->readCommand.c_str(), stdioMode, orNone(type->pluginPath)) != 0)
            return -1;
    }
}

MLtypeList& builtinTypes()
{
    // Built once on first use and never freed, so it remains usable while other static objects are
    // being destroyed at exit.
    static MLtypeList* list = [] {
        auto* l = new MLtypeList;
        l->load("builtin types", builtinTypeText());
        return l;
    }();
    return *list;
}

// The additions last for the rest of the process. They are tried before the built-in types, except
// those marked HEURISTIC, which come after every type already in the list.
void loadTypes(const char* text)
{
    builtinTypes().load("types", text);
}

int identifyFile(FLfile* file, const char* stdioMode)
{
    return identifyFile(builtinTypes(), file, stdioMode);
}

} // namespace Glimmard
