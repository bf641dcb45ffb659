/*
 * Converts a core string by way of its CFString.
 */
#include "CStringBridge.h"

#include <CString.h>

#include <Foundation/Bridge.h>

QString NSStringFromCStringRef(const rurize::CStringRef& string)
{
    return string ? Foundation::toQString(string->getCFString()) : QString();
}
