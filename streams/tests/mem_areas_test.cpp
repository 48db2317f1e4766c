/*
 * Checks the address arithmetic of areas, cursors and rings, and the memory helpers that use areas
 * for real storage. An area is a start and a size, a cursor adds a position within it, and a ring
 * adds a region that may run past its buffer's end and continue at the start. Except in the Memory
 * tests, the addresses are plain numbers that are not dereferenced. Broken preconditions are
 * expected to raise std::runtime_error, while a cursor seek that would leave its area just returns
 * false.
 */
#include "streams/UDSArea.h"
#include "streams/UDSMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

using namespace sorvane;

TEST(Area, BetweenEndAndSkip)
{
    // Equal bounds give an empty area that keeps its address; only reversed bounds raise.
    EXPECT_EQ(AreaBetween(5, 5), MakeArea(5, 0));
    EXPECT_THROW(AreaBetween(10, 5), std::runtime_error);
    EXPECT_EQ(AreaEnd(MakeArea(100, 10)), 110u);

    TDSArea area = MakeArea(100, 10);
    // Skipping moves the start and shrinks the size by the same amount, so the end stays at 110.
    // Skipping the full size is allowed, and one byte more raises before the area is changed.
    AreaSkip(area, 10);
    EXPECT_EQ(area, MakeArea(110, 0));
    TDSArea full = MakeArea(100, 10);
    EXPECT_THROW(AreaSkip(full, 11), std::runtime_error);
    EXPECT_EQ(full, MakeArea(100, 10));
    EXPECT_THROW(CheckAreaNotEmpty(EmptyArea()), std::runtime_error);
    // Emptiness depends on the size alone: an area starting at address 0 with one byte passes.
    EXPECT_NO_THROW(CheckAreaNotEmpty(MakeArea(0, 1)));
}

TEST(Area, ContainsOverlapAndIntersection)
{
    struct Case {
        TDSArea a, b;
        bool aContainsB, overlap;
        TDSArea intersection;
    };
    // An empty area at the very end counts as contained but does not overlap, and disjoint pairs
    // intersect to EmptyArea(), not to an empty area at some address. In the last row the second
    // end would wrap to 14 if computed as a plain sum; the overlap is still the 5 bytes up to
    // UINT64_MAX.
    const Case cases[] = {
        {MakeArea(0, 10), MakeArea(10, 10), false, false, EmptyArea()},   // touching
        {MakeArea(0, 10), MakeArea(0, 10), true, true, MakeArea(0, 10)},   // identical
        {MakeArea(0, 10), MakeArea(10, 0), true, false, EmptyArea()},     // empty at the end
        {MakeArea(0, 10), MakeArea(5, 10), false, true, MakeArea(5, 5)},   // partial
        {MakeArea(0, 100), MakeArea(20, 5), true, true, MakeArea(20, 5)},  // inside
        {MakeArea(10, 5), MakeArea(0, 100), false, true, MakeArea(10, 5)}, // around
        // near the top of the address range: sums must not wrap
        {MakeArea(UINT64_MAX - 10, 10), MakeArea(UINT64_MAX - 5, 20), false, true, MakeArea(UINT64_MAX - 5, 5)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AreaContains(c.a, c.b), c.aContainsB) << c.b.Start;
        EXPECT_EQ(AreasOverlap(c.a, c.b), c.overlap) << c.b.Start;
        // Overlap must not depend on the argument order, unlike containment.
        EXPECT_EQ(AreasOverlap(c.b, c.a), c.overlap) << c.b.Start;
        EXPECT_EQ(AreaIntersection(c.a, c.b), c.intersection) << c.b.Start;
    }
}

TEST(Cursor, TakeAndPut)
{
    TDSCursor cursor = MakeCursorAt(MakeArea(1000, 50), 30);
    EXPECT_EQ(CursorAddress(cursor), 1030u);
    // Take grants at most what is left, 50 - 30 = 20, and moves the position by that amount. At
    // the end it returns 0 and does not raise.
    EXPECT_EQ(CursorTake(cursor, 100), 20u);
    EXPECT_EQ(cursor.Position, 50u);
    EXPECT_EQ(CursorTake(cursor, 100), 0u);

    TDSCursor growing = MakeCursorAt(MakeArea(0, 50), 45);
    // Writing 10 bytes from position 45 ends at 55, past the size of 50, so the area grows to 55
    // with the position at its new end.
    CursorPut(growing, 10);
    EXPECT_EQ(growing.Area.Size, 55u);
    EXPECT_EQ(growing.Position, 55u);
    CursorSeekBegin(growing, 0);
    CursorPut(growing, 10); // inside the area: no growth
    EXPECT_EQ(growing.Area.Size, 55u);

    EXPECT_THROW(MakeCursorAt(MakeArea(0, 5), 6), std::runtime_error);
    // Aggregate initialization bypasses the check in MakeCursorAt, which shows that each operation
    // validates the cursor itself. Even a seek to 0 must not quietly repair it.
    TDSCursor broken{MakeArea(0, 5), 6};
    EXPECT_THROW(CursorTake(broken, 1), std::runtime_error);
    EXPECT_THROW(CursorPut(broken, 1), std::runtime_error);
    EXPECT_THROW(CursorSeekBegin(broken, 0), std::runtime_error);
}

