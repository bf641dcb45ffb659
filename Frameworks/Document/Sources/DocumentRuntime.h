#pragma once
// What every front class of the document model shares: the one way a front method calls into
// its core peer (CallCore.h), and the model's precondition report.

#include "CallCore.h"

#include <Foundation/AssertionHandler.h>

// Reports "Invalid parameter not satisfying: <condition>" from the source of className (a
// string literal) to the current assertion handler; when the handler returns, the caller goes
// on or, where its next step needs what is missing, answers its default.
#define LWDocumentAssert(condition, className)                                                               \
    LWParameterAssertInFile(condition, "Pyrolith/Frameworks/Document/Sources/" className)
