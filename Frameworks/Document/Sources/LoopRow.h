#pragma once
// LoopRow: the front of loop::CRow, one mixer strip of a document: its standard (and, where it
// pans in surround, surround) parameters with their automation envelopes, its effect chain, its
// recording inputs and view flags. A plain LoopRow is the document's master row; AudioTrack,
// SendBus, OutputBus and LoopGroup are its kinds. Holds (retains) the front of its parameter
// list and of every envelope and effect it contains; lookups answer the fronts of the peer's
// objects. Indices are unsigned; a lookup beyond the count answers null, an absent object's
// index is the count, an insertion beyond the count appends. Main thread, or the model's lock.

#include "CRow.h"
#include "DocumentRuntime.h"
#include <Foundation/KeyedArchiver.h>

#include <Foundation/Object.h>

#include <CoreFoundation/CFUUID.h>

#include <QImage>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <vector>

class Envelope;
class LoopEffect;
class LoopModel;
class LoopParameter;
class LoopParameterList;
struct LoopRowData;

// Posted by a row when an effect leaves its chain (object: the effect), so that its views close.
extern const QString kLoopEffectCloseUINotification;

class LoopRow : public Foundation::Object, public Foundation::Coding
{
public:
    // A new peer with the name and the five standard parameters Mute, Solo, Transpose, Tempo and
    // Bypass; no envelope.
    explicit LoopRow(const QString& name = QStringLiteral(""));
    // Wraps rowRef and makes no parameters; an empty reference raises the null-reference
    // exception. The recording defaults come from the playback services.
    explicit LoopRow(const loop::CRowRef& rowRef);
    ~LoopRow() override;

    // ---- document archive (LoopRow+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<LoopRow> initWithCoder(Foundation::KeyedUnarchiver& coder);
    // The shared reading step of every row kind.
    void decodeWithCoder(Foundation::KeyedUnarchiver& coder);

    loop::CRowRef rowRef() const;

    QString name() const;
    // Changes nothing else (not hasExplicitName).
    void setName(const QString& name);
    // "name=<name>, type=<class>".
    QString description() const override;
    // The class name the description shows.
    virtual QString className() const { return QStringLiteral("LoopRow"); }

    // Borrowed: the caller does not release it.
    CFUUIDRef uuid() const;
    // The 36-character form, upper case.
    QString uuidString() const;
    void assignNewUUID();
    // Retains uuid; null raises and keeps the UUID.
    void setUUID(CFUUIDRef uuid);
    // Text that spells no UUID raises and keeps the UUID.
    void setUUIDWithString(const QString& text);

    virtual bool isAudioTrack() const { return false; }
    virtual bool isSendBus() const { return false; }
    virtual bool isOutputBus() const { return false; }

    // ---- flags and plain values
    bool selected() const;
    void setSelected(bool selected);
    bool needsUIRefresh() const;
    void setNeedsUIRefresh(bool needsRefresh);
    bool hasExplicitName() const;
    void setHasExplicitName(bool explicitName);
    bool hasExplicitImage() const;
    void setHasExplicitImage(bool explicitImage);
    bool showEnvelopes() const;
    void setShowEnvelopes(bool show);
    bool bypassEffects() const;
    void setBypassEffects(bool bypass);
    bool isAudible() const;
    void setIsAudible(bool audible);
    bool surroundPannerMode() const;
    void setSurroundPannerMode(bool surround);
    bool isLocked() const noexcept { return m_locked; }
    void setLocked(bool locked) noexcept { m_locked = locked; }
    bool armedForRecording() const noexcept { return m_armedForRecording; }
    void setArmedForRecording(bool armed) noexcept { m_armedForRecording = armed; }
    // Nothing in this program sets one.
    const QImage& image() const noexcept { return m_image; }
    void setImage(const QImage& image) { m_image = image; }
    // Unique ID of the recording input device.
    const QString& inputDevice() const noexcept { return m_inputDevice; }
    void setInputDevice(const QString& device) { m_inputDevice = device; }
    // Channels of the recordings made on this row.
    int inputFileType() const noexcept { return m_inputFileType; }
    void setInputFileType(int type) noexcept { m_inputFileType = type; }
    std::uint8_t inputChannelCount() const noexcept { return std::uint8_t(m_inputFileType); }
    // Entry i: the device input channel recorded as channel i (numbers).
    const QVariantList& inputChannels() const noexcept { return m_inputChannels; }
    // Replaces entry channel with input; a channel outside the list changes nothing.
    void setInput(int input, int channel);
    // Row instances kept for callers; nothing in this program reads them.
    const std::vector<std::shared_ptr<Foundation::Object>>& tempRowInstances() const noexcept
    {
        return m_tempRowInstances;
    }
    void setTempRowInstances(std::vector<std::shared_ptr<Foundation::Object>> rowInstances)
    {
        m_tempRowInstances = std::move(rowInstances);
    }
    // 0 audible, 1 audible and armed, 2 not audible, 3 not audible and armed.
    int trackHeaderState() const;

