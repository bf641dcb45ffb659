#pragma once
// PeaksCache: an audio source's finished peak table with what identifies the file and its state
// when it was captured, archived with a document so that reopening it spares a rebuild while the
// file is unchanged. Keeps no reference to the source. Main thread.

#include <Foundation/KeyedArchiver.h>
#include <Foundation/Object.h>

#include <QByteArray>
#include <QDateTime>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

class AudioSource;

class PeaksCache : public Foundation::Object, public Foundation::Coding
{
public:
    // An offline source records only its URL and track index: such a cache is never valid.
    static std::shared_ptr<PeaksCache> initWithAudioSource(AudioSource& source);
    PeaksCache() = default;

    const QUrl& url() const { return m_fileURL; }
    std::uint32_t trackIndex() const { return m_trackIndex; }
    int channels() const { return m_channels; }
    const QByteArray& cache() const { return m_cache; }
    std::int64_t numberOfFrames() const { return m_numberOfFrames; }

    // Peaks data is held and the file's modification date is the one recorded. A file that no
    // longer exists has no date and counts as unchanged.
    bool isCacheValid() const;
    // Restore the source's table; a bad cache raises through the bridge and changes nothing.
    void applyPeaksToSource(AudioSource* source) const;
    // When valid: the source of the cache's file from the shared media manager (loaded without
    // creating or asking), its table restored. A cache whose file changed does nothing.
    void applyPeaks() const;
    void applyPeaksToSourceWithoutModificationDateValidation(AudioSource* source) const;

    static void registerArchivedClass(); // idempotent
    QString archiveClassName() const override { return QStringLiteral("PeaksCache"); }
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<PeaksCache> initWithCoder(Foundation::KeyedUnarchiver& coder);

    // Null for a URL that is not a local file or names no file (a symbolic link is followed).
    static std::optional<QDateTime> _modificationDateForFile(const QUrl& url);

private:
    QUrl m_fileURL;
    std::uint32_t m_trackIndex = 0;
    std::optional<QDateTime> m_lastModificationDate;
    int m_channels = 0;
    QByteArray m_cache;
    std::int64_t m_numberOfFrames = 0;
};
