#pragma once
// The on-screen video view: draws the video controller's current frame as one quad that keeps the
// frame's pixel aspect, centred on a dark grey background. The first paint makes it the shared
// view and creates the shared video controller. Widget methods run on the GUI thread; drawVideo
// may be called from any thread.

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPointer>
#include <QRectF>
#include <QSize>

#include <memory>
#include <mutex>

class QOpenGLShaderProgram;
class ZRKNVideoBuffer;

// Where a frame lands in a view: the quad's half extents in normalized device coordinates and the
// frame rows and columns (in frame pixels) that the visible rectangle shows.
struct VideoQuad {
    float x = 0, y = 0; // the quad spans −x…x and −y…y
    float s0 = 0, s1 = 0; // columns, 0…frame width
    float t0 = 0, t1 = 0; // rows of the texture, 0…texture height, top first
    int textureWidth = 0; // RGBA8 texels: row bytes ÷ 4
    int textureHeight = 0; // one field of a frame with fields
    int rowLengthTexels = 0; // the upload's row length: every other row for one field
};

class VideoOpenGLView : public QOpenGLWidget, protected QOpenGLFunctions
{
public:
    explicit VideoOpenGLView(QWidget* parent = nullptr);
    ~VideoOpenGLView() override;

    // The shared view; null until a view has painted once.
    static VideoOpenGLView* sharedVideoOpenGLView();

    // Asks for a draw of the newest frame from any thread; nothing before the first paint.
    void drawVideo();
    // drawVideo on the shared view; false when there is none. Any thread.
    static bool drawSharedVideo();
    // Clears the shared view (its surface goes away).
    void prepareForDealloc();

    // Seconds of the controller's clock at the end of the last draw.
    double lastUpdateTime() const { return m_lastUpdateTime; }
    QSize lastTextureSize() const { return m_lastTextureSize; }

    // The quad and texture rows for a frame of that size in a view of bounds, showing visible
    // (view coordinates, origin at the top left).
    static VideoQuad quadFor(const ZRKNVideoBuffer& buffer, const QSizeF& bounds, const QRectF& visible);

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void privateDraw(bool direct);
    void queueDirectDraw(); // under the draw lock
    void repostUpdate();
    void scheduleRepostCheck();

    double m_lastUpdateTime = 0.0;
    double m_lastDirectUpdateTime = -1e9;
    double m_repostDue = -1.0;
    bool m_directPending = false;
    QSize m_lastTextureSize;
    std::unique_ptr<QOpenGLShaderProgram> m_program;
};
