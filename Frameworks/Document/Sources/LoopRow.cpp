#include "LoopRow.h"

#include "DocumentRuntime.h"
#include "LoopModel.h"

struct LoopRowData {
    loop::CRowRef ref;
};

LoopRow::LoopRow()
    : LoopRow(loop::CRowRef(new loop::CRow()))
{
}

LoopRow::LoopRow(const loop::CRowRef& rowRef)
    : m_data(std::make_unique<LoopRowData>(LoopRowData { rowRef }))
{
    LWDocumentAssert(rowRef, "LoopRow");
    if (rowRef)
        rowRef->setObjectiveCObject(this);
}

LoopRow::~LoopRow()
{
    if (m_data->ref && m_data->ref->getObjectiveCObject() == this)
        m_data->ref->setObjectiveCObject(nullptr);
}

loop::CRowRef LoopRow::rowRef() const
{
    return m_data->ref;
}

std::shared_ptr<LoopModel> LoopRow::model() const
{
    return m_model ? m_model->sharedAs<LoopModel>() : nullptr;
}

std::shared_ptr<Envelope> LoopRow::envelopeForParameter(const LoopParameter*) const
{
    return nullptr;
}
