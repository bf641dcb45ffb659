#pragma once
// What every front class of the document model shares: the one way a front method calls into
// its core peer (CallCore.h), the model's precondition report and its string bundle.

#include "CallCore.h"

#include <Foundation/AssertionHandler.h>

#include <QString>

// The bundle of the model's localized strings ("SEND", "Tempo").
inline const QString kDocumentBundleIdentifier = QStringLiteral("org.loopwright.Document");

// Reports "Invalid parameter not satisfying: <condition>" from the source of className (a
// string literal) to the current assertion handler; when the handler returns, the caller goes
// on or, where its next step needs what is missing, answers its default.
#define LWDocumentAssert(condition, className)                                                               \
    LWParameterAssertInFile(condition, "Pyrolith/Frameworks/Document/Sources/" className)
