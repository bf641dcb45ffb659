#pragma once
// PanXYPoint: a two-dimensional pan (-100 … +100 each) handed between the surface client and the
// plug's actions; a getter writes its answer into the point it is given.

#include <Foundation/KeyedArchiver.h>
#include <Foundation/Object.h>

#include <QVariant>

#include <memory>

class PanXYPoint : public Foundation::Object
{
public:
    PanXYPoint() = default;
    PanXYPoint(float x, float y)
        : m_x(x)
        , m_y(y)
    {
    }
    // Null until set.
    QVariant xValue() const { return m_x; }
    QVariant yValue() const { return m_y; }
    void setXValue(const QVariant& x) { m_x = x; }
    void setYValue(const QVariant& y) { m_y = y; }

    // As an action argument.
    static QVariant wrap(const std::shared_ptr<PanXYPoint>& point)
    {
        return QVariant::fromValue(std::static_pointer_cast<Foundation::Object>(point));
    }
    static std::shared_ptr<PanXYPoint> unwrap(const QVariant& value)
    {
        return std::dynamic_pointer_cast<PanXYPoint>(value.value<std::shared_ptr<Foundation::Object>>());
    }

private:
    QVariant m_x, m_y;
};
