/*
 * Turns script text into a tree of nodes by recursive descent, with entry operations that parse,
 * run or evaluate text and read or write script arrays. XlexParse sets up a ParseFrame, loads the
 * first token and calls ParseProgram, which handles functions, defines and includes itself and
 * passes other text down through comma lists, statements and conditionals to ParseBinary. The
 * methods share one lexer and test its current token, so a successful step leaves it on the first
 * unused token. Errors travel upward as null or false, with half-built nodes freed on the way.
 */
#include "XLparser.h"

#include "FLbytes.h"
#include "FLconverter.h"
#include "FLerror.h"
#include "XLfunction.h"
#include "XLinterpreter.h"
#include "XLmacro.h"
#include "XLparserState.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace Glimmard
{

namespace
{

// Token kinds for words. Punctuation is compared by character code in the same int, so a value
// here must not equal a punctuation character the parser tests for.
constexpr int kTokenFunction = 11;
constexpr int kTokenDefine = 17;
constexpr int kTokenInclude = 86;
constexpr int kTokenElse = 73;

// In ParseProgram a statement that starts with one of these kinds is taken as a function
// definition, so the function keyword in front of the type is optional.
bool isTypeWord(int kind)
{
    switch (kind) {
    case 1: // float
    case 8: // void
    case 18: // image
    case 19: // string
    case 20: // channel
    case 21: // cli
    case 22: // vector
        return true;
    default:
        return false;
    }
}

void freeAll(std::vector<XLnode*>& nodes)
{
    for (XLnode* node : nodes)
        freeNode(node);
    nodes.clear();
}

// Right-nested pairs built with a loop: (a, (b, c)), each taking the type of its right side.
XLnode* nestRight(std::vector<XLnode*>& items, const std::vector<XLtoken>& joints, int kind, int precedence)
{
    XLnode* result = items.back();
    for (std::size_t i = items.size() - 1; i > 0; --i) {
        XLnode* pair = XLnewNode(kind, &joints[i - 1]);
        pair->precedence = precedence;
        XLaddChild(pair, items[i - 1]);
        XLaddChild(pair, result);
        pair->type = result->type;
        result = pair;
    }
    items.clear();
    return result;
}

} // namespace

// The end is exclusive. A null or reversed range gives an empty string, as does one holding only
// white space.
std::string XLtrimmedText(const char* begin, const char* end)
{
    if (!begin || !end || end < begin)
        return {};
    // The cast matters because isspace is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin)))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1])))
        --end;
    return std::string(begin, end);
}

// The first frame on a thread records its stack address as the base for the depth test in tooDeep
// and restarts the expansion count. A parse begun inside another finds the base set and leaves
// both alone, so the depth is measured over the whole chain.
ParseFrame::ParseFrame()
    : m_outermost(t_parseState.base == nullptr)
{
    if (m_outermost) {
        t_parseState.base = __builtin_frame_address(0);
        t_parseState.expansions = 0;
    }
}

// Only the frame that set the base clears it. If an inner frame did so, the outer parse would lose
// its depth reference and its record of expansions in progress.
ParseFrame::~ParseFrame()
{
    if (m_outermost) {
        t_parseState.base = nullptr;
        t_parseState.expanding.clear();
    }
}

thread_local ParseState t_parseState;

XLparser::XLparser(XLscope* scope)
    : m_scope(scope)
{
}

// Reports the error itself, so a caller only has to give up when this returns true.
bool XLparser::tooDeep()
{
    if (!XLstackExhausted(t_parseState.base))
        return false;
    XLmessage("%w : expression nested too deeply\n", place());
    return true;
}

// Returns null both for an empty program and for a failure; the failure flags tell the two apart.
// Definitions and includes add no node, so a program made only of them is also null.
XLnode* XLparser::ParseProgram()
{
    std::vector<XLnode*> items;
    std::vector<XLtoken> joints;
    // Only the outermost program decides the parse's status; a block's failure reaches it as a
    // failed statement.
    const bool outermost = m_programDepth == 0;
    ++m_programDepth;
    // Each failing exit goes through here, so the depth count is restored and the statements
    // gathered so far are released.
    const auto fail = [&]() -> XLnode* {
        freeAll(items);
        m_programFailed = true;
        if (outermost)
            m_failed = true;
        --m_programDepth;
        return nullptr;
    };
    for (;;) {
        const int k = kind();
        if (isTypeWord(k) || k == kTokenFunction) {
            if (k == kTokenFunction)
                next();
            if (!functionDefinition())
                return fail();
            continue;
        }
        if (k == kTokenDefine) {
            if (!definition())
                return fail();
            continue;
        }
        if (k == kTokenInclude) {
            if (!inclusion())
                return fail();
            continue;
        }
        // A closing bracket ends the loop without being consumed, because a nested program stops
        // there and its caller must see it. At the outermost level XlexParse turns the same
        // leftover token into an error.
        if (k == '}' || k == ')' || k == kXLend)
            break;
        if (k == ';') {
            next();
            continue;
        }
        // Copied before parsing, since the current token moves on. It becomes the joint between
        // the previous statement and this one, so joints stays exactly one shorter than items.
        const XLtoken at = token();
        XLnode* statement = ParseCommaList();
        if (!statement) {
            // A statement cut off by the end of the input after earlier ones is dropped (its
            // message is out); anywhere else the program fails.
            if (!items.empty() && kind() == kXLend)
                break;
            return fail();
        }
        if (!items.empty())
            joints.push_back(at);
        items.push_back(statement);
    }
    --m_programDepth;
    return items.empty() ? nullptr : nestRight(items, joints, XL_SEQUENCE, 0);
}

// Parses the header, builds a local scope with one slot per parameter, enters the function in the
// defining scope and then parses the body as a single comma list. The caller has already skipped
// the optional function keyword, so the current token is the return type.
bool XLparser::functionDefinition()
{
    const XLtoken typeToken = token();
    const int returnType = XLtypeOfToken(typeToken);
    if (returnType < 0)
        return false;
    // Tracks whether the function may also be registered as a macro. It needs an image or cli
    // return type, and an image parameter anywhere but first rules it out.
    bool candidate = typeToken.kind == 18 || typeToken.kind == 21; // image, cli
    next();
    // A token without text falls back on its token name, so a word the lexer treats specially can
    // still serve as a name.
    const char* nameText = token().text ? token().text : XLtokenName(kind());
    const std::string name = nameText ? nameText : "";
    next();
    if (kind() != '(') {
        XLmessage("%w : ( expected after function name\n", place());
        return false;
    }
    next();
    struct Parameter {
        std::string name;
        int type;
        bool channel;
    };
    std::vector<Parameter> parameters;
    bool takesImage = false;
    while (kind() != ')') {
        const XLtoken typeWord = token();
        const int type = XLtypeOfToken(typeWord);
        if (type < 0)
            return false;
        if (type == kXLvoid) {
            XLmessage("%w : illegal argument type %s\n", place(), XLtypeName(type));
            return false;
        }
        next();
        const char* parameterName = token().text ? token().text : XLtokenName(kind());
        if (kind() == kXLend) {
            XLmessage("%w : missing parenthesis\n", place());
            return false;
        }
        next();
        if (typeWord.kind == 18) {
            if (!parameters.empty())
                candidate = false;
            takesImage = true;
        }
        // Being a channel is kept as a flag beside the type, because the slot and signature letter
        // below depend on it before the type is looked at.
        parameters.push_back({ parameterName ? parameterName : "", type, typeWord.kind == 20 });
        if (kind() == ',')
            next();
    }
    next();
    bool hidden = false;
    const char* help = nullptr;
    std::string helpText;
    if (kind() == ':') {
        next();
        if (kind() == kXLidentifier && std::strcmp(token().text, "hide") == 0) {
            hidden = true;
        } else if (kind() == kXLstringConstant) {
            helpText = token().text;
            help = helpText.c_str();
        } else {
            XLmessage("%w : help string expected after function arguments\n", place());
            return false;
        }
        next();
    }

    XLscope* defining = m_scope;
    // Owned by this method until it is handed to the function record; up to then dropLocal must
    // release it.
    auto* local = new XLscope;
    initScope(local);
    setParent(local, defining);
    // One letter per parameter, in order: an image, a float and a channel give "Ifq".
    std::string signature;
    std::vector<const char*> names;
    XLparameter* first = nullptr;
    XLparameter* last = nullptr;
    for (const Parameter& parameter : parameters) {
        void* slot = nullptr;
        char letter = 'f';
        if (parameter.channel) {
            slot = channelSlot(local, parameter.name.c_str());
            letter = 'q';
        } else if (parameter.type == kXLstring) {
            slot = stringSlot(local, parameter.name.c_str(), -1, nullptr);
            letter = 's';
        } else if (parameter.type == kXLimage) {
            slot = stringSlot(local, parameter.name.c_str(), -1, nullptr);
            // An image parameter shares the string slot and differs only in the variable's type,
            // which is therefore overwritten after the slot is made.
            lookupVariable(local, parameter.name.c_str(), -1)->type = kXLimage;
            letter = 'I';
        } else {
            XLvariable* variable = lookupVariable(local, parameter.name.c_str(), -1);
            if (parameter.type == kXLvector) {
                void* values = variable->values;
                // Gives the vector an element to start with, so its storage exists before the body
                // is parsed.
                if (!XLarrayGrow(XLpool::Values, &values, 1))
                    std::abort();
                variable->values = static_cast<float*>(values);
                letter = 'v';
            }
            // The slot is the address of the pointer, not the pointer itself, so it still leads to
            // the array after growth has moved it.
            slot = &variable->values;
        }
        signature += letter;
        auto* record = new XLparameter {};
        // The record owns this copy and dropLocal releases it with std::free. The names list only
        // borrows it, so it must be used before the records go.
        record->name = FLcopyText(parameter.name.c_str());
        record->type = parameter.type;
        record->channel = parameter.channel ? 1 : 0;
        record->slot = slot;
        record->previous = last;
        (last ? last->next : first) = record;
        last = record;
        names.push_back(record->name);
    }
    names.push_back(nullptr);
    // Valid only until the function takes over the scope and the parameter list. After that,
    // deleteFunction is the way to clean up.
    const auto dropLocal = [&] {
        while (XLparameter* parameter = first) {
            first = parameter->next;
            std::free(parameter->name);
            delete parameter;
        }
        destroyScope(local);
        delete local;
    };

    // Only functions defined in a scope without a parent become macros, and hide keeps one out.
    if (candidate && !hidden && defining->parent == nullptr)
        registerMacro(name.c_str(), names.data(), signature.c_str(), takesImage ? 1 : 0, help);

    XLfunction* function = defineFunction(defining, name.c_str(), signature.c_str(), returnType, 0, nullptr,
        nullptr, &typeToken.place, nullptr);
    if (!function) {
        dropLocal();
        return false;
    }
    function->returnType = returnType;
    function->localScope = local;
    function->parameters = first;

    // Saved because a function can be defined while another is being parsed. With an outer count
    // of 1 and two returns in the inner body, returns becomes 2 and the outer count goes back to
    // 1, so the inner returns never satisfy the outer check.
    XLfunction* const outerFunction = m_function;
    const std::int32_t outerReturns = m_returnCount;
    void* const outerContext = local->context;
    m_scope = local;
    m_function = function;
    m_returnCount = 0;
    local->context = kXLanyContext;
    XLnode* body = ParseCommaList();
    local->context = outerContext;
    m_function = outerFunction;
    const std::int32_t returns = m_returnCount;
    m_returnCount = outerReturns;
    m_scope = defining;

    // The parser's members are already restored here, so failing leaves the surrounding parse as
    // it was. A body with a syntax error also counts as no body, and its own message comes out
    // first.
    const char* failure = nullptr;
    if (!body)
        failure = "%w : function %s doesn't have a body\n";
    else if (returnType != kXLvoid && returns == 0)
        failure = "%w : function %s doesn't return a value\n";
    if (failure) {
        XLmessage(failure, &typeToken.place, name.c_str());
        freeNode(body);
        deleteFunction(function);
        XLfunctionPool().free(function, sizeof(XLfunction));
        return false;
    }
    function->body = body;
    return true;
}

// Stores the source text of the expression, not its tree. The expression is parsed only to check
// it and to find where it ends.
bool XLparser::definition()
{
    next();
    if (kind() != '(') {
        XLmessage("%w : expecting ( after define\n", place());
        return false;
    }
    next();
    if (kind() != kXLidentifier) {
        XLmessage("%w : expecting variable name for define()\n", place());
        return false;
    }
    const std::string name = token().text;
    next();
    if (kind() != ',') {
        XLmessage("%w : comma expected after variable name\n", place());
        return false;
    }
    next();
    // Taken before parsing moves the lexer on. In define(x, 2 + 3 ) it points at the 2.
    const char* start = m_lexer.tokenStart();
    ++m_defineDepth;
    XLnode* expression = ParseCommaList();
    --m_defineDepth;
    if (!expression)
        return false;
    freeNode(expression);
    if (kind() != ')') {
        XLmessage("%w : missing ) after variable definition\n", place());
        return false;
    }
    // Must come before the closing bracket is skipped, because that token's start marks the end of
    // the text. In the example the range is "2 + 3 " and the stored text "2 + 3".
    const std::string text = XLtrimmedText(start, m_lexer.tokenStart());
    setDefinitionText(m_scope, name.c_str(), text.c_str());
    next();
    return true;
}

// The brackets around the file name are optional, but an opening one must be closed.
bool XLparser::inclusion()
{
    next();
    const bool parenthesised = kind() == '(';
    if (parenthesised)
        next();
    if (kind() != kXLstringConstant) {
        XLmessage("%w : file name expected\n", place());
        return false;
    }
    const std::string quoted = token().text;
    // Drops the first and last character, which are the quotes: a five-character token "abc"
    // leaves abc. Anything shorter than two characters gives an empty name.
    const std::string file = quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : std::string();
    next();
    if (parenthesised) {
        if (kind() != ')') {
            XLmessage("%w : ) expected after file name\n", place());
            return false;
        }
        next();
    }
    const int loaded = FLloadScriptPlugin(file.c_str(), nullptr);
    if (loaded == 0)
        return true;
    // Only this result has an error text to add; other non-zero results get the general message.
    if (loaded == -2)
        XLmessage("%w : %s %s\n", place(), file.c_str(), FLerrorText());
    else
        XLmessage("%w : %s not loaded\n", place(), file.c_str());
    return false;
}

// A lone statement comes back unwrapped. Several are nested to the right, so the whole list has
// the type of its last element.
XLnode* XLparser::ParseCommaList()
{
    XLnode* first = ParseStatement();
    if (!first || kind() != ',')
        return first;
    std::vector<XLnode*> elements { first };
    std::vector<XLtoken> commas;
    while (kind() == ',') {
        commas.push_back(token());
        next();
        XLnode* element = ParseStatement();
        if (!element) {
            freeAll(elements);
            return nullptr;
        }
        elements.push_back(element);
    }
    return nestRight(elements, commas, XL_COMMA, 1);
}

// Skipping the semicolons lets the caller see what follows. Without it, the if case would meet the
// ; in "if (a) b; else c" and miss the else.
XLnode* XLparser::ParseExpressionStatement()
{
    XLnode* list = ParseCommaList();
    while (list && kind() == ';')
        next();
    return list;
}

// The keyword must still be the current token, because the node takes its position from it before
// it is skipped.
XLnode* XLparser::statementNode(int statementKind)
{
    XLnode* node = XLnewNode(statementKind, &token());
    node->control = 1;
    node->type = kXLvoid;
    next();
    return node;
}

// The depth test sits here because nested lists, blocks of statements and false branches of
// conditionals come back through this method. Nodes are attached as soon as they are parsed, so
// fail needs to free only the root.
XLnode* XLparser::ParseStatement()
{
    if (tooDeep())
        return nullptr;
    XLnode* node = nullptr;
    const auto fail = [&]() -> XLnode* {
        freeNode(node);
        return nullptr;
    };
    const auto add = [&](XLnode* child) {
        if (!child)
            return false;
        XLaddChild(node, child);
        return true;
    };
    // Stands in for an empty part of a for header, so that the children keep their positions. The
    // header (;;) gives 0, 1, 0, where the 1 makes the condition hold on each pass.
    const auto placeholder = [](float value) {
        XLnode* constant = XLnewNode(XL_FLOAT_CONST, nullptr);
        constant->value = XLfloatWord(value);
        return constant;
    };
    switch (kind()) {
    case XL_DO:
        node = statementNode(XL_DO);
        if (!add(ParseExpressionStatement()))
            return fail();
        if (kind() != XL_WHILE) {
            XLmessage("%w : while expected\n", place());
            return fail();
        }
        next();
        if (!add(ParseExpressionStatement()))
            return fail();
        return node;
    case XL_FOR:
        node = statementNode(XL_FOR);
        if (kind() != '(') {
            XLmessage("%w : ( expected after for\n", place());
            return fail();
        }
        next();
        if (!add(kind() == ';' ? placeholder(0.0f) : ParseCommaList()))
            return fail();
        if (kind() != ';') {
            XLmessage("%w : ; expected after init statement\n", place());
            return fail();
        }
        next();
        if (!add(kind() == ';' ? placeholder(1.0f) : ParseCommaList()))
            return fail();
        if (kind() != ';') {
            XLmessage("%w : ; expected after condition statement\n", place());
            return fail();
        }
        next();
        if (!add(kind() == ')' ? placeholder(0.0f) : ParseCommaList()))
            return fail();
        if (kind() != ')') {
            XLmessage("%w : ) expected\n", place());
            return fail();
        }
        next();
        // A semicolon straight after the header means no body, and the node then has three
        // children instead of four.
        if (kind() == ';') {
            next();
            return node;
        }
        if (!add(ParseCommaList()))
            return fail();
        return node;
    case XL_IF:
        node = statementNode(XL_IF);
        if (!add(ParseCommaList()) || !add(ParseExpressionStatement()))
            return fail();
        if (kind() == kTokenElse) {
            next();
            if (!add(ParseExpressionStatement()))
                return fail();
        }
        return node;
    case XL_WHILE:
        node = statementNode(XL_WHILE);
        if (!add(ParseCommaList()) || !add(ParseExpressionStatement()))
            return fail();
        return node;
    case XL_FOREACH: {
        node = statementNode(XL_FOREACH);
        if (kind() != kXLidentifier) {
            XLmessage("%w : variable name expected after foreach\n", place());
            return fail();
        }
        // The loop variable is looked up as a string in the current scope, and the node keeps its
        // slot, so no name is needed later.
        node->slot = stringSlot(m_scope, token().text, -1, nullptr);
        next();
        // The word in is an ordinary identifier to the lexer, so it is recognised by its text.
        if (kind() != kXLidentifier || std::strcmp(token().text, "in") != 0) {
            XLmessage("%w : 'in' expected after foreach\n", place());
            return fail();
        }
        next();
        XLnode* list = ParseCommaList();
        if (!list)
            return fail();
        // The list is not yet a child of the node, so it has to be freed separately before fail.
        if (list->type != kXLstring) {
            XLmessage("%w : foreach list must be a string\n", place());
            freeNode(list);
            return fail();
        }
        XLaddChild(node, list);
        if (kind() == ';') {
            next();
            return node;
        }
        if (!add(ParseExpressionStatement()))
            return fail();
        return node;
    }
    default:
        return ParseConditional();
    }
}

// The true branch may be a comma list because the colon closes it, while the false branch stops at
// a comma: "a ? b, c : d, e" reads as (a ? (b, c) : d), e. Chains nest to the right, since the
// false branch is parsed as a full statement.
XLnode* XLparser::ParseConditional()
{
    XLnode* condition = ParseBinary(nullptr);
    while (condition && kind() == '?') {
        XLnode* node = XLnewNode(XL_CONDITIONAL, &token());
        node->control = 1;
        XLaddChild(node, condition);
        // The node owns the condition from here on, so freeing the node is enough on the error
        // paths.
        condition = nullptr;
        next();
        XLnode* then = ParseCommaList();
        if (!then) {
            freeNode(node);
            return nullptr;
        }
        XLaddChild(node, then);
        if (kind() != ':') {
            XLmessage("%w : missing : in conditional expression\n", place());
            freeNode(node);
            return nullptr;
        }
        node->type = then->type;
        next();
        XLnode* otherwise = ParseStatement();
        if (!otherwise) {
            freeNode(node);
            return nullptr;
        }
        XLaddChild(node, otherwise);
        // Checked after the branch is attached, so that freeing the node releases all three parts.
        if (otherwise->type != then->type) {
            XLmessage("%w : branches of conditional expression have different types\n", place());
            freeNode(node);
            return nullptr;
        }
        condition = node;
    }
    return condition;
}

// Entry operations.

int XlexParse(XLexpressionHolder* result, const char* source, XLscope* scope, int isFile)
{
    if (!result)
        return -1;
    if (!scope)
        scope = globalScope();
    // The holder's old tree is released first, so the holder must come in with either a null tree
    // or one it owns.
    freeNode(result->tree);
    result->tree = nullptr;
    result->scope = scope;
    // Declared before the parser so that it outlives it, and the per-thread state stays in place
    // while the parser is destroyed.
    ParseFrame frame;
    XLparser parser(scope);
    if (isFile) {
        if (parser.lexer().setFile(source) != 0)
            return -1;
    } else {
        (void)parser.lexer().setText("expression", source ? source : "");
    }
    (void)parser.lexer().next();
    XLnode* tree = parser.ParseProgram();
    result->tree = tree;
    // The tree outlives the parser and its lexer, so this is done while both still exist.
    XLforgetTokenTexts(tree);
    if (parser.failed())
        return -1;
    const XLtoken& last = parser.lexer().token();
    switch (last.kind) {
    case kXLend:
        return 0;
    case ')':
        XLmessage("%w : ) without a matching (\n", &last.place);
        return -1;
    case '}':
        XLmessage("%w : missing ;\n", &last.place);
        return -1;
    default:
        return -1;
    }
}

// The status speaks for parsing only; the result of the evaluation is ignored. The tree is freed
// on failure too, because a failed parse can leave one.
int XlexRunFile(const char* path, XLscope* scope)
{
    XLexpressionHolder holder;
    const int status = XlexParse(&holder, path, scope, 1);
    if (status == 0 && holder.tree)
        (void)evaluateHolder(&holder);
    freeNode(holder.tree);
    return status;
}

namespace
{

// The parsed text's float value, or a message: false when it does not parse.
bool evaluateText(const char* text, XLscope* scope, const char* notFloat, float* value)
{
    XLexpressionHolder holder;
    *value = 0.0f;
    if (XlexParse(&holder, text, scope, 0) != 0) {
        freeNode(holder.tree);
        return false;
    }
    if (holder.tree && holder.tree->type == kXLfloat) {
        (void)evaluate(holder.tree);
        *value = XLwordFloat(holder.tree->value);
    } else {
        // The value stays 0 and the function still returns true, so only text that does not parse
        // gives the callers their -1 result.
        XLmessage(notFloat);
    }
    freeNode(holder.tree);
    return true;
}

} // namespace

std::int32_t XlexEvalInt(const char* text, XLscope* scope)
{
    float value;
    if (!evaluateText(text, scope, "expression doesn't evaluate to a integer\n", &value))
        return -1;
    // Script values: NaN and values outside the 32-bit range must not reach the conversion.
    if (std::isnan(value))
        return 0;
    // The limit is 2^31 because a float can hold it exactly, unlike INT32_MAX. The largest float
    // below it, 2147483520, still converts.
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    // The conversion drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<std::int32_t>(value);
}

double XlexEvalFloat(const char* text, XLscope* scope)
{
    float value;
    if (!evaluateText(text, scope, "expression doesn't evaluate to a float\n", &value))
        return -1.0;
    return double(value);
}

// The result points into the variable's own storage, so do not keep it across a call that may grow
// the array, such as XlexSetElement.
float* XlexGetVector(XLscope* scope, const char* name, int mode, const char* context)
{
    float** slot = variableSlot(scope ? scope : globalScope(), name, mode, context);
    return slot ? *slot : nullptr;
}

float XlexGetElement(XLscope* scope, const char* name, int index, const char* context)
{
    float** slot = variableSlot(scope ? scope : globalScope(), name, 1, context);
    // The negative test must come before the cast, which would turn -1 into a huge unsigned index.
    if (!slot || index < 0 || std::uint32_t(index) >= XLarrayCount(*slot))
        return 0.0f;
    return (*slot)[index];
}

void XlexSetElement(XLscope* scope, const char* name, float value, int index)
{
    // Limits how far one script index can grow an array; the highest index accepted is 16777215.
    constexpr int kMostElements = 1 << 24;
    float** slot = variableSlot(scope ? scope : globalScope(), name, 1, nullptr);
    if (!slot || index < 0 || index >= kMostElements)
        return;
    const std::uint32_t have = XLarrayCount(*slot);
    // Grows by just what is missing: with 3 elements and index 5 it adds 3, making 6. The test
    // also keeps the unsigned subtraction from wrapping. The new pointer is stored back because
    // growth can move the array.
    if (have <= std::uint32_t(index)) {
        void* values = *slot;
        if (!XLarrayGrow(XLpool::Values, &values, std::uint32_t(index) + 1 - have))
            std::abort();
        *slot = static_cast<float*>(values);
    }
    (*slot)[index] = value;
}

} // namespace Glimmard
