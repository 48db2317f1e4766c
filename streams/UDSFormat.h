#pragma once
#include "streams/UDSPersistent.h"

namespace sorvane {

// The abstract type of a stream's format (TDSStream::GetFormat).
class TDSFormat : public TDSPersistent {
public:
    std::string ClassName() const override { return "TDSFormat"; }
};

} // namespace sorvane
