#pragma once
// Small text services of the user interfaces: numbered copies of names, validation of typed
// numbers, file-size texts, four-character codes, key names of MIDI notes, same-file tests and
// truncation of labels to a width.

#include <AppKit/AttributedString.h>

#include <QString>

#include <cstdint>

class StringUtilities
{
public:
    // The number after the last delimiter (at most its last nine digits); 0 when there is none.
    // range (may be null) receives the delimiter and digits when the number is not 0, else
    // location -1 (not found).
    static qlonglong getTrailingCount(const QString& string, const QString& delim, AppKit::Range* range);
    // "Zoda" -> "Zoda 1", "Zoda 1" -> "Zoda 2" (with a blank as delimiter).
    static QString incrementTrailingCount(const QString& string, const QString& delim);
    // At most maxDecimalPlaces decimals, without trailing zeros or a lone point.
    static QString stringFromDouble(double value, int maxDecimalPlaces);

    // Typed numbers, with the user's decimal separator.
    static bool isValidNumber(const QString& s);
    static bool isValidInteger(const QString& s);
    static bool isValidPositiveInteger(const QString& s);
    static bool isNonNegativeInteger(const QString& s);
    static bool isValidPositive(const QString& s, bool* positive, bool* integer, bool* zero);
    // The decimal separator these tests take: the user default "NSDecimalSeparator" when it is
    // one character, else "."; read once per process.
    static QChar typedDecimalSeparator();

    // "512 bytes", "2 KB", "1.50 MB", "5.00 GB" (unit words from this library's string table).
    static QString fileSizeStringForBytes(std::uint64_t bytes);
    // Four characters, most significant byte first; bytes that are not printable become "?".
    static QString stringWithFourCharacterCode(std::uint32_t code);
    // Compares the main bundle's translations of both strings, ignoring case (-1, 0, 1).
    static int doubleLocalizedCaseInsensitiveCompare(const QString& a, const QString& b);
    // Equal paths, or two paths to the same file (device and inode).
    static bool refersToSameFileAsPath(const QString& a, const QString& b);
    // "none" for 0, else the note's name ("C", "C#", ...), translated by the main bundle.
    static QString localizedKeyStringForMIDINote(int note);

    // Truncation styles.
    enum TruncationStyle : unsigned {
        kNoTruncation = 0,
        kTruncateStart = 1,
        kTruncateMiddle = 2,
        kTruncateEnd = 3
    };
    // A copy no wider than width, with an ellipsis where text was cut.
    static AppKit::AttributedString truncateToWidth(
        const AppKit::AttributedString& label, float width, unsigned style);
    // U+2026 with the attributes of the label's character where the cut happens.
    static AppKit::AttributedString createEllipsisUsingStyle(
        const AppKit::AttributedString& label, unsigned style);
    // The range widened to whole composed character sequences; {0, 0} when it lies outside.
    static AppKit::Range adjustRange(AppKit::Range range, const QString& string, qsizetype length);
};

// The scanner behind the isValid… tests: sign once before anything else, digits, one decimal
// separator. Valid when a digit was seen.
bool ValidateNumberString(const QString& s, bool* positive, bool* integer, bool* zero);
