#include "streams/UDSPersistent.h"

#include <stdexcept>

namespace sorvane {

void TDSPersistent::Assign(const TDSPersistent* source)
{
    if (source == nullptr)
        AssignError(nullptr);
    source->AssignTo(*this);
}

std::unique_ptr<TDSPersistent> TDSPersistent::Clone() const
{
    std::unique_ptr<TDSPersistent> copy = CreateNew();
    copy->Assign(this);
    return copy;
}

void TDSPersistent::AssignTo(TDSPersistent& dest) const
{
    dest.AssignError(this);
}

void TDSPersistent::AssignError(const TDSPersistent* source) const
{
    const std::string sourceName = source != nullptr ? source->ClassName() : std::string("nil");
    throw std::runtime_error("Cannot assign a " + sourceName + " to a " + ClassName());
}

} // namespace sorvane
