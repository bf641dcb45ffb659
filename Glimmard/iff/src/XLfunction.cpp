/*
 * Keeps overloaded functions in the hash tables of scopes and picks the one a call means. A new
 * record goes to the head of its bucket's list, and a lookup walks that bucket in the scope and
 * then its parents, so inner and newer overloads come first and the first one scoring 1 wins. The
 * winner's channel letters are written into the caller's text; without a winner, the best-scoring
 * signature serves to word the message. The operator check does not use the tables: it judges a
 * node by its two operand types and may make it a vector node.
 */
#include "XLfunction.h"

#include "FLbytes.h"
#include "FLpool.h"
#include "XLlex.h"
#include "XLnode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Glimmard
{

namespace
{

// Names match in any case, but only within one bucket, so XLnameHash has to give names that differ
// only in case the same hash.
bool sameName(const char* a, const char* b)
{
    return strcasecmp(a, b) == 0;
}

bool isChannelLetter(char letter)
{
    return letter == 'q' || letter == 'Q';
}

// An argument of letter given fits a parameter of letter wanted.
bool compatible(char wanted, char given)
{
    // The relation runs one way: a float or string can be given where a channel is wanted, but a
    // channel letter does not fit a wanted f or s.
    return wanted == given || ((given == 'f' || given == 's') && isChannelLetter(wanted));
}

// Answers a pointer into signature itself, so it lives no longer than that text. A bare prefix
// gives an empty list.
const char* listedLetters(const char* signature)
{
    return signature[0] == '+' || signature[0] == '*' ? signature + 1 : signature;
}

// 1 when the listed letters fit the first arguments; less per misfit and when the call has
// fewer arguments. Plain signatures also lose a point for extra arguments.
int scoreListed(const char* listed, const char* letters, bool extraCounts)
{
    // Starting at 1 means that only a call without any misfit ends at 1. Listed "fs" scores 0
    // against "vs", and -1 against "v", which has one misfit and one argument too few.
    int score = 1;
    std::size_t i = 0;
    for (; listed[i] && letters[i]; ++i)
        if (!compatible(listed[i], letters[i]))
            --score;
    // Costs one point however many arguments are missing or extra; the loop has stopped at the end
    // of at least one text, so only one of the two can apply.
    if (listed[i] || (extraCounts && letters[i]))
        --score;
    return score;
}

int score(const char* signature, const char* letters)
{
    const char* listed = listedLetters(signature);
    if (signature[0] == '*')
        return *listed ? scoreListed(listed, letters, false) : 1;
    if (signature[0] != '+')
        return scoreListed(listed, letters, true);
    // A repeating signature needs at least one argument, so a call without arguments is not
    // accepted even by a bare "+".
    if (!*letters)
        return 0;
    int result = scoreListed(listed, letters, false);
    const std::size_t listedCount = std::strlen(listed);
    // The repeated letter is compared only once the listed part fits. With "+f", the letters "fff"
    // keep the score 1 and "ffs" drop to 0.
    if (result >= 1 && listedCount && !isChannelLetter(listed[listedCount - 1])) {
        for (const char* extra = letters + std::min(listedCount, std::strlen(letters)); *extra; ++extra)
            if (*extra != listed[listedCount - 1])
                result = 0;
    }
    return result;
}

// Expects letters that score has accepted for this signature; the text is changed in place and
// keeps its length.
void rewriteLetters(const char* signature, char* letters)
{
    const char* listed = listedLetters(signature);
    if (signature[0] != '+' && signature[0] != '*') {
        std::strcpy(letters, listed); // same length once accepted
        return;
    }
    // Letters other than channels already equal the listed ones, so only channel positions change:
    // "fff" becomes "qff" under "*q" and "qqq" under "+q".
    const std::size_t listedCount = std::strlen(listed);
    for (std::size_t i = 0; letters[i]; ++i) {
        if (i < listedCount) {
            if (isChannelLetter(listed[i]))
                letters[i] = listed[i];
        } else if (signature[0] == '+' && listedCount && isChannelLetter(listed[listedCount - 1])) {
            letters[i] = listed[listedCount - 1];
        }
    }
}

const char* letterTypeName(char letter)
{
    switch (letter) {
    case 'I':
        return "image";
    case 'q':
    case 'Q':
        return "channel";
    case 'f':
        return "float";
    case 's':
        return "string";
    case 'v':
        return "vector";
    default:
        return "unknown";
    }
}

// Walks signature and letters side by side and reports only the first difference. For "+f" called
// with "ffs" that is argument 3, float expected.
void explainMismatch(const char* signature, const char* letters, const char* name, const XLplace* place)
{
    const bool repeats = signature[0] == '+';
    const char* listed = listedLetters(signature);
    const std::size_t listedCount = std::strlen(listed);
    for (std::size_t i = 0;; ++i) {
        // Past the listed part a repeating signature goes on wanting its last letter; for the
        // others a zero marks that nothing more is wanted.
        const char wanted = i < listedCount ? listed[i]
            : repeats && listedCount        ? listed[listedCount - 1]
                                            : '\0';
        if (!wanted && !letters[i])
            return; // nothing to explain
        if (!wanted) {
            XLmessage("%w : too many arguments for function %s\n", place, name);
            return;
        }
        // Has to come before the type test: it ends the walk at the terminator, so the index does
        // not run past the end of letters.
        if (!letters[i]) {
            XLmessage("%w : missing argument for function %s\n", place, name);
            return;
        }
        if (!compatible(wanted, letters[i])) {
            XLmessage("%w : bad type for argument %d of %s, %s expected\n", place, int(i + 1), name,
                letterTypeName(wanted));
            return;
        }
    }
}

void freeReturnValue(XLfunction* function)
{
    auto& part = function->returnValue;
    if (part.type == kXLvector)
        XLfreeVectorCell(reinterpret_cast<XLvectorCell*>(part.value));
    else if (part.type == kXLstring || part.type == kXLimage)
        std::free(reinterpret_cast<char*>(part.value));
    part.value = 0;
    if (auto* holder = static_cast<XLexpressionHolder*>(part.holder)) {
        freeNode(holder->tree);
        delete holder;
        part.holder = nullptr;
    }
    void* arguments = part.arguments;
    // The release call takes the address of a void pointer, so the member goes through a local of
    // that type and is cleared separately.
    XLarrayRelease(XLpool::Pointers, &arguments);
    part.arguments = nullptr;
}

} // namespace

// Made on first use; one pool serves the records of every scope.
FLmem& XLfunctionPool()
{
    static FLmem pool(sizeof(XLfunction), 32);
    return pool;
}

// Only an equal signature in the same scope is a duplicate. Another signature adds an overload,
// and the same one in an inner scope hides the parent's, because lookups reach the inner scope
// first.
XLfunction* defineFunction(XLscope* scope, const char* name, const char* signature, int returnType, int flags,
    XLnativeFunction native, const char* help, const XLplace* place, void* userData)
{
    const std::uint32_t bucket = XLnameHash(name) % kXLfunctionBuckets;
    if (scope->functions) {
        for (XLfunction* existing = scope->functions[bucket]; existing; existing = existing->next) {
            if (!sameName(existing->name, name) || std::strcmp(existing->signature, signature) != 0)
                continue;
            XLmessage("%w: %s() already defined ", place, name);
            if (existing->definitionFile)
                XLmessage("in %s, line %d\n", existing->definitionFile, int(existing->definitionLine));
            else
                XLmessage("(builtin or plugin)\n");
            return nullptr;
        }
    } else {
        // The table is made at the first definition, which is why the lookups below skip scopes
        // without one.
        scope->functions = static_cast<XLfunction**>(std::calloc(kXLfunctionBuckets, sizeof(XLfunction*)));
        if (!scope->functions)
            std::abort();
    }
    auto* function = static_cast<XLfunction*>(XLfunctionPool().alloc(sizeof(XLfunction)));
    if (!function)
        std::abort();
    // Leaves the body, parameters, local scope, return value and links empty; deleteFunction
    // relies on this for records that never received them.
    std::memset(static_cast<void*>(function), 0, sizeof(XLfunction));
    function->name = FLcopyText(name);
    function->signature = FLcopyText(signature);
    function->help = FLcopyText(help);
    function->returnType = returnType;
    function->flags = flags;
    function->native = native;
    function->userData = userData;
    if (place && place->file) {
        function->definitionFile = FLcopyText(place->file);
        // The place counts lines from 0 and the record from 1.
        function->definitionLine = place->line + 1;
    }
    function->next = scope->functions[bucket];
    if (function->next)
        function->next->previous = function;
    scope->functions[bucket] = function;
    // Points into the scope's table, so deleteFunction can unlink the record without knowing its
    // scope or hashing its name.
    function->bucketHead = &scope->functions[bucket];
    return function;
}

// The last three parameters seed the tally of candidates and the best failure, so a caller can
// carry in the outcome of an earlier search.
XLfunction* resolveFunction(XLscope* scope, const char* name, char* letters, const XLplace* place,
    int candidates, int bestScore, const char* bestSignature)
{
    const std::uint32_t bucket = XLnameHash(name) % kXLfunctionBuckets;
    for (XLscope* searched = scope; searched; searched = searched->parent) {
        if (!searched->functions)
            continue;
        for (XLfunction* function = searched->functions[bucket]; function; function = function->next) {
            if (!sameName(function->name, name))
                continue;
            ++candidates;
            const int result = score(function->signature, letters);
            if (result >= 1) {
                // Done only for the accepted overload, so the letters stay as the call gave them
                // while other candidates are scored, and also when none fits.
                rewriteLetters(function->signature, letters);
                return function;
            }
            // The strict comparison keeps the first of equally bad candidates, the innermost and
            // newest one, for the message.
            if (result > bestScore) {
                bestScore = result;
                bestSignature = function->signature;
            }
        }
    }
    if (candidates == 0 || !bestSignature)
        XLmessage("%w : unknown function %s\n", place, name);
    else
        explainMismatch(bestSignature, letters, name, place);
    return nullptr;
}

// The length includes the prefix, so "+f" counts 2; an unknown name gives 0.
std::size_t longestSignature(XLscope* scope, const char* name)
{
    std::size_t longest = 0;
    const std::uint32_t bucket = XLnameHash(name) % kXLfunctionBuckets;
    for (XLscope* searched = scope; searched; searched = searched->parent) {
        if (!searched->functions)
            continue;
        for (XLfunction* function = searched->functions[bucket]; function; function = function->next)
            if (sameName(function->name, name))
                longest = std::max(longest, std::strlen(function->signature));
    }
    return longest;
}

void deleteFunction(XLfunction* function)
{
    std::free(function->name);
    std::free(function->signature);
    std::free(function->help);
    std::free(function->definitionFile);
    function->name = function->signature = function->help = function->definitionFile = nullptr;
    if (function->localScope) {
        destroyScope(function->localScope);
        delete function->localScope;
        function->localScope = nullptr;
    }
    freeNode(function->body);
    function->body = nullptr;
    // The head moves on before the record is deleted, since its next pointer cannot be read
    // afterwards.
    while (XLparameter* parameter = function->parameters) {
        function->parameters = parameter->next;
        std::free(parameter->name);
        delete parameter;
    }
    freeReturnValue(function);
    // A record with a predecessor is unlinked there; the table entry is changed only if it really
    // points at this record, so one that was never linked leaves the table alone.
    if (function->previous)
        function->previous->next = function->next;
    else if (function->bucketHead && *function->bucketHead == function)
        *function->bucketHead = function->next;
    if (function->next)
        function->next->previous = function->previous;
    function->next = function->previous = nullptr;
}

// Looks at every overload in reach and one match is enough; no argument letters are compared here.
// The index counts from 0: with "+fq" index 5 is a channel, with "*q" index 1 is not.
int isChannelArgument(XLscope* scope, const char* name, int index)
{
    if (index < 0)
        return 0;
    const std::uint32_t bucket = XLnameHash(name) % kXLfunctionBuckets;
    for (XLscope* searched = scope; searched; searched = searched->parent) {
        if (!searched->functions)
            continue;
        for (XLfunction* function = searched->functions[bucket]; function; function = function->next) {
            if (!sameName(function->name, name))
                continue;
            const char* listed = listedLetters(function->signature);
            const std::size_t count = std::strlen(listed);
            char letter = '\0';
            if (std::size_t(index) < count)
                letter = listed[index];
            else if (function->signature[0] == '+' && count)
                letter = listed[count - 1];
            if (isChannelLetter(letter))
                return 1;
        }
    }
    return 0;
}

int checkOperator(XLnode* node)
{
    if (XLchildCount(node) != 2) {
        XLmessage("%w : missing argument for operator %T\n", &node->token.place, &node->token);
        return -1;
    }
    const int a = node->children[0]->type;
    const int b = node->children[1]->type;
    const int op = node->kind;
    // Tested ahead of the rule table so that the message can name the operand that is not a
    // string.
    if (op == '+' && (a == kXLstring) != (b == kXLstring)) {
        XLmessage("%w : illegal combination of string and %s\n", &node->token.place,
            a == kXLfloat || b == kXLfloat ? "float" : "vector");
        return -1;
    }
    // What a vector operand means: an error, a requirement with the node's type kept, a vector
    // result, a requirement with a vector result, or nothing to check.
    enum class Vectors { Refused, BothRequired, Result, ResultBothRequired, Unchanged };
    struct Rule {
        bool sameType;
        bool noStrings;
        bool noImages;
        Vectors vectors;
    };
    Rule rule;
    // Single-character operators use their character as kind, the others a token number.
    switch (op) {
    case '%':
    case kXLpower:
        rule = { true, true, true, Vectors::Refused };
        break;
    case '.':
        rule = { true, true, true, Vectors::BothRequired };
        break;
    case '^':
        rule = { true, true, true, Vectors::ResultBothRequired };
        break;
    case '*':
    case '/':
    case '-':
        // Types may differ here, which lets a float scale a vector, as in 2 * v.
        rule = { false, true, true, Vectors::Result };
        break;
    case '+':
        rule = { false, false, true, Vectors::Result };
        break;
    case '<':
    case '>':
    case 52: // <=
    case 55: // >=
    case 53: // ==
    case 54: // !=
    case 50: // &&
    case 51: // ||
        rule = { true, false, true, Vectors::Refused };
        break;
    case '=':
        rule = { false, true, false, Vectors::Unchanged };
        break;
    default:
        // Kinds without a rule pass unchecked.
        return 0;
    }
    const XLplace* place = &node->token.place;
    if (rule.sameType && a != b) {
        XLmessage("%w : arguments of operator %T must be of the same type\n", place, &node->token);
        return -1;
    }
    if (rule.noStrings && (a == kXLstring || b == kXLstring)) {
        XLmessage("%w : operator %T undefined on strings\n", place, &node->token);
        return -1;
    }
    if (rule.noImages && (a == kXLimage || b == kXLimage)) {
        XLmessage("%w : operator %T undefined on images\n", place, &node->token);
        return -1;
    }
    const bool anyVector = a == kXLvector || b == kXLvector;
    if (anyVector && rule.vectors == Vectors::Refused) {
        XLmessage("%w : operator %T undefined on vectors\n", place, &node->token);
        return -1;
    }
    if (anyVector && (rule.vectors == Vectors::Result || rule.vectors == Vectors::ResultBothRequired)) {
        // A node that is already a vector keeps its cell, so checking it again does not allocate a
        // second one.
        if (node->type != kXLvector) {
            node->type = kXLvector;
            node->value = reinterpret_cast<XLword>(XLnewVectorCell());
            node->ownsValue = 1;
        }
        return 0;
    }
    // The rows that require vectors also require equal types, so one vector implies two. Two
    // floats under '.' fail here, a vector with a float already at the type test.
    if (!anyVector
        && (rule.vectors == Vectors::BothRequired || rule.vectors == Vectors::ResultBothRequired)) {
        XLmessage("%w : both arguments of operator %T must be vectors\n", place, &node->token);
        return -1;
    }
    return 0;
}

} // namespace Glimmard
