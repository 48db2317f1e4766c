/*
 * Does the unsigned arithmetic behind areas, cursors and rings, which are plain values held by the
 * caller; no memory is touched and no state is kept between calls. Cursor and ring moves check the
 * invariant before they change anything, and the ring code builds on the area functions for
 * containment and intersection. A seek outside the area returns false, while a broken precondition
 * raises through one shared helper.
 */
#include "streams/UDSArea.h"

#include <stdexcept>

namespace sorvane {

namespace {

using Wide = unsigned __int128;

[[noreturn]] void Precondition()
{
    throw std::runtime_error("");
}

// The sum is taken in 128 bits, so an area that reaches the top of the 64-bit range still compares
// correctly instead of wrapping to a small end.
Wide WideEnd(const TDSArea& area)
{
    return static_cast<Wide>(area.Start) + area.Size;
}

// Negating after the cast to unsigned keeps the lowest int64 value valid: it gives 2^63, which a
// signed negation could not represent.
std::uint64_t Magnitude(std::int64_t value)
{
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

} // namespace

TDSArea EmptyArea()
{
    return TDSArea{};
}

TDSArea MakeArea(std::uint64_t start, std::uint64_t size)
{
    // Size is the first member of TDSArea, so the initializer order is the reverse of the
    // parameter order.
    return TDSArea{size, start};
}

TDSArea AreaBetween(std::uint64_t start, std::uint64_t stop)
{
    if (start > stop)
        Precondition();
    return TDSArea{stop - start, start};
}

std::uint64_t AreaEnd(const TDSArea& area)
{
    return area.Start + area.Size;
}

bool AreaNotEmpty(const TDSArea& area)
{
    return area.Size > 0;
}

void CheckAreaNotEmpty(const TDSArea& area)
{
    if (!AreaNotEmpty(area))
        Precondition();
}

bool AreaContains(const TDSArea& outer, const TDSArea& inner)
{
    // An empty inner area counts as contained even when it sits exactly at the outer end.
    return outer.Start <= inner.Start && WideEnd(inner) <= WideEnd(outer);
}

bool AreasOverlap(const TDSArea& a, const TDSArea& b)
{
    // The strict comparisons keep areas that only touch apart: [0, 4) and [4, 8) do not overlap.
    return AreaNotEmpty(a) && AreaNotEmpty(b) && b.Start < WideEnd(a) && a.Start < WideEnd(b);
}

TDSArea AreaIntersection(const TDSArea& a, const TDSArea& b)
{
    if (!AreasOverlap(a, b))
        return EmptyArea();
    const std::uint64_t start = a.Start > b.Start ? a.Start : b.Start;
    const Wide end = WideEnd(a) < WideEnd(b) ? WideEnd(a) : WideEnd(b);
    return AreaBetween(start, static_cast<std::uint64_t>(end));
}

void AreaSkip(TDSArea& area, std::int64_t count)
{
    if (count >= 0 && static_cast<std::uint64_t>(count) > area.Size)
        Precondition();
    // A negative count relies on modular arithmetic: -4 becomes 2^64 - 4, so Start drops by 4 and
    // Size grows by 4, leaving the end where it was.
    area.Start += static_cast<std::uint64_t>(count);
    area.Size -= static_cast<std::uint64_t>(count);
}

TDSSeekSpec SeekFromBegin(std::int64_t offset)
{
    return TDSSeekSpec{offset, dsBegin};
}

TDSSeekSpec SeekFromEnd(std::int64_t offset)
{
    return TDSSeekSpec{offset, dsEnd};
}

TDSSeekSpec SeekFromCurrent(std::int64_t offset)
{
    return TDSSeekSpec{offset, dsCurrent};
}

TDSCursor MakeCursor(const TDSArea& area)
{
    return TDSCursor{area, 0};
}

TDSCursor MakeCursorAt(const TDSArea& area, std::uint64_t position)
{
    TDSCursor cursor{area, position};
    CheckCursor(cursor);
    return cursor;
}

std::uint64_t CursorAddress(const TDSCursor& cursor)
{
    return cursor.Area.Start + cursor.Position;
}

bool CursorSeekBegin(TDSCursor& cursor, std::int64_t offset)
{
    CheckCursor(cursor);
    if (offset < 0 || static_cast<std::uint64_t>(offset) > cursor.Area.Size)
        return false;
    cursor.Position = static_cast<std::uint64_t>(offset);
    return true;
}

bool CursorSeekEnd(TDSCursor& cursor, std::int64_t offset)
{
    CheckCursor(cursor);
    if (offset > 0 || Magnitude(offset) > cursor.Area.Size)
        return false;
    // An offset of -3 in an area of 10 bytes gives position 7; offset 0 gives 10, the end itself,
    // which is a valid position.
    cursor.Position = cursor.Area.Size - Magnitude(offset);
    return true;
}

bool CursorSeekCurrent(TDSCursor& cursor, std::int64_t offset)
{
    CheckCursor(cursor);
    const std::uint64_t step = Magnitude(offset);
    if (offset >= 0) {
        // Comparing with the remaining bytes, rather than adding first, means the test cannot
        // overflow.
        if (step > cursor.Area.Size - cursor.Position)
            return false;
        cursor.Position += step;
    } else {
        if (step > cursor.Position)
            return false;
        cursor.Position -= step;
    }
    CheckCursor(cursor);
    return true;
}

bool CursorSeek(TDSCursor& cursor, const TDSSeekSpec& spec)
{
    switch (spec.Origin) {
    case dsBegin: return CursorSeekBegin(cursor, spec.Offset);
    case dsEnd: return CursorSeekEnd(cursor, spec.Offset);
    case dsCurrent: return CursorSeekCurrent(cursor, spec.Offset);
    }
    Precondition();
}

std::uint64_t CursorTake(TDSCursor& cursor, std::uint64_t count)
{
    CheckCursor(cursor);
    const std::uint64_t left = cursor.Area.Size - cursor.Position;
    const std::uint64_t n = count < left ? count : left;
    cursor.Position += n;
    CheckCursor(cursor);
    return n;
}

void CursorPut(TDSCursor& cursor, std::uint64_t count)
{
    CheckCursor(cursor);
    // With position 6, size 8 and count 5 the end is 11, so the area grows to 11. The wide sum
    // lets the next test catch an end beyond 64 bits before anything changes.
    const Wide end = static_cast<Wide>(cursor.Position) + count;
    if (end > UINT64_MAX)
        Precondition();
    if (end > cursor.Area.Size)
        cursor.Area.Size = static_cast<std::uint64_t>(end);
    cursor.Position += count;
    CheckCursor(cursor);
}

bool CursorIsValid(const TDSCursor& cursor)
{
    return cursor.Position <= cursor.Area.Size;
}

void CheckCursor(const TDSCursor& cursor)
{
    if (!CursorIsValid(cursor))
        Precondition();
}

TDSRing MakeRing(const TDSArea& buffer, const TDSArea& region)
{
    return TDSRing{buffer, region};
}

bool RingIsValid(const TDSRing& ring)
{
    // The region must start strictly before the buffer's end, so a buffer of size 0 never forms a
    // valid ring, not even with an empty region.
    return ring.Buffer.Start <= ring.Region.Start && ring.Region.Start < WideEnd(ring.Buffer) &&
           ring.Region.Size <= ring.Buffer.Size;
}

void CheckRing(const TDSRing& ring)
{
    if (!RingIsValid(ring))
        Precondition();
}

int RingSplit(const TDSRing& ring, TDSArea& first, TDSArea& second)
{
    CheckRing(ring);
    if (ring.Region.Size == 0) {
        first = EmptyArea();
        second = EmptyArea();
        return 0;
    }
    if (AreaContains(ring.Buffer, ring.Region)) {
        first = ring.Region;
        second = EmptyArea();
        return 1;
    }
    // The region runs past the buffer's end here. For a buffer [100, 110) and a region of 5 bytes
    // at 107, the first piece is the 3 bytes at 107 and the second the 2 bytes at 100.
    first = AreaIntersection(ring.Buffer, ring.Region);
    second = MakeArea(ring.Buffer.Start, ring.Region.Size - first.Size);
    if (AreaEnd(first) != AreaEnd(ring.Buffer))
        Precondition();
    return 2;
}

void RingAdvance(TDSRing& ring, std::int64_t count)
{
    CheckRing(ring);
    const std::uint64_t step = Magnitude(count);
    if (count > 0) {
        if (step > ring.Region.Size)
            Precondition();
        ring.Region.Size -= step;
        // Offset of the new start inside the buffer, wrapped once.
        std::uint64_t offset = ring.Region.Start - ring.Buffer.Start + step;
        // One subtraction is enough, because the old offset is below the buffer size and the step
        // is at most that size. In a 10-byte buffer, offset 7 plus step 5 gives 12, which wraps to
        // 2.
        if (offset >= ring.Buffer.Size)
            offset -= ring.Buffer.Size;
        ring.Region.Start = ring.Buffer.Start + offset;
    } else if (count < 0) {
        if (ring.Region.Size + step > ring.Buffer.Size)
            Precondition();
        ring.Region.Size += step;
        const std::uint64_t offset = ring.Region.Start - ring.Buffer.Start;
        // Moving back past the buffer's start re-enters from its end: offset 2 with step 5 in a
        // 10-byte buffer becomes offset 7.
        ring.Region.Start = offset >= step ? ring.Region.Start - step : ring.Region.Start + ring.Buffer.Size - step;
    }
}

void RingGrow(TDSRing& ring, std::int64_t count)
{
    CheckRing(ring);
    const std::uint64_t step = Magnitude(count);
    if (count > 0) {
        if (step > ring.Buffer.Size - ring.Region.Size)
            Precondition();
        ring.Region.Size += step;
    } else {
        // A count of zero also takes this branch and changes nothing.
        if (step > ring.Region.Size)
            Precondition();
        ring.Region.Size -= step;
    }
}

} // namespace sorvane
