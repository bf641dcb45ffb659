#pragma once
// A window of the professional look: a top-level Qt widget that subclasses give their own key
// handling. Main thread only.

#include <QWidget>

class DEZedWindow : public QWidget
{
public:
    explicit DEZedWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window)
        : QWidget(parent, flags | Qt::Window)
    {
    }
};
