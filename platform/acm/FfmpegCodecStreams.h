#pragma once
#include "platform/acm/CodecRegistry.h"

#include <memory>
#include <string>

// The conversion streams of the system layer, on libswresample (PCM to PCM) and libavcodec (PCM
// to a codec and back). The formats are checked by the caller (known records; a codec step keeps
// rate and channels and has 16-bit PCM on its other side).
namespace sorvane::acm::ffmpeg {

std::unique_ptr<CodecStream> OpenPcmConverter(const FormatRecord& source, const FormatRecord& destination,
                                              std::string* whyNot);
std::unique_ptr<CodecStream> OpenEncoder(const FormatRecord& pcm, const FormatRecord& codec, std::string* whyNot);
std::unique_ptr<CodecStream> OpenDecoder(const FormatRecord& codec, const FormatRecord& pcm, std::string* whyNot);

} // namespace sorvane::acm::ffmpeg
