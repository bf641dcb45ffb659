/*
 * Puts a converter or an external command between an open file and its user, while the user keeps
 * the same FLfile object. The old stream is moved to a worker thread or handed to the command, and
 * this object is reopened on the near end of an mpipe or pipe. When reading, data runs from the
 * old stream through the filter to this file; when writing, it runs the other way. The ids of the
 * helpers are added to this file, so that its close waits for them.
 */
#include "FLfile.h"

#include "FLconverter.h"
#include "FLerror.h"

#include <cctype>
#include <cstring>

#include <unistd.h>

namespace Glimmard
{

namespace
{

// Owned by the worker thread once sproc has succeeded; until then filter must undo and delete it.
struct FilterJob {
    FLfile* input;
    FLfile* output;
    FLconverter* converter;
};

void runFilterJob(void* opaque)
{
    auto* job = static_cast<FilterJob*>(opaque);
    job->converter->convert(job->input, job->output);
    // Closing the two files ends the mpipe for the other side.
    delete job->output;
    delete job->input;
    delete job->converter;
    delete job;
}

// Copies a file into a descriptor (toDescriptor) or a descriptor into a file for an external
// command that cannot use the file's own descriptor.
struct FeederJob {
    FLfile* file;
    int descriptor;
    bool toDescriptor;
};

constexpr std::int64_t kFeederPiece = 0x10000;

void runFeederJob(void* opaque)
{
    auto* job = static_cast<FeederJob*>(opaque);
    std::vector<char> piece(kFeederPiece);
    for (;;) {
        if (job->toDescriptor) {
            const std::int64_t got = job->file->read(piece.data(), kFeederPiece);
            // End of data, a failed read and a short write all end the loop; a command that stops
            // reading early therefore ends its feeder too.
            if (got <= 0 || FLwriteFully(job->descriptor, piece.data(), got) != got)
                break;
        } else {
            const ssize_t got = FLreadFully(job->descriptor, piece.data(), kFeederPiece);
            if (got <= 0 || job->file->write(piece.data(), got) != got)
                break;
        }
    }
    ::close(job->descriptor);
    // Deleting the file closes the stream taken from the user, which also waits for the helpers of
    // an earlier filter on it.
    delete job->file;
    delete job;
}

bool startsWithWord(const char* text, const char* word)
{
    // Only the beginning is compared, so "builtin abc" and "builtinabc" both match and lead to the
    // converter name "abc".
    const std::size_t n = std::strlen(word);
    return std::strncmp(text, word, n) == 0;
}

} // namespace

int FLfile::filter(const char* command, const char* mode, const char* pluginPath)
{
    if (!isOpen()) {
        setError(kNotOpen);
        return -1;
    }
    if (!command || !mode || !*mode) {
        setError(kBadArgument);
        return -1;
    }
    // Taken now, because takeOver, close and open below reset the flags, the name or the filter
    // name of this object.
    const bool hadRaw = m_flags & kRaw;
    const bool reading = mode[0] == 'r';
    const std::string name = m_name;
    const std::string filterName = m_filterName;
    std::string newEnd;
    FLid jobId = kFLinvalidId;
    FLid processId = kFLinvalidId;

    const bool builtin = startsWithWord(command, "builtin");
    if (builtin || startsWithWord(command, "plugin")) {
        const char* converterName = command + (builtin ? 7 : 6);
        while (std::isspace(static_cast<unsigned char>(*converterName)))
            ++converterName;
        FLconverter* converter = FLconverter::find(converterName);
        if (!converter && pluginPath && FLloadPlugins(pluginPath) != 0)
            converter = FLconverter::find(converterName);
        if (!converter) {
            setError(builtin ? kNoConverter : kNoPlugin);
            return -1;
        }
        FLmpipeEnd* readEnd = nullptr;
        FLmpipeEnd* writeEnd = nullptr;
        if (FLmakeMpipe(&readEnd, &writeEnd, kFLmpipeCapacity) != 0) {
            delete converter;
            setError(kSystemCallError);
            return -1;
        }
        // The constructor of FLfile gives both files the default filter name, which is cleared
        // again on the next lines.
        auto* job = new FilterJob { new FLfile, new FLfile, converter };
        job->input->setFilterName({});
        job->output->setFilterName({});
        // The converter's far side is the old stream: its input when this file reads, its output
        // when this file writes. The other side gets the mpipe end that this file does not keep.
        FLfile* holder = reading ? job->input : job->output;
        holder->takeOver(this);
        const int opened = reading ? job->output->openMpipe(writeEnd, "w", true)
                                   : job->input->openMpipe(readEnd, "r", true);
        FLmpipeEnd* kept = reading ? readEnd : writeEnd;
        if (opened == 0)
            jobId = system::sproc(runFilterJob, job, true);
        // Undo in order: the old stream moves back first, so that deleting the job's files does
        // not close it. An mpipe end that no file managed to open is closed by hand; an opened one
        // is closed with its file.
        if (opened != 0 || jobId == kFLinvalidId) {
            takeOver(holder);
            if (opened != 0)
                FLmpipeClose(reading ? writeEnd : readEnd);
            delete job->input;
            delete job->output;
            delete converter;
            delete job;
            FLmpipeClose(kept);
            setError(kSystemCallError);
            return -1;
        }
        // The end travels as a number in the name, which openByName turns back into the pointer.
        newEnd = "mpipe:" + std::to_string(FLmpipeNumber(kept));
    } else {
        int a[2];
        if (FLpipe(a, false) != 0) {
            setError(kSystemCallError);
            return -1;
        }
        // Only a seekable file on disk hands its own descriptor to the command, positioned where
        // this file reads (bytes given back are the file's own); anything else (memory, mpipes,
        // pipes) goes through a feeder.
        const bool direct = isStdio() && (m_flags & kRegular) && !(m_flags & kNotSeekable);
        // a joins the command and this file: when reading the command writes a[1] and this file
        // keeps a[0]; when writing this file keeps a[1] and the command reads a[0].
        int keptEnd = reading ? a[0] : a[1];
        if (direct) {
            const int descriptor = ::fileno(m_stream);
            if (reading) {
                std::fflush(m_stream);
                // stdio reads ahead, so the descriptor usually stands further on than m_position.
                // After 4 bytes read from a buffered block, the command must still start at byte
                // 4.
                if (::lseek(descriptor, off_t(m_position), SEEK_SET) < 0) {
                    ::close(a[0]);
                    ::close(a[1]);
                    setError(kSystemCallError);
                    return -1;
                }
                // The command's end is closed here right after the start, as otherwise this file
                // would hold a writer of its own pipe open and never see its end.
                processId = FLspawnWith(command, descriptor, a[1]);
                ::close(a[1]);
            } else {
                // Bytes still in the stdio buffer must reach the file before the command writes
                // behind them.
                std::fflush(m_stream);
                processId = FLspawnWith(command, a[0], descriptor);
                ::close(a[0]);
            }
            if (processId < 0) {
                ::close(keptEnd);
                setError(kSystemCallError);
                return -1;
            }
        } else {
            // b joins the feeder and the command. Reading runs feeder, b[1], b[0], command, a[1],
            // a[0], this file; writing runs this file, a[1], a[0], command, b[1], b[0], feeder.
            int b[2];
            if (FLpipe(b, false) != 0) {
                ::close(a[0]);
                ::close(a[1]);
                setError(kSystemCallError);
                return -1;
            }
            processId = reading ? FLspawnWith(command, b[0], a[1]) : FLspawnWith(command, a[0], b[1]);
            ::close(reading ? b[0] : b[1]);
            ::close(reading ? a[1] : a[0]);
            const int feederEnd = reading ? b[1] : b[0];
            if (processId < 0) {
                ::close(feederEnd);
                ::close(keptEnd);
                setError(kSystemCallError);
                return -1;
            }
            auto* feeder = new FeederJob { new FLfile, feederEnd, reading };
            feeder->file->setFilterName({});
            // From here the feeder's file holds the old stream, and this object is closed until it
            // is reopened below.
            feeder->file->takeOver(this);
            jobId = system::sproc(runFeederJob, feeder, true);
            if (jobId == kFLinvalidId) {
                takeOver(feeder->file);
                delete feeder->file;
                delete feeder;
                ::close(feederEnd);
                ::close(keptEnd);
                // Waited for only after both pipe ends held here are closed, so that the command
                // can find the end of its input and finish.
                FLwait(processId, nullptr);
                setError(kSystemCallError);
                return -1;
            }
        }
        newEnd = "fd:" + std::to_string(keptEnd);
    }

    // Set aside before open: in the direct case this file is still open, so open closes it first,
    // and that close would wait for the ids left in m_waitIds.
    std::vector<FLid> waits = std::move(m_waitIds);
    m_waitIds.clear();
    // Opened raw so that open skips identifyFile on the new end; the raw flag is then taken off
    // again unless the file had it before.
    const int opened = open(newEnd.c_str(), mode, true);
    if (!hadRaw)
        m_flags &= ~std::uint32_t(kRaw);
    for (const FLid id : m_waitIds)
        waits.push_back(id);
    m_waitIds = std::move(waits);
    // The command ends when its input ends; the feeder or converter when the command or this
    // file lets go of its end. Closing this file waits for both.
    if (processId != kFLinvalidId)
        addWaitId(processId);
    if (jobId != kFLinvalidId)
        addWaitId(jobId);
    // The user goes on seeing the old name rather than one like "fd:5".
    m_name = name;
    m_filterName = filterName;
    return opened;
}

} // namespace Glimmard
