#pragma once
#include <string>

namespace sorvane {

// Loading of the player engine library, behind an interface so tests can hand the player an engine
// of their own.
class IEngineLibraryLoader {
public:
    virtual ~IEngineLibraryLoader() = default;
    // Loads the library at `path`; nullptr with `error` set to the system's text when it cannot.
    virtual void* Load(const std::string& path, std::string& error) = 0;
    // The address of an exported entry point; nullptr when the library has none of that name.
    virtual void* Symbol(void* library, const char* name) = 0;
};

// dlopen/dlsym. Loaded libraries stay loaded for the life of the process: reports the engine posted
// may still point into it after it was closed.
class TDlopenEngineLoader final : public IEngineLibraryLoader {
public:
    void* Load(const std::string& path, std::string& error) override;
    void* Symbol(void* library, const char* name) override;
};

} // namespace sorvane
