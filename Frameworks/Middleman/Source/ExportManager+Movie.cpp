// The movie exports' questions about a target: whether its format can carry sound, whether it is
// a DV stream, and whether a movie file can take a new sound track in place.
#include "ExportManager.h"

#include <CException.h>
#include <CMovieInstance.h>
#include <CURL.h>
#include <FileRefs.h>

#include <QuickTime/MovieEditing.h>
#include <QuickTime/MovieReading.h>
#include <QuickTime/Movies.h>

#include <QFileInfo>

namespace
{

constexpr OSType kDVStreamFileType = 'dvc!';
// Active, data references not resolved, no dialog for the unresolved ones.
constexpr SInt32 kUpdateOpenFlags = 7;

} // namespace

bool ExportManager::getQTFormatCanHaveAudio(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension != QLatin1String("m2v") && extension != QLatin1String("mp4");
}

bool ExportManager::getOriginalIsDVStream(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray utf8 = path.toUtf8();
    // HFS type codes live in the Finder information attribute here; a DV file made elsewhere
    // carries none, so its content is asked too.
    return FSHFSTypeOfFile(utf8.constData()) == kDVStreamFileType || QTFileIsRawDVStream(utf8.constData());
}

bool ExportManager::canUpdateQTFile(const QString& path, std::uint32_t /*trackIndex*/)
{
    if (path.isEmpty())
        return false;
    try {
        const QByteArray utf8 = path.toUtf8();
        const CURLRef url(new CURL(rurize::CStringRef::fromCString(utf8.constData(), kCFStringEncodingUTF8),
            CURL::kPOSIXPathStyle, false));
        const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(url, false, kUpdateOpenFlags, false));
        // With two sound tracks or more the export could not tell which one to replace.
        if (!movie->getMovie() || movie->getAudioTrackCount() >= 2)
            return false;
        // Trial sound media, on a new track: our edit model gives a track one media for life, so
        // a new track asks the same of the movie as new media on the chosen one would. The opened
        // movie is never stored: nothing of the trial reaches the file.
        Track track = NewMovieTrack(movie->getMovie(), 0, 0, 256);
        Media media = track ? NewTrackMedia(track, 'soun', 48000, nullptr, 0) : nullptr;
        const bool canEdit = media && BeginMediaEdits(media) == noErr;
        if (canEdit)
            EndMediaEdits(media);
        if (track)
            DisposeMovieTrack(track);
        return canEdit;
    } catch (const rurize::CException&) {
        return false;
    }
}
