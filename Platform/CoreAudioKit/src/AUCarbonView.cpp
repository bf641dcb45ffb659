// The view-component call, and the view component that runs an LV2 plug-in's X11 editor through
// suil inside a Carbon window.

#include <CoreAudioKit/AUCarbonViewBase.h>

#include <AudioUnit/AudioUnitParameters.h>
#include <AudioUnit/LV2UnitEditors.h>

#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <lv2/ui/ui.h>
#include <suil/suil.h>
#include <xcb/xcb.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// The order of the arguments after the selector is the contract with AUCarbonViewEntry, which
// reads them back by index: unit 0, window 1, parent 2, location 3, size 4, out pointer 5. inView
// only picks the component instance and is not one of them. A null location or size reaches the
// view as zeros, and a null outControl gives paramErr.
OSStatus AudioUnitCarbonViewCreate(ComponentInstance inView, AudioUnit inAudioUnit, WindowRef inWindow,
    ControlRef inParentControl, const Float32Point* inLocation, const Float32Point* inSize,
    ControlRef* outControl)
{
    return OSStatus(componentdispatch::call(inView, kAudioUnitCarbonViewCreateSelect, inAudioUnit, inWindow,
        inParentControl, inLocation, inSize, outControl));
}

namespace
{

constexpr int kIdleIntervalMs = 30;

xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Sends what Qt has queued for the server (its windows' creation, mapping and moves): the editor
// talks to the server on its own connection and may wait for them.
void flushQtRequests()
{
    if (xcb_connection_t* connection = qtConnection())
        xcb_flush(connection);
}

// The size of an X window, asked of the server the Qt application talks to; empty without one.
QSize nativeWindowSize(uintptr_t window)
{
    xcb_connection_t* connection = qtConnection();
    if (!connection || !window)
        return {};
    // Waits for a round trip to the server. The null error pointer means a failed request, such as
    // one for a window already gone, just yields no reply. xcb allocates the reply with malloc,
    // hence the free below.
    xcb_get_geometry_reply_t* reply
        = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, xcb_drawable_t(window)), nullptr);
    if (!reply)
        return {};
    const QSize size(reply->width, reply->height);
    free(reply);
    return size;
}

// One component instance runs at most one editor. createCarbonView builds it, portWrite carries
// values from editor to unit, and parameterChanged carries them back; LV2 port indices serve
// unchanged as parameter IDs in both directions.
class LV2X11EditorView : public AUCarbonViewBase
{
public:
    ~LV2X11EditorView() override
    {
        // Teardown runs from the sources of calls towards what they use: the listener goes first,
        // since parameterChanged reads m_idle and m_instance, then the timer, then the instance,
        // and last the host the instance was made with. m_view is left to the window.
        if (m_listener) {
            for (AudioUnitParameterID id : m_parameters) {
                const AudioUnitParameter p { m_unit, id, kAudioUnitScope_Global, 0 };
                AUListenerRemoveParameter(m_listener, this, &p);
            }
            AUListenerDispose(m_listener);
        }
        m_idle.reset(); // drops the calls queued for the editor too
        if (m_instance)
            suil_instance_free(m_instance);
        if (m_host)
            suil_host_free(m_host);
    }

    OSStatus createCarbonView(AudioUnit unit, WindowRef window, ControlRef parent,
        const Float32Point& location, const Float32Point& size, ControlRef& outControl) override
    {
        LV2UnitEditor editor;
        QWidget* widget = HIWindowGetWidget(window);
        if (m_instance || !parent || !widget || !LV2UnitEditorFor(unit, editor))
            return paramErr;
        if (!qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            return kAudioUnitErr_CannotDoInCurrentContext; // X11 editors need an X server
        m_unit = unit;
        // Rect runs top, left, bottom, right, so y comes before x. Location (10, 20) with size 300
        // x 200 gives 20, 10, 220, 310; a size of 0 x 0 gives an empty rectangle that is widened
        // further down.
        const Rect start { short(location.y), short(location.x), short(location.y + size.y),
            short(location.x + size.x) };
        m_view = HIViewCreateWithKind({ 'lv2e', 'x11e' }, &start);
        HIViewAddSubview(parent, m_view);

        // winId makes Qt create the native window if there is none yet, and the flush gets that
        // request to the server before the editor names the window as its parent on another
        // connection, where an unknown ID would be an error.
        const WId parentWindow = widget->winId();
        flushQtRequests();
        // The editor may call this during suil_instance_new and long after it, so the struct is a
        // member rather than a local like the features around it.
        m_resize = { this, &LV2X11EditorView::resizeRequested };
        LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*>(uintptr_t(parentWindow)) };
        LV2_Feature resizeFeature { LV2_UI__resize, &m_resize };
        LV2_Feature mapFeature { LV2_URID__map, const_cast<LV2_URID_Map*>(editor.map) };
        LV2_Feature unmapFeature { LV2_URID__unmap, const_cast<LV2_URID_Unmap*>(editor.unmap) };
        LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
        const LV2_Feature* features[]
            = { &parentFeature, &resizeFeature, &mapFeature, &unmapFeature, &idleFeature, nullptr };
        m_host = suil_host_new(&LV2X11EditorView::portWrite, nullptr, nullptr, nullptr);
        m_instance
            = suil_instance_new(m_host, this, LV2_UI__X11UI, editor.pluginURI.c_str(), editor.uiURI.c_str(),
                editor.uiTypeURI.c_str(), editor.bundlePath.c_str(), editor.binaryPath.c_str(), features);
        if (!m_instance)
            return kAudioUnitErr_FailedInitialization;
        // From here resizeRequested changes the view's bounds directly instead of only noting the
        // size.
        m_creating = false;

        // The editor's own size, when it did not ask for one while it was made.
        if (m_requested.isEmpty())
            m_requested = nativeWindowSize(uintptr_t(suil_instance_get_widget(m_instance)));
        // A size given by the caller stands. With 0 x 0, location (10, 20) and an editor of 400 x
        // 300, the view ends at top 20, left 10, bottom 320, right 410.
        if (!m_requested.isEmpty() && size.x == 0 && size.y == 0) {
            const Rect bounds { start.top, start.left, short(start.top + m_requested.height()),
                short(start.left + m_requested.width()) };
            SetControlBounds(m_view, &bounds);
        }
        followParameters();
        if (const auto* idle = static_cast<const LV2UI_Idle_Interface*>(
                suil_instance_extension_data(m_instance, LV2_UI__idleInterface))) {
            QObject::connect(m_idle.get(), &QTimer::timeout, m_idle.get(), [this, idle] {
                flushQtRequests();
                if (idle->idle(suil_instance_get_handle(m_instance)) != 0)
                    m_idle->stop(); // the editor closed itself
            });
            m_idle->start(kIdleIntervalMs);
        }
        outControl = m_view;
        return noErr;
    }

private:
    static int resizeRequested(LV2UI_Feature_Handle handle, int width, int height)
    {
        auto* self = static_cast<LV2X11EditorView*>(handle);
        // Rect holds shorts, so a size above 32767 is refused; a nonzero answer tells the editor
        // so.
        if (width < 0 || height < 0 || width > SHRT_MAX || height > SHRT_MAX)
            return 1;
        self->m_requested = QSize(width, height);
        if (self->m_creating || !self->m_view)
            return 0; // taken as the editor's size once it is made
        // The top left corner stays put: with left 10, a width of 400 sets right to 410.
        Rect bounds {};
        GetControlBounds(self->m_view, &bounds);
        bounds.right = short(bounds.left + width);
        bounds.bottom = short(bounds.top + height);
        SetControlBounds(self->m_view, &bounds);
        return 0;
    }

