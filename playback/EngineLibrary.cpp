/*
 * Loads the engine library through the system's dynamic loader and looks up its entry points.
 */
#include "playback/EngineLibrary.h"

#include <dlfcn.h>

namespace sorvane {

void* TDlopenEngineLoader::Load(const std::string& path, std::string& error)
{
    // RTLD_NOW makes unresolved functions fail here, not at their first call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = ::dlerror();
        error = text ? text : "unknown error";
    }
    return handle;
}

void* TDlopenEngineLoader::Symbol(void* library, const char* name)
{
    // dlsym can take a null handle as a search of the global scope.
    return library ? ::dlsym(library, name) : nullptr;
}

} // namespace sorvane
