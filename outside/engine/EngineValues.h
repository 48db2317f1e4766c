// Engine-side buffers and named values (stream headers).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ComObject.h"

namespace rma::engine {

class BufferPool;

// Bytes owned by the buffer. Filled before it is handed out, never written afterwards. A buffer
// taken from a pool goes back to it when its last reference is released, on whichever thread.
class EngineBuffer final : public RefCounted, public IRMABuffer {
 public:
  explicit EngineBuffer(std::vector<UCHAR> bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {}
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
  ULONG32 GetSize() override { return static_cast<ULONG32>(size_); }
  UCHAR* GetBuffer() override { return size_ == 0 ? nullptr : bytes_.data(); }
  // Shortens the buffer to size bytes (no more than it has), while it is being filled.
  void Shorten(std::size_t size) { size_ = std::min(size, size_); }

 private:
  friend class BufferPool;
  EngineBuffer() = default;
  void LastReferenceGone() override;

  std::vector<UCHAR> bytes_;          // its size is the capacity; only grows
  std::size_t size_ = 0;              // the bytes in use
  std::shared_ptr<BufferPool> pool_;  // set while a pooled buffer is handed out
};

// Buffers of decoded audio used again once every holder has let go of them, so that decoding and
// handing audio to the host allocate nothing once the pool holds as many buffers as are in flight.
// It keeps at most kMaxKept free buffers. Any thread; buffers may outlive the pool's other owners.
class BufferPool final : public std::enable_shared_from_this<BufferPool> {
 public:
  static constexpr std::size_t kMaxKept = 192;

  static std::shared_ptr<BufferPool> Make() { return std::shared_ptr<BufferPool>(new BufferPool); }
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // A buffer of size bytes, contents undefined, with one reference for the caller.
  ComPtr<EngineBuffer> Take(std::size_t size);
  std::size_t FreeCount() const;

 private:
  friend class EngineBuffer;
  BufferPool() { free_.reserve(kMaxKept); }
  // A buffer whose last reference is gone; kept for the next Take, or freed when enough are kept.
  void GiveBack(EngineBuffer* buffer);

  mutable std::mutex mutex_;
  std::vector<EngineBuffer*> free_;  // guarded by mutex_; owned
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
