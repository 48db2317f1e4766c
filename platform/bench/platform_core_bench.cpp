// Costs of the settings file and the number formats on this machine: a settings read parses the
// whole file each time; a settings write is a synced temporary file and a rename.
#include "platform/files/IniFile.h"
#include "platform/files/NumberFormat.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace sorvane::platform;

namespace {

// A settings file of a realistic size: a dozen sections, about 150 keys.
class SettingsFile {
public:
    SettingsFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder_ = pattern;
        path_ = folder_ + "/Sorvane.ini";
        IniFile ini(path_);
        for (int s = 0; s < 12; ++s)
            for (int k = 0; k < 12; ++k)
                ini.writeInteger("Section " + std::to_string(s), "Key " + std::to_string(k), s * 100 + k);
    }
    ~SettingsFile() { std::filesystem::remove_all(folder_); }
    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

void BM_IniReadInteger(benchmark::State& state)
{
    SettingsFile file;
    IniFile ini(file.path());
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.readInteger("Section 11", "Key 11", 0));
}
BENCHMARK(BM_IniReadInteger);

void BM_IniWriteInteger(benchmark::State& state)
{
    SettingsFile file;
    IniFile ini(file.path());
    std::int64_t v = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.writeInteger("Section 5", "Key 5", ++v));
}
BENCHMARK(BM_IniWriteInteger)->Unit(benchmark::kMillisecond);

void BM_FormatFixedSerial(benchmark::State& state)
{
    double serial = 46000.583373;
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatFixed(serial, 6));
        serial += 1e-6;
    }
}
BENCHMARK(BM_FormatFixedSerial);

void BM_ParseDecimalSerial(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(parseDecimal("46000.583373"));
}
BENCHMARK(BM_ParseDecimalSerial);

} // namespace

BENCHMARK_MAIN();
