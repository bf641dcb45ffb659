#pragma once
// The effect user interface's precondition report: "Invalid parameter not satisfying: <text>" to
// the current assertion handler. Answers whether it was satisfied, so the caller can stop where
// its next step needs what is missing.

#include <Foundation/AssertionHandler.h>

#include <QString>

inline bool effectUIRequire(bool satisfied, const char* text, const char* file, int line)
{
    if (!satisfied)
        Foundation::AssertionHandler::currentHandler().handleFailure(
            file, line, QStringLiteral("Invalid parameter not satisfying: %1").arg(QLatin1String(text)));
    return satisfied;
}

#define EFFECTUI_REQUIRE(condition, text) effectUIRequire(bool(condition), text, __FILE__, __LINE__)