    // ---- model and time base
    // Not retained (the model owns its rows); null when none.
    std::shared_ptr<LoopModel> model() const;
    // Also the model of every envelope; null clears it.
    void setModel(LoopModel* model);
    // The first envelope's; beats without envelopes.
    std::int32_t timeBase() const;
    // To every envelope, last envelope first.
    void setTimeBase(std::int32_t timeBase);

    // ---- parameters
    const std::shared_ptr<LoopParameterList>& parameters() const
    {
        makeDeferredParameters();
        return m_parameters;
    }
    // Retained; the peer takes the list's peer (none for null).
    void setParameters(const std::shared_ptr<LoopParameterList>& parameters);
    // 0.0 when the row has no such parameter.
    float parameterValue(std::uint32_t parameterID) const;
    void setParameterValue(std::uint32_t parameterID, float value);
    std::vector<std::shared_ptr<LoopParameter>> arrayWithParameters() const;
    // A new list with Mute (of the engine's mute class on an audio track), Solo, Transpose,
    // Tempo and Bypass; kinds add their own.
    virtual void addParameters();
    // Volume (ID 0) or Pan (ID 1), each with its envelope.
    void addVolumeParameter();
    void addPanParameter();
    // The surround pan parameters 9, 7, 10, 11, 12, 13, 8, 14 to 18 missing after Pan, each with
    // its envelope (14 to 18 hidden). Nothing without Pan, without its envelope, or on an
    // output bus.
    void createSurroundPanEnvelopes();
    // Surround parameter parameterID, and its envelope, right after previousID's (both
    // appended when the row has no parameter previousID).
    void insertParameter(std::uint32_t parameterID, std::uint32_t previousID);
    // Renames the row's own automated parameters and their envelopes in the current language.
    void _localizeStandardParameterNames();
    // For the surround IDs 7 to 18; 0, 0.0 or "" for every other ID.
    static std::uint32_t parameterTypeForParameter(std::uint32_t parameterID);
    static float defaultValueForSurroundParameter(std::uint32_t parameterID);
    static float minValueForSurroundParameter(std::uint32_t parameterID);
    static float maxValueForSurroundParameter(std::uint32_t parameterID);
    static QString localizedNameForSurroundParameter(std::uint32_t parameterID);

