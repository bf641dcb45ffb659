#include "LoopModel.h"

#include "DocumentRuntime.h"

struct LoopModelData {
    loop::CLoopModelRef ref;
};

LoopModel::LoopModel(LoopModelDocument* document)
    : LoopModel(loop::CLoopModelRef(new loop::CLoopModel()), document)
{
}

LoopModel::LoopModel(const loop::CLoopModelRef& modelRef, LoopModelDocument* document)
    : m_data(std::make_unique<LoopModelData>(LoopModelData { modelRef }))
    , m_document(document)
{
    LWDocumentAssert(modelRef, "LoopModel");
    if (modelRef)
        modelRef->setObjectiveCObject(this);
}

LoopModel::~LoopModel()
{
    if (m_data->ref && m_data->ref->getObjectiveCObject() == this)
        m_data->ref->setObjectiveCObject(nullptr);
}

loop::CLoopModelRef LoopModel::modelRef() const
{
    return m_data->ref;
}