    static void portWrite(
        SuilController controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        auto* self = static_cast<LV2X11EditorView*>(controller);
        if (protocol != 0 || size != sizeof(float) || !buffer || !self->m_unit)
            return; // only control values travel this way
        float value = 0;
        std::memcpy(&value, buffer, sizeof value);
        const AudioUnitParameter p { self->m_unit, port, kAudioUnitScope_Global, 0 };
        // Naming this object and its listener as the sender keeps the editor's own change from
        // coming back through parameterChanged.
        AUParameterSet(self->m_listener, self, &p, value, 0);
    }

    static void parameterChanged(
        void* refCon, void*, const AudioUnitParameter* parameter, AudioUnitParameterValue value)
    {
        auto* self = static_cast<LV2X11EditorView*>(refCon);
        if (!parameter || !self->m_instance)
            return;
        const uint32_t port = parameter->mParameterID;
        if (QThread::currentThread() == self->m_idle->thread()) {
            suil_instance_port_event(self->m_instance, port, sizeof value, 0, &value);
            return;
        }
        // Listeners run on the setter's thread; the editor is told on the main thread.
        QPointer<QTimer> guard(self->m_idle.get());
        // The value is captured by copy and the call runs in the timer's thread; resetting m_idle
        // in the destructor cancels what is still waiting.
        QMetaObject::invokeMethod(self->m_idle.get(), [guard, self, port, value] {
            if (guard)
                suil_instance_port_event(self->m_instance, port, sizeof value, 0, &value);
        });
    }

    // Shows the unit's values and keeps the editor in step with later changes.
    void followParameters()
    {
        UInt32 size = 0;
        if (AudioUnitGetPropertyInfo(
                m_unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, nullptr)
            != noErr)
            return;
        m_parameters.resize(size / sizeof(AudioUnitParameterID));
        if (m_parameters.empty()
            || AudioUnitGetProperty(m_unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                   m_parameters.data(), &size)
                != noErr) {
            m_parameters.clear();
            return;
        }
        AUListenerCreate(&LV2X11EditorView::parameterChanged, this, nullptr, nullptr, 0, &m_listener);
        for (AudioUnitParameterID id : m_parameters) {
            AudioUnitParameterValue value = 0;
            if (AudioUnitGetParameter(m_unit, id, kAudioUnitScope_Global, 0, &value) == noErr)
                suil_instance_port_event(m_instance, id, sizeof value, 0, &value);
            const AudioUnitParameter p { m_unit, id, kAudioUnitScope_Global, 0 };
            if (m_listener)
                AUListenerAddParameter(m_listener, this, &p);
        }
    }

    AudioUnit m_unit = nullptr;
    ControlRef m_view = nullptr; // owned by the window's view tree
    SuilHost* m_host = nullptr;
    SuilInstance* m_instance = nullptr;
    LV2UI_Resize m_resize {};
    // Last size the editor asked for, or its window's size if it asked for none; empty until then.
    QSize m_requested;
    bool m_creating = true;
    std::unique_ptr<QTimer> m_idle = std::make_unique<QTimer>(); // also the context of queued calls
    AUParameterListenerRef m_listener = nullptr;
    std::vector<AudioUnitParameterID> m_parameters;
};

} // namespace

void AUCarbonViewInstallPlugInEditors()
{
    // One entry routine is handed over; which plug-in's editor an instance runs is settled only in
    // createCarbonView, from the unit it is given.
    LV2InstallEditorComponents(&AUCarbonViewEntry<LV2X11EditorView>);
}
