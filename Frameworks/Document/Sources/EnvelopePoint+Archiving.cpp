// The envelope point's record: shape A, then its value, curve and lock.

#include "EnvelopePoint.h"

#include "DocumentArchiving.h"

namespace
{
const QString kValueKey = QStringLiteral("value");
const QString kCurveKey = QStringLiteral("curve");
const QString kLockedKey = QStringLiteral("locked");
} // namespace

QString EnvelopePoint::archiveClassName() const
{
    return QStringLiteral("EnvelopePoint");
}

QStringList EnvelopePoint::archiveSuperclassNames() const
{
    return { QStringLiteral("SequencedObject"), QStringLiteral("NSObject") };
}

void EnvelopePoint::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    SequencedObject::encodeWithCoder(coder);
    coder.encodeFloat(value(), kValueKey);
    coder.encodeInt32(std::int32_t(curve()), kCurveKey);
    coder.encodeBool(locked(), kLockedKey);
}

std::shared_ptr<EnvelopePoint> EnvelopePoint::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto point = std::make_shared<EnvelopePoint>();
    coder.setObjectBeingDecoded(point);
    point->decodeSequencedObject(coder);
    // A value that is not finite is replaced by 0.0 before it reaches the point.
    point->setValue(float(archiving::finiteOr(coder.decodeFloatForKey(kValueKey), 0.0)));
    // The low byte alone is kept, so any stored number fits the curve's type: 259 (0x103) becomes
    // 3, and -1 becomes 255, which curveName reports as "invalid". Numbers from 4 to 255 pass
    // through unchanged; nothing here limits them to the four named curves.
    point->setCurve(std::uint8_t(coder.decodeInt64ForKey(kCurveKey) & 0xff));
    point->setLocked(coder.decodeBoolForKey(kLockedKey));
    return point;
}
