#pragma once
// A box of the professional look; the panels use it as a separator line.

#include <QFrame>

class DEZedBox : public QFrame
{
public:
    explicit DEZedBox(QWidget* parent = nullptr);
};
