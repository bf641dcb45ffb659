// Changing the author of every selected file in one event, as typing in the author field does:
// the undo group, the setter of each tag set and the window's coalesced refresh at the end of the
// event; then the one Undo of it. With 1,000 selected files against 100 in the same run:
// "edit_ratio_1000_to_100" and "undo_ratio_1000_to_100" (target: at most about 10, nothing grows
// faster than the selection).

#include "Tests/TaggerTestSupport.h"

#include "KQUIController.h"

#include <CException.h>

#include <Foundation/UndoManager.h>

#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace
{

// Both values are seconds. One struct serves as the result of a single round and as the running
// minimum over all rounds.
struct Timings {
    double edit = 0;
    double undo = 0;
};

// Holds one document and its window controller with a fixed number of files selected, reused for
// every round. A round edits the author, undoes it and clears the undo manager, so the next round
// starts from the stored author again.
class Selection
{
public:
    Selection(const std::string& master, const std::filesystem::path& folder, int files)
    {
        // makeWindowControllers gets its controller from this maker, which also stores it in m_ui,
        // so the calls below can drive the window directly.
        InstallKQUIControllerMaker([this] {
            auto made = KQUIController::create();
            m_ui = made;
            return made;
        });
        m_document = std::make_shared<KQDocument>();
        m_document->makeWindowControllers();
        // The maker holds this object's address, so it is taken out as soon as the controller
        // exists; otherwise a document made later would overwrite m_ui here.
        InstallKQUIControllerMaker(nullptr);
        m_ui->windowDidLoad();
        std::filesystem::create_directories(folder);
        QStringList paths;
        for (int i = 0; i < files; ++i) {
            const auto path = folder / ("loop-" + std::to_string(i) + ".aif");
            // copy_file throws if the target exists, so each selection needs a folder of its own;
            // the file names repeat between selections.
            std::filesystem::copy_file(master, path);
            paths << QString::fromStdString(path.string());
        }
        m_ui->multipleFilesSelected(paths);
        taggertest::endEvent();
        if (m_document->currentTaggers().size() != std::size_t(files))
            throw std::runtime_error("not every file was selected");
    }
    ~Selection()
    {
        m_ui.reset();
        m_document.reset();
        taggertest::endEvent();
    }

    // Times one edit and its undo separately. Both checks lie outside the timed spans and throw,
    // so a round that did not do its work never counts as a fast one.
    Timings run(int round)
    {
        using Clock = std::chrono::steady_clock;
        QLineEdit* field = m_ui->controls().authorField;
        field->setText(QStringLiteral("Author %1").arg(round));
        Timings timings;
        auto start = Clock::now();
        m_ui->changeAuthor(field);
        // The window's refresh waits for the end of the event, so the event has to end before the
        // clock is read or the refresh would be missing from the time.
        taggertest::endEvent();
        timings.edit = std::chrono::duration<double>(Clock::now() - start).count();
        // The edit is checked on the last tag set and the undo on the first, so between them both
        // ends of the selection are looked at.
        if (m_document->currentTaggerAtIndex(m_document->currentTaggers().size() - 1)->author()
            != field->text())
            throw std::runtime_error("the last tag set did not take the author");
        start = Clock::now();
        m_document->undoManager().undo();
        taggertest::endEvent();
        timings.undo = std::chrono::duration<double>(Clock::now() - start).count();
        if (m_document->currentTaggerAtIndex(0)->author() != QStringLiteral("Ann"))
            throw std::runtime_error("the undo did not restore the author");
        // Drops what the undo left for a redo, so no round carries actions over from the one
        // before.
        m_document->undoManager().removeAllActions();
        return timings;
    }

private:
    std::shared_ptr<KQDocument> m_document;
    std::shared_ptr<KQUIController> m_ui;
};

void ChangeTheAuthorOfAThousandSelectedFilesAgainstAHundred(benchmark::State& state)
{
    try {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        InstallDocumentAudioSourceTimeBase();
        MediaManager::resetSharedInstanceForTesting();
        const lwtest::ScratchDir dir;
        const std::string master = (dir / "master.aif").string();
        lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + master + "' synth 0.5 sine 440 2>&1");
        taggertest::LoopDescription d;
        // run() expects exactly this author after an undo; change both together.
        d.artist = "Ann";
        d.beats = 1;
        taggertest::describeLoop(
            master, kAudioFileAIFFType, taggertest::integerFormat(44100, 1, 16, true), d);
        Selection small(master, dir / "small", 100);
        Selection large(master, dir / "large", 1000);

        // Starts far above any real time, so the first round replaces it.
        Timings bestSmall { 1e9, 1e9 };
        Timings bestLarge { 1e9, 1e9 };
        int round = 0;
        for (auto _ : state) {
            // Both sizes run in every iteration with the same round number, so a slow spell of the
            // machine tends to touch both and the ratio stays comparable.
            const Timings s = small.run(round);
            const Timings l = large.run(round++);
            state.SetIterationTime(l.edit + l.undo);
            // Edit and undo keep their own minimum, so the two best values may come from different
            // rounds.
            bestSmall = { std::min(bestSmall.edit, s.edit), std::min(bestSmall.undo, s.undo) };
            bestLarge = { std::min(bestLarge.edit, l.edit), std::min(bestLarge.undo, l.undo) };
        }
        state.counters["edit_ms_100"] = bestSmall.edit * 1e3;
        state.counters["edit_ms_1000"] = bestLarge.edit * 1e3;
        state.counters["undo_ms_100"] = bestSmall.undo * 1e3;
        state.counters["undo_ms_1000"] = bestLarge.undo * 1e3;
        // If 100 files take 2 ms and 1,000 take 20 ms, the ratio is 10, which is growth in step
        // with the selection.
        state.counters["edit_ratio_1000_to_100"] = bestLarge.edit / bestSmall.edit;
        state.counters["undo_ratio_1000_to_100"] = bestLarge.undo / bestSmall.undo;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    } catch (const rurize::CException& error) {
        state.SkipWithError(error.getMessage());
    }
}
BENCHMARK(ChangeTheAuthorOfAThousandSelectedFilesAgainstAHundred)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

} // namespace
