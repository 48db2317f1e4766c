/*
 * Wraps dlopen and dlsym around one handle: Open fills it, and the other calls look their names up
 * in it on each use, answering false, null or HXR_FAIL while it is null.
 */
#include "recorders/HelixLoader.h"

#include <dlfcn.h>

namespace sorvane {

using namespace helix;

bool TDlopenHelixLibrary::Open(const std::string& path, std::string& error)
{
    // Clears any earlier error, so the text read after a failed dlopen belongs to this call.
    dlerror();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* text = dlerror();
        error = text ? text : "unknown error";
        return false;
    }
    return true;
}

bool TDlopenHelixLibrary::HasSymbol(const char* name)
{
    return handle_ && ::dlsym(handle_, name) != nullptr;
}

const HXTLibraryDescriptor* TDlopenHelixLibrary::Descriptor()
{
    if (!handle_)
        return nullptr;
    auto fn = reinterpret_cast<FPGetLibraryDescriptor>(::dlsym(handle_, kLibraryDescriptorName));
    return fn ? fn() : nullptr;
}

HX_RESULT TDlopenHelixLibrary::CreateJobFactory(IHXTClassFactory** factory)
{
    auto fn = handle_ ? reinterpret_cast<FPCreateJobFactory>(::dlsym(handle_, kCreateJobFactoryName)) : nullptr;
    return fn ? fn(factory) : HXR_FAIL;
}

} // namespace sorvane
