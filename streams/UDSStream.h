#pragma once
#include "streams/DSClassesStream.h"
#include "streams/UDSArea.h"
#include "streams/UDSFormat.h"
#include "streams/UDSObject.h"
#include "streams/UDSStatus.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sorvane {

class TStreamStream;

// The stream every layer of the library is: a file writer, a conversion, a thread buffer, a window
// on a file. Ordinary input and output failures come back by value: -1 for counts and positions,
// nullptr for formats, false for seeks. Reads and writes take memory areas (Start = address).
//
// Finishing: a stream that holds something that must reach its destination (a file's sizes, a
// drain thread's queue, a chain's layers) does that work in Finish, which its owner calls and which
// returns a status. A stream not finished by its owner is finished by its destructor, which logs a
// failure (destructors never raise). A class that overrides DoFinish calls FinishInDestructor from
// its own destructor. After Finish, reads and writes fail.
//
// No stream of this unit is locked: one thread at a time uses a stream.
class TDSStream : public TDSObject {
public:
    TDSStream();
    ~TDSStream() override;

    std::string ClassName() const override { return "TDSStream"; }

    // Current byte position; -1 when the stream does not provide one.
    virtual std::int64_t GetPosition();
    // The stream's format, owned by the stream; nullptr when it has none.
    virtual TDSFormat* GetFormat();
    // Always raises "<class name>Can't set a format in TDSStream".
    virtual void SetFormat(TDSFormat* format);
    // Byte count read (0 at the end) or -1.
    virtual std::int64_t Read(const TDSArea& area);
    // Byte count written or -1.
    virtual std::int64_t Write(const TDSArea& area);
    virtual bool Seek(const TDSSeekSpec& spec);

    // Finishes the stream once; later calls return the first call's status.
    TDSStatus Finish();
    bool IsFinished() const { return finished_; }

    // The stream as a general TStream (created on first use, the same object afterwards, freed
    // with the stream).
    TStream& AsStream();

protected:
    virtual TDSStatus DoFinish() { return TDSStatus::Ok(); }
    void FinishInDestructor() noexcept;

private:
    std::unique_ptr<TStreamStream> Adapter;
    bool finished_ = false;
    TDSStatus finishStatus_ = TDSStatus::Ok();
};

// A TDSStream seen as a general TStream. Seek origins: 0 from the beginning, 1 from the current
// position, 2 from the end; others raise (empty message). A failed seek gives -1, a successful one
// the stream's GetPosition.
class TStreamStream : public TStream {
public:
    explicit TStreamStream(TDSStream& stream) : Stream(stream) {}

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, std::uint16_t origin) override;

private:
    TDSStream& Stream; // not owned
};

// Forwards every call to a stream it does not own.
class TDSProxyStream : public TDSStream {
public:
    explicit TDSProxyStream(TDSStream& inner) : Inner(inner) {}

    std::string ClassName() const override { return "TDSProxyStream"; }
    std::int64_t GetPosition() override { return Inner.GetPosition(); }
    TDSFormat* GetFormat() override { return Inner.GetFormat(); }
    std::int64_t Read(const TDSArea& area) override { return Inner.Read(area); }
    std::int64_t Write(const TDSArea& area) override { return Inner.Write(area); }
    bool Seek(const TDSSeekSpec& spec) override { return Inner.Seek(spec); }

private:
    TDSStream& Inner;
};

// A window on part of a parent stream (not owned): Window.Area holds the parent positions of the
// window (its size the furthest extent written), Window.Position the child's own position. Writes
// past the end grow the window. The position moves only by the bytes the parent really moved.
class TDSChildStream : public TDSStream {
public:
    TDSChildStream(TDSStream& parent, const TDSArea& area) : Parent(parent), Window(MakeCursor(area)) {}

    std::string ClassName() const override { return "TDSChildStream"; }
    std::int64_t GetPosition() override { return static_cast<std::int64_t>(Window.Position); }
    std::int64_t Read(const TDSArea& area) override;
    std::int64_t Write(const TDSArea& area) override;
    bool Seek(const TDSSeekSpec& spec) override { return CursorSeek(Window, spec); }

    const TDSCursor& GetWindow() const { return Window; }

private:
    TDSStream& Parent;
    TDSCursor Window;
};

// Owns a whole chain of streams (bottom first) and presents its top layer. Finishing finishes and
// frees the layers from the top down, so that what each layer still holds flows into the layers
// below while they exist; a layer that fails does not keep the layers below from being finished.
// The status is the first failure met; later failures of lower layers are logged.
class TDSCombinedStream : public TDSStream {
public:
    // Raises (empty message) for an empty list; the streams then stay the caller's.
    explicit TDSCombinedStream(std::vector<std::unique_ptr<TDSStream>>&& streams);
    ~TDSCombinedStream() override;

    std::string ClassName() const override { return "TDSCombinedStream"; }
    std::int64_t GetPosition() override;
    TDSFormat* GetFormat() override;
    std::int64_t Read(const TDSArea& area) override;
    std::int64_t Write(const TDSArea& area) override;
    bool Seek(const TDSSeekSpec& spec) override;

    std::size_t LayerCount() const { return Streams.size(); }
    TDSStream* Layer(std::size_t index) const { return Streams.at(index).get(); }

protected:
    TDSStatus DoFinish() override;

private:
    std::vector<std::unique_ptr<TDSStream>> Streams; // bottom first
    TDSStream* Top = nullptr;
};

class HDSStream {
public:
    static bool HasFormat(TDSStream& stream) { return stream.GetFormat() != nullptr; }
};

} // namespace sorvane
