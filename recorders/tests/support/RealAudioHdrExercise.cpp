/*
 * Puts the bytes into a scratch file and drives one header object through reading, scrambling and
 * stamping, then checks the stamp by path. Only std::runtime_error from MashText and
 * WriteFileStamp is swallowed; whatever the other calls throw reaches the caller.
 */
#include "recorders/tests/support/RealAudioHdrExercise.h"

#include "recorders/KVRRealAudioFileHdr.h"

#include <fstream>
#include <stdexcept>

namespace sorvane::testing {

void ExerciseRealAudioHeader(const std::uint8_t* data, std::size_t size, const std::string& scratchPath)
{
    {
        std::ofstream out(scratchPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    {
        // The inner block ends this exclusive open before CheckFileStamp gets the same path.
        TKVRRealAudioFileHdr h(scratchPath, TKVRRealAudioFileHdr::kOpenReadWriteExclusive);
        std::string all = h.Title() + h.Author() + h.Copyright() + h.Comment();
        (void)all;
        (void)h.FileSize();
        std::string stored = h.ReadProperty("KVRFN");
        std::string value;
        std::uint32_t len = 0;
        std::int64_t pos = 0;
        h.FindProperty("KVRHA", value, len, pos);
        // The 255 bytes of 0x80 are negative where char is signed, which exercises index
        // arithmetic in the scramble.
        for (const std::string& name : {stored, std::string("x.rm"), std::string(255, '\x80')}) {
            for (int factor : {1, -1}) {
                try {
                    (void)h.MashText(name, factor);
                } catch (const std::runtime_error&) {
                }
            }
        }
        (void)h.FileDigestHex();
        try {
            WriteFileStamp(h, stored.empty() ? std::string("x.rm") : stored);
        } catch (const std::runtime_error&) {
        }
    }
    (void)CheckFileStamp(scratchPath);
}

} // namespace sorvane::testing
