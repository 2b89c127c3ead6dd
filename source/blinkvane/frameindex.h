// Which frames a list holds, kept by frame: for every frame of the list's
// span one bit saying it is listed and one saying whether the listed frames
// up to it are odd in number, counted from the start of its chunk of 512
// frames; with every chunk one bit for the listed frames below it. That is
// all the evaluation asks of a frame's place: whether it is listed, and the
// parity of the last listed frame's position, which picks its mode. Two
// reads, a few shifts, whatever the length of the list; no count to add up.
//
// It holds distinct frames only, and only while it takes no more memory than
// the list itself: 16 bytes per 64 frames of span and a bit per 512 (about 2
// bits per frame), in at most as many blocks as half the frames listed plus
// 16, so at most 8 bytes per listed frame plus 256 bytes, and 1/1024 more
// for the chunks. A list of more than 32 frames of span per listed frame
// (beyond the first 1,024), one with equal frames, or storage refused leaves
// it invalid; the list is then searched. Like the list's own storage, its
// storage is kept when the list is emptied or shrinks, for what comes next.
#ifndef BLINKVANE_FRAMEINDEX_H
#define BLINKVANE_FRAMEINDEX_H

#include "ge_sdk.h"

class FrameIndex
{
public:
	// What State says of a frame.
	enum
	{
		AT_LISTED = 1,  // the frame itself is listed
		AT_ODD = 2,     // the last listed frame not after it stands at an odd position
		AT_STARTED = 4  // a listed frame lies at or before it
	};

	FrameIndex() : _blocks(nullptr), _chunks(nullptr), _base(0), _first(0), _used(0), _capacity(0), _count(0), _valid(false) {}
	~FrameIndex() { Reset(); }
	FrameIndex(const FrameIndex&) = delete;
	FrameIndex& operator=(const FrameIndex&) = delete;

	// True while it holds exactly the frames of its list.
	Bool IsValid() const { return _valid; }

	// AT_LISTED | AT_ODD | AT_STARTED, or 0 before the first frame held.
	// Only while valid.
	Int32 State(Int64 frame) const
	{
		if (frame < _first)
			return 0;
		const UInt64 d = static_cast<UInt64>(frame) - static_cast<UInt64>(_base);
		const UInt64 w = d >> 6;
		if (w >= static_cast<UInt64>(_used))
			return (_count & 1) ? AT_STARTED : AT_STARTED | AT_ODD;
		const Block& b = _blocks[w];
		const UInt64 c = w >> CHUNK_SHIFT;
		const UInt64 s = d & 63;
		// The parity of the listed frames up to this one; the last of them
		// stands at that count less one.
		const UInt64 odd = ((b.odd >> s) ^ (_chunks[c >> 6] >> (c & 63)) ^ 1) & 1;
		return static_cast<Int32>(((b.listed >> s) & 1) | (odd << 1) | AT_STARTED);
	}

	// Whether frame is held. Only while valid.
	Bool Holds(Int64 frame) const { return (State(frame) & AT_LISTED) != 0; }

	// Builds it for count frames, ascending when told so, all of them between
	// lowest and highest. False, leaving it invalid, for a list too sparse, no
	// storage, or equal frames (*equalFrames then true).
	Bool Build(const Int64* frames, Int count, Bool ascending, Int64 lowest, Int64 highest, Bool* equalFrames);

	// One frame more or less in the list. False when it cannot follow (a frame
	// below its first block, equal to one held or too far out, no storage, a
	// list grown too sparse): it is then invalid until built again. A frame
	// inside the blocks in use, as a user enters them, flips at most 7 blocks
	// and the bits of the chunks after it; a frame past them is out of line.
	Bool Insert(Int64 frame)
	{
		Block* b = Place(frame);
		const UInt64 bit = b ? Bit(frame) : 0;
		if (!b || (b->listed & bit))
			return InsertElsewhere(frame);
		b->listed |= bit;
		Flip(b, bit);
		++_count;
		if (frame < _first)
			_first = frame;
		return true;
	}
	Bool Remove(Int64 frame)
	{
		Block* b = Place(frame);
		const UInt64 bit = b ? Bit(frame) : 0;
		// Without its first frame it would have to look for the next one:
		// built again instead, as the list's own erase moves it all anyway.
		if (!b || !(b->listed & bit) || frame == _first)
		{
			_valid = false;
			return false;
		}
		b->listed &= ~bit;
		Flip(b, bit);
		--_count;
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
		UInt64 listed; // frame _base + 64 * block + i is listed when bit i is set
		UInt64 odd;    // bit i: the listed frames from its chunk's start through it are odd in number
	};
	static const Int CHUNK_SHIFT = 3; // 8 blocks, 512 frames a chunk
	static const Int CHUNK_MASK = (1 << CHUNK_SHIFT) - 1;

	static Int ChunkWords(Int blocks) { return (blocks + (static_cast<Int>(64) << CHUNK_SHIFT) - 1) >> (CHUNK_SHIFT + 6); }
	static Int64 Bytes(Int blocks)
	{
		return blocks * static_cast<Int64>(sizeof(Block)) + ChunkWords(blocks) * static_cast<Int64>(sizeof(UInt64));
	}
	// Room for blocks blocks and their chunks' bits; what is held moves along.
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
	// A frame came or went at bit of block b: every frame from it on has one
	// more or one less below it, so the parities from there flip: in b from
	// that bit, in the later blocks of its chunk, and of the later chunks.
	void Flip(Block* b, UInt64 bit)
	{
		b->odd ^= ~(bit - 1);
		const Int w = b - _blocks;
		if (w + 1 != _used)
			FlipAfter(w);
	}
	void FlipAfter(Int w);
	Bool InsertElsewhere(Int64 frame);
	// Sets chunk c's bit to parity.
	void SetChunk(Int c, Int parity)
	{
		UInt64& word = _chunks[c >> 6];
		const UInt64 bit = static_cast<UInt64>(1) << (c & 63);
		word = (word & ~bit) | (parity ? bit : 0);
	}

	Block* _blocks;   // host memory, the chunks' bits after the blocks
	UInt64* _chunks;  // bit c: the listed frames below chunk c are odd in number
	Int64 _base;      // the frame of bit 0 of block 0: a multiple of 64
	Int64 _first;     // the lowest frame held
	Int _used;        // blocks in use
	Int _capacity;    // blocks there is room for
	Int _count;       // frames held
	Bool _valid;
};

#endif
