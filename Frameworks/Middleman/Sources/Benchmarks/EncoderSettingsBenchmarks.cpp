// The AC-3 panel's settings document, built from its template through the XML tree service,
// against parsing and serialising the finished document text with libxml2 directly in the same
// run. The figure is the ratio of the two times per document.

#include "AC3Settings.h"

#include <BenchmarkSupport.h>

#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QApplication>

namespace
{

void ensureApplication()
{
    if (QApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "encoder-settings-benchmarks";
    static char* argv[] = { name, nullptr };
    new QApplication(argc, argv); // lives until exit
}

// Parses and writes back the text; the written length.
int libxml2RoundTrip(const QByteArray& text)
{
    xmlDocPtr document = xmlReadMemory(text.constData(), int(text.size()), nullptr, "UTF-8", XML_PARSE_NONET);
    if (!document)
        return 0;
    xmlChar* written = nullptr;
    int length = 0;
    xmlDocDumpMemory(document, &written, &length);
    xmlFree(written);
    xmlFreeDoc(document);
    return length;
}

void AC3DocumentAgainstLibxml2(benchmark::State& state)
{
    ensureApplication();
    auto panel = AC3Settings::create();
    const QByteArray finished = panel->toXMLString().toUtf8();
    constexpr int kBatch = 50;
    double panelSeconds = 0.0;
    double baselineSeconds = 0.0;
    qsizetype panelLength = 0;
    int baselineLength = 0;
    for (auto _ : state) {
        panelSeconds += lwtest::secondsPerCall(
            kBatch, &panelLength, [&] { panelLength = panel->toXMLString().size(); });
        baselineSeconds += lwtest::secondsPerCall(
            kBatch, &baselineLength, [&] { baselineLength = libxml2RoundTrip(finished); });
    }
    state.counters["panel_us"] = 1e6 * panelSeconds / double(state.iterations());
    state.counters["libxml2_us"] = 1e6 * baselineSeconds / double(state.iterations());
    state.counters["ratio"] = baselineSeconds > 0.0 ? panelSeconds / baselineSeconds : 0.0;
}
BENCHMARK(AC3DocumentAgainstLibxml2)->Unit(benchmark::kMicrosecond);

} // namespace
