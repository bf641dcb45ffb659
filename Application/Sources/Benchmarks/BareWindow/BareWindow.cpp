// The start-up benchmark's baseline: a Qt program that shows one empty window and reports its
// first paint as the tagging program does.

#include <QApplication>
#include <QWidget>

#include <cstdio>

namespace
{

class Window : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        static bool reported = false;
        if (!reported) {
            reported = true;
            std::fputs("painted\n", stdout);
            std::fflush(stdout);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Window window;
    window.resize(1200, 760);
    window.show();
    return app.exec();
}
