#pragma once
#include <string>

namespace sorvane::testing {

// A Log recording made by the Log recorder with the real encoder library, fed by a fake capture
// device (no sound card, no sound server, as fast as the encoder runs).
struct EncoderLogRecording {
    std::string title = "Seed";
    std::string author = "Corpus";
    std::string copyright;
    int buffers = 20; // 0.1 s capture buffers
    // false: stamped as recordings were before the whole-file digest ("KVRFN" and "KVRHA" only).
    bool fileDigest = true;
};

// Whether the encoder library is built in the program folder (recordings need it).
bool EncoderLibraryBuilt();

// Records one file at path and stops, which stamps it. Empty when it worked, else what failed.
std::string RecordWithEncoderLibrary(const std::string& path, const EncoderLogRecording& recording = {});

} // namespace sorvane::testing
