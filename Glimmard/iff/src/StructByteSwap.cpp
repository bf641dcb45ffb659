/*
 * Reverses the integer fields of a structure in place by walking a list of field codes with one
 * running byte position. Single fields and arrays go through the same aligning and bounds-checking
 * step, while a record group calls apply again on a smaller window for each record. Malformed
 * lists and walks past the end are reported by throwing.
 */
#include "StructByteSwap.h"

#include <utility>

namespace common
{

namespace
{

void reverse(char* bytes, size_t width)
{
    for (size_t i = 0; i < width / 2; ++i)
        std::swap(bytes[i], bytes[width - 1 - i]);
}

size_t widthOf(int code)
{
    switch (code) {
    case -1:
        return 1;
    case -2:
        return 2;
    case -4:
        return 4;
    default:
        throw _throw_wrong_definition();
    }
}

} // namespace

size_t bs_struct<char*>::apply(const fieldlist& list, size_t first, size_t last) const
{
    size_t position = 0;
    // One item of a width, aligned as the walker aligns it.
    const auto field = [&](size_t width) {
        // Alignment counts from the start of this window, not from the memory address: position 5
        // with width 4 moves to 5 + 4 - 1 = 8.
        if (width > 1 && position % width != 0)
            position += width - position % width;
        // Padding may already have passed the end, so that is tested first; otherwise the unsigned
        // subtraction would wrap.
        if (position > m_size || m_size - position < width)
            throw _throw_out_of_range();
        reverse(m_address + position, width);
        position += width;
    };
    const auto next = [&](size_t& index) {
        if (index >= last)
            throw _throw_unexpected_termination();
        return list.at(index++);
    };

    size_t index = first;
    while (index < last) {
        const int entry = list.at(index++);
        switch (entry) {
        case -1:
        case -2:
        case -4:
            field(widthOf(entry));
            break;
        case -101: {
            const size_t width = widthOf(next(index));
            const int count = next(index);
            if (count < 0)
                throw _throw_wrong_definition();
            for (int i = 0; i < count; ++i)
                field(width);
            break;
        }
        case -102: {
            const int recordSize = next(index);
            const int count = next(index);
            if (recordSize < 0 || count < 0)
                throw _throw_wrong_definition();
            // The matching -103, past nested groups.
            size_t end = index;
            for (int depth = 1;; ++end) {
                if (end >= last)
                    throw _throw_unexpected_termination();
                const int e = list.at(end);
                if (e == -101) {
                    // Steps over the two operands, with the loop's own increment passing the code
                    // itself, so operand values are not read as entries.
                    end += 2;
                } else if (e == -102) {
                    end += 2;
                    ++depth;
                } else if (e == -103 && --depth == 0) {
                    break;
                }
            }
            for (int i = 0; i < count; ++i) {
                if (position > m_size || m_size - position < size_t(recordSize))
                    throw _throw_out_of_range();
                // Each record starts again at position 0 and may describe fewer bytes than it has;
                // the step to the next record is still recordSize.
                bs_struct<char*>(m_address + position, size_t(recordSize)).apply(list, index, end);
                position += size_t(recordSize);
            }
            index = end + 1;
            break;
        }
        default:
            throw _throw_wrong_definition();
        }
    }
    return position;
}

} // namespace common
