#pragma once
// The scope of one export, shared by the export controller's sources: everything an export
// changes is put back by it however the export ends.

#include "Configuration.h"
#include "ExportManager.h"
#include "MatchMaker.h"

#include <CCoreAudioFileWriter.h>
#include <CEngine.h>
#include <CException.h>
#include <CURL.h>
#include <IEngineTrackBase.h>
#include <ILoopFileUtilities.h>
#include <LoopModel.h>

#include <CoreFoundation/FileReplacement.h>

#include <QFileInfo>
#include <QString>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace exportsession
{

// Handed to engine recorders with a record as refcon: its blocks go to the record's owner.
inline OSStatus exportRecordCallback(void* refcon, const void* data, UInt32 byteCount)
{
    auto* record = static_cast<ExportManager::RecordCallback*>(refcon);
    if (record && record->owner)
        record->owner->recordCallback(record, data, std::int32_t(byteCount));
    return noErr;
}

inline CURLRef fileURL(const QString& path)
{
    const QByteArray utf8 = path.toUtf8();
    return CURLRef(new CURL(rurize::CStringRef::fromCString(utf8.constData(), kCFStringEncodingUTF8),
        CURL::kPOSIXPathStyle, false));
}

// A document file the exports link to: a project's.
inline bool isProjectFile(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix();
    return suffix == QLatin1String("qzap") || suffix == QLatin1String("qzmp");
}

} // namespace exportsession

