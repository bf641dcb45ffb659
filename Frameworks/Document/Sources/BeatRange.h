#pragma once
// BeatRange: the positions p with start <= p < end, in beats; wrapped as data it is 16 bytes,
// start then end, each a double in host byte order.

#include <QByteArray>

struct BeatRange {
    double start = 0.0;
    double end = 0.0;

    friend bool operator==(const BeatRange&, const BeatRange&) = default;
};

QByteArray dataWithBeatRange(const BeatRange& range);
// The range in the first 16 bytes; an empty range at 0 when data is shorter.
BeatRange beatRangeFromData(const QByteArray& data);
