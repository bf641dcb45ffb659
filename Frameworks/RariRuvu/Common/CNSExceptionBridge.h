#pragma once
// The bridge that carries core exceptions (rurize::CException) into front code as a
// Foundation::CNSExceptionWrapper that owns them. Installed once at start-up, before any
// front method calls core code.

#include <Foundation/Exception.h>

#include <CException.h>

void InstallCNSExceptionBridge();

// The core exception a wrapper carries; null for other exceptions.
const rurize::CException* CoreExceptionOf(const Foundation::Exception& exception);
