#pragma once
#include "outside/encoder/HelixSdk.h"

#include <string>

namespace sorvane {

// The encoder library as the Log recorder loads it: opened once by absolute path and never
// unloaded, its two entry points looked up by name. Main thread only.
class IHelixLibrary {
public:
    virtual ~IHelixLibrary() = default;
    // Opens the library at path; false with the loader's own error text.
    virtual bool Open(const std::string& path, std::string& error) = 0;
    // Whether the opened library exports name.
    virtual bool HasSymbol(const char* name) = 0;
    // The library's descriptor; null when it exports none.
    virtual const helix::HXTLibraryDescriptor* Descriptor() = 0;
    // Calls "HXTCreateJobFactory".
    virtual helix::HX_RESULT CreateJobFactory(helix::IHXTClassFactory** factory) = 0;
};

// dlopen/dlsym. The handle is kept for the process's life (the library's objects may still be
// released after the recorder is gone), so it is never closed.
class TDlopenHelixLibrary final : public IHelixLibrary {
public:
    bool Open(const std::string& path, std::string& error) override;
    bool HasSymbol(const char* name) override;
    const helix::HXTLibraryDescriptor* Descriptor() override;
    helix::HX_RESULT CreateJobFactory(helix::IHXTClassFactory** factory) override;

private:
    void* handle_ = nullptr;
};

} // namespace sorvane
