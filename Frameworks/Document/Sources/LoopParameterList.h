#pragma once
// LoopParameterList: the front of loop::CParameterList, the ordered parameters of a row or an
// effect. Holds (retains) the front of every parameter it contains. Indices are unsigned; a
// lookup beyond the count answers null, an absent parameter's index is the count. Main thread,
// or the model's lock.

#include "CParameterList.h"
#include <Foundation/KeyedArchiver.h>

#include <Foundation/Object.h>

#include <cstdint>
#include <memory>
#include <vector>

class LoopEffect;
class LoopParameter;
class LoopRow;
struct ParameterListData;

class LoopParameterList : public Foundation::Object, public Foundation::Coding
{
public:
    LoopParameterList();
    // row: not retained.
    explicit LoopParameterList(LoopRow* row);
    // Wraps listRef; an empty reference raises the null-reference exception.
    explicit LoopParameterList(const loop::CParameterListRef& listRef);
    ~LoopParameterList() override;

    // ---- document archive (LoopParameterList+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<LoopParameterList> initWithCoder(Foundation::KeyedUnarchiver& coder);

    const loop::CParameterListRef& listRef() const;

    std::uint32_t numberOfParameters() const;
    std::shared_ptr<LoopParameter> parameterAtIndex(std::uint32_t index) const;
    // The first with that identifier.
    std::shared_ptr<LoopParameter> parameterByID(std::uint32_t parameterID) const;
    std::uint32_t indexOfParameter(const LoopParameter* parameter) const;
    // At the end when index is beyond the count; the list becomes the parameter's owner.
    void insertParameter(const std::shared_ptr<LoopParameter>& parameter, std::uint32_t index);
    void appendParameter(const std::shared_ptr<LoopParameter>& parameter);
    // Answers the position it had. A parameter not in the list raises "parameter doesn't exist"
    // and changes nothing (its owner included).
    std::uint32_t removeParameter(const std::shared_ptr<LoopParameter>& parameter);
    // 0.0 when there is none.
    float parameterValue(std::uint32_t parameterID) const;
    void setParameterValue(std::uint32_t parameterID, float value);

    std::shared_ptr<LoopRow> row() const;
    // Not retained.
    void setRow(LoopRow* row);
    std::shared_ptr<LoopEffect> effect() const;
    // Not retained.
    void setEffect(LoopEffect* effect);

    QString description() const override;
    // Writes the list and one line per parameter, with its position, to the console.
    void _printParameters() const;

private:
    std::shared_ptr<LoopParameter> frontOf(const loop::CParameterRef& parameter) const;

    std::unique_ptr<ParameterListData> m_data;
    std::vector<std::shared_ptr<LoopParameter>> m_retainedParameters;
};
