#pragma once
// LoopModel: the document model's root front object. So far only what its sequences need of
// it: its core peer, its document and the mark that the source-to-section mapping is stale.

#include "CLoopModel.h"

#include <Foundation/Object.h>

#include <cstdint>
#include <memory>

class LoopModelDocument;
class LoopRow;
class OutputBus;
struct LoopModelData;

class LoopModel : public Foundation::Object
{
public:
    // document is not retained (it owns the model); null for a model without one.
    explicit LoopModel(LoopModelDocument* document = nullptr);
    explicit LoopModel(const loop::CLoopModelRef& modelRef, LoopModelDocument* document = nullptr);
    ~LoopModel() override;

    LoopModelDocument* document() const noexcept { return m_document; }
    loop::CLoopModelRef modelRef() const;

    void setNeedToUpdateSourceSectionMapping(bool needToUpdate) noexcept
    {
        m_needToUpdateMapping = needToUpdate;
    }
    bool needToUpdateSourceSectionMapping() const noexcept { return m_needToUpdateMapping; }

    // The row's index among the mixer objects; the count when absent. The list comes with the
    // model root: until then it is empty and every row answers 0.
    std::uint32_t indexOfMixerObject(const LoopRow*) const noexcept { return 0; }
    // The bus's index among the model's output buses; 0 until the list comes with the root.
    std::uint32_t indexOfOutputBus(const OutputBus*) const noexcept { return 0; }

private:
    std::unique_ptr<LoopModelData> m_data;
    LoopModelDocument* m_document;
    bool m_needToUpdateMapping = false;
};
