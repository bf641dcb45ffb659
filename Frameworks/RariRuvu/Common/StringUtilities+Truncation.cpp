/*
 * Shortens a styled label to a given width by cutting text at the start, middle or end and putting
 * an ellipsis at the cut. truncateToWidth cuts and measures again until the rest leaves room for
 * the ellipsis, while adjustRange keeps the cuts on whole composed characters.
 */
#include "StringUtilities.h"

#include <algorithm>
#include <cmath>

using AppKit::AttributedString;
using AppKit::Range;

AttributedString StringUtilities::createEllipsisUsingStyle(const AttributedString& label, unsigned style)
{
    const qsizetype len = label.length();
    qsizetype index = 0;
    if (style == kTruncateMiddle)
        index = len / 2;
    else if (style == kTruncateEnd)
        index = len - 1;
    return AttributedString(QString(QChar(0x2026)), label.attributesAtIndex(std::max<qsizetype>(index, 0)));
}

// Clips the range to the first length units and widens it to whole sequences; an empty result
// means there is nothing to cut. In a, e, combining acute, b, the range {1, 1} becomes {1, 2}.
Range StringUtilities::adjustRange(Range range, const QString& string, qsizetype length)
{
    length = std::min(length, string.size());
    if (length <= 0 || range.location < 0 || range.location >= length)
        return {};
    const qsizetype start = AppKit::rangeOfComposedCharacterSequenceAtIndex(string, range.location).location;
    qsizetype end = length;
    const qsizetype last = range.location + std::max<qsizetype>(range.length, 0);
    if (last < length) {
        // A boundary stays; an index inside a sequence moves to the sequence's end.
        const Range sequence = AppKit::rangeOfComposedCharacterSequenceAtIndex(string, last);
        end = sequence.location == last ? last : sequence.location + sequence.length;
    }
    if (end > length || end < start)
        return {};
    return { start, end - start };
}

AttributedString StringUtilities::truncateToWidth(const AttributedString& label, float width, unsigned style)
{
    const double fullWidth = label.size().width();
    AttributedString result = label;
    if (width > fullWidth || std::isnan(width))
        return result;
    if (label.length() < 2 || style == kNoTruncation)
        return result;

    const AttributedString ellipsis = createEllipsisUsingStyle(label, style);
    const double limit = width - ellipsis.size().width();
    qsizetype len = result.length();
    qsizetype position = 0;
    double current = fullWidth;
    do {
        // The step shrinks as the text nears the fit: 300 wide against 100 asks for 3 units, 150
        // for 1. In the end style the cut starts at the last unit, so a pass removes one sequence
        // whatever the step.
        const double ratio = width > 0 ? std::floor(current / width) : static_cast<double>(len);
        const qsizetype n = static_cast<qsizetype>(
            std::clamp(ratio, 1.0, static_cast<double>(std::max<qsizetype>(len, 1))));
        qsizetype start = position;
        // The midpoint is taken afresh from what remains: ten units cut one at a time lose 5, then
        // 4, then 6, so the gap stays central.
        if (style == kTruncateMiddle)
            start = len / 2;
        else if (style == kTruncateEnd)
            start = len - 1;
        else if (style == kTruncateStart)
            start = 0;
        const Range range = adjustRange({ start, n }, result.string(), len);
        position = range.location;
        if (range.length == 0)
            break;
        result.deleteCharactersInRange(range);
        current = result.size().width();
        len -= range.length;
    } while (current >= limit);

    if (style == kTruncateEnd)
        result.appendAttributedString(ellipsis);
    else if (position > len)
        result = ellipsis;
    else
        result.insertAttributedString(ellipsis, position);
    return result;
}
