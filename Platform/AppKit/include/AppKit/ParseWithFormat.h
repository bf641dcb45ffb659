#pragma once
// Reads whole numbers laid out by a small format, for preference strings such as "1 8 72" or
// "0, 3". In the format, "%ld" reads an optionally signed decimal number, white space reads any
// run of white space (or none), and any other character must match itself. Reading stops at the
// first mismatch, at a number outside long's range, or when values is full; the text is read
// once, left to right, so the time is linear in it. Never scanf on outside text.

#include <QStringView>

#include <span>

namespace AppKit
{

// How many values were read into values (from the front).
int _NSParseWithFormat(QStringView text, QStringView format, std::span<long> values);

} // namespace AppKit