TEST(Cursor, SeeksInsideTheAreaOnly)
{
    struct Case {
        TDSSeekSpec spec;
        std::uint64_t from;
        bool moved;
        std::uint64_t to;
    };
    // Each row gives the seek, the starting position, whether it moves and the final position.
    // Both ends are legal targets: -40 from 40 reaches 0 and 10 from 40 reaches 50, while one step
    // further is refused and leaves the position alone.
    const Case cases[] = {
        {SeekFromEnd(-10), 0, true, 40},     {SeekFromEnd(5), 20, false, 20},
        {SeekFromEnd(0), 20, true, 50},      {SeekFromEnd(-51), 20, false, 20},
        {SeekFromBegin(51), 20, false, 20},  {SeekFromBegin(50), 20, true, 50},
        {SeekFromBegin(-1), 20, false, 20},  {SeekFromCurrent(-41), 40, false, 40},
        {SeekFromCurrent(-40), 40, true, 0}, {SeekFromCurrent(10), 40, true, 50},
        {SeekFromCurrent(11), 40, false, 40},
    };
    for (const Case& c : cases) {
        // The area starts at 7 so that a mix-up of absolute addresses and positions would show in
        // the results.
        TDSCursor cursor = MakeCursorAt(MakeArea(7, 50), c.from);
        EXPECT_EQ(CursorSeek(cursor, c.spec), c.moved) << int(c.spec.Origin) << " " << c.spec.Offset;
        EXPECT_EQ(cursor.Position, c.to) << int(c.spec.Origin) << " " << c.spec.Offset;
    }
    TDSCursor cursor = MakeCursor(MakeArea(0, 50));
    // An unknown origin raises, unlike an out-of-range target, which returns false.
    EXPECT_THROW(CursorSeek(cursor, TDSSeekSpec{0, static_cast<TDSSeekOrigin>(3)}), std::runtime_error);
}

class RingTest : public ::testing::Test {
protected:
    static constexpr std::uint64_t B = 0x10000;
    TDSArea buffer = MakeArea(B, 1024);
    // MakeRing accepts regions that do not fit the buffer; the tests of invalid rings depend on
    // that.
    TDSRing Ring(std::uint64_t offset, std::uint64_t size) { return MakeRing(buffer, MakeArea(B + offset, size)); }
};

TEST_F(RingTest, SplitGivesThePiecesInOrder)
{
    TDSArea first, second;
    // The region starts 24 bytes before the buffer's end at 1024, so 24 bytes come first and the
    // other 76 continue at the buffer's start. The return value is the number of non-empty pieces.
    EXPECT_EQ(RingSplit(Ring(1000, 100), first, second), 2);
    EXPECT_EQ(first, MakeArea(B + 1000, 24));
    EXPECT_EQ(second, MakeArea(B, 76));

    EXPECT_EQ(RingSplit(Ring(1000, 24), first, second), 1);
    EXPECT_EQ(first, MakeArea(B + 1000, 24));
    EXPECT_EQ(second, EmptyArea());

    EXPECT_EQ(RingSplit(Ring(300, 0), first, second), 0);
    EXPECT_EQ(first, EmptyArea());

    EXPECT_EQ(RingSplit(Ring(0, 1024), first, second), 1);
    EXPECT_EQ(first, buffer);
    // A full ring starting at offset 1 still splits in two, 1023 bytes and then 1.
    EXPECT_EQ(RingSplit(Ring(1, 1024), first, second), 2);
    EXPECT_EQ(first, MakeArea(B + 1, 1023));
    EXPECT_EQ(second, MakeArea(B, 1));
}

