// Engine-side buffers and named values (stream headers).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ComObject.h"

namespace rma::engine {

// Bytes owned by the buffer. Filled before it is handed out, never written afterwards.
class EngineBuffer final : public RefCounted, public IRMABuffer {
 public:
  explicit EngineBuffer(std::vector<UCHAR> bytes) : bytes_(std::move(bytes)) {}
  static ComPtr<EngineBuffer> Make(std::vector<UCHAR> bytes) {
    return ComPtr<EngineBuffer>::Adopt(new EngineBuffer(std::move(bytes)));
  }
  // A buffer of sampleCount 16-bit samples copied from samples.
  static ComPtr<EngineBuffer> FromSamples(const std::int16_t* samples, std::size_t sampleCount);
  // The zero-terminated text (size counts the terminator).
  static ComPtr<EngineBuffer> FromText(std::string_view text);

  PN_RESULT QueryInterface(const RMAGUID& iid, void** object) override;
  ULONG32 AddRef() override { return AddRefCount(); }
  ULONG32 Release() override { return ReleaseCount(); }
  ULONG32 GetSize() override { return static_cast<ULONG32>(bytes_.size()); }
  UCHAR* GetBuffer() override { return bytes_.empty() ? nullptr : bytes_.data(); }

 private:
  std::vector<UCHAR> bytes_;
};

// Named values, names compared without regard to letter case. Filled by the engine before the
// object is handed out; read-only afterwards, so reads need no lock.
class EngineValues final : public RefCounted, public IRMAValues {
 public:
  static ComPtr<EngineValues> Make() { return ComPtr<EngineValues>::Adopt(new EngineValues); }

  void SetULONG32(std::string_view name, ULONG32 value);
  void SetBuffer(std::string_view name, std::vector<UCHAR> bytes);
  void SetCString(std::string_view name, std::string_view text);

  PN_RESULT QueryInterface(const RMAGUID& iid, void** object) override;
  ULONG32 AddRef() override { return AddRefCount(); }
  ULONG32 Release() override { return ReleaseCount(); }
  PN_RESULT GetPropertyULONG32(const char* name, ULONG32* value) override;
  PN_RESULT GetPropertyBuffer(const char* name, IRMABuffer** value) override;
  PN_RESULT GetPropertyCString(const char* name, IRMABuffer** value) override;

 private:
  enum class Kind { Number, Buffer, Text };
  struct Entry {
    std::string name;
    Kind kind;
    ULONG32 number = 0;
    ComPtr<EngineBuffer> buffer;
  };
  const Entry* Find(const char* name, Kind kind) const;
  void Put(Entry entry);

  std::vector<Entry> entries_;
};

}  // namespace rma::engine
