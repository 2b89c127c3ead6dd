// Which frames a list holds, kept by frame: one bit for every frame of the
// list's span, and with every 64 frames the count of listed frames below
// them (relative to a group of 4,096 frames, whose own count is kept apart).
// A frame's position among the listed frames is then two reads and a bit
// count, whatever the length of the list, where a search would take a step
// per halving, each waiting for the one before.
//
// It holds distinct frames only, and only while it takes no more memory than
// the list itself: 16 bytes per 64 frames of span and 8 per 4,096 (about 2
// bits per frame), in at most as many blocks as half the frames listed plus
// 16, so at most 8 bytes per listed frame plus 256 bytes, and 1/128 more for
// the groups. A list of more than 32 frames of span per listed frame (beyond
// the first 1,024), one with equal frames, or storage refused leaves it
// invalid; the list is then searched. Like the list's own storage, its
// storage is kept when the list is emptied or shrinks, for what comes next.
#ifndef BLINKVANE_FRAMEINDEX_H
#define BLINKVANE_FRAMEINDEX_H

#include "ge_sdk.h"

class FrameIndex
{
public:
	FrameIndex() : _blocks(nullptr), _groups(nullptr), _base(0), _used(0), _capacity(0), _count(0), _valid(false) {}
	~FrameIndex() { Reset(); }
	FrameIndex(const FrameIndex&) = delete;
	FrameIndex& operator=(const FrameIndex&) = delete;

	// True while it holds exactly the frames of its list.
	Bool IsValid() const { return _valid; }

	// How many frames lie below frame; whether frame itself is held. Only
	// while valid.
	Int Rank(Int64 frame, Bool* held) const
	{
		if (frame < _base)
		{
			*held = false;
			return 0;
		}
		const UInt64 d = static_cast<UInt64>(frame) - static_cast<UInt64>(_base);
		const UInt64 w = d >> 6;
		if (w >= static_cast<UInt64>(_used))
		{
			*held = false;
			return _count;
		}
		const Block& b = _blocks[w];
		const UInt64 bit = static_cast<UInt64>(1) << (d & 63);
		*held = (b.bits & bit) != 0;
		return _groups[w >> GROUP_SHIFT] + b.below + BitCount(b.bits & (bit - 1));
	}

	// Builds it for count frames, ascending when told so, all of them between
	// lowest and highest. False, leaving it invalid, for a list too sparse, no
	// storage, or equal frames (*equalFrames then true).
	Bool Build(const Int64* frames, Int count, Bool ascending, Int64 lowest, Int64 highest, Bool* equalFrames);

	// One frame more or less in the list. False when it cannot follow (a frame
	// below its first block, equal to one held or too far out, no storage, a
	// list grown too sparse): it is then invalid until built again. A frame
	// inside the blocks in use, as a user enters them, takes a few
	// instructions here; the rest is out of line.
	Bool Insert(Int64 frame)
	{
		Block* b = Place(frame);
		const UInt64 bit = b ? Bit(frame) : 0;
		if (!b || (b->bits & bit))
			return InsertElsewhere(frame);
		b->bits |= bit;
		Follow(b, 1);
		return true;
	}
	Bool Remove(Int64 frame)
	{
		Block* b = Place(frame);
		const UInt64 bit = b ? Bit(frame) : 0;
		if (!b || !(b->bits & bit))
		{
			_valid = false;
			return false;
		}
		b->bits &= ~bit;
		Follow(b, -1);
		return true;
	}

	// Whether count frames from lowest to highest are dense enough to hold.
	static Bool Holds(Int count, Int64 lowest, Int64 highest)
	{
		const Int64 base = lowest & ~static_cast<Int64>(63);
		return highest >= lowest && ((static_cast<UInt64>(highest) - static_cast<UInt64>(base)) >> 6) < static_cast<UInt64>(MaxBlocks(count));
	}

	// Invalid; the storage is kept for the next build.
	void Invalidate() { _valid = false; }
	// Invalid, and the storage released.
	void Reset();
	// False (this one invalid) when there was no storage for the copy.
	Bool CopyFrom(const FrameIndex& src);

	// The most blocks an index of count frames may take.
	static Int MaxBlocks(Int count) { return count / 2 + 16; }

private:
	struct Block
	{
		UInt64 bits; // frame _base + 64 * block + i is listed when bit i is set
		Int64 below; // listed frames in the earlier blocks of its group
	};
	static const Int GROUP_SHIFT = 6; // 64 blocks, 4,096 frames a group

	// Without the processor's own instruction, which not every x86-64 has.
	static Int BitCount(UInt64 x)
	{
		x = x - ((x >> 1) & 0x5555555555555555ULL);
		x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
		x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
		return static_cast<Int>((x * 0x0101010101010101ULL) >> 56);
	}

	static Int GroupsFor(Int blocks) { return (blocks + (static_cast<Int>(1) << GROUP_SHIFT) - 1) >> GROUP_SHIFT; }
	static Int64 Bytes(Int blocks)
	{
		return blocks * static_cast<Int64>(sizeof(Block)) + GroupsFor(blocks) * static_cast<Int64>(sizeof(Int64));
	}
	// Room for blocks blocks and their groups; what is held moves along.
	Bool Reserve(Int blocks);
	Bool ReserveCleared(Int blocks);
	// The block holding frame while valid; null when it lies outside them.
	Block* Place(Int64 frame)
	{
		if (!_valid || frame < _base)
			return nullptr;
		const UInt64 w = (static_cast<UInt64>(frame) - static_cast<UInt64>(_base)) >> 6;
		return w < static_cast<UInt64>(_used) ? _blocks + w : nullptr;
	}
	UInt64 Bit(Int64 frame) const { return static_cast<UInt64>(1) << ((static_cast<UInt64>(frame) - static_cast<UInt64>(_base)) & 63); }
	// One frame more or less in block b: the blocks after it have it below.
	void Follow(Block* b, Int delta)
	{
		_count += delta;
		if (b + 1 != _blocks + _used)
			Shift(b - _blocks, delta);
	}
	Bool InsertElsewhere(Int64 frame);
	// Adds delta to what lies below every block after block w.
	void Shift(Int w, Int delta);

	Block* _blocks; // host memory, the groups' counts after the blocks
	Int64* _groups; // listed frames below each group
	Int64 _base;    // the frame of bit 0 of block 0: a multiple of 64
	Int _used;      // blocks in use
	Int _capacity;  // blocks there is room for
	Int _count;     // frames held
	Bool _valid;
};

#endif
