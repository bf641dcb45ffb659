#pragma once
// What every front class of the document model shares: the one way a front method calls into
// its core peer (CallCore.h), and the model's precondition report.

#include "CallCore.h"

#include <CString.h>

#include <Foundation/AssertionHandler.h>

#include <QString>

// Reports "Invalid parameter not satisfying: <condition>" from the source of className (a
// string literal) to the current assertion handler; when the handler returns, the caller goes
// on or, where its next step needs what is missing, answers its default.
#define LWDocumentAssert(condition, className)                                                               \
    LWParameterAssertInFile(condition, "Pyrolith/Frameworks/Document/Sources/" className)

// The identifier of the document model's bundle (its "Localizable" table).
extern const QString kDocumentBundleIdentifier;

// The text for key in the document bundle's "Localizable" table.
QString DocumentLocalizedString(const QString& key);

// text as a core string (UTF-8); a null text raises CParamException, as a null C string does.
rurize::CStringRef DocumentCoreString(const QString& text);
