// Shows the effect editor with its chooser in a window at the top-left of the screen, bound to a
// model whose one track is selected, with the chooser's first group that lists a unit open. The
// units are the installed plug-ins the chooser's cache finds (a test points LV2_PATH at its own).
// There is no playback engine: an effect put on the track gets an open instance of its unit, whose
// parameters become the effect's and receive its values, as the engine's inserts do.
// Prints "ready <x> <y> <x> <y>": the screen points of the chooser's first unit and of the empty
// part of the outline ("ready none" when the chooser lists no unit). On a line "s" it opens the track's first
// effect and prints "slider <x> <y> <x> <y>": the screen points of its first parameter's knob and of three
// quarters along that slider. On a line "q" it saves the window's picture to the path given, prints "effects
// <names of the track's effects, comma-separated>" and "parameter <model value> <unit value>" (of the first
// effect's first parameter; "parameter none" without one) and quits.
//
// Usage: EffectUI_EditorShow <picture.png>

#include "EffectEditor.h"
#include "EffectEngineFakes.h"
#include "EffectParameterCell.h"

#include <AudioTrack.h>
#include <CNSExceptionBridge.h>
#include <Configuration.h>
#include <LoopEffect.h>
#include <LoopEffectHostOperations.h>
#include <LoopModel.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/TableView.h>
#include <AudioUnit/AudioUnitProperties.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace
{

// An engine parameter that writes the unit's parameter.
class UnitParameter : public effectfakes::Parameter
{
public:
    UnitParameter(AudioUnit unit, AudioUnitParameterID id)
        : m_unit(unit)
        , m_id(id)
    {
        readFromUnit(unit, id);
    }
    void setCurrentValue(float value) override
    {
        AudioUnitSetParameter(m_unit, m_id, kAudioUnitScope_Global, 0, value, 0);
    }

private:
    AudioUnit m_unit;
    AudioUnitParameterID m_id;
};

class UnitInsert : public effectfakes::Effect
{
public:
    ~UnitInsert() noexcept(false) override
    {
        if (unit)
            CloseComponent(unit);
    }
};

// What the playback framework does for an effect put on a row directly, over an open unit.
class UnitHost : public LoopEffectHostOperations
{
public:
    void makeEngineEffect(LoopEffect& effect) override
    {
        ComponentDescription d = effect.componentDescription();
        Component component = FindNextComponent(nullptr, &d);
        AudioUnit unit = nullptr;
        if (!component || OpenAComponent(component, &unit) != noErr || !unit)
            return;
        auto* insert = new UnitInsert;
        const loop::IEngineInsertRef held(insert);
        insert->unit = unit;
        UInt32 size = 0;
        AudioUnitGetPropertyInfo(
            unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, nullptr);
        std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
        size = UInt32(ids.size() * sizeof(AudioUnitParameterID));
        if (!ids.empty()
            && AudioUnitGetProperty(
                   unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size)
                != noErr)
            ids.clear();
        for (AudioUnitParameterID id : ids) {
            AudioUnitParameterInfo info {};
            size = sizeof info;
            if (AudioUnitGetProperty(
                    unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &size)
                != noErr)
                continue;
            if (info.cfNameString)
                CFRelease(info.cfNameString);
            auto parameter = LoopParameter::parameterWithID(
                id, QString::fromUtf8(info.name), info.defaultValue, info.minValue, info.maxValue, info.unit);
            effect.parameters()->appendParameter(parameter);
            effect.appendDisplayableParameter(parameter);
            insert->parameters.push_back(loop::IEngineParameterRef(new UnitParameter(unit, id)));
        }
        effect.setEngineInsert(held);
    }
    void showCustomUI(LoopEffect&) override { }
    void synchronizeWithEngine(LoopEffect&) override { }
    void removeEngineEffect(LoopEffect& effect) override { effect.setEngineInsert({}); }
    void moveEffectToRowAtIndex(LoopEffect&, std::uint32_t) override { }
    void reset(LoopEffect&) override { }
    void resetParameterAtIndex(LoopEffect&, std::uint32_t) override { }
    void syncEffectToPlayhead(LoopEffect&) override { }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <picture.png>\n", argv[0]);
        return 2;
    }
    const QString picture = QString::fromLocal8Bit(argv[1]);
    InstallCNSExceptionBridge();
    ZodiZerivazeriz::initializeDefaults();
    const auto configuration = Configuration::create();
    UnitHost host;
    InstallLoopEffectHostOperations(&host);
    const auto model = std::make_shared<LoopModel>();
    const auto track = std::make_shared<AudioTrack>(QStringLiteral("Track"));
    model->appendRow(track);
    track->setSelected(true);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Effects"));
    window.setGeometry(0, 0, 600, 560);
    const auto editor = EffectEditor::create();
    editor->installInView(&window);
    editor->bindToModel(model);
    window.show();

    auto* categories = window.findChild<AppKit::TableView*>(QStringLiteral("CategoryTable"));
    auto* effects = window.findChild<AppKit::TableView*>(QStringLiteral("EffectTable"));
    EffectChooser* chooser = editor->effectChooser();
    for (int row = 0; row < chooser->categories().size(); ++row)
        if (!chooser->audioUnitInfosForCategory(chooser->categories()[row]).empty()) {
            categories->selectRow(row);
            break;
        }

    QTimer::singleShot(500, &app, [&] {
        if (effects->model()->rowCount() == 0) {
            std::printf("ready none\n");
            std::fflush(stdout);
            return;
        }
        const QRect unit = effects->visualRect(effects->model()->index(0, 0));
        const QPoint from = effects->viewport()->mapToGlobal(unit.center());
        QWidget* outline = editor->effectOutline()->viewport();
        const QPoint to = outline->mapToGlobal(QPoint(outline->width() / 2, outline->height() - 10));
        std::printf("ready %d %d %d %d\n", from.x(), from.y(), to.x(), to.y());
        std::fflush(stdout);
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64] = {};
        const ssize_t got = ::read(STDIN_FILENO, line, sizeof line - 1);
        const auto effectsNow = track->arrayWithEffects();
        const auto parameter
            = effectsNow.empty() ? nullptr : effectsNow.front()->parameters()->parameterAtIndex(0);
        if (got > 0 && line[0] == 's') {
            EffectOutline* outline = editor->effectOutline();
            if (!parameter) {
                std::printf("slider none\n");
            } else {
                outline->expandItem(static_cast<Foundation::Object*>(effectsNow.front().get()));
                QApplication::processEvents();
                // The parameter's line among the effect's (a preset line may come first).
                const QModelIndex effectIndex = outline->model()->index(0, 0);
                QModelIndex line;
                for (int n = 0; n < outline->model()->rowCount(effectIndex) && !line.isValid(); ++n)
                    if (outline->model()->index(n, 1, effectIndex).internalPointer()
                        == static_cast<Foundation::Object*>(parameter.get()))
                        line = outline->model()->index(n, 1, effectIndex);
                const QRectF frame(outline->visualRect(line));
                const QRectF slider = editor->parameterCell()->sliderFrameFromCellFrame(frame);
                const double share = (parameter->value() - parameter->minimumValue())
                    / (parameter->maximumValue() - parameter->minimumValue());
                const QPoint knob = outline->viewport()->mapToGlobal(
                    QPointF(slider.x() + share * slider.width(), slider.center().y()).toPoint());
                const QPoint along = outline->viewport()->mapToGlobal(
                    QPointF(slider.x() + 0.75 * slider.width(), slider.center().y()).toPoint());
                std::printf("slider %d %d %d %d\n", knob.x(), knob.y(), along.x(), along.y());
            }
            std::fflush(stdout);
            return;
        }
        if (got <= 0 || line[0] == 'q') {
            window.grab().save(picture);
            QStringList names;
            for (const auto& effect : track->arrayWithEffects())
                names << effect->name();
            std::printf("effects %s\n", names.join(QLatin1Char(',')).toUtf8().constData());
            if (!parameter) {
                std::printf("parameter none\n");
            } else {
                AudioUnitParameterValue inUnit = -1;
                const auto insert = effectsNow.front()->engineEffect();
                if (AudioUnit unit = insert ? insert->getAudioUnit() : nullptr)
                    AudioUnitGetParameter(unit, parameter->parameterID(), kAudioUnitScope_Global, 0, &inUnit);
                std::printf("parameter %.4f %.4f\n", double(parameter->value()), double(inUnit));
            }
            std::fflush(stdout);
            QCoreApplication::quit();
        }
    });
    const int status = app.exec();
    editor->bindToModel(nullptr);
    InstallLoopEffectHostOperations(nullptr);
    // The units close before their plug-ins are unloaded.
    for (const auto& effect : track->arrayWithEffects())
        effect->setEngineInsert({});
    return status;
}
