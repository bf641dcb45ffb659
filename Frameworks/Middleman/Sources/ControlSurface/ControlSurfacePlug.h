#pragma once
// ControlSurfacePlug: turns named surface actions into program operations. The button-information
// property list maps each action name ("Play", "TrackGain") to an action of the plug's registry,
// with optional fixed leading arguments and another registered target. The surface client adds
// its own arguments (a value, a track index) and reads values back through each setter's
// counterpart getter.
//
// Pans are -100 … +100 here (the model keeps -1 … +1); gains are dB; track -1 is the master row.
// Actions run on the caller's thread (the surface's receive thread): getters read the rows there,
// changes go to the engine through middleman overrides and to the model and document on the
// main thread.

#include <Foundation/Object.h>

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>

class Configuration;
class ControlSurface;
class LoopModel;
class LoopModelDocument;
class LoopRow;
class MiddleMan;
class PanXYPoint;

// What a host document answers to the surface's document requests ("setGain:forRow:",
// "record:", "moveTransportToNextGridLine:" …), named as the request. A document that serves
// them derives from this beside LoopModelDocument; any other ignores them.
class SurfaceHostDocument
{
public:
    virtual ~SurfaceHostDocument() = default;
    virtual void surfaceRequest(const QString& selector, const QVariantList& arguments) = 0;
};

// Actions by selector name: each takes exactly `arity` arguments (numbers, strings, objects
// wrapped as QVariant) and may answer a value.
class SurfaceActionRegistry
{
public:
    using Call = std::function<QVariant(const QVariantList& arguments)>;
    struct Action {
        int arity;
        Call call;
    };
    void add(const QString& selector, int arity, Call call)
    {
        m_actions[selector] = { arity, std::move(call) };
    }
    // Null when there is none.
    const Action* find(const QString& selector) const
    {
        const auto found = m_actions.find(selector);
        return found == m_actions.end() ? nullptr : &found->second;
    }

private:
    std::map<QString, Action> m_actions;
};

class ControlSurfacePlug : public Foundation::Object
{
public:
    // Loads the mappings from the resource (type "plist") of the playback framework's bundle.
    ControlSurfacePlug(const QString& resourceName, ControlSurface* controlSurface);
    ~ControlSurfacePlug() override;

    // ---- mappings
    // The largest mappings file read; a larger one maps nothing.
    static constexpr qint64 kMaxInfoFileBytes = 4 << 20;
    static QString pathForButtonInfo(const QString& resourceName);
    void setInfoFilepath(const QString& path) { m_infoFilepath = path; }
    QString infoFilepath() const { return m_infoFilepath; }
    // Reads infoFilepath; an entry without "default" or "num" is a failed precondition, reported
    // and skipped.
    void gatherButtonInfo();
    const QVariantMap& defaultButtonMappings() const { return m_defaultButtonMapping; }
    const QVariantMap& currentButtonMappings() const { return m_buttonMapping; }
    void setButtonMapping(const QString& key, const QVariant& mapping) { m_buttonMapping[key] = mapping; }
    const QVariantMap& buttonInfo() const { return m_buttonInfo; }
    const QVariantMap& buttonOutput() const { return m_buttonOutput; }
    const QVariantMap& counterpartFunction() const { return m_counterpartFunction; }
    const std::map<int, QString>& parameterFunctionMap() const { return m_parameterFunctionMap; }
    ControlSurface* controlSurface() const { return m_controlSurface; }

    // Empty when the action has no mapping of a known kind.
    QString buttonStringSelectorForKey(const QString& key) const;
    QVariantList buttonArgumentsForKey(const QString& key) const;
    // The registered target's name; empty for the plug.
    QString buttonTargetForKey(const QString& key) const;
    QString counterpartStringSelectorForKey(const QString& key) const;

