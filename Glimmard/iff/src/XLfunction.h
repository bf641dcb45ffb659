#pragma once
// Functions of the expression language: records kept in the function tables of scopes,
// overloaded by signature, resolved against a call's argument letters, and the operator type
// rules the parser applies to each binary operator node.
//
// A signature is a text of argument letters (f float, s string, v vector, I image, q or Q a
// channel, which accepts an f or s argument), optionally after a prefix: '+' repeats the last
// letter for any further arguments, '*' leaves further arguments unexamined.

#include "XLscope.h"

#include <cstddef>
#include <cstdint>

namespace Glimmard
{

class FLmem;
struct XLnode;
struct XLplace;

// Called with the call's argument list (its first entry receives the result), the list's count
// and the record's user data; the return value is not used.
using XLnativeFunction = int (*)(void** arguments, int count, void* userData);

// A parameter of a user function.
struct XLparameter {
    XLparameter* next;
    XLparameter* previous;
    char* name; // malloc'd
    std::int32_t type;
    std::int32_t channel;
    void* slot; // the parameter variable's values or string word
};

struct XLfunction {
    XLfunction* next;
    XLfunction* previous;
    char* name;
    char* signature;
    // For a native with the variable-context flag, the name of the variable holding its context.
    char* help;
    std::int32_t returnType;
    std::int32_t flags; // implicit-context flags; 0 for functions defined by text
    XLnativeFunction native;
    XLscope* localScope; // allocated with new; none for natives
    XLnode* body;
    XLparameter* parameters; // records allocated with new
    // The return value part, laid out as the value words of a node.
    struct {
        std::int32_t type;
        std::int32_t ownsValue;
        void* slot;
        void* holder; // an XLexpressionHolder
        void** arguments;
        XLword value;
    } returnValue;
    char* definitionFile; // none for natives
    std::int32_t definitionLine; // 1-based
    void* userData;
    XLfunction** bucketHead; // the table entry whose list holds the record, for unlinking
};

// The pool function records come from; a caller that deletes a record gives it back here.
FLmem& XLfunctionPool();

// Defines name with signature in this scope; prints "already defined" and answers none when
// this scope's table holds the same name (any case) with the same signature. place may be none.
XLfunction* defineFunction(XLscope* scope, const char* name, const char* signature, int returnType, int flags,
    XLnativeFunction native, const char* help, const XLplace* place, void* userData);
// The first overload, from scope through its parents (newest first), that accepts the call's
// letters, which are rewritten to the parameter letters; none with a message when none does.
XLfunction* resolveFunction(XLscope* scope, const char* name, char* letters, const XLplace* place,
    int candidates = 0, int bestScore = -1000, const char* bestSignature = nullptr);
// The length of the longest signature of a function of that name visible from scope.
std::size_t longestSignature(XLscope* scope, const char* name);
// Frees what the record owns and unlinks it; the caller gives the record back to its pool.
void deleteFunction(XLfunction* function);
// 1 when some function of that name visible from scope takes a channel at argument index.
int isChannelArgument(XLscope* scope, const char* name, int index);
// The operator type rules for a binary operator node with its two operands attached: 0, or -1
// with a message.
int checkOperator(XLnode* node);

} // namespace Glimmard
