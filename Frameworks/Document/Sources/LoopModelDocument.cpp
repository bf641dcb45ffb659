/*
 * Gives the document interface's destructor its one out-of-line definition.
 */
#include "LoopModelDocument.h"

LoopModelDocument::~LoopModelDocument() = default;
