// Reloading the effect editor's outline for a row of 20 effects with 50 parameters each, every
// line open, as a ratio to a plain tree view over a standard model with the same lines and texts
// reloaded in the same run (target: at most 2x). Each reload ends with every line laid out and
// every cell's value asked for, as drawing would.

#include "EffectEditor.h"

#include <AudioTrack.h>
#include <CNSExceptionBridge.h>
#include <Configuration.h>
#include <LoopEffect.h>
#include <LoopModel.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <ZodiZerivazeriz.h>

#include <AudioUnit/AudioUnitProperties.h>

#include <TestScratch.h>
#include <WidgetsTestApp.h>

#include <benchmark/benchmark.h>

#include <QStandardItemModel>
#include <QTreeView>

#include <chrono>

namespace
{

constexpr int kEffects = 20;
constexpr int kParameters = 50;

// Every line top to bottom, each column's value asked for; the number of lines.
int walkLines(QTreeView& view)
{
    int lines = 0;
    QAbstractItemModel* model = view.model();
    // indexBelow steps through the lines the view shows and passes over the children of closed
    // ones, so the result falls short when an effect is not expanded.
    for (QModelIndex index = model->index(0, 0); index.isValid(); index = view.indexBelow(index), ++lines)
        for (int column = 0; column < model->columnCount(index.parent()); ++column)
            benchmark::DoNotOptimize(model->data(index.siblingAtColumn(column)));
    return lines;
}

void BM_OutlineReloadAgainstPlainTreeView(benchmark::State& state)
{
    lwtest::widgetsApp();
    InstallCNSExceptionBridge();
    ZodiZerivazeriz::initializeDefaults();
    // Empty directories replace the user's plug-in path and cache, so the run does not depend on
    // what is installed. The variables are set before the Configuration is created.
    lwtest::ScratchDir noPlugIns, cacheHome;
    setenv("LV2_PATH", noPlugIns.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", cacheHome.path().c_str(), 1);
    const auto configuration = Configuration::create();

    const auto model = std::make_shared<LoopModel>();
    const auto track = std::make_shared<AudioTrack>(QStringLiteral("Track"));
    model->appendRow(track);
    track->setSelected(true);
    QStandardItemModel plain;
    plain.setColumnCount(3);
    for (int e = 0; e < kEffects; ++e) {
        const QString name = QStringLiteral("Effect %1").arg(e);
        auto effect
            = std::make_shared<LoopEffect>(name, ComponentDescription { 'aufx', 'test', 'lwts', 0, 0 });
        effect->setPresetManager(LoopEffectPresetManager::create());
        // Mirrors the editor's lines: one for the effect, one for its presets and one for each
        // parameter. The items are owned by their parent, and in the end by the model.
        auto* effectLine = new QStandardItem(name);
        effectLine->appendRow(
            { new QStandardItem(QStringLiteral("Presets")), new QStandardItem(), new QStandardItem() });
        for (int p = 0; p < kParameters; ++p) {
            const QString parameterName = QStringLiteral("Parameter %1").arg(p);
            auto parameter = LoopParameter::parameterWithID(
                std::uint32_t(p), parameterName, 0.5f, 0, 1, kAudioUnitParameterUnit_Generic);
            effect->parameters()->appendParameter(parameter);
            effect->appendDisplayableParameter(parameter);
            effectLine->appendRow({ new QStandardItem(parameterName),
                new QStandardItem(QStringLiteral("0.5")), new QStandardItem() });
        }
        // Set before the row is bound, so the editor's outline opens with the parameter lines
        // showing, as expandAll does for the plain view.
        effect->setExpanded(true);
        track->appendEffect(effect);
        plain.appendRow({ effectLine, new QStandardItem(), new QStandardItem() });
    }

    QWidget host;
    host.resize(700, 600);
    auto editor = EffectEditor::create();
    editor->installInView(&host);
    editor->bindToModel(model);
    QTreeView view;
    view.resize(700, 400);

    // Each effect gives its own line, a presets line and 50 parameter lines: 20 * 52 = 1040.
    const int expectedLines = kEffects * (kParameters + 2);
    double editorSeconds = 0, plainSeconds = 0;
    int editorLines = 0, plainLines = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Binding the same row again is the reload under test. The walk belongs to the timed span,
        // so work put off until a line is asked for is counted too.
        editor->bindToRow(track);
        editorLines = walkLines(*editor->effectOutline());
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        editorSeconds += seconds;

        start = std::chrono::steady_clock::now();
        // The view ignores a model it already has, so without detaching it first only the first
        // pass would reload anything. The new model starts with its lines closed, hence expandAll.
        view.setModel(nullptr);
        view.setModel(&plain);
        view.expandAll();
        plainLines = walkLines(view);
        plainSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Only the editor's time is reported as the iteration's time; the plain view's reaches the
        // result through the counters.
        state.SetIterationTime(seconds);
    }
    // Checks the last pass. A ratio between trees with different numbers of open lines would mean
    // nothing, so the run is marked as failed.
    if (editorLines != expectedLines || plainLines != expectedLines)
        state.SkipWithError("not every line was laid out");
    state.counters["seconds"] = editorSeconds / double(state.iterations());
    state.counters["plain_seconds"] = plainSeconds / double(state.iterations());
    state.counters["ratio_to_plain_tree"] = plainSeconds > 0 ? editorSeconds / plainSeconds : 0.0;
    // The editor lets go of the model before the effects are taken off the track.
    editor->bindToModel(nullptr);
    for (const auto& effect : track->arrayWithEffects())
        track->removeEffect(effect);
}
// Manual time makes the library use the value given to SetIterationTime instead of the whole loop
// body, which also holds the plain view's reload.
BENCHMARK(BM_OutlineReloadAgainstPlainTreeView)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace
