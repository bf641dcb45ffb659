#pragma once
// TakeInstance: one take of a recording, a time range in seconds with a kind and a name.

#include <Foundation/Object.h>

#include <QString>

class TakeInstance : public Foundation::Object
{
public:
    struct Range {
        double start = 0.0; // seconds
        double end = 0.0; // seconds
    };
    // 0: a loop, 1: a one-shot, anything else: extracted from a movie.
    enum : unsigned char { kLoop = 0, kOneShot = 1, kExtractedFromVideo = 2 };

    // The name is the localized "TakeFmt" with the take number.
    TakeInstance(double startSeconds, double endSeconds, unsigned char type, long number);

    double start() const { return m_range.start; }
    void setStart(double seconds) { m_range.start = seconds; }
    double end() const { return m_range.end; }
    void setEnd(double seconds) { m_range.end = seconds; }
    Range range() const { return m_range; }
    void setRange(const Range& range) { m_range = range; }
    double duration() const { return m_range.end - m_range.start; }
    unsigned char type() const { return m_type; }
    void setType(unsigned char type) { m_type = type; }
    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    // "TakeInstance: <name> Duration: 3.50 (S:2.00 E:5.50) Type: <kind>".
    QString description() const;

private:
    Range m_range;
    unsigned char m_type;
    QString m_name;
};
