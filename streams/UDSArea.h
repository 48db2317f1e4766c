#pragma once
#include <cstdint>

namespace sorvane {

// A half-open range [Start, Start + Size) of stream positions or of memory (Start is then an
// address). All comparisons are unsigned and sums never wrap. Broken preconditions raise
// std::runtime_error with an empty message; they serve as assertions.
struct TDSArea {
    std::uint64_t Size = 0;
    std::uint64_t Start = 0;

    friend bool operator==(const TDSArea&, const TDSArea&) = default;
};

// Seek origins of the stream library (the general TStream numbers its origins differently).
enum TDSSeekOrigin : std::uint8_t { dsBegin = 0, dsEnd = 1, dsCurrent = 2 };

struct TDSSeekSpec {
    std::int64_t Offset = 0; // from the begin: >= 0; from the end: <= 0; from the current position: any
    TDSSeekOrigin Origin = dsBegin;
};

// A position inside an area (Position is relative to Area.Start). Invariant: Position <= Area.Size.
struct TDSCursor {
    TDSArea Area;
    std::uint64_t Position = 0;
};

// A region inside a fixed buffer that may run past the buffer's end and continue at its start.
// Invariant: Buffer.Start <= Region.Start < AreaEnd(Buffer) and Region.Size <= Buffer.Size.
struct TDSRing {
    TDSArea Buffer;
    TDSArea Region;
};

TDSArea EmptyArea();
TDSArea MakeArea(std::uint64_t start, std::uint64_t size);
TDSArea AreaBetween(std::uint64_t start, std::uint64_t stop);
std::uint64_t AreaEnd(const TDSArea& area);
bool AreaNotEmpty(const TDSArea& area);
void CheckAreaNotEmpty(const TDSArea& area);
bool AreaContains(const TDSArea& outer, const TDSArea& inner);
bool AreasOverlap(const TDSArea& a, const TDSArea& b);
TDSArea AreaIntersection(const TDSArea& a, const TDSArea& b);
// Consumes count bytes from the front. A negative count moves the start back unchecked; the caller
// keeps the result inside its block.
void AreaSkip(TDSArea& area, std::int64_t count);

TDSSeekSpec SeekFromBegin(std::int64_t offset);
TDSSeekSpec SeekFromEnd(std::int64_t offset);
TDSSeekSpec SeekFromCurrent(std::int64_t offset);

TDSCursor MakeCursor(const TDSArea& area);
TDSCursor MakeCursorAt(const TDSArea& area, std::uint64_t position);
std::uint64_t CursorAddress(const TDSCursor& cursor);
// Seeks return false and leave the cursor unchanged when the target lies outside the area.
bool CursorSeekBegin(TDSCursor& cursor, std::int64_t offset);
bool CursorSeekEnd(TDSCursor& cursor, std::int64_t offset);
bool CursorSeekCurrent(TDSCursor& cursor, std::int64_t offset);
bool CursorSeek(TDSCursor& cursor, const TDSSeekSpec& spec);
// Advances by at most what is left; returns the count advanced (0 at the end).
std::uint64_t CursorTake(TDSCursor& cursor, std::uint64_t count);
// Advances by count, growing the area when the cursor passes its end.
void CursorPut(TDSCursor& cursor, std::uint64_t count);
bool CursorIsValid(const TDSCursor& cursor);
void CheckCursor(const TDSCursor& cursor);

TDSRing MakeRing(const TDSArea& buffer, const TDSArea& region);
bool RingIsValid(const TDSRing& ring);
void CheckRing(const TDSRing& ring);
// The region as at most two contiguous pieces in order; returns their number (0, 1 or 2).
int RingSplit(const TDSRing& ring, TDSArea& first, TDSArea& second);
// Moves the region's start by count with wrap-around (positive: consumes from the front).
void RingAdvance(TDSRing& ring, std::int64_t count);
// Moves the region's end by count (positive: adds bytes at the end).
void RingGrow(TDSRing& ring, std::int64_t count);

} // namespace sorvane
