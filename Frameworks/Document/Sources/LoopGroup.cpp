/*
 * Manages the rows inside a core group together with the fronts that represent them. The core
 * group decides order and indexes; m_rows merely keeps the fronts alive, so its own order carries
 * no meaning. Removing a row also drops its instance from the model's patterns.
 */
#include "LoopGroup.h"

#include "LoopModel.h"
#include "LoopPattern.h"

#include "LoopParameter.h"
#include "LoopParameterList.h"

#include <algorithm>

LoopGroup::LoopGroup(const QString& name)
    : LoopRow(newPeer<loop::CGroup>(name))
{
    auto list = std::make_shared<LoopParameterList>(this);
    setParameters(list);
    // The order here is the list order, which differs from the IDs after the first four: ID 5 sits
    // at index 4, ID 6 at index 5 and ID 4 at index 6.
    for (const std::uint32_t parameterID : { 0u, 1u, 2u, 3u, 5u, 6u, 4u })
        list->appendParameter(makeStandardParameter(parameterID));
    addStandardEnvelope(0);
    addStandardEnvelope(1);
}

LoopGroup::LoopGroup(const loop::CGroupRef& groupRef)
    : LoopRow(loop::CRowRef(groupRef))
{
}

LoopGroup::~LoopGroup() = default;

loop::CGroupRef LoopGroup::groupRef() const
{
    const loop::CGroupRef ref(rowRef());
    return ref.get() ? ref : loop::CGroupRef();
}

std::uint32_t LoopGroup::numberOfRows() const
{
    return CallCore([&] { return groupRef()->numberOfRows(); });
}

std::shared_ptr<LoopRow> LoopGroup::rowAtIndex(std::uint32_t index) const
{
    return CallCore([&]() -> std::shared_ptr<LoopRow> {
        const loop::CRowRef row = groupRef()->rowAtIndex(index);
        Foundation::Object* front = row ? row->getObjectiveCObject() : nullptr;
        return front ? front->sharedAs<LoopRow>() : nullptr;
    });
}

std::uint32_t LoopGroup::indexOfRow(const LoopRow* row) const
{
    return CallCore([&] { return groupRef()->indexOfRow(row ? row->rowRef().get() : nullptr); });
}

std::shared_ptr<LoopRow> LoopGroup::rowWithName(const QString& name) const
{
    for (std::uint32_t index = 0, n = numberOfRows(); index < n; ++index) {
        const std::shared_ptr<LoopRow> row = rowAtIndex(index);
        LWDocumentAssert(row, "LoopGroup");
        if (row && row->name() == name)
            return row;
    }
    return nullptr;
}

void LoopGroup::appendRow(const std::shared_ptr<LoopRow>& row)
{
    insertRow(row, numberOfRows());
}

void LoopGroup::insertRow(const std::shared_ptr<LoopRow>& row, std::uint32_t index)
{
    bool inserted = false;
    CallCore([&] {
        groupRef()->insertRow(row ? row->rowRef() : loop::CRowRef(), index);
        // Reached only if the core accepted the row, so a refused row is not retained.
        inserted = true;
    });
    if (inserted)
        m_rows.push_back(row);
}

std::uint32_t LoopGroup::removeRow(const std::shared_ptr<LoopRow>& row)
{
    // Must be read before the removal. With three rows, removing the last answers 2; compared with
    // the new count of 2, that would look like a row that was not found.
    const std::uint32_t count = numberOfRows();
    const std::uint32_t index
        = CallCore([&] { return groupRef()->removeRow(row ? row->rowRef().get() : nullptr); });
    if (index >= count)
        return index;
    if (const std::shared_ptr<LoopModel> owner = model()) {
        for (std::uint32_t patternIndex = 0, n = owner->numberOfPatterns(); patternIndex < n;
             ++patternIndex) {
            const std::shared_ptr<LoopPattern> pattern = owner->patternAtIndex(patternIndex);
            LWDocumentAssert(pattern, "LoopGroup");
            // Patterns are addressed by the index the row had before removal, the same in each
            // pattern.
            if (pattern)
                pattern->removeRowInstanceAtIndex(index);
        }
    }
    const auto held = std::find(m_rows.begin(), m_rows.end(), row);
    if (held != m_rows.end())
        m_rows.erase(held);
    return index;
}
