/*
 * Paints the controller's current '2vuy' frame into a widget through a shader that turns packed
 * luma and chroma into RGB. A draw request from any thread becomes a queued call that sets a flag,
 * and the paint that follows on the GUI thread fetches a buffer, uploads it as a one-off texture,
 * draws a quad and hands the ring slot back. A paint without a request draws at once only if no
 * requested draw happened lately; otherwise a delayed check posts a notification when no draw has
 * followed. One mutex guards which view is the shared one, and requests reach that view alone.
 */
#include "VideoOpenGLView.h"

#include "VideoController.h"
#include "ZRKNVideoBuffer.h"

#include <CoreServices/MacMemory.h>
#include <Foundation/NotificationCenter.h>

#include <QMetaObject>
#include <QOpenGLShaderProgram>
#include <QSurfaceFormat>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace
{

// Guards the shared view between the GUI thread and the display-timing thread.
std::mutex sDrawLock;
QPointer<VideoOpenGLView> sSharedVideoOpenGLView;

// Within this time after a requested draw, other paints leave the picture to the next request
// instead of fetching a frame themselves.
constexpr double kDirectDrawRecentSeconds = 0.5;
constexpr double kRepostDelaySeconds = 0.1;

// '2vuy' as RGBA8 texels: r = Cb, g = Y0, b = Cr, a = Y1. Each output pixel picks its luma by
// the parity of its column; video range, BT.601 below 720 lines, BT.709 from 720.
const char* const kVertexShader = R"(
attribute vec2 position;
attribute vec2 frameCoord;
varying vec2 pixel;
void main()
{
    pixel = frameCoord;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

// Worked example: column 5 lies in texel 2, sampled at its centre 2.5, and being odd takes its
// luma from alpha. Luma 16 becomes 0 and 235 becomes 1; chroma 128 becomes 0, which leaves grey.
const char* const kFragmentShader = R"(
uniform sampler2D frame;
uniform vec2 textureSize;
uniform int hd;
varying vec2 pixel;
void main()
{
    float column = floor(pixel.x);
    float texel = floor(column / 2.0);
    vec4 c = texture2D(frame, vec2((texel + 0.5) / textureSize.x, pixel.y / textureSize.y));
    float y = (mod(column, 2.0) < 1.0 ? c.g : c.a) * 255.0;
    float l = (y - 16.0) / 219.0;
    float cb = (c.r * 255.0 - 128.0) / 224.0;
    float cr = (c.b * 255.0 - 128.0) / 224.0;
    vec3 rgb = hd != 0
        ? vec3(l + 1.5748 * cr, l - 0.187324 * cb - 0.468124 * cr, l + 1.8556 * cb)
        : vec3(l + 1.402 * cr, l - 0.344136 * cb - 0.714136 * cr, l + 1.772 * cb);
    gl_FragColor = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
)";

} // namespace

VideoOpenGLView::VideoOpenGLView(QWidget* parent)
    : QOpenGLWidget(parent)
{
    // The format has to be set before the widget gets its context; later changes would not reach
    // it.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(1);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    setFormat(format);
}

VideoOpenGLView::~VideoOpenGLView()
{
    // Comes first so that no other thread can queue a draw on this view while it is being torn
    // down.
    prepareForDealloc();
    // There is a context only once the widget has been initialized. The connection is cut so that
    // its lambda cannot run on a half-destroyed view, and the program is deleted with the context
    // current because it frees GL objects.
    if (context()) {
        disconnect(context(), nullptr, this, nullptr);
        makeCurrent();
        m_program.reset();
        doneCurrent();
    }
}

VideoOpenGLView* VideoOpenGLView::sharedVideoOpenGLView()
{
    std::lock_guard<std::mutex> hold(sDrawLock);
    return sSharedVideoOpenGLView.data();
}

void VideoOpenGLView::prepareForDealloc()
{
    std::lock_guard<std::mutex> hold(sDrawLock);
    // Another view may hold the shared place, so a view clears only itself. Repeated calls, from
    // the context's end and then from the destructor, change nothing more.
    if (sSharedVideoOpenGLView == this)
        sSharedVideoOpenGLView = nullptr;
}

void VideoOpenGLView::initializeGL()
{
    initializeOpenGLFunctions();
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { prepareForDealloc(); });
    m_program = std::make_unique<QOpenGLShaderProgram>();
    m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
    m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
    // Locations take effect only when bound before linking; privateDraw feeds its arrays to 0 and
    // 1 by number.
    m_program->bindAttributeLocation("position", 0);
    m_program->bindAttributeLocation("frameCoord", 1);
    // Without a program privateDraw still clears to grey and returns the slot, but skips the quad.
    if (!m_program->link())
        m_program.reset();
}

