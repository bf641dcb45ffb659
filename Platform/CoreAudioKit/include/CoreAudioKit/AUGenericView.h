#pragma once
// The generic editor of an effect unit: one row per parameter (a slider with a value field, a
// check box for a boolean, a pop-up of the value names for an indexed one), kept in step with the
// unit through parameter listeners. Its size hint is the size it needs. Main thread only.

#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/AudioUnitParameters.h>

#include <QWidget>

#include <vector>

class QGridLayout;

enum : UInt32 {
    AUViewTitleDisplayFlag = 1u << 0,
    AUViewPropertiesDisplayFlag = 1u << 1,
    AUViewParametersDisplayFlag = 1u << 2,
};

class AUGenericView : public QWidget
{
public:
    // The unit is not owned and must outlive the view. Shows the parameters of the global scope.
    AUGenericView(AudioUnit unit, UInt32 displayFlags, QWidget* parent = nullptr);
    ~AUGenericView() override;

    AudioUnit audioUnit() const { return m_unit; }
    // Expert parameters are shown until turned off.
    bool showsExpertParameters() const { return m_showsExpert; }
    void setShowsExpertParameters(bool shows);

    // The control of a shown parameter (QSlider, QCheckBox or QComboBox); null when not shown.
    QWidget* controlForParameter(AudioUnitParameterID id) const;
    // The value field beside a slider; null for other kinds.
    QWidget* valueFieldForParameter(AudioUnitParameterID id) const;

private:
    struct Row;
    static void parameterChanged(
        void* refCon, void* object, const AudioUnitParameter* parameter, AudioUnitParameterValue value);
    void rebuild();
    void clearRows();
    void addRow(AudioUnitParameterID id, const AudioUnitParameterInfo& info);
    void showValue(Row& row, AudioUnitParameterValue value);
    void userChanged(Row& row, AudioUnitParameterValue value);
    Row* rowFor(AudioUnitParameterID id) const;

    AudioUnit m_unit;
    UInt32 m_displayFlags;
    bool m_showsExpert = true;
    AUParameterListenerRef m_listener = nullptr;
    QGridLayout* m_grid = nullptr;
    QWidget* m_body = nullptr;
    std::vector<std::unique_ptr<Row>> m_rows;
};
