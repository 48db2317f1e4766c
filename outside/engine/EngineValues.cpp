/*
 * Hands sample data and stream properties to the host as reference-counted objects. A pooled
 * buffer goes from Take to its holders and, at its last release, through LastReferenceGone to
 * GiveBack, which keeps it for the next Take or frees it. Named values go in through Put, which
 * holds one entry per name, and come out through Find, which also checks the kind.
 */
#include "EngineValues.h"

#include <cstring>
#include <strings.h>

namespace rma::engine {

ComPtr<EngineBuffer> EngineBuffer::FromSamples(const std::int16_t* samples, std::size_t sampleCount) {
  std::vector<UCHAR> bytes(sampleCount * sizeof(std::int16_t));
  // With no samples both pointers may be null, which memcpy does not allow even for zero bytes.
  if (sampleCount) std::memcpy(bytes.data(), samples, bytes.size());
  return Make(std::move(bytes));
}

void EngineBuffer::LastReferenceGone() {
  // The local reference keeps the pool alive through GiveBack even when this buffer held the last one.
  if (std::shared_ptr<BufferPool> pool = std::move(pool_)) {
    // Moving pool_ out leaves a free buffer without a hold on its pool, so the two never keep each
    // other alive. After this call another thread may own the buffer or it may be deleted, so no
    // member may be touched.
    pool->GiveBack(this);
    return;
  }
  delete this;
}

BufferPool::~BufferPool() {
  for (EngineBuffer* b : free_) delete b;
}

ComPtr<EngineBuffer> BufferPool::Take(std::size_t size) {
  EngineBuffer* b = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      b = free_.back();
      free_.pop_back();
    }
  }
  if (!b) b = new EngineBuffer;
  // Storage never shrinks: a 4096-byte buffer taken for 1000 bytes keeps all 4096, and a later
  // Take of 4096 allocates nothing.
  if (b->bytes_.size() < size) b->bytes_.resize(size);
  b->size_ = size;
  b->pool_ = shared_from_this();
  return ComPtr<EngineBuffer>::Adopt(b);
}

std::size_t BufferPool::FreeCount() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

void BufferPool::GiveBack(EngineBuffer* buffer) {
  // Must come before the push: once the lock is released, another thread's Take can adopt the
  // buffer with this reference.
  buffer->RestoreFirstReference();
  {
    std::lock_guard lock(mutex_);
    if (free_.size() < kMaxKept) {
      free_.push_back(buffer);
      return;
    }
  }
  delete buffer;
}

ComPtr<EngineBuffer> EngineBuffer::FromText(std::string_view text) {
  std::vector<UCHAR> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return Make(std::move(bytes));
}

PN_RESULT EngineBuffer::QueryInterface(const RMAGUID& iid, void** object) {
  if (!object) return PNR_POINTER;
  if (iid == IID_IUnknown || iid == IID_IRMABuffer) return AnswerInterface(static_cast<IRMABuffer*>(this), object);
  return NoInterface(object);
}

PN_RESULT EngineValues::QueryInterface(const RMAGUID& iid, void** object) {
  if (!object) return PNR_POINTER;
  if (iid == IID_IUnknown || iid == IID_IRMAValues) return AnswerInterface(static_cast<IRMAValues*>(this), object);
  return NoInterface(object);
}

void EngineValues::Put(Entry entry) {
  for (auto& e : entries_) {
    // Equal lengths are required first, or a stored "Title" would match a new "TitleX" on its
    // first five characters.
    if (e.name.size() == entry.name.size() && strncasecmp(e.name.c_str(), entry.name.c_str(), e.name.size()) == 0) {
      // The kind is replaced too, so a number set over a text makes GetPropertyCString report the
      // name as not found.
      e = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

void EngineValues::SetULONG32(std::string_view name, ULONG32 value) {
  Put(Entry{std::string(name), Kind::Number, value, {}});
}

void EngineValues::SetBuffer(std::string_view name, std::vector<UCHAR> bytes) {
  Put(Entry{std::string(name), Kind::Buffer, 0, EngineBuffer::Make(std::move(bytes))});
}

void EngineValues::SetCString(std::string_view name, std::string_view text) {
  Put(Entry{std::string(name), Kind::Text, 0, EngineBuffer::FromText(text)});
}

const EngineValues::Entry* EngineValues::Find(const char* name, Kind kind) const {
  if (!name) return nullptr;
  for (const auto& e : entries_)
    if (e.kind == kind && strcasecmp(e.name.c_str(), name) == 0) return &e;
  return nullptr;
}

PN_RESULT EngineValues::GetPropertyULONG32(const char* name, ULONG32* value) {
  if (!value) return PNR_POINTER;
  const Entry* e = Find(name, Kind::Number);
  if (!e) return PNR_PROP_NOT_FOUND;
  *value = e->number;
  return PNR_OK;
}

PN_RESULT EngineValues::GetPropertyBuffer(const char* name, IRMABuffer** value) {
  if (!value) return PNR_POINTER;
  const Entry* e = Find(name, Kind::Buffer);
  if (!e) return PNR_PROP_NOT_FOUND;
  // This reference belongs to the caller, who must release it.
  e->buffer->AddRef();
  *value = e->buffer.get();
  return PNR_OK;
}

PN_RESULT EngineValues::GetPropertyCString(const char* name, IRMABuffer** value) {
  if (!value) return PNR_POINTER;
  const Entry* e = Find(name, Kind::Text);
  if (!e) return PNR_PROP_NOT_FOUND;
  e->buffer->AddRef();
  *value = e->buffer.get();
  return PNR_OK;
}

}  // namespace rma::engine