// Everything an export changes, put back on every way out: the recorders leave their tracks, the
// records and their files go (unnamed files are dropped unless committed, and so are the folders
// made for them), the engine leaves manual operation and returns to the system rate, the
// middleman thread runs its own ticks again, and the export is no longer in progress.
class ExportManager::Session
{
public:
    Session(ExportManager& owner, LoopModel* model)
        : m_owner(owner)
        , m_model(model)
    {
        m_owner.setExportInProgress(true);
        if (m_owner.m_configuration)
            m_owner.m_configuration->setCurrentModel(model);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session()
    {
        restorePlayback();
        abandonFiles();
        if (m_owner.m_configuration)
            if (MatchMaker* matchMaker = m_owner.m_configuration->matchMaker())
                try {
                    matchMaker->setSystemSampleRate(matchMaker->getSystemSampleRate());
                } catch (...) {
                    std::fputs("export: the system sample rate could not be restored\n", stderr);
                }
        m_owner.m_exportEndBeat.store(std::numeric_limits<double>::infinity(), std::memory_order_release);
        m_owner.setExportInProgress(false);
    }

    void enterNonRealTime()
    {
        m_nonRealTime = true;
        m_owner.setUpMiddlemanForExport(m_model);
    }
    // rangeEndBeat: the export's range; endBeat: with the tail.
    void startBounce(loop::CEngine& engine, double startBeat, double rangeEndBeat, double endBeat,
        bool ignoreMasterGain, bool interleaved)
    {
        m_owner.m_exportEndBeat.store(rangeEndBeat, std::memory_order_release);
        m_engine = &engine;
        engine.setBounceRange(startBeat, endBeat);
        m_bouncing = true;
        engine.setOfflineBounce(true, ignoreMasterGain, interleaved, true);
        if (m_model && !m_model->isAudioEditorModel()) {
            m_rateChanged = true;
            engine.setEngineSampleRate(engine.getExportSampleRate());
        }
    }

    // A file of the export; path: where it goes, as the writer was given it.
    void addFile(const loop::CCoreAudioFileWriterRef& writer, const QString& path)
    {
        m_files.push_back(writer);
        m_paths.push_back(path);
    }
    const std::vector<loop::CCoreAudioFileWriterRef>& files() const { return m_files; }
    // Makes folder, and what is missing above it, for files of the export. What it made goes
    // again (when nothing else has filled it) unless the files are committed.
    void makeFolder(const QString& folder)
    {
        std::vector<std::string> missing; // the deepest first
        std::error_code error;
        for (std::filesystem::path p = folder.toStdString();
             p.has_relative_path() && !std::filesystem::exists(std::filesystem::symlink_status(p, error));
             p = p.parent_path())
            missing.push_back(p.string());
        loop::ILoopFileUtilities::current()->ensureDirectoryExists(folder.toStdString());
        for (auto made = missing.rbegin(); made != missing.rend(); ++made)
            if (std::filesystem::is_directory(std::filesystem::symlink_status(*made, error)))
                m_madeFolders.push_back(*made);
    }
    RecordCallback& newRecord()
    {
        m_records.push_back(std::make_unique<RecordCallback>());
        m_records.back()->owner = &m_owner;
        return *m_records.back();
    }
    void addRecorder(const loop::IEngineTrackBaseRef& track, const loop::IEngineRecorderRef& recorder)
    {
        m_recorders.emplace_back(track, recorder);
    }
    // The engine's recorder on the main output, released from it at the end.
    void setMasterRecorder(loop::CEngine& engine, const loop::IEngineRecorderRef& recorder)
    {
        m_engine = &engine;
        m_masterRecorder = recorder;
    }

    // The normal way out of a render: recorders off, engine and middleman back, in that order.
    void endRender() { restorePlayback(); }

    // Every file takes its path, or none does: what stood at each path is kept aside until all new
    // files are in place, and put back when one of them cannot be. Answers false (nothing
    // changed at any path) when a file cannot be kept aside or closed.
    bool commitFiles()
    {
        releaseRecords();
        std::vector<std::unique_ptr<filereplace::KeptFile>> kept;
        bool ok = true;
        for (const QString& path : m_paths) {
            kept.push_back(std::make_unique<filereplace::KeptFile>(path.toStdString()));
            if (kept.back()->error() != 0) {
                std::fprintf(stderr, "export: %s could not be kept aside: %s\n", path.toUtf8().constData(),
                    std::strerror(kept.back()->error()));
                ok = false;
                break;
            }
        }
        std::size_t committed = 0;
        for (auto& writer : m_files) {
            if (!ok) {
                writer->abandon();
                continue;
            }
            try {
                writer.reset();
                ++committed;
            } catch (const rurize::CException&) {
                ok = false;
            }
        }
        if (!ok)
            for (std::size_t i = committed; i-- > 0;)
                if (const int error = kept[i]->restore(); error != 0)
                    std::fprintf(stderr, "export: %s could not be put back: %s\n",
                        m_paths[i].toUtf8().constData(), std::strerror(error));
        // The copies and the dropped files leave the folders before a folder made for them can.
        kept.clear();
        m_files.clear();
        m_paths.clear();
        if (ok)
            m_madeFolders.clear();
        else
            removeMadeFolders();
        return ok;
    }
    void abandonFiles() noexcept
    {
        for (auto& writer : m_files)
            if (writer)
                writer->abandon();
        releaseRecords();
        m_files.clear();
        m_paths.clear();
        removeMadeFolders();
    }

    // The records and the writers they hold go (a movie writer places its sound when it goes).
    void releaseRecords() noexcept
    {
        m_owner.m_callbackStructs.clear();
        m_records.clear();
    }

private:
    // The last made first; a folder something else has filled meanwhile stays.
    void removeMadeFolders() noexcept
    {
        for (auto folder = m_madeFolders.rbegin(); folder != m_madeFolders.rend(); ++folder)
            (void)::rmdir(folder->c_str());
        m_madeFolders.clear();
    }

    void restorePlayback() noexcept
    {
        for (auto& [track, recorder] : m_recorders)
            try {
                recorder->stopRecording();
                track->forgetRecorder(recorder);
            } catch (...) {
                std::fputs("export: a recorder could not be removed\n", stderr);
            }
        m_recorders.clear();
        if (m_masterRecorder && m_engine)
            try {
                m_masterRecorder->stopRecording();
                m_engine->releaseEngineRecorder(m_masterRecorder);
            } catch (...) {
                std::fputs("export: the master recorder could not be released\n", stderr);
            }
        m_masterRecorder = loop::IEngineRecorderRef();
        if (m_bouncing && m_engine) {
            m_bouncing = false;
            try {
                m_engine->setOfflineBounce(false, 0, true, true);
            } catch (...) {
                std::fputs("export: the engine could not leave manual operation\n", stderr);
            }
        }
        if (m_rateChanged && m_engine) {
            m_rateChanged = false;
            try {
                m_engine->setEngineSampleRate(m_engine->getSystemSampleRate());
            } catch (...) {
                std::fputs("export: the engine rate could not be restored\n", stderr);
            }
        }
        if (m_nonRealTime) {
            m_nonRealTime = false;
            try {
                m_owner.setUpMiddlemanForRealTime(m_model);
            } catch (...) {
                std::fputs("export: the middleman thread could not return to real time\n", stderr);
            }
        }
    }

    ExportManager& m_owner;
    LoopModel* m_model;
    loop::CEngine* m_engine = nullptr;
    bool m_nonRealTime = false;
    bool m_bouncing = false;
    bool m_rateChanged = false;
    std::vector<loop::CCoreAudioFileWriterRef> m_files;
    std::vector<QString> m_paths; // one per file
    std::vector<std::string> m_madeFolders; // in the order made
    std::vector<std::unique_ptr<RecordCallback>> m_records;
    std::vector<std::pair<loop::IEngineTrackBaseRef, loop::IEngineRecorderRef>> m_recorders;
    loop::IEngineRecorderRef m_masterRecorder;
};
