#pragma once
// LoopPattern: the front of loop::CPattern, one arrangement of the model's content. Holds the
// front objects of its row instances while they are in it, and the display-only name width and
// scrollable duration. Main thread, or the model's lock.

#include "CPattern.h"
#include <Foundation/KeyedArchiver.h>

#include <Foundation/Object.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class AudioSection;
class AudioSource;
class LoopModel;
class LoopPatternSelectedAudioSectionsEnumerator;
class RowInstance;

class LoopPattern : public Foundation::Object, public Foundation::Coding
{
public:
    // Scrollable as far as the "Default Pattern Duration" preference.
    LoopPattern();
    explicit LoopPattern(const QString& name);
    // Wraps patternRef and becomes its front object.
    explicit LoopPattern(const loop::CPatternRef& patternRef);
    ~LoopPattern() override;

    // ---- document archive (LoopPattern+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<LoopPattern> initWithCoder(Foundation::KeyedUnarchiver& coder);

    const loop::CPatternRef& patternRef() const noexcept { return m_ref; }

    QString name() const;
    void setName(const QString& name);
    float transpose() const;
    void setTranspose(float transpose);
    bool needsUIRefresh() const;
    void setNeedsUIRefresh(bool needs);
    float nameWidth() const noexcept { return m_nameWidth; }
    void setNameWidth(float width) noexcept { m_nameWidth = width; }
    double scrollableDuration() const noexcept { return m_scrollableDuration; }
    void setScrollableDuration(double beats) noexcept { m_scrollableDuration = beats; }

    // Beats: while the file editor's preview is soloed, its preview length; otherwise the end
    // of song, or without one the audible duration.
    double duration() const;
    // A negative length stores 0.0; a length past the scrollable duration extends it.
    void setDuration(double beats);
    bool hasEndOfSong() const;
    // The end of the last section; for the main pattern also of the last pattern instance and,
    // unless the model edits one audio file, at least the first video section's length.
    double audibleDuration() const;
    void invalidateAudibleDuration();
    bool isEmpty() const;

    std::uint32_t numberOfRowInstances() const;
    // Null when index is not below the count.
    std::shared_ptr<RowInstance> rowInstanceAtIndex(std::uint32_t index) const;
    // 0 when it is not in this pattern.
    std::uint32_t indexOfRowInstance(const RowInstance* rowInstance) const;
    void appendRowInstance(const std::shared_ptr<RowInstance>& rowInstance);
    // Appends when index is beyond the count.
    void insertRowInstance(const std::shared_ptr<RowInstance>& rowInstance, std::uint32_t index);
    // An index not below the count does nothing.
    void removeRowInstanceAtIndex(std::uint32_t index);
    // Raises "rowInstance doesn't exist" when it is not in this pattern; answers its index.
    std::uint32_t removeRowInstance(const RowInstance* rowInstance);
    // The row instances whose row is selected, in pattern order.
    std::vector<std::shared_ptr<RowInstance>> selectedRowInstances() const;

    // The core pattern and its row instances take the model; sources are not recounted.
    std::shared_ptr<LoopModel> model() const;
    void setModel(LoopModel* model);

    // Same name, model, end of song and transpose, with copies of the row instances; the
    // scrollable duration and name width are a new pattern's.
    std::shared_ptr<LoopPattern> copy() const;

    // Every row instance selects (deselects) all its sections; nothing is announced.
    void selectAllSections();
    void deselectAllSections();
    // The first selected section of the first row instance that has one; null for none.
    std::shared_ptr<AudioSection> firstSelectedSection() const;
    // Over the sections selected when it runs, row instance by row instance; holds the pattern
    // weakly.
    std::shared_ptr<LoopPatternSelectedAudioSectionsEnumerator> selectedSectionsEnumerator();
    // Calls action with every selected section, in the enumerator's order.
    void performOnSelectedObjects(const std::function<void(const std::shared_ptr<AudioSection>&)>& action);

    // Every row instance converts its sections of source; YES when any plays it.
    bool didRenameAudioSource(AudioSource* source);
    // Every section playing audioSource drops its reading context, so that the next playback
    // reads the decompressed audio. audioSource must not be null.
    void refreshAudioSectionsForDecompressedAudioSource(AudioSource* audioSource);

    QString description() const override;

private:
    loop::CPattern& core() const;

    loop::CPatternRef m_ref;
    // The row instances' front objects, kept alive while they are in the pattern.
    std::vector<std::shared_ptr<RowInstance>> m_rowInstances;
    float m_nameWidth = -1.0f;
    double m_scrollableDuration = 0.0;
};
