/*
 * Packs a beat range into 16 bytes and back, copying each double's bytes unconverted.
 */
#include "BeatRange.h"

#include <cstring>

static_assert(sizeof(BeatRange) == 16);

QByteArray dataWithBeatRange(const BeatRange& range)
{
    QByteArray data(16, Qt::Uninitialized);
    std::memcpy(data.data(), &range.start, 8);
    std::memcpy(data.data() + 8, &range.end, 8);
    return data;
}

BeatRange beatRangeFromData(const QByteArray& data)
{
    BeatRange range;
    // Checked before either copy, which would otherwise read past the end; extra bytes are
    // ignored.
    if (data.size() < 16)
        return range;
    std::memcpy(&range.start, data.constData(), 8);
    std::memcpy(&range.end, data.constData() + 8, 8);
    return range;
}
