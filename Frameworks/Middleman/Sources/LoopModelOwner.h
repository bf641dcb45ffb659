#pragma once
// What a document that holds a document model answers. The program's documents derive from it
// beside their document class; the recording controller binds the model of the document shown.

#include <memory>

class LoopModel;

class LoopModelOwner
{
public:
    virtual ~LoopModelOwner() = default;
    // Null while the document has no model.
    virtual std::shared_ptr<LoopModel> model() const = 0;
};
