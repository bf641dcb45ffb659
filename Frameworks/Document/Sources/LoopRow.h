#pragma once
// LoopRow: the front of a row of the mixer. So far what parameters and envelopes need of it:
// its core peer, its model and the envelope that automates a parameter.

#include "CRow.h"

#include <Foundation/Object.h>

#include <memory>

class Envelope;
class LoopModel;
class LoopParameter;
struct LoopRowData;

class LoopRow : public Foundation::Object
{
public:
    LoopRow();
    explicit LoopRow(const loop::CRowRef& rowRef);
    ~LoopRow() override;

    loop::CRowRef rowRef() const;

    // Not retained (the model owns its rows); null when none.
    std::shared_ptr<LoopModel> model() const;
    void setModel(LoopModel* model) noexcept { m_model = model; }

    // The row's envelope of parameter; null when the row has none.
    virtual std::shared_ptr<Envelope> envelopeForParameter(const LoopParameter* parameter) const;

private:
    std::unique_ptr<LoopRowData> m_data;
    LoopModel* m_model = nullptr;
};
