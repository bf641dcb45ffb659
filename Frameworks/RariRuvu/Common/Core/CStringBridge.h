#pragma once
// Core strings (rurize::CStringRef) as front strings.

#include <CSharedObjectRef.h>

#include <QString>

// The referenced text; a null QString for an empty reference.
QString NSStringFromCStringRef(const rurize::CStringRef& string);
