#include "platform/audio/QuietAudioLibraries.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <link.h>
#include <portaudio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace sorvane::platform {

namespace {

void dropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

void dropJackMessage(const char*) {}

// The JACK client library is there only when PortAudio was built with JACK; it is found by name so
// that the program needs no JACK headers and runs without the library.
void quietJack() {
    using MessageSetter = void (*)(void (*)(const char*));
    for (const char* setter : {"jack_set_error_function", "jack_set_info_function"}) {
        if (void* function = ::dlsym(RTLD_DEFAULT, setter)) {
            reinterpret_cast<MessageSetter>(function)(&dropJackMessage);
        }
    }
}

// PortAudio prints its debug lines with vfprintf to stderr, and Debian's library exports no way to
// divert them. Its reference to stderr goes through its global offset table: the one slot that holds
// the address of the C library's stderr is pointed at a stream of our own instead, so PortAudio
// writes there while everything else still writes to the real stderr.
struct SlotSearch {
    ElfW(Addr) inside = 0;    // an address within the library's code
    FILE** replacement = nullptr;
    bool replaced = false;
};

ElfW(Word) symbolIndex(const ElfW(Rela)& relocation) {
#if __ELF_NATIVE_CLASS == 64
    return static_cast<ElfW(Word)>(ELF64_R_SYM(relocation.r_info));
#else
    return ELF32_R_SYM(relocation.r_info);
#endif
}

// A dynamic-section address: relocated in place by the dynamic linker on most systems, not on some.
ElfW(Addr) loadedAddress(const dl_phdr_info& object, ElfW(Addr) value) {
    return value < object.dlpi_addr ? value + object.dlpi_addr : value;
}

bool writeSlot(FILE*** slot, FILE** value, bool readOnlyAfterwards) {
    const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(slot) & ~(pageSize - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(slot) + sizeof *slot - 1) & ~(pageSize - 1);
    const std::size_t length = last - first + pageSize;
    void* pages = reinterpret_cast<void*>(first);
    if (readOnlyAfterwards && ::mprotect(pages, length, PROT_READ | PROT_WRITE) != 0) {
        return false;
    }
    *slot = value;
    if (readOnlyAfterwards) {
        ::mprotect(pages, length, PROT_READ);
    }
    return true;
}

int replaceStderrSlot(dl_phdr_info* object, std::size_t, void* data) {
    auto& search = *static_cast<SlotSearch*>(data);
    bool holdsAddress = false;
    const ElfW(Dyn)* dynamic = nullptr;
    ElfW(Addr) relroStart = 0;
    ElfW(Addr) relroEnd = 0;
    for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = object->dlpi_phdr[i];
        const ElfW(Addr) start = object->dlpi_addr + header.p_vaddr;
        if (header.p_type == PT_LOAD && search.inside >= start && search.inside < start + header.p_memsz) {
            holdsAddress = true;
        } else if (header.p_type == PT_DYNAMIC) {
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(start);
        } else if (header.p_type == PT_GNU_RELRO) {
            relroStart = start;
            relroEnd = start + header.p_memsz;
        }
    }
    if (!holdsAddress) {
        return 0;
    }
    if (dynamic == nullptr) {
        return 1;
    }
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    const ElfW(Rela)* tables[2] = {nullptr, nullptr};
    std::size_t sizes[2] = {0, 0};
    bool pltUsesRela = false;
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
        case DT_SYMTAB:
            symbols = reinterpret_cast<const ElfW(Sym)*>(loadedAddress(*object, entry->d_un.d_ptr));
            break;
        case DT_STRTAB:
            names = reinterpret_cast<const char*>(loadedAddress(*object, entry->d_un.d_ptr));
            break;
        case DT_RELA:
            tables[0] = reinterpret_cast<const ElfW(Rela)*>(loadedAddress(*object, entry->d_un.d_ptr));
            break;
        case DT_RELASZ:
            sizes[0] = entry->d_un.d_val;
            break;
        case DT_JMPREL:
            tables[1] = reinterpret_cast<const ElfW(Rela)*>(loadedAddress(*object, entry->d_un.d_ptr));
            break;
        case DT_PLTRELSZ:
            sizes[1] = entry->d_un.d_val;
            break;
        case DT_PLTREL:
            pltUsesRela = entry->d_un.d_val == DT_RELA;
            break;
        default:
            break;
        }
    }
    if (symbols == nullptr || names == nullptr) {
        return 1;
    }
    if (!pltUsesRela) {
        tables[1] = nullptr;
    }
    for (int t = 0; t < 2; ++t) {
        if (tables[t] == nullptr) {
            continue;
        }
        const std::size_t count = sizes[t] / sizeof(ElfW(Rela));
        for (std::size_t r = 0; r < count; ++r) {
            const ElfW(Rela)& relocation = tables[t][r];
            const ElfW(Word) symbol = symbolIndex(relocation);
            if (symbol == 0 || std::strcmp(names + symbols[symbol].st_name, "stderr") != 0) {
                continue;
            }
            auto* slot = reinterpret_cast<FILE***>(object->dlpi_addr + relocation.r_offset);
            // Only a slot that holds exactly the address of stderr is ours to change.
            if (*slot != &stderr) {
                continue;
            }
            const auto at = reinterpret_cast<ElfW(Addr)>(slot);
            search.replaced = writeSlot(slot, search.replacement, at >= relroStart && at < relroEnd) || search.replaced;
        }
    }
    return 1;
}

void quietPortAudio() {
    void* initialise = ::dlsym(RTLD_DEFAULT, "Pa_Initialize");
    if (initialise == nullptr) {
        initialise = reinterpret_cast<void*>(&Pa_Initialize);
    }
    // Lives as long as the process: PortAudio may print at any time until it is unloaded.
    static FILE* discarded = std::fopen("/dev/null", "we");
    if (discarded == nullptr) {
        return;
    }
    SlotSearch search;
    search.inside = reinterpret_cast<ElfW(Addr)>(initialise);
    search.replacement = &discarded;
    ::dl_iterate_phdr(&replaceStderrSlot, &search);
}

bool audioDebugWanted() {
    const char* value = std::getenv(kAudioDebugVariable);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

} // namespace

void quietAudioLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (audioDebugWanted()) {
            return;
        }
        snd_lib_error_set_handler(&dropAlsaMessage);
        quietJack();
        quietPortAudio();
    });
}

} // namespace sorvane::platform
