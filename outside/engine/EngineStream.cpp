/*
 * Builds a stream's header values from StreamFacts and answers interface queries for the stream
 * and for its source, which hands out that one stream at index 0.
 */
#include "EngineStream.h"

namespace rma::engine {

ComPtr<EngineStream> EngineStream::Make(const StreamFacts& facts) {
  auto header = EngineValues::Make();
  header->SetCString(kHeaderMimeType, facts.mimeType);
  header->SetULONG32(kHeaderPreroll, facts.prerollMs);
  // A zero duration or bit rate leaves its key out, so a reader finds no value instead of 0;
  // preroll and sample rate are written even when zero.
  if (facts.durationMs) header->SetULONG32(kHeaderDuration, facts.durationMs);
  if (facts.avgBitRate) header->SetULONG32(kHeaderAvgBitRate, facts.avgBitRate);
  header->SetULONG32(kHeaderSamplesPerSecond, facts.sampleRate);
  if (facts.hasOpaqueData) header->SetBuffer(kHeaderOpaqueData, facts.opaqueData);
  return ComPtr<EngineStream>::Adopt(new EngineStream(std::move(header)));
}

PN_RESULT EngineStream::QueryInterface(const RMAGUID& iid, void** object) {
  if (!object) return PNR_POINTER;
  if (iid == IID_IUnknown || iid == IID_IRMAStream) return AnswerInterface(static_cast<IRMAStream*>(this), object);
  return NoInterface(object);
}

PN_RESULT EngineSource::QueryInterface(const RMAGUID& iid, void** object) {
  if (!object) return PNR_POINTER;
  if (iid == IID_IUnknown || iid == IID_IRMAStreamSource)
    return AnswerInterface(static_cast<IRMAStreamSource*>(this), object);
  return NoInterface(object);
}

PN_RESULT EngineSource::GetStream(UINT16 index, IUnknown** stream) {
  if (!stream) return PNR_POINTER;
  *stream = nullptr;
  // Index 1, for example, fails here with *stream already null.
  if (index != 0) return PNR_INVALID_PARAMETER;
  // This reference is for the caller, who must Release it.
  stream_->AddRef();
  *stream = static_cast<IRMAStream*>(stream_.get());
  return PNR_OK;
}

}  // namespace rma::engine