TEST_F(RingTest, AdvanceWrapsAtTheBufferEnd)
{
    TDSRing ring = Ring(1000, 24);
    // A positive advance consumes from the front. 1000 + 24 reaches the buffer's end, which must
    // become the buffer's start, since a region starting at the end is invalid even when empty.
    RingAdvance(ring, 24);
    EXPECT_EQ(ring.Region, MakeArea(B, 0));
    // A negative advance gives bytes back at the front: the start steps back across the wrap to
    // 1014 and the size becomes 10.
    RingAdvance(ring, -10);
    EXPECT_EQ(ring.Region, MakeArea(B + 1014, 10));
    RingAdvance(ring, 0);
    EXPECT_EQ(ring.Region, MakeArea(B + 1014, 10));
    RingAdvance(ring, 7);
    EXPECT_EQ(ring.Region, MakeArea(B + 1021, 3));

    TDSRing full = Ring(5, 1024);
    // A full ring has no room to take a byte back.
    EXPECT_THROW(RingAdvance(full, -1), std::runtime_error);
    TDSRing small = Ring(5, 10);
    EXPECT_THROW(RingAdvance(small, 11), std::runtime_error);
    EXPECT_EQ(small.Region, MakeArea(B + 5, 10));
}

TEST_F(RingTest, GrowStaysWithinTheBuffer)
{
    TDSRing ring = Ring(0, 0);
    EXPECT_THROW(RingGrow(ring, 1025), std::runtime_error);
    // Growing changes the size and leaves the start, and the size must stay between 0 and the
    // buffer's 1024.
    RingGrow(ring, 1024);
    EXPECT_EQ(ring.Region, buffer);
    RingGrow(ring, -1024);
    EXPECT_EQ(ring.Region.Size, 0u);
    EXPECT_THROW(RingGrow(ring, -1), std::runtime_error);
}

TEST_F(RingTest, InvalidRingsRaiseEverywhere)
{
    const TDSRing invalid[] = {
        Ring(1024, 0),                               // start at the buffer's end
        Ring(0, 1025),                               // larger than the buffer
        MakeRing(buffer, MakeArea(B - 1, 1)),        // before the buffer
        MakeRing(MakeArea(B, 0), MakeArea(B, 0)),    // empty buffer
    };
    for (TDSRing ring : invalid) {
        TDSArea first, second;
        EXPECT_FALSE(RingIsValid(ring));
        EXPECT_THROW(CheckRing(ring), std::runtime_error);
        EXPECT_THROW(RingSplit(ring, first, second), std::runtime_error);
        // An amount of 0 still raises, so validity is checked even when there is nothing to do.
        EXPECT_THROW(RingAdvance(ring, 0), std::runtime_error);
        EXPECT_THROW(RingGrow(ring, 0), std::runtime_error);
    }
}

TEST(Memory, MoveHandlesOverlapAndZeroClears)
{
    std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6};
    // The source comes first and the destination second, the reverse of memcpy.
    HDSMemory::Move(bytes.data() + 2, bytes.data(), 4); // shift the tail to the front
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{3, 4, 5, 6, 5, 6}));
    // Source and destination overlap by one byte's shift upwards. A plain ascending byte copy
    // would spread the first 3 over everything; the expected result keeps 3, 4, 5, 6, 5 intact.
    HDSMemory::Copy(bytes.data(), bytes.data() + 1, 5);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{3, 3, 4, 5, 6, 5}));
    HDSMemory::Zero(bytes.data() + 4, 2);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{3, 3, 4, 5, 0, 0}));

    TDSArea area = MemoryAreaBetween(bytes.data() + 1, bytes.data() + 4);
    EXPECT_EQ(area.Size, 3u);
    EXPECT_EQ(MemoryAreaStart(area), bytes.data() + 1);
    EXPECT_EQ(MemoryAreaEnd(area), bytes.data() + 4);
}

TEST(Memory, AllocFreeAndChunks)
{
    TDSArea none = AllocMemoryArea(0);
    EXPECT_EQ(none, EmptyArea());
    // Freeing an empty area is allowed and leaves it empty, so callers need no size check.
    FreeMemoryArea(none);
    EXPECT_EQ(none, EmptyArea());

    TDSArea block = AllocMemoryArea(4096);
    ASSERT_NE(block.Start, 0u);
    EXPECT_EQ(block.Size, 4096u);
    HDSMemory::Zero(MemoryAreaStart(block), block.Size);
    // Freeing also resets the caller's area, which leaves no stale address behind.
    FreeMemoryArea(block);
    EXPECT_EQ(block, EmptyArea());

    auto empty = TDSMemChunk::CreateSize(0);
    EXPECT_EQ(empty->Memory, EmptyArea());
    auto chunk = TDSMemChunk::CreateSize(100);
    EXPECT_EQ(chunk->Memory.Size, 100u);
}
