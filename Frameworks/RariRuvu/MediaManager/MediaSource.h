#pragma once
// MediaSource: the front object of a media source (AudioSource and VideoSource derive from it).
// It owns its core peer (loop::IMediaSource), which points back to it without owning; it answers
// the file's URL, path and display names (cached), and remembers the file it read (its
// modification date, and which file it was) to notice changes on disk. Main thread. Core
// exceptions reach callers through the exception bridge.

#include "FileIdentity.h"
#include "IMediaSource.h"

#include <Foundation/KeyedArchiver.h>
#include <Foundation/Object.h>

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

class MediaSource : public Foundation::Object
{
public:
    // Raises the null-reference error (through the bridge) for an empty reference.
    explicit MediaSource(const loop::IMediaSourceRef& source);
    ~MediaSource() override;

    // A new reference to the core peer.
    loop::IMediaSourceRef sourceRef() const { return m_source; }

    QUrl fileURL() const;
    QString filePath() const;
    virtual QString unescapedProjectPath() const { return {}; }
    virtual QString displayName() { return fileString(false); }
    // The last path component of the unescaped URL text, with or without its extension.
    virtual QString fileString(bool withExtension);
    void makeStringForDisplay();
    void clearCachedURLState();
    // -1.0 until measured.
    float labelWidth() const { return m_labelWidth; }
    void setLabelWidth(float width) { m_labelWidth = width; }

    // The file's modification date when last read; none for a missing file.
    const std::optional<QDateTime>& modDate() const { return m_modDate; }
    // Takes the file at the path as the one read: its date and which file it is.
    void setModDate();
    // Whether the path names another file now than the one read (renamed over it, or gone), or
    // the same one written since; false when there was none.
    bool fileHasBeenModified() const;

    virtual void renameWithURL(const QUrl& url);
    void reloadFile();
    void setDontCache(bool dontCache);
    bool isOffline() const;
    bool isAudioBeingExtracted() const;
    std::int32_t mediaSourceType() const;
    double lengthInBeats() const;
    // Subclasses implement it; here it raises "MediaSourceDoesntHaveDecendant".
    virtual bool setOffline(bool offline);

    // Archives hold the file URL only. Decoding answers the shared media manager's source for
    // it (the registered one, else one made for the file), with its display caches dropped; null
    // when there is none. Archives of the class names "MediaSource" and "VideoSource" decode
    // this way once registerArchivedClasses has run (the media manager runs it).
    static std::shared_ptr<MediaSource> initWithCoder(Foundation::KeyedUnarchiver& coder);
    static void registerArchivedClasses();

protected:
    // The cached display names; unset until built.
    std::optional<QString>& stringForDisplay() { return m_stringForDisplay; }
    std::optional<QString>& stringForDisplayNoExtension() { return m_stringForDisplayNoExtension; }

private:
    float m_labelWidth = -1.0f;
    std::optional<QString> m_stringForDisplay;
    std::optional<QString> m_stringForDisplayNoExtension;
    loop::IMediaSourceRef m_source;
    std::optional<QDateTime> m_modDate;
    std::optional<rurize::FileIdentity> m_fileIdentity;
};

// The core URL of a file URL; empty for an empty URL.
CURLRef MediaSourceCoreURL(const QUrl& url);

// A new reference to the source's core peer; empty for none.
loop::IMediaSourceRef MediaSourceGetSourceRef(const MediaSource* source);
