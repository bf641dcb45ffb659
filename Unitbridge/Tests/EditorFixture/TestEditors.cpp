// Editor factories a test unit may name: one that makes an editor of the size and kind set with
// lwTestEditorSetup, one built against another interface version, one that makes no editor.

#include <CoreAudioKit/AUCocoaUIBase.h>

#include <QLineEdit>
#include <QWidget>

namespace
{

// Three exported factory functions hand out newly allocated Factory objects that differ in the
// interface version they report and in whether they build a view. Size, background and field count
// come from the one g_setup, which lwTestEditorSetup overwrites and uiViewForAudioUnit reads while
// it builds an editor, so a setup call shapes later editors and leaves existing ones as they are.
// Without a setup call the defaults below apply.
struct Setup {
    int width = 300;
    int height = 200;
    bool opaque = true;
    int fields = 2;
} g_setup;

class Factory : public AUCocoaUIBase
{
public:
    explicit Factory(unsigned version, bool makesView)
        : m_version(version)
        , m_makesView(makesView)
    {
    }
    unsigned interfaceVersion() const override { return m_version; }
    QWidget* uiViewForAudioUnit(AudioUnit, QSize) override
    {
        if (!m_makesView)
            return nullptr;
        auto* editor = new QWidget;
        editor->setObjectName(QStringLiteral("lwTestEditor"));
        editor->resize(g_setup.width, g_setup.height);
        editor->setAutoFillBackground(g_setup.opaque);
        for (int i = 0; i < g_setup.fields; ++i) {
            auto* field = new QLineEdit(editor);
            field->setObjectName(QStringLiteral("field%1").arg(i));
            // Rows are 30 apart and 24 high, so the default two fields sit at y 10 and 40 without
            // overlapping.
            field->setGeometry(10, 10 + 30 * i, 100, 24);
        }
        // Comes on top of the counted fields and gets no object name, so a lookup of "field0" or
        // "field1" cannot return it.
        auto* label = new QLineEdit(QStringLiteral("read only"), editor);
        label->setReadOnly(true);
        label->setGeometry(120, 10, 100, 24);
        return editor;
    }

private:
    unsigned m_version;
    bool m_makesView;
};

} // namespace

extern "C" __attribute__((visibility("default"))) void lwTestEditorSetup(
    int width, int height, bool opaque, int fields)
{
    g_setup = { width, height, opaque, fields };
}
extern "C" __attribute__((visibility("default"))) AUCocoaUIBase* lwTestEditorFactory()
{
    return new Factory(AUCocoaUIBase::kVersion, true);
}
extern "C" __attribute__((visibility("default"))) AUCocoaUIBase* lwOldEditorFactory()
{
    return new Factory(AUCocoaUIBase::kVersion + 1, true);
}
extern "C" __attribute__((visibility("default"))) AUCocoaUIBase* lwNoViewFactory()
{
    return new Factory(AUCocoaUIBase::kVersion, false);
}