    // ---- invoking
    SurfaceActionRegistry& actions() { return m_actions; }
    // A receiver that mappings name as "target"; not owned, null removes it.
    void registerTarget(const QString& name, SurfaceActionRegistry* target);
    // Whether actions may run now (no modal window, no sheet, the program active); remembered.
    virtual bool checkIfCanInvokeSelector();
    bool okayToInvokeSelector() const { return m_okayToInvokeSelector; }
    // NO, with nothing done, while actions may not run, for an unknown selector or target, and
    // when the argument count differs from the action's.
    bool invokeSelector(const QString& selector, const QVariantList& arguments,
        const SurfaceActionRegistry* target, QVariant* result);
    bool invokeSelector(const QString& selector, const QVariantList& arguments, QVariant* result);
    // The mapping's fixed arguments come before the given ones.
    bool invokeSelectorForKey(const QString& key, const QVariantList& arguments, QVariant* result);
    bool invokeSelectorForKey(const QString& key) { return invokeSelectorForKey(key, {}, nullptr); }

    // ---- context
    std::shared_ptr<Configuration> configuration() const;
    LoopModel* model() const;
    LoopModelDocument* document() const;
    std::shared_ptr<MiddleMan> middleMan() const;
    // Rows of the model bound to the control surface; -1 the master row.
    std::shared_ptr<LoopRow> rowForIndex(int track) const;
    bool isAudioFileDocument() const;
    std::uint32_t numberOfRows() const;
    virtual std::uint32_t numFaders() { return 0; }
    virtual std::uint32_t bank() { return 0; }
    virtual void nextBank() { }
    virtual void previousBank() { }

    // ---- track values (track indices as above)
    float gainForTrack(int track);
    void setGain(float decibels, int track);
    float panForTrack(int track);
    void setPan(float pan, int track);
    void panXY(PanXYPoint* point, int track);
    void setPanXY(PanXYPoint* point, int track);
    float valueForSurroundParam(int parameterID, int track);
    void setValueForSurroundParam(float value, int parameterID, int track);
    float muteForTrack(int track);
    void setMute(float value, int track);
    float soloForTrack(int track);
    void setSolo(float value, int track);
    float bypassForTrack(int track);
    void setBypass(float value, int track);
    float recordArmForTrack(int track);
    void setRecordArm(float value, int track);
    float recForTrack(int track);
    void setRec(float value, int track);
    bool selectForTrack(int track);
    void setSelect(float value, int track);
    QString nameForTrack(int track);
    QString uidForTrack(int track);
    bool hasNonTrivialEnvelopeForParam(int parameter, int track);

    // A row parameter: the model parameter ID to the engine through a middleman override now,
    // the plug's code to the document on the main thread.
    void dispatchRowParameter(int parameterID, int code, int track, float value);
    static int MessageParamForParameterID(int parameterID);
    // Main thread. Row null: the master row.
    void setRowParameter(LoopRow* row, int code, float value);

    // ---- modes
    bool flipMode() const { return m_flipMode; }
    bool clearSoloMode() const { return m_clearSoloMode; }
    bool scrubMode() const { return m_scrubMode; }
    bool markerMode() const { return m_markerMode; }
    bool zoomMode() const { return m_zoomMode; }
    bool nudgeMode() const { return m_nudgeMode; }
    bool cycleMode() const;

private:
    void registerActions();
    void registerTransportActions();
    float rawGainForTrack(int track);
    void rawSetGain(float decibels, int track);
    float rawPanForTrack(int track);
    void rawSetPan(float pan, int track);
    void touchParameter(bool touching, int parameterID, double position, LoopRow* row);
    void clearSolo();
    // A document request on the main thread, without waiting; nothing without a host document.
    void requestDocument(const QString& selector, const QVariantList& arguments = {});
    void onMainThread(std::function<void()> work);

    ControlSurface* m_controlSurface;
    QString m_infoFilepath;
    QVariantMap m_buttonMapping, m_defaultButtonMapping, m_buttonInfo, m_buttonOutput, m_counterpartFunction;
    std::map<int, QString> m_parameterFunctionMap;
    SurfaceActionRegistry m_actions;
    std::map<QString, SurfaceActionRegistry*> m_targets;
    bool m_flipMode = false, m_clearSoloMode = false, m_scrubMode = false, m_markerMode = false,
         m_zoomMode = false, m_cycleMode = false, m_nudgeMode = false;
    bool m_okayToInvokeSelector = false;
};
