// Making the generic editor of a unit with 200 parameters, against making 200 plain slider and
// value-field pairs in a grid in the same run. Counter "ratio": generic view / plain pairs.

#include <CoreAudioKit/AUGenericView.h>

#include <BenchmarkSupport.h>
#include <TestParameterUnit.h>
#include <WidgetsTestApp.h>

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

namespace
{

constexpr int kParameters = 200;

QApplication& app()
{
    // Lets the benchmark run without a display, yet keeps a platform chosen by the caller. Qt
    // reads the variable when the application object is created, so it has to be set first.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return lwtest::widgetsApp();
}

void plainPairs()
{
    // The view is the parent of every widget and lives on the stack, so the time for tearing all
    // of them down counts as well.
    QWidget view;
    auto* grid = new QGridLayout(&view);
    for (int i = 0; i < kParameters; ++i) {
        grid->addWidget(new QLabel(QStringLiteral("Parameter %1").arg(i), &view), i, 0);
        auto* slider = new QSlider(Qt::Horizontal, &view);
        slider->setRange(0, 1000);
        slider->setValue(500);
        grid->addWidget(slider, i, 1);
        auto* field = new QLineEdit(QStringLiteral("0.5"), &view);
        grid->addWidget(field, i, 2);
    }
    view.adjustSize();
    benchmark::DoNotOptimize(view.size());
}

void BM_GenericViewAgainstPlainPairs(benchmark::State& state)
{
    // Qt needs the application object before the first widget is made.
    app();
    lwtest::ParameterUnitSpec spec;
    for (int i = 0; i < kParameters; ++i)
        spec.parameters.push_back({ "Parameter " + std::to_string(i), kAudioUnitParameterUnit_Generic, 0, 1,
            0.5f, kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable, {} });
    AudioUnit unit = lwtest::openParameterUnit('bgv0', spec);
    double generic = 0, plain = 0;
    int rounds = 0;
    // Both sides are timed in every round, so a change in machine load affects them alike.
    for (auto _ : state) {
        plain += lwtest::secondsPerCall(1, &plain, [] { plainPairs(); });
        generic += lwtest::secondsPerCall(1, &generic, [unit] {
            AUGenericView view(unit, AUViewParametersDisplayFlag);
            benchmark::DoNotOptimize(view.size());
        });
        ++rounds;
    }
    CloseComponent(unit);
    // The seconds are means per round, whereas the ratio divides the totals, where the number of
    // rounds cancels out: 3 s against 2 s gives 1.5.
    state.counters["genericSeconds"] = generic / rounds;
    state.counters["plainSeconds"] = plain / rounds;
    state.counters["ratio"] = generic / plain;
}
BENCHMARK(BM_GenericViewAgainstPlainPairs)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
