#pragma once
// The timeline classes' precondition report: "Invalid parameter not satisfying: <expression>"
// from the class's source to the current assertion handler. Answers whether it was satisfied,
// so the caller can stop where its next step needs what is missing.

#include <Foundation/AssertionHandler.h>

#include <QString>

inline bool timelineRequire(bool satisfied, const char* expression, int line, const char* source)
{
    if (!satisfied)
        Foundation::AssertionHandler::currentHandler().handleFailure(
            (QStringLiteral("Frameworks/LoopUI/Sources/Recording/Timeline/") + QLatin1String(source))
                .toUtf8()
                .constData(),
            line, QStringLiteral("Invalid parameter not satisfying: %1").arg(QLatin1String(expression)));
    return satisfied;
}