void VideoOpenGLView::paintGL()
{
    // Set and cleared on the GUI thread alone, so it needs no lock. Several requests before one
    // paint collapse into a single draw.
    if (m_directPending) {
        m_directPending = false;
        privateDraw(true);
        m_lastDirectUpdateTime = m_lastUpdateTime;
        return;
    }
    {
        // The block ends the lock before privateDraw, which takes the same non-recursive mutex and
        // would deadlock otherwise.
        std::lock_guard<std::mutex> hold(sDrawLock);
        if (!sSharedVideoOpenGLView)
            sSharedVideoOpenGLView = this;
    }
    // The initial value of -1e9 makes the very first paint pass this test and draw.
    if (VideoController::clock()->nowSeconds() - m_lastDirectUpdateTime > kDirectDrawRecentSeconds)
        privateDraw(false);
    else
        scheduleRepostCheck();
}

void VideoOpenGLView::drawVideo()
{
    std::lock_guard<std::mutex> hold(sDrawLock);
    if (sSharedVideoOpenGLView == this)
        queueDirectDraw();
}

bool VideoOpenGLView::drawSharedVideo()
{
    std::lock_guard<std::mutex> hold(sDrawLock);
    if (!sSharedVideoOpenGLView)
        return false;
    sSharedVideoOpenGLView->queueDirectDraw();
    return true;
}

// The caller holds sDrawLock, which keeps the view from leaving the shared state between the
// caller's check and the posting of the call. Qt drops the queued call if the view is destroyed
// first.
void VideoOpenGLView::queueDirectDraw()
{
    // Qt paints widgets on the GUI thread only: a draw from elsewhere becomes a queued paint. The
    // view clears itself from the shared state under the draw lock before it goes away.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_directPending = true;
            update();
        },
        Qt::QueuedConnection);
}

void VideoOpenGLView::scheduleRepostCheck()
{
    // One timer chain runs at a time; further calls only push the due time back. A call at 10.00 s
    // sets 10.10, another at 10.06 moves it to 10.16, and the timer firing near 10.10 then polls
    // every 10 ms until 10.16.
    const bool armed = m_repostDue >= 0;
    m_repostDue = VideoController::clock()->nowSeconds() + kRepostDelaySeconds;
    if (armed)
        return;
    // The due time is on the controller's clock; the timer only wakes the check.
    auto check = std::make_shared<std::function<void()>>();
    *check = [this, check] {
        if (VideoController::clock()->nowSeconds() < m_repostDue) {
            QTimer::singleShot(10, this, *check);
            return;
        }
        m_repostDue = -1.0;
        repostUpdate();
    };
    QTimer::singleShot(int(kRepostDelaySeconds * 1000), this, [check] { (*check)(); });
}

void VideoOpenGLView::repostUpdate()
{
    // A draw within the last 0.1 s means the picture is being refreshed already, so nothing is
    // posted.
    if (VideoController::clock()->nowSeconds() - m_lastUpdateTime > kRepostDelaySeconds)
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            LoopVideoDisplayFrameNotification, nullptr);
}

