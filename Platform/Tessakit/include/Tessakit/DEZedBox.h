#pragma once
// A box of the professional look; the panels use it as a separator line, or as a frame around
// one content view.

#include <QFrame>
#include <QPointer>

class DEZedBox : public QFrame
{
public:
    explicit DEZedBox(QWidget* parent = nullptr);

    // The view that fills the box; made on first use. Setting another takes it into the box and
    // hides the one it replaces (which stays its caller's); null leaves the box empty.
    QWidget* contentView();
    void setContentView(QWidget* view);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> m_contentView;
    bool m_contentViewMade = false;
};
