#pragma once
// The timeline's selections: a time slice (a beat range over some row instances) or a set of
// markers. The coordinator holds one at a time and puts it into the responder chain right after
// itself, so action messages it does not handle reach the selection. Main thread only.

#include <BeatRange.h>

#include <AppKit/Responder.h>

#include <cstdint>
#include <memory>
#include <vector>

class LoopModel;
class LoopPattern;
class LoopRow;
class RowInstance;
class TimelineMarker;

enum : std::uint8_t {
    kBasicTimesliceSelection = 1,
    kBasicAudioSectionSelection = 2,
    kSecondsBasicMarkerSelection = 5,
    kBeatsBasicMarkerSelection = 6,
};

class BasicLoopSelection : public AppKit::Responder
{
public:
    BasicLoopSelection(LoopModel* model, std::uint8_t selectionType);

    LoopModel* model() const { return m_model; }
    std::uint8_t selectionType() const { return m_selectionType; }
    virtual void deselectAll() { }
    virtual bool isEmpty() const { return true; }

private:
    LoopModel* m_model;
    std::uint8_t m_selectionType;
};

class BasicMarkerSelection : public BasicLoopSelection
{
public:
    // type is kSecondsBasicMarkerSelection or kBeatsBasicMarkerSelection.
    BasicMarkerSelection(LoopModel* model, std::uint8_t type);
    // Seconds markers (unit 1) make a seconds selection, every other unit a beats selection.
    BasicMarkerSelection(LoopModel* model, const std::shared_ptr<TimelineMarker>& marker);
    ~BasicMarkerSelection() override;

    // Every marker of the model not at beat 0 exactly and not yet listed, in the model's order.
    void selectAll();
    void deselectAll() override { m_selectedMarkers.clear(); }
    // A marker may be listed once: a second inclusion, or excluding one not listed, is refused.
    void includeMarker(const std::shared_ptr<TimelineMarker>& marker);
    void excludeMarker(const std::shared_ptr<TimelineMarker>& marker);
    bool appliesToMarker(const std::shared_ptr<TimelineMarker>& marker) const;
    // A copy, so that callers may change the selection while walking it.
    std::vector<std::shared_ptr<TimelineMarker>> markers() const { return m_selectedMarkers; }
    bool isEmpty() const override { return m_selectedMarkers.empty(); }

private:
    std::vector<std::shared_ptr<TimelineMarker>> m_selectedMarkers;
};

class BasicTimesliceSelection : public BasicLoopSelection
{
public:
    // rowInstance must belong to pattern; the slice starts empty at position.
    BasicTimesliceSelection(
        LoopPattern* pattern, const std::shared_ptr<RowInstance>& rowInstance, double position);

    LoopPattern* pattern() const { return m_pattern; }
    const BeatRange& beatRange() const { return m_range; }
    double position() const { return m_range.start; }
    double endPosition() const { return m_range.end; }
    double duration() const { return m_range.end - m_range.start; }
    double basePosition() const { return m_base; }

    // The base becomes from; the range is the two values in ascending order.
    void setRangeFrom(double from, double to);
    // Moves the start when position lies before it, else the end (inside the slice too).
    void extendToPosition(double position);
    void deselectAll() override { m_applicableRowInstances.clear(); }
    bool isEmpty() const override;

    void includeRowInstance(const std::shared_ptr<RowInstance>& rowInstance);
    void excludeRowInstance(const std::shared_ptr<RowInstance>& rowInstance);
    bool appliesToRowInstance(const RowInstance* rowInstance) const;
    bool appliesToRow(const LoopRow* row) const;
    // Smallest and largest pattern index listed; the pattern's row-instance count when none is.
    std::uint32_t firstSelectedRowIndex() const;
    std::uint32_t lastSelectedRowIndex() const;
    // Adds the row instances between the listed span and rowInstance, so the span stays whole.
    void extendToRowInstance(const std::shared_ptr<RowInstance>& rowInstance);

private:
    bool belongsToPattern(const std::shared_ptr<RowInstance>& rowInstance) const;

    LoopPattern* m_pattern;
    std::vector<std::shared_ptr<RowInstance>> m_applicableRowInstances;
    double m_base;
    BeatRange m_range;
};
