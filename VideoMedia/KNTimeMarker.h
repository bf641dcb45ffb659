#pragma once
// KNTimeMarker: one time marker of a Kinetra project document. Times are in frames.

#include <Foundation/Object.h>

#include <QString>

#include <memory>

class KNTimeMarker : public Foundation::Object
{
public:
    // Every field 0 or empty.
    static std::shared_ptr<KNTimeMarker> create();

    // The in point.
    double time() const { return m_inPoint; }
    void setTime(double frames);
    double outPoint() const { return m_outPoint; }
    void setOutPoint(double frames);
    QString label() const { return m_label; }
    void setLabel(const QString& label);
    QString comment() const { return m_comment; }
    void setComment(const QString& comment);
    int color() const { return m_color; }
    void setColor(int color);
    // 1 menu loop point, 2 transition switch point.
    int type() const { return m_type; }
    void setType(int type);

    // outPoint - time + 1 (both ends count) with an out point above 0, else 0. Observers of
    // "duration" are told when "time" or "outPoint" changes.
    double duration() const;
    QStringList keysAffectingValueForKey(const QString& key) const override;

    // "time" and "outPoint" become 0.0, "color" and "type" 0; any other key throws
    // NSInvalidArgumentException.
    void setNilValueForKey(const QString& key);

private:
    KNTimeMarker() = default;
    template <class T> void change(const char* key, T& field, const T& value);

    double m_inPoint = 0.0;
    double m_outPoint = 0.0;
    QString m_label;
    QString m_comment;
    int m_color = 0;
    int m_type = 0;
};
