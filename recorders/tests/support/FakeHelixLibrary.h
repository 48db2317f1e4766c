#pragma once
#include "recorders/HelixLoader.h"
#include "recorders/tests/support/FakeHelixSdk.h"

#include <cstring>
#include <memory>
#include <string>

namespace sorvane::testing {

// The encoder library as the fake SDK: what Open, the exports and the descriptor answer is set by
// the test. Records the path it was opened with.
class FakeHelixLibrary final : public IHelixLibrary {
public:
    explicit FakeHelixLibrary(std::shared_ptr<FakeHelixSdk> sdk) : sdk_(std::move(sdk)) {}

    std::string openError;          // non-empty: Open fails with it
    bool exportsSetDllAccessPath = true;
    bool exportsCreateJobFactory = true;
    bool throwInFactory = false;
    helix::HXTLibraryDescriptor descriptor{helix::kInterfaceVersion, "EncSession", "fake"};
    bool hasDescriptor = true;
    std::string openedPath;
    int opens = 0;

    bool Open(const std::string& path, std::string& error) override
    {
        ++opens;
        openedPath = path;
        if (!openError.empty()) {
            error = openError;
            return false;
        }
        return true;
    }
    bool HasSymbol(const char* name) override
    {
        if (std::strcmp(name, helix::kSetDllAccessPathName) == 0)
            return exportsSetDllAccessPath;
        if (std::strcmp(name, helix::kCreateJobFactoryName) == 0)
            return exportsCreateJobFactory;
        return false;
    }
    const helix::HXTLibraryDescriptor* Descriptor() override { return hasDescriptor ? &descriptor : nullptr; }
    helix::HX_RESULT CreateJobFactory(helix::IHXTClassFactory** factory) override
    {
        if (throwInFactory)
            throw std::runtime_error("boom");
        return sdk_->CreateJobFactory(factory);
    }

private:
    std::shared_ptr<FakeHelixSdk> sdk_;
};

} // namespace sorvane::testing