    // ---- envelopes
    std::uint32_t numberOfEnvelopes() const;
    std::shared_ptr<Envelope> envelopeAtIndex(std::uint32_t index) const;
    std::uint32_t indexOfEnvelope(const Envelope* envelope) const;
    std::vector<std::shared_ptr<Envelope>> arrayWithEnvelopes() const;
    std::uint32_t numberOfVisibleEnvelopes() const;
    void appendEnvelope(const std::shared_ptr<Envelope>& envelope);
    void insertEnvelope(const std::shared_ptr<Envelope>& envelope, std::uint32_t index);
    // Answers the index it had; one not in the row raises "envelope doesn't exist".
    std::uint32_t removeEnvelope(const std::shared_ptr<Envelope>& envelope);
    // The first for the row's own parameter parameterID (not an effect's); null when none.
    std::shared_ptr<Envelope> envelopeForParameterID(std::uint32_t parameterID) const;
    // The envelope of parameter: its own, or for an effect of another row this row's envelope
    // of an effect of the same component; null when none.
    virtual std::shared_ptr<Envelope> envelopeForParameter(const LoopParameter* parameter) const;
    // The envelope of the row's own Pan or a surround pan.
    bool envelopeIsPanEnvelope(const Envelope* envelope) const;

    // ---- effect chain
    std::uint32_t numberOfEffects() const;
    std::shared_ptr<LoopEffect> effectAtIndex(std::uint32_t index) const;
    std::uint32_t indexOfEffect(const LoopEffect* effect) const;
    std::vector<std::shared_ptr<LoopEffect>> arrayWithEffects() const;
    // The effect's row becomes this row.
    void appendEffect(const std::shared_ptr<LoopEffect>& effect);
    void insertEffect(const std::shared_ptr<LoopEffect>& effect, std::uint32_t index);
    // Answers the index it had, leaves the effect without row and posts
    // kLoopEffectCloseUINotification; one not in the row raises "effect doesn't exist" and
    // posts nothing.
    std::uint32_t removeEffect(const std::shared_ptr<LoopEffect>& effect);
    // To index counted in the chain without the effect; posts nothing.
    void moveEffect(const std::shared_ptr<LoopEffect>& effect, std::uint32_t index);
    // Some effect of the row is of effect's component (type, subtype, manufacturer).
    bool containsEffect(const LoopEffect* effect) const;

    // Removes every effect and envelope, then makes the nine standard pan and volume envelopes
    // afresh; parameter values stay.
    void resetState();

protected:
    // The standard set (addParameters) is made on the first request for a parameter or an
    // envelope of the row instead of now: most rows are never asked (a preview, the movie-audio
    // row). The preferences it reads are read now, so that it is the set it would have been.
    void deferStandardParameters();
    // Makes a deferred standard set; nothing when none is pending.
    void makeDeferredParameters() const
    {
        if (m_deferred)
            makeStandardParametersNow();
    }
    // A new peer of a row kind with the name; a null name raises.
    template <class Peer> static loop::CRowRef newPeer(const QString& name)
    {
        return CallCore([&] { return loop::CRowRef(new Peer(DocumentCoreString(name))); });
    }
    // A standard parameter of the row's tables (IDs 0 to 18), its value and range read from the
    // preferences now.
    static std::shared_ptr<LoopParameter> makeStandardParameter(std::uint32_t parameterID);
    // The Volume (0) or Pan (1) envelope, bound to the list's parameter of that ID, appended.
    void addStandardEnvelope(std::uint32_t parameterID);

private:
    void addParameterWithEnvelope(std::uint32_t parameterID);
    // The envelope made and placed; null when the parameter could not be made.
    std::shared_ptr<Envelope> insertSurroundParameter(std::uint32_t parameterID, std::uint32_t previousID);
    std::shared_ptr<Envelope> makeEnvelope(std::uint32_t parameterID) const;

    struct DeferredParameters;
    void makeStandardParametersNow() const;

    std::unique_ptr<LoopRowData> m_data;
    mutable std::unique_ptr<DeferredParameters> m_deferred;
    QImage m_image;
    bool m_armedForRecording = false;
    QVariantList m_inputChannels;
    QString m_inputDevice;
    int m_inputFileType = 2;
    std::vector<std::shared_ptr<Foundation::Object>> m_tempRowInstances;
    bool m_locked = false;
    std::shared_ptr<LoopParameterList> m_parameters;
    std::vector<std::shared_ptr<Envelope>> m_envelopes;
    std::vector<std::shared_ptr<LoopEffect>> m_effects;
};