VideoQuad VideoOpenGLView::quadFor(const ZRKNVideoBuffer& buffer, const QSizeF& bounds, const QRectF& visible)
{
    VideoQuad quad;
    const int w = buffer.width();
    const int h = buffer.height();
    const double bW = bounds.width();
    const double bH = bounds.height();
    // Returns the all-zero quad, which covers no pixels, and keeps the divisions below away from
    // zero.
    if (w <= 0 || h <= 0 || bW <= 0 || bH <= 0)
        return quad;
    // A QuickDraw Rect is ordered top, left, bottom, right and holds 16-bit values, hence height
    // before width and the clamp.
    const Rect window { 0, 0, short(std::min(bH, 32767.0)), short(std::min(bW, 32767.0)) };
    Rect image {};
    ImageDescriptionHandle description = buffer.imageDescriptionHandle();
    ZRKNVideoBuffer::imageRectMaintainingPixelAspectRatio(&image, window, description);
    DisposeHandle(reinterpret_cast<Handle>(description));
    const double rw = image.right - image.left;
    const double rh = image.bottom - image.top;
    // Four bytes carry two pixels: 1440 row bytes make 360 texels for 720 pixels. With fields the
    // row length doubles to 720 texels, so the upload steps over every other row, and 486 rows
    // become 243.
    quad.textureWidth = buffer.rowBytes() / 4;
    quad.rowLengthTexels = quad.textureWidth;
    quad.textureHeight = h;
    if (buffer.hasFields()) {
        quad.rowLengthTexels *= 2;
        quad.textureHeight = h / 2;
    }
    const double H = quad.textureHeight;
    // The visible rectangle from the bottom, as the frame's rows count from the top.
    const double vx = visible.x();
    const double vw = visible.width();
    const double vh = visible.height();
    const double vy = bH - visible.y() - vh;
    quad.x = float(rw / bW);
    quad.y = float(rh / bH);
    quad.s0 = float(w * vx / bW);
    quad.s1 = float(w * (vx + vw) / bW);
    // Example with 480 rows in a view 300 high, showing 150 from y = 75: vy is 75, so t0 = 480 *
    // 75 / 300 = 120 and t1 = 480 * 225 / 300 = 360.
    quad.t0 = float(H * (bH - vy - vh) / bH);
    quad.t1 = float(H * (bH - vy) / bH);
    return quad;
}

void VideoOpenGLView::privateDraw(bool direct)
{
    std::unique_lock<std::mutex> hold(sDrawLock);
    // A requested draw runs later than its request, and the shared view may have been cleared in
    // between.
    if (direct && !sSharedVideoOpenGLView)
        return;
    hold.unlock(); // the shared view cannot go away while its own GUI thread paints

    const qreal ratio = devicePixelRatioF();
    const QRectF visible
        = visibleRegion().isEmpty() ? QRectF(rect()) : QRectF(visibleRegion().boundingRect());
    glViewport(0, 0, int(visible.width() * ratio), int(visible.height() * ratio));
    glClearColor(0.2f, 0.2f, 0.2f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    std::shared_ptr<ZRKNVideoBuffer> buffer;
    int index = -1;
    if (const auto controller = VideoController::sharedVideoController())
        controller->updateGetBuffer(buffer, index);

    GLuint texture = 0;
    if (buffer && buffer->baseAddress() && m_program) {
        const VideoQuad quad = quadFor(*buffer, QSizeF(width(), height()), visible);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // Nearest sampling is required: blending neighbouring texels would mix the lumas of
        // different columns.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, quad.rowLengthTexels);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, quad.textureWidth, quad.textureHeight, 0, GL_RGBA,
            GL_UNSIGNED_BYTE, buffer->baseAddress());
        // Unpack state belongs to the context, so a leftover row length would skew later uploads.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        m_lastTextureSize = QSize(quad.textureWidth, quad.textureHeight);

        // One quad, top left first; frame coordinates in frame pixels and texture rows.
        const GLfloat positions[] = { -quad.x, quad.y, -quad.x, -quad.y, quad.x, -quad.y, quad.x, quad.y };
        const GLfloat frameCoords[]
            = { quad.s0, quad.t0, quad.s0, quad.t1, quad.s1, quad.t1, quad.s1, quad.t0 };
        m_program->bind();
        m_program->setUniformValue("frame", 0);
        m_program->setUniformValue("textureSize", GLfloat(quad.textureWidth), GLfloat(quad.textureHeight));
        // Uses the frame's height and not the texture's: a 1080-line frame with fields uploads 540
        // rows but still needs the BT.709 matrix.
        m_program->setUniformValue("hd", buffer->height() >= 720 ? 1 : 0);
        m_program->enableAttributeArray(0);
        m_program->enableAttributeArray(1);
        m_program->setAttributeArray(0, GL_FLOAT, positions, 2);
        m_program->setAttributeArray(1, GL_FLOAT, frameCoords, 2);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        m_program->disableAttributeArray(0);
        m_program->disableAttributeArray(1);
        m_program->release();
    }
    // Waits for the GPU to finish, so the slot is handed back below only after its frame has been
    // drawn.
    glFinish();
    if (texture)
        glDeleteTextures(1, &texture);
    if (const auto controller = VideoController::sharedVideoControllerNoAlloc())
        controller->updateDone(index);
    m_lastUpdateTime = VideoController::clock()->nowSeconds();
}
