#pragma once
#include <string>

namespace sorvane {

// Root of the stream library's object classes (streams, RIFF files, factories). Objects are made
// and owned through std::unique_ptr; ClassName gives the name that failure texts carry.
class TDSObject {
public:
    TDSObject() = default;
    TDSObject(const TDSObject&) = delete;
    TDSObject& operator=(const TDSObject&) = delete;
    virtual ~TDSObject() = default;

    virtual std::string ClassName() const { return "TDSObject"; }
};

} // namespace sorvane
