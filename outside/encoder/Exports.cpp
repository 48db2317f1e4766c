// The library's entry points, looked up by name with dlsym.
#include "outside/encoder/HelixSdk.h"
#include "outside/encoder/Objects.h"

#define ENCSESSION_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr helix::HXTLibraryDescriptor kDescriptor{helix::kInterfaceVersion, "EncSession", "1.0.0"};

}  // namespace

// Search paths for codec plug-ins: this library has its codecs built in and needs none.
ENCSESSION_EXPORT helix::HX_RESULT SetDLLAccessPath(const char* /*paths*/) { return helix::HXR_OK; }

ENCSESSION_EXPORT helix::HX_RESULT HXTCreateJobFactory(helix::IHXTClassFactory** factory) {
  return encsession::guarded([&] {
    if (!factory) return helix::HXR_POINTER;
    *factory = new encsession::ClassFactory;
    return helix::HXR_OK;
  });
}

ENCSESSION_EXPORT const helix::HXTLibraryDescriptor* HXTGetLibraryDescriptor() { return &kDescriptor; }
