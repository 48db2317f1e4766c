// The stream and source objects of an open presentation: the header values and the path to them
// (player -> source 0 -> stream source -> stream 0 -> header).
#pragma once

#include "ComObject.h"
#include "EngineValues.h"
#include "MediaDecoder.h"

namespace rma::engine {

// AddRef and Release forward to the count in RefCounted, so a reference taken through IRMAStream
// and one held by a ComPtr keep the same object alive.
class EngineStream final : public RefCounted, public IRMAStream {
 public:
  static ComPtr<EngineStream> Make(const StreamFacts& facts);

  PN_RESULT QueryInterface(const RMAGUID& iid, void** object) override;
  ULONG32 AddRef() override { return AddRefCount(); }
  ULONG32 Release() override { return ReleaseCount(); }
  // Adds no reference, unlike EngineSource::GetStream: the caller must not Release the pointer
  // unless it added a reference itself.
  IRMAValues* GetHeader() override { return header_.get(); }

 private:
  explicit EngineStream(ComPtr<EngineValues> header) : header_(std::move(header)) {}
  ComPtr<EngineValues> header_;
};

class EngineSource final : public RefCounted, public IRMAStreamSource {
 public:
  // The stream must not be null, because GetStream uses it without a check.
  static ComPtr<EngineSource> Make(ComPtr<EngineStream> stream) {
    return ComPtr<EngineSource>::Adopt(new EngineSource(std::move(stream)));
  }

  PN_RESULT QueryInterface(const RMAGUID& iid, void** object) override;
  ULONG32 AddRef() override { return AddRefCount(); }
  ULONG32 Release() override { return ReleaseCount(); }
  PN_RESULT GetStream(UINT16 index, IUnknown** stream) override;

 private:
  explicit EngineSource(ComPtr<EngineStream> stream) : stream_(std::move(stream)) {}
  // Holding a reference here keeps the stream alive as long as its source.
  ComPtr<EngineStream> stream_;
};

}  // namespace rma::engine
