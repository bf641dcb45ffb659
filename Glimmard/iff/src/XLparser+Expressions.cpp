/*
 * Parses operands, operators, assignments, references and calls of the expression language into
 * XLnode trees. ParseBinary climbs precedence and fetches each operand through ParsePrimary, which
 * fills a node its caller made; names go on to identifierForms, which chooses between element,
 * call, assignment and plain reference by the token that follows. Types and node kinds are settled
 * while parsing, and variables are bound by the address of their storage, so that storage must
 * outlive the tree. Methods that fill a node return -1 on failure and leave it, with whatever is
 * attached, for the caller to free.
 */
#include "XLparser.h"

#include "XLfunction.h"
#include "XLinterpreter.h"
#include "XLparserState.h"

#include <algorithm>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <strings.h>
#include <vector>

namespace Glimmard
{

namespace
{

constexpr int kTokenScope = 107; // ::
constexpr int kTokenIncrement = 39;
constexpr int kTokenDecrement = 48;
// Bounds definitions that are not circular but multiply. If each one names the one before it
// twice, level n costs 2^(n+1) - 1 expansions: level 15 takes 65535 and passes, level 16 would
// take 131071 and is refused.
constexpr long kMostExpansions = 100000;

// A higher number binds tighter. 0 means "not a binary operator" and ends the loop in ParseBinary,
// which is how closing brackets, commas and assignments stop an operand.
int precedenceOf(int kind)
{
    switch (kind) {
    case '^':
        return 17;
    case '.':
        return 16;
    case kXLpower:
        return 15;
    case '*':
    case '/':
    case '%':
        return 13;
    case '+':
    case '-':
        return 12;
    case '<':
    case '>':
    case XL_LE:
    case XL_GE:
        return 10;
    case XL_EQ:
    case XL_NE:
        return 9;
    case XL_AND:
        return 5;
    case XL_OR:
        return 4;
    default:
        return 0;
    }
}

bool isAssignment(int kind)
{
    return kind == '=' || kind == XL_ADD_ASSIGN || kind == XL_SUB_ASSIGN || kind == XL_MUL_ASSIGN
        || kind == XL_DIV_ASSIGN;
}

// Stores the float's bits in the value word. Folded constants and integer constants come through
// here too, so they all become XL_FLOAT_CONST.
void setFloat(XLnode* node, float value)
{
    node->kind = XL_FLOAT_CONST;
    node->type = kXLfloat;
    node->value = XLfloatWord(value);
}

// The C library's decimal conversion, independent of the user's locale; doubles beyond the float
// range become infinities rather than an undefined conversion.
float decimalValue(const char* text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    // Without a "C" locale object the plain conversion is used, which follows the process locale's
    // decimal point.
    const double value = cLocale ? strtod_l(text, nullptr, cLocale) : std::strtod(text, nullptr);
    if (value > double(FLT_MAX))
        return HUGE_VALF;
    if (value < -double(FLT_MAX))
        return -HUGE_VALF;
    return float(value);
}

XLword newVectorWord()
{
    return reinterpret_cast<XLword>(XLnewVectorCell());
}

char* copyOf(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy)
        std::abort();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Scalar or vector reference to a variable's values word.
void variableReference(XLnode* node, float** values)
{
    // The node keeps the address of the variable's values pointer, not the pointer itself, so it
    // still finds the array after growTo or a later assignment has moved it.
    node->slot = values;
    // Two or more values make a vector, fewer a scalar. The choice is made once, when the name is
    // parsed, so the array must already have its vector size by then.
    if (XLarrayCount(*values) >= 2) {
        node->kind = XL_VECTOR_VAR;
        node->type = kXLvector;
        node->value = reinterpret_cast<XLword>(values);
    } else {
        node->kind = XL_SCALAR_VAR;
        node->type = kXLfloat;
    }
}

// Makes the array hold at least n values and never shrinks it: 1 value with n = 2 grows by 1, 3
// values with n = 2 stay 3. The pointer is written back because growing may move the array.
void growTo(float** values, std::uint32_t n)
{
    void* array = *values;
    const std::uint32_t have = XLarrayCount(array);
    if (have < n && !XLarrayGrow(XLpool::Values, &array, n - have))
        std::abort();
    *values = static_cast<float*>(array);
}

} // namespace

// Reads an operand and the operators that bind tighter than pending's. With pending, the result is
// appended to it and pending is returned; without, the tree itself is returned. In 2 + 3 * 4 the
// call for + reads 3, sees * (13 above 12), builds 3 * 4 and appends that to the +.
XLnode* XLparser::ParseBinary(XLnode* pending)
{
    if (kind() == kXLend) {
        if (!pending)
            XLmessage("%w : unexpected end of input\n", place());
        return pending;
    }
    XLnode* left = XLnewNode(kind(), &token());
    if (ParsePrimary(left) < 0) {
        freeNode(left);
        return nullptr;
    }
    for (;;) {
        const int op = kind();
        const int precedence = precedenceOf(op);
        // Equal precedence stops too, which makes every operator left-associative: 8 - 3 - 2 is (8
        // - 3) - 2 = 3, and 2 ** 3 ** 2 is (2 ** 3) ** 2 = 64.
        if (!precedence || (pending && precedence <= pending->precedence))
            break;
        XLnode* node = XLnewNode(op, &token());
        node->precedence = precedence;
        // Arithmetic starts with the left operand's type, and a vector result needs a cell of its
        // own to be computed into. Comparisons and logical operators yield a float whatever they
        // compare.
        if (op == '+' || op == '-' || op == '*' || op == '/' || op == '%' || op == '^' || op == kXLpower) {
            node->type = left->type;
            if (node->type == kXLvector) {
                node->value = newVectorWord();
                node->ownsValue = 1;
            }
        } else {
            node->type = kXLfloat;
        }
        next();
        XLaddChild(node, left);
        // left already belongs to node here, so freeing node on failure releases both operands.
        if (!ParseBinary(node) || checkOperator(node) < 0) {
            freeNode(node);
            return nullptr;
        }
        // There is no text yet. The node is marked as owner so that a string stored in value later
        // is freed with it.
        if (node->kind == '+' && node->type == kXLstring) {
            node->kind = XL_CONCAT;
            node->value = 0;
            node->ownsValue = 1;
        } else if (node->type == kXLvector) {
            // Chooses the variant by which side is a scalar: 2 * v becomes XL_SV_MUL, v * 2
            // XL_VS_MUL and v * w XL_VV_MUL. The node's type began as the left operand's, so a
            // scalar on the left gets here only once checkOperator has changed the type.
            const bool floatFirst = node->children[0]->type == kXLfloat;
            const bool floatSecond = node->children[1]->type == kXLfloat;
            const auto pick = [&](int sv, int vs, int vv) { return floatFirst ? sv : floatSecond ? vs : vv; };
            switch (node->kind) {
            case '+':
                node->kind = pick(XL_SV_ADD, XL_VS_ADD, XL_VV_ADD);
                break;
            case '-':
                node->kind = pick(XL_SV_SUB, XL_VS_SUB, XL_VV_SUB);
                break;
            case '*':
                node->kind = pick(XL_SV_MUL, XL_VS_MUL, XL_VV_MUL);
                break;
            case '/':
                node->kind = pick(XL_SV_DIV, XL_VS_DIV, XL_VV_DIV);
                break;
            case '^':
                node->kind = XL_CROSS;
                break;
            // Vector operators without a case above, such as %, end here if checkOperator accepts
            // them.
            default:
                std::fputs("internal error: illegal operator\n", stderr);
                freeNode(node);
                return nullptr;
            }
        }
        left = node;
    }
    if (!pending)
        return left;
    // Attached before the check, so that on failure the caller's freeNode of pending releases this
    // operand as well.
    XLaddChild(pending, left);
    return checkOperator(pending) < 0 ? nullptr : pending;
}

// Fills node with one operand, looking names up in the current scope. Nested operands come back
// through here, so the depth test stops deep nesting before the stack runs out. Unary operators
// take just one operand and so bind tighter than the binary ones: -2 ** 2 is (-2) ** 2 = 4.
int XLparser::ParsePrimary(XLnode* node)
{
    if (tooDeep())
        return -1;
    return primary(node, m_scope);
}

// lookup is the scope for a name standing right here: m_scope, or the global scope after a leading
// "::". Indexes, arguments and right sides are parsed by methods that do not receive it, so in
// ::a[b] it governs a but not b.
int XLparser::primary(XLnode* node, XLscope* lookup)
{
    node->kind = kind();
    switch (kind()) {
    case kXLidentifier:
        return identifierForms(node, lookup);
    case '!': {
        next();
        XLnode* operand = XLnewNode(kind(), &token());
        if (ParsePrimary(operand) < 0) {
            freeNode(operand);
            return -1;
        }
        // A constant operand is folded at once: !5 becomes the constant 0 and !0 becomes 1, with
        // no XL_NOT node to evaluate.
        if (operand->kind == XL_FLOAT_CONST || operand->kind == XL_INT_CONST) {
            setFloat(node, static_cast<std::uint32_t>(operand->value) == 0 ? 1.0f : 0.0f);
            freeNode(operand);
            return 0;
        }
        if (operand->type != kXLfloat) {
            XLmessage("%w : operator ! undefined on %s\n", &node->token.place, XLtypeName(operand->type));
            freeNode(operand);
            return -1;
        }
        node->kind = XL_NOT;
        node->type = kXLfloat;
        XLaddChild(node, operand);
        return 0;
    }
    case kXLfloatConstant:
        setFloat(node, decimalValue(token().text));
        next();
        return 0;
    case kXLintegerConstant: {
        // Kept as an integer until the next token is known, because 5::x uses it as a context
        // number. Otherwise it becomes a float, which is exact only up to 2^24: 16777217 turns
        // into 16777216.
        const std::uint32_t value = XLintValue(token().text);
        next();
        if (kind() != kTokenScope) {
            setFloat(node, float(value));
            return 0;
        }
        next();
        if (kind() != kXLidentifier) {
            XLmessage("%w : variable name expected\n", place());
            return -1;
        }
        // The context of 5::x is named ":5". The longest case, ":-2147483648", takes 12 characters
        // and the NUL, which fits.
        char contextName[16];
        std::snprintf(contextName, sizeof contextName, ":%d", int(value));
        float** values = variableSlot(lookup, token().text, 0, contextName);
        if (!values) {
            XLmessage("%w : unknown variable %d::%s\n", place(), int(value), token().text);
            return -1;
        }
        variableReference(node, values);
        next();
        return 0;
    }
    case kXLstringConstant: {
        // Neighbouring constants are joined without their quotes: "ab" "cd" gives abcd. The text
        // between the quotes is taken as written, with no escapes interpreted here.
        std::string joined;
        while (kind() == kXLstringConstant) {
            const std::string quoted = token().text;
            if (quoted.size() >= 2)
                joined += quoted.substr(1, quoted.size() - 2);
            next();
        }
        node->kind = XL_TEXT_CONST;
        node->type = kXLstring;
        node->ownsValue = 1;
        node->value = reinterpret_cast<XLword>(copyOf(joined));
        return 0;
    }
    case '(':
    case '{': {
        const int closing = kind() == '(' ? ')' : '}';
        node->kind = XL_PAREN;
        next();
        XLnode* child = nullptr;
        if (kind() != closing) {
            // ParseProgram returns null both for an empty program and for a failed one. Clearing
            // the flag first lets the test below tell them apart: null without the flag, at the
            // closing bracket, means empty, and () then counts as 0.
            m_programFailed = false;
            child = ParseProgram();
            if (!child && (m_programFailed || kind() != closing))
                return -1;
        }
        if (!child) { // empty, or only ';'
            child = XLnewNode(XL_FLOAT_CONST, &token());
            child->value = XLfloatWord(0.0f);
        }
        XLaddChild(node, child);
        if (kind() != closing) {
            XLmessage("%w : %c expected\n", place(), closing);
            return -1;
        }
        node->type = child->type;
        next();
        return 0;
    }
    case ')':
        XLmessage("%w : ) without a matching (\n", place());
        return -1;
    // Unary plus makes no node of its own: the operand is parsed straight into the same node,
    // whatever its type.
    case '+':
        next();
        return ParsePrimary(node);
    case '-': {
        next();
        XLnode* operand = XLnewNode(kind(), &token());
        if (ParsePrimary(operand) < 0) {
            freeNode(operand);
            return -1;
        }
        // Negation is folded by flipping bit 31, the float's sign: 3 is 0x40400000 and becomes
        // 0xC0400000. setFloat is called first only for the kind and type.
        if (operand->kind == XL_FLOAT_CONST) {
            setFloat(node, 0.0f);
            node->value = operand->value ^ 0x80000000u;
            freeNode(operand);
            return 0;
        }
        if (operand->kind == XL_INT_CONST) {
            setFloat(node, -XLwordFloat(operand->value));
            freeNode(operand);
            return 0;
        }
        if (operand->type != kXLfloat && operand->type != kXLvector) {
            XLmessage("%w : unary - undefined on %s\n", &node->token.place, XLtypeName(operand->type));
            freeNode(operand);
            return -1;
        }
        node->kind = operand->type == kXLfloat ? XL_NEGATE : XL_VNEGATE;
        node->type = operand->type;
        XLaddChild(node, operand);
        return 0;
    }
    case XL_RETURN: {
        ++m_returnCount;
        if (!m_function) {
            XLmessage("%w : return statement outside of a function body\n", place());
            return -1;
        }
        // The value is not attached until its type has been checked, so the mismatch path has to
        // free it itself. Semicolons after it are consumed here, even when the value failed to
        // parse.
        next();
        XLnode* value = ParseCommaList();
        while (kind() == ';')
            next();
        if (!value)
            return -1;
        if (value->type != m_function->returnType) {
            XLmessage("%w : return type (%s) doesn't match function type (%s)\n", &node->token.place,
                XLtypeName(value->type), XLtypeName(m_function->returnType));
            freeNode(value);
            return -1;
        }
        node->type = value->type;
        // The node carries the function record it returns from; its kind is still the keyword's
        // code, set on entry.
        node->slot = m_function;
        XLaddChild(node, value);
        return 0;
    }
    case '[': {
        next();
        // Empty brackets are the scalar constant 0, not a vector without elements.
        if (kind() == ']') {
            setFloat(node, 0.0f);
            next();
            return 0;
        }
        node->kind = XL_VECTOR_LITERAL;
        node->type = kXLvector;
        node->ownsValue = 1;
        node->value = newVectorWord();
        for (;;) {
            // Attached before its type is checked, so an element of the wrong type is released
            // with node.
            XLnode* element = ParseStatement();
            if (!element)
                return -1;
            XLaddChild(node, element);
            if (element->type != kXLfloat) {
                XLmessage("%w : vector elements must be floats", &element->token.place);
                return -1;
            }
            // The comma is optional and may also trail: in [1, 2,] the comma after 2 is skipped
            // and the bracket then ends the list.
            if (kind() == ',')
                next();
            if (kind() == ']') {
                next();
                break;
            }
        }
        // The cell gets room for every element now, once their number is known.
        growTo(&reinterpret_cast<XLvectorCell*>(node->value)->values, XLchildCount(node));
        return 0;
    }
    case kTokenScope:
        next();
        // This path calls primary directly and so bypasses the test in ParsePrimary; a long run of
        // "::" would otherwise recurse unchecked.
        if (tooDeep())
            return -1;
        return primary(node, globalScope());
    // No message is printed here: the node keeps the end token's code as its kind, and the caller
    // decides.
    case kXLend:
        return 0;
    default:
        XLmessage("%w : unexpected symbol %T\n", place(), &token());
        return -1;
    }
}

// Handles every form that starts with a name. One token of lookahead after the name decides: "::"
// a variable of another context, "[" an element, "(" a built-in or a call, an assignment operator
// an assignment, and anything else a plain reference.
int XLparser::identifierForms(XLnode* node, XLscope* lookup)
{
    // Copied because next() overwrites the current token, while messages and reference nodes below
    // still need the name's text and place.
    const XLtoken nameToken = token();
    const std::string name = nameToken.text;
    next();
    if (kind() == kTokenScope) {
        std::string contextName = name;
        if (char** context = stringSlot(lookup, "context", 0, nullptr); context && *context)
            contextName = *context;
        next();
        if (kind() != kXLidentifier) {
            XLmessage("%w : variable name expected\n", place());
            return -1;
        }
        // Other contexts are reached through the resolver of the lookup scope. A scope without
        // one, an unknown context and an unknown variable all end in the same message.
        XLscope* contextScope
            = lookup->resolver ? lookup->resolver(lookup->resolverContext, contextName.c_str()) : nullptr;
        XLvariable* variable = contextScope ? lookupVariable(contextScope, token().text, 0) : nullptr;
        if (!variable) {
            XLmessage("%w : unknown variable %s::%s\n", place(), name.c_str(), token().text);
            return -1;
        }
        // A variable with a string word is bound to that word and keeps its recorded type;
        // otherwise its values decide between scalar and vector.
        if (variable->string) {
            node->kind = XL_VAR_WORD;
            node->slot = &variable->string;
            node->type = variable->type;
        } else {
            variableReference(node, &variable->values);
        }
        next();
        return 0;
    }
    if (kind() == '[') {
        next();
        XLnode* index = ParseCommaList();
        if (!index)
            return -1;
        if (kind() != ']') {
            XLmessage("%w : missing ']'\n", place());
            // Until index is attached to a node, each failing path has to free it; after that it
            // is released with the caller's node.
            freeNode(index);
            return -1;
        }
        next();
        // Assignment to an element. The reference goes in as the first child and the right side as
        // the second, before either is checked, so later failures need no freeing here.
        if (isAssignment(kind())) {
            XLnode* reference = XLnewNode(XL_ELEMENT_REF, &nameToken);
            reference->type = kXLpointer;
            XLaddChild(reference, index);
            XLaddChild(node, reference);
            const XLtoken operatorToken = token();
            node->kind = kind();
            node->value = 0;
            next();
            XLnode* right = ParseStatement();
            if (!right)
                return -1;
            XLaddChild(node, right);
            // The variable is looked up only after the right side has been parsed. Plain = asks
            // with -1, the compound operators with 0, so x[1] += 2 on an unknown x is reported as
            // used before set.
            XLvariable* variable = lookupVariable(lookup, name.c_str(), operatorToken.kind == '=' ? -1 : 0);
            if (!variable) {
                XLmessage("%w : variable %s used before set\n", &operatorToken.place, name.c_str());
                return -1;
            }
            reference->slot = &variable->values;
            if (right->type != kXLfloat) {
                XLmessage("%w : right side of assignment must be a scalar\n", &operatorToken.place);
                return -1;
            }
            node->type = kXLfloat;
            return 0;
        }
        XLvariable* variable = lookupVariable(lookup, name.c_str(), 0);
        if (!variable) {
            freeNode(index);
            XLmessage("%w : unknown variable %s\n", &nameToken.place, name.c_str());
            return -1;
        }
        node->type = kXLfloat;
        // x[i]++ and x[i]-- need the element's address, so they get a pointer-typed reference; a
        // plain read below binds the variable directly and takes the index as its only child.
        if (kind() == kTokenIncrement || kind() == kTokenDecrement) {
            XLnode* reference = XLnewNode(XL_ELEMENT_REF, &nameToken);
            reference->type = kXLpointer;
            reference->slot = &variable->values;
            XLaddChild(reference, index);
            node->kind = kind() == kTokenIncrement ? XL_INCREMENT : XL_DECREMENT;
            XLaddChild(node, reference);
            next();
            return 0;
        }
        node->kind = XL_ELEMENT;
        node->slot = &variable->values;
        XLaddChild(node, index);
        return 0;
    }
    if (kind() == '(') {
        // builtIn returns 0 both for success and for "not mine", so handled tells them apart.
        // Built-ins are tried first, which hides a script function of the same name.
        bool handled = false;
        const int status = builtIn(node, name.c_str(), nameToken, &handled);
        if (handled)
            return status;
        return ParseCall(node, name.c_str());
    }
    if (isAssignment(kind()))
        return assignment(node, lookup, name.c_str(), nameToken);
    return plainReference(node, lookup, name.c_str(), nameToken);
}

// Parses the right side first, because its type decides the form: strings and images go to the
// variable's string word, other types to its values. A compound operator needs a variable that
// exists already. Until right is attached to node, every failing path frees it.
int XLparser::assignment(XLnode* node, XLscope* lookup, const char* name, const XLtoken& nameToken)
{
    const int op = kind();
    const char* operatorText = XLtokenName(op);
    const XLplace operatorPlace = token().place;
    next();
    XLnode* right = ParseStatement();
    if (!right)
        return -1;
    if (right->type == kXLstring || right->type == kXLimage) {
        char** slot = nullptr;
        if (op == '=') {
            node->kind = XL_TEXT_ASSIGN;
            slot = stringSlot(lookup, name, -1, nullptr);
        } else if (op == XL_ADD_ASSIGN && right->type == kXLstring) {
            node->kind = XL_ADD_ASSIGN;
            slot = stringSlot(lookup, name, 0, nullptr);
        } else {
            XLmessage("%w : operator %s is not defined one %ss\n", &operatorPlace, operatorText,
                XLtypeName(right->type));
            freeNode(right);
            return -1;
        }
        if (!slot) {
            XLmessage("%w : variable %s used before set\n", &operatorPlace, name);
            freeNode(right);
            return -1;
        }
        // The type is recorded while parsing, so that later mentions of the name in the same text
        // are already typed as string or image. The lookup mode matches the one stringSlot was
        // given, and its non-null slot is what this dereference relies on.
        lookupVariable(lookup, name, op == '=' ? -1 : 0)->type = right->type;
        node->slot = slot;
        node->type = right->type;
        node->value = 0;
        XLaddChild(node, right);
        return 0;
    }
    if (right->type == kXLvoid) {
        XLmessage("%w : right side of assignment is of type void\n", &operatorPlace);
        freeNode(right);
        return -1;
    }
    XLvariable* variable = lookupVariable(lookup, name, op == '=' ? -1 : 0);
    if (!variable) {
        XLmessage("%w : variable %s used before set\n", &operatorPlace, name);
        freeNode(right);
        return -1;
    }
    node->kind = op;
    node->type = right->type;
    node->value = 0;
    XLnode* reference = XLnewNode(XL_VAR_REF, &nameToken);
    reference->type = kXLpointer;
    reference->slot = &variable->values;
    XLaddChild(node, reference);
    XLaddChild(node, right);
    // Nothing has run yet, but variableReference tells vectors by their count. With two values
    // reserved here, the second statement of v = [1, 2, 3]; v + v already sees v as a vector.
    if (right->type == kXLvector)
        growTo(&variable->values, 2);
    return 0;
}

// Resolves a name on its own, in order: a definition, a string or image variable, then a numeric
// variable. A definition therefore hides variables of the same name.
int XLparser::plainReference(XLnode* node, XLscope* lookup, const char* name, const XLtoken& nameToken)
{
    if (const char* text = definitionText(lookup, name)) {
        node->kind = XL_EXPR_REF;
        node->type = kXLfloat;
        // A definition is parsed afresh for each mention, into a holder owned by this node, so
        // freeNode releases the expanded tree, also after a failure below.
        node->holder = new XLexpressionHolder;
        // The names now being expanded. With a defined as b + 1 and b as a, parsing a enters b,
        // which meets a again and is refused here instead of recursing for ever.
        for (const std::string& expanding : t_parseState.expanding) {
            if (expanding == name) {
                XLmessage("%w : definition of %s refers to itself\n", &nameToken.place, name);
                return -1;
            }
        }
        if (++t_parseState.expansions > kMostExpansions) {
            XLmessage("%w : definitions expand too far\n", &nameToken.place);
            return -1;
        }
        const std::string copy = text; // the parse may replace the definition
        t_parseState.expanding.push_back(name);
        const int status = XlexParse(node->holder, copy.c_str(), lookup, 0);
        // Popped before the status is looked at, so a failed expansion does not leave its name
        // behind and make later uses look circular.
        t_parseState.expanding.pop_back();
        return status == 0 ? 0 : -1;
    }
    if (char** slot = stringSlot(lookup, name, 0, nullptr)) {
        node->kind = XL_VAR_WORD;
        node->slot = slot;
        node->type = lookupVariable(lookup, name, 0)->type;
        return 0;
    }
    if (XLvariable* variable = lookupVariable(lookup, name, 0)) {
        if (kind() == kTokenIncrement || kind() == kTokenDecrement) {
            XLnode* reference = XLnewNode(XL_VAR_REF, &nameToken);
            reference->type = kXLpointer;
            reference->slot = &variable->values;
            node->kind = kind() == kTokenIncrement ? XL_INCREMENT : XL_DECREMENT;
            node->type = kXLfloat;
            XLaddChild(node, reference);
            next();
            return 0;
        }
        variableReference(node, &variable->values);
        return 0;
    }
    // While m_defineDepth is nonzero an unknown name is no error: it stands as the constant 0.
    if (m_defineDepth) {
        setFloat(node, 0.0f);
        return 0;
    }
    XLmessage("%w : unknown variable %s\n", &nameToken.place, name);
    return -1;
}

// Parses the functions that have node kinds of their own. handled is set before the arguments are
// read, so a built-in with bad arguments reports its own error and is not tried again as a script
// function.
int XLparser::builtIn(XLnode* node, const char* name, const XLtoken& nameToken, bool* handled)
{
    struct Form {
        const char* name;
        int arguments;
    };
    static constexpr Form kForms[] = { { "abs", 1 }, { "str", 1 }, { "stoi", 1 }, { "push", 2 },
        { "sqrt", 1 }, { "floor", 1 }, { "ceil", 1 }, { "pow", 2 } };
    // Case is ignored, so ABS(x) is abs(x) too; the comparisons below use the table's lower-case
    // spelling.
    const Form* form = nullptr;
    for (const Form& candidate : kForms)
        if (strcasecmp(candidate.name, name) == 0)
            form = &candidate;
    *handled = form != nullptr;
    if (!form)
        return 0;
    if (ParseFixedArguments(node, name, form->arguments) < 0)
        return -1;
    XLnode* first = node->children[0];
    const XLplace* at = &nameToken.place;
    const char* typeName = XLtypeName(first->type);
    const std::string lower = form->name;
    if (lower == "abs") {
        if (first->type == kXLfloat) {
            node->kind = XL_ABS;
        } else if (first->type == kXLvector) {
            node->kind = XL_VABS;
            // The result needs its own cell, owned by the node, so that the operand's values are
            // not overwritten.
            node->value = newVectorWord();
            node->ownsValue = 1;
        } else {
            XLmessage("%w : abs() undefined on %s\n", at, typeName);
            return -1;
        }
        node->type = first->type;
        return 0;
    }
    if (lower == "str") {
        if (first->type != kXLfloat) {
            XLmessage("%w : str() undefined on %s\n", at, typeName);
            return -1;
        }
        node->kind = XL_FORMAT;
        node->type = kXLstring;
        // The node owns this 64-byte text buffer. It is zeroed, so it reads as an empty string
        // until something is written.
        char* buffer = static_cast<char*>(std::calloc(64, 1));
        if (!buffer)
            std::abort();
        node->value = reinterpret_cast<XLword>(buffer);
        node->ownsValue = 1;
        return 0;
    }
    if (lower == "stoi") {
        if (first->type != kXLstring) {
            XLmessage("%w : stoi() undefined on %s\n", at, typeName);
            return -1;
        }
        node->kind = XL_TO_IMAGE;
        node->type = kXLimage;
        // ownsValue stays 0, so freeNode does not release the image.
        node->value = 0;
        return 0;
    }
    if (lower == "push") {
        node->kind = XL_PUSH;
        node->type = first->type;
        node->value = 0;
        return 0;
    }
    if (first->type != kXLfloat) {
        XLmessage("%w : %s() undefined on %s\n", at, name, typeName);
        return -1;
    }
    node->kind = lower == "sqrt" ? XL_SQRT : lower == "floor" ? XL_FLOOR : lower == "ceil" ? XL_CEIL : XL_POW;
    node->type = kXLfloat;
    return 0;
}

// Expects the current token to be "(" and leaves the one after ")" current. Arguments are attached
// as they are parsed. pow(2) stops at ")" after one of two and names the number required; abs(1,
// 2) fails after the loop, where ")" is expected.
int XLparser::ParseFixedArguments(XLnode* node, const char* name, int count)
{
    for (int i = 1; i <= count; ++i) {
        next(); // past ( or ,
        XLnode* argument = ParseStatement();
        if (!argument)
            return -1;
        XLaddChild(node, argument);
        if (i == count || kind() == ',')
            continue;
        if (kind() == ')')
            XLmessage("%w : %d argument%s required for function %s()\n", place(), count,
                count == 1 ? "" : "s", name);
        else if (kind() == kXLend)
            XLmessage("%w : missing parenthesis\n", place());
        else
            XLmessage("%w : comma expected between function arguments\n", place());
        return -1;
    }
    if (kind() != ')') {
        XLmessage("%w : ) expected\n", place());
        return -1;
    }
    next();
    return 0;
}

// Parses the arguments while building one type letter for each, resolves the function by name and
// letters, then lets bindCall shape the node. A call such as f(1, "a") looks for "fs".
int XLparser::ParseCall(XLnode* node, const char* name)
{
    next(); // past (
    const XLplace callPlace = token().place;
    struct Argument {
        // Index among the node's children, which is not the argument's number once a key occurs:
        // f(1@0, 2) has children 1, 0, 2 and letters "kf", so the second argument is child 2.
        std::uint32_t child;
        const char* begin;
        const char* end;
        bool key;
    };
    std::vector<Argument> arguments;
    std::string letters;
    while (kind() != ')') {
        const char* begin = m_lexer.tokenStart();
        XLnode* argument = ParseStatement();
        if (!argument)
            return -1;
        // The start of the token after the argument, so begin to end spans its source text and any
        // blanks behind it, which are trimmed when the text is used.
        const char* end = m_lexer.tokenStart();
        const std::uint32_t child = XLchildCount(node);
        XLaddChild(node, argument);
        bool key = false;
        if (kind() == '@') {
            key = true;
            if (argument->type != kXLfloat) {
                XLmessage("%w : key value is not a number\n", place());
                return -1;
            }
            next();
            XLnode* time = ParseStatement();
            if (!time)
                return -1;
            XLaddChild(node, time);
            if (time->type != kXLfloat) {
                XLmessage("%w : key time is not a number\n", place());
                return -1;
            }
            letters += 'k';
        } else {
            switch (argument->type) {
            case kXLfloat:
                letters += 'f';
                break;
            case kXLstring:
                letters += 's';
                break;
            case kXLpointer:
                letters += 'p';
                break;
            case kXLvector:
                letters += 'v';
                break;
            case kXLimage:
                letters += 'I';
                break;
            default:
                XLmessage("%w : bad argument type\n", place());
                return -1;
            }
        }
        arguments.push_back({ child, begin, end, key });
        if (kind() == ',') {
            next();
        } else if (kind() == kXLend) {
            XLmessage("%w : missing parenthesis\n", place());
            return -1;
        } else if (kind() != ')') {
            XLmessage("%w : comma expected between function arguments\n", place());
            return -1;
        }
    }
    next(); // past )
    node->kind = XL_CALL;
    // Set before the return type is known; freeOne consults it together with the type, so a call
    // that fails while still typed float frees no value.
    node->ownsValue = 1;
    node->type = kXLfloat;

    // The resolution writes the matched function's letters here: room for the longest.
    const std::size_t room = std::max(letters.size(), longestSignature(m_scope, name)) + 1;
    // Zero-filled, so the letters stay terminated after the copy, and after a longer signature has
    // been written over them.
    std::vector<char> resolved(room, '\0');
    std::memcpy(resolved.data(), letters.c_str(), letters.size());
    XLfunction* function = resolveFunction(m_scope, name, resolved.data(), place(), 0, -1000, nullptr);
    if (!function)
        return -1;
    // Where the function's letter is q or Q, the argument is passed as its own source text: f(x +
    // 1) hands over "x + 1". Strings and keys stay as they are. The argument must still parse as
    // an expression, although its tree is then dropped.
    for (std::size_t i = 0; i < arguments.size() && i < std::strlen(resolved.data()); ++i) {
        const Argument& argument = arguments[i];
        XLnode* given = node->children[argument.child];
        if (argument.key || given->type == kXLstring || (resolved[i] != 'q' && resolved[i] != 'Q'))
            continue;
        // Takes its token from the old argument, so it has to be made before that one is freed.
        XLnode* source = XLnewNode(XL_TEXT_CONST, &given->token);
        source->type = kXLstring;
        source->ownsValue = 1;
        source->value = reinterpret_cast<XLword>(copyOf(XLtrimmedText(argument.begin, argument.end)));
        node->children[argument.child] = source;
        freeNode(given);
    }
    node->slot = function;
    return bindCall(node, name, callPlace);
}

// Finishes a resolved call: adds the implicit argument the function's flags ask for, then wraps
// each argument for the kind of function. Script functions get assignments to their parameters,
// native ones a list of addresses.
int XLparser::bindCall(XLnode* node, const char*, const XLplace& callPlace)
{
    auto* function = static_cast<XLfunction*>(node->slot);
    XLnode* implicit = nullptr;
    const std::int32_t flags = function->flags;
    // At most one implicit argument is added, the first match in the order 1, 2, 8, 4: the
    // variable t, the scope's context, the scope itself, or the variable named by the function's
    // help. Flags 2 and 8 store the pointer now; flag 4 stores the variable's slot.
    if (flags & 1) {
        implicit = XLnewNode(XL_SCALAR_VAR, &token());
        implicit->slot = &lookupVariable(m_scope, "t", 1)->values;
    } else if (flags & 2) {
        if (!m_scope->context) {
            XLmessage("%w : function called out of context\n", &callPlace);
            return -1;
        }
        implicit = XLnewNode(XL_CONTEXT, &token());
        implicit->type = kXLpointer;
        implicit->value = reinterpret_cast<XLword>(m_scope->context);
    } else if (flags & 8) {
        implicit = XLnewNode(XL_CONTEXT, &token());
        implicit->type = kXLpointer;
        implicit->value = reinterpret_cast<XLword>(m_scope);
    } else if (flags & 4) {
        float** values = function->help ? variableSlot(m_scope, function->help, 0, nullptr) : nullptr;
        if (!values || !*values || !XLcontextWord(*values)) {
            XLmessage("%w : function called out of context\n", &callPlace);
            return -1;
        }
        implicit = XLnewNode(XL_CONTEXT_VAR, &token());
        implicit->type = kXLpointer;
        implicit->slot = values;
    }
    // Goes in front of the written arguments, so it takes the first parameter; count below
    // includes it.
    if (implicit)
        XLprependChild(node, implicit);
    node->type = function->returnType;

    const std::uint32_t count = XLchildCount(node);
    if (!function->native) {
        // No value is owned here, since this branch allocates none for the call node. Each
        // argument is replaced by a node that assigns it to the parameter's slot, and calls of the
        // same function share those slots.
        node->ownsValue = 0;
        XLparameter* parameter = function->parameters;
        for (std::uint32_t i = 0; i < count && parameter; ++i, parameter = parameter->next) {
            XLnode* argument = node->children[i];
            XLnode* binding = nullptr;
            if (argument->type == kXLstring || argument->type == kXLimage) {
                binding = XLnewNode(XL_TEXT_ASSIGN, &argument->token);
                binding->slot = parameter->slot;
                binding->type = argument->type;
                XLaddChild(binding, argument);
            } else {
                binding = XLnewNode(XL_ASSIGN, &argument->token);
                binding->type = argument->type;
                XLnode* reference = XLnewNode(XL_VAR_REF, &argument->token);
                reference->type = kXLpointer;
                reference->slot = parameter->slot;
                XLaddChild(binding, reference);
                XLaddChild(binding, argument);
            }
            node->children[i] = binding;
        }
        return 0;
    }

    // Addresses for the native call: the result first unless the function is void, then one per
    // child. A float function taking a float and a vector gets the call's value word, the first
    // wrapper's value word and the second wrapper's vector cell. These nodes and cells must
    // therefore stay where they are while the tree lives.
    void* list = nullptr;
    const auto append = [&list](void* address) {
        auto* entry = static_cast<void**>(XLarrayGrow(XLpool::Pointers, &list, 1));
        if (!entry)
            std::abort();
        *entry = address;
    };
    // Growing may move the list, so the node gets it only when it is complete. The error paths
    // call this too, because freeOne releases the list through the node.
    const auto keep = [&] { node->nativeArguments = static_cast<void**>(list); };
    switch (node->type) {
    // A vector is passed as its cell, the other types as the address of the value word, so the
    // cell must exist before its address is listed.
    case kXLvector:
        node->value = newVectorWord();
        append(reinterpret_cast<void*>(node->value));
        break;
    case kXLfloat:
    case kXLstring:
    case kXLpointer:
    case kXLimage:
        append(&node->value);
        break;
    case kXLvoid:
        break;
    default:
        std::fputs("internal error: unknown function return type\n", stderr);
        keep();
        return -1;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        XLnode* argument = node->children[i];
        // Each argument gets a wrapper whose value gives the native function a place of its own to
        // read. Vectors and texts get owning wrappers, which keeps the copy apart from the
        // argument's own value and frees it with the tree.
        XLnode* wrapper = nullptr;
        if (argument->type == kXLvector) {
            wrapper = XLnewNode(XL_VECTOR_COPY, &argument->token);
            wrapper->value = newVectorWord();
            wrapper->ownsValue = 1;
        } else if (argument->type == kXLstring || argument->type == kXLimage) {
            wrapper = XLnewNode(XL_TEXT_COPY, &argument->token);
            wrapper->ownsValue = 1; // the copy is reallocated at each run
        } else {
            wrapper = XLnewNode(XL_ARG, &argument->token);
        }
        wrapper->type = argument->type;
        XLaddChild(wrapper, argument);
        // The wrapper takes the argument's place at once, so the tree owns both even if the type
        // below is refused.
        node->children[i] = wrapper;
        switch (wrapper->type) {
        case kXLvector:
            append(reinterpret_cast<void*>(wrapper->value));
            break;
        case kXLfloat:
        case kXLpointer:
        case kXLstring:
        case kXLimage:
            append(&wrapper->value);
            break;
        default:
            std::fputs("internal error: unknown argument type\n", stderr);
            keep();
            return -1;
        }
    }
    keep();
    return 0;
}

} // namespace Glimmard
