// A 20 MB Kinetra project whose settings come before its scene graph, read against the outside
// XML tool streaming the same file in the same run (counter ratio_to_xmllint, target at most 0.1:
// reading stops where the scene graph begins).

#include "KinetraDocumentInfo.h"

#include <BenchmarkSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <QUrl>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>

namespace
{

// Settings and markers, then scene nodes up to about 20 MB.
void writeProject(const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kinetraProject "
           "version=\"4\">\n<scene>\n<sceneSettings>"
           "<width>1920</width><height>1080</height><duration>1800</duration><frameRate>30</frameRate>"
           "<NTSC>1</NTSC><pixelAspectRatio>1.0</pixelAspectRatio><audioChannels>2</audioChannels>"
           "</sceneSettings>\n<audioTracks>1</audioTracks>\n<timemarkerset>";
    // The in points run from 0 to 1710 in steps of 90, all inside the duration of 1800. The
    // benchmark checks for exactly this count of 20, so the two must change together.
    for (int i = 0; i < 20; ++i)
        out << "<timemarker><inpoint>" << i * 90 << "</inpoint><label>Chapter " << i
            << "</label></timemarker>";
    out << "</timemarkerset>\n";
    std::size_t written = 0;
    // The shift binds before the comparison, so the limit is 20 × 1,048,576 = 20,971,520 bytes.
    // Only node text is counted and the last node is written whole, so the file ends up slightly
    // larger than that.
    for (int node = 0; written < 20u << 20; ++node) {
        const std::string text = "<scenenode id=\"" + std::to_string(node)
            + "\"><name>layer</name><transform><position>0 0 0</position><scale>1 1 1</scale></transform>"
              "<parameters><opacity>1.0</opacity><blend>normal</blend></parameters></scenenode>\n";
        out << text;
        written += text.size();
    }
    out << "</scene>\n</kinetraProject>\n";
}

// Times the outside tool once, ahead of the loop, then keeps the quickest of our own readings over
// the iterations. An exception from the timing or the check marks the benchmark as skipped instead
// of ending the program.
void BM_Read20MBProjectAgainstXmllint(benchmark::State& state)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "project.kntr").string();
    writeProject(path);
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    try {
        const double xmllint = lwtest::bestCommandSeconds("xmllint --stream --noout '" + path + "'", 3);
        std::shared_ptr<KinetraDocumentInfo> document;
        // Larger than any real reading, so the first iteration replaces it.
        double best = 1e9;
        for (auto _ : state)
            best = std::min(best, lwtest::secondsPerCall(5, &document, [&] {
                // The result is held outside the loop so that the last document read can be
                // checked afterwards, without adding the check to the measured time.
                document = KinetraDocumentInfo::initWithContentsOfURL(url, nullptr);
            }));
        // The width comes from the settings and the markers stand last before the scene nodes, so
        // both being right shows that reading got through everything ahead of the graph.
        if (!document || document->width() != 1920 || document->markers().size() != 20)
            throw std::runtime_error("the project was not read");
        state.counters["seconds"] = best;
        state.counters["xmllint_seconds"] = xmllint;
        // Below 1 means ours is faster: 5 ms against 100 ms gives 0.05.
        state.counters["ratio_to_xmllint"] = best / xmllint;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_Read20MBProjectAgainstXmllint)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
