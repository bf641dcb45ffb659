#pragma once
// The framework's threads and timer callbacks are event-loop edges: nothing may leave them.

#include <Foundation/AssertionHandler.h>

#include <CoreFoundation/DroppedException.h>

#include <QString>

#include <exception>

// Runs body; what it throws is reported through the assertion handler, then dropped.
template <class Body> void runReportingExceptions(const char* file, int line, Body&& body)
{
    try {
        body();
    } catch (const std::exception& error) {
        try {
            Foundation::AssertionHandler::currentHandler().handleFailure(
                file, line, QString::fromUtf8(error.what()));
        } catch (...) {
            reportDroppedException("an exception could not be reported");
        }
    } catch (...) {
        try {
            Foundation::AssertionHandler::currentHandler().handleFailure(
                file, line, QStringLiteral("unknown exception"));
        } catch (...) {
            reportDroppedException("an exception could not be reported");
        }
    }
}
