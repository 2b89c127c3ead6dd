// Which frames a list holds, kept by frame: for every frame of the list's
// span a pair of bits, one saying it is listed, one saying whether the last
// listed frame not after it stands at an odd position, counted from the
// start of its chunk of 512 frames; with every chunk one bit for the listed
// frames below it. That is all the evaluation asks of a frame's place:
// whether it is listed, and the parity of that position, which picks its
// mode. One word and one chunk bit read, whatever the length of the list; no
// count to add up.
//
// It holds distinct frames only, and only while it takes no more memory than
// the list itself: 8 bytes per 32 frames of span and a bit per 512 (about 2
// bits per frame), in at most as many blocks as frames listed plus 32, so at
// most 8 bytes per listed frame plus 256 bytes, and 1/1024 more for the
// chunks. A list of more than 32 frames of span per listed frame (beyond the
// first 1,024), one with equal frames, or storage refused leaves it invalid;
// the list is then searched. Like the list's own storage, its storage is kept
// when the list is emptied or shrinks, for what comes next.
#ifndef BLINKVANE_FRAMEINDEX_H
#define BLINKVANE_FRAMEINDEX_H

#include "ge_sdk.h"

class FrameIndex
{
public:
	// What State says of a frame.
	enum
	{
		AT_LISTED = 1, // the frame itself is listed
		AT_ODD = 2,    // the last listed frame not after it stands at an odd position
		AT_STARTED = 4 // a listed frame lies at or before it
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
		const UInt64 w = d >> 5;
		if (w >= static_cast<UInt64>(_used))
			return (_count & 1) ? AT_STARTED : AT_STARTED | AT_ODD;
		const UInt64 c = w >> CHUNK_SHIFT;
		const UInt64 pair = (_blocks[w] >> PairShift(frame)) & 3;
		return static_cast<Int32>((pair ^ (((_chunks[c >> 6] >> (c & 63)) & 1) << 1)) | AT_STARTED);
	}

	// Whether frame is held. Only while valid.
	Bool Listed(Int64 frame) const { return (State(frame) & AT_LISTED) != 0; }

	// Builds it for count frames, ascending when told so (and distinct, so
	// that it need not look for equal ones), all of them between lowest and
	// highest. False, leaving it invalid, for a list too sparse, no storage,
	// or equal frames (*equalFrames then true).
	Bool Build(const Int64* frames, Int count, Bool ascending, Bool distinct, Int64 lowest, Int64 highest, Bool* equalFrames);

	// One frame more or less in the list. False when it cannot follow (a frame
	// below its first block, equal to one held or too far out, no storage, a
	// list grown too sparse): it is then invalid until built again. A frame
	// inside the blocks in use, as a user enters them, flips at most 15 blocks
	// and the bits of the chunks after it; a frame past them is out of line.
	Bool Insert(Int64 frame)
	{
		UInt64* b = Place(frame);
		const UInt64 bit = b ? Bit(frame) : 0;
		if (!b || (*b & bit))
			return InsertElsewhere(frame);
		*b |= bit;
		Flip(b, bit);
		++_count;
		if (frame < _first)
			_first = frame;
		return true;
	}
	// Insert for a frame above every frame held, as a user enters them: in
	// the last block in use it flips nothing after it.
	Bool InsertLast(Int64 frame)
	{
		const UInt64 w = (static_cast<UInt64>(frame) - static_cast<UInt64>(_base)) >> 5;
		if (!_valid || frame < _base || w + 1 != static_cast<UInt64>(_used))
			return Insert(frame);
		const UInt64 shift = PairShift(frame);
		UInt64& b = _blocks[w];
		b = (b | (static_cast<UInt64>(1) << shift)) ^ (ODD_BITS << shift);
		++_count;
		return true;
	}
	Bool Remove(Int64 frame)
	{
		UInt64* b = Place(frame);
		const UInt64 bit = b ? Bit(frame) : 0;
		// Without its first frame it would have to look for the next one:
		// built again instead, as the list's own erase moves it all anyway.
		if (!b || !(*b & bit) || frame == _first)
		{
			_valid = false;
			return false;
		}
		*b &= ~bit;
		Flip(b, bit);
		--_count;
		return true;
	}

	// Whether count frames from lowest to highest are dense enough to hold.
	static Bool Holds(Int count, Int64 lowest, Int64 highest)
	{
		const Int64 base = lowest & ~static_cast<Int64>(31);
		return highest >= lowest && ((static_cast<UInt64>(highest) - static_cast<UInt64>(base)) >> 5) < static_cast<UInt64>(MaxBlocks(count));
	}

	// Invalid; the storage is kept for the next build.
	void Invalidate() { _valid = false; }
	// Invalid, and the storage released.
	void Reset();
	// False (this one invalid) when there was no storage for the copy.
	Bool CopyFrom(const FrameIndex& src);

	// The most blocks an index of count frames may take.
	static Int MaxBlocks(Int count) { return count + 32; }

private:
	// A block is one word for 32 frames: bit 2i says frame _base + 32 * block
	// + i is listed; bit 2i + 1 that the listed frames from its chunk's start
	// through it are even in number (so, with the chunk's own bit, where the
	// last of them stands).
	static const UInt64 ODD_BITS = 0xAAAAAAAAAAAAAAAAULL;
	static const Int CHUNK_SHIFT = 4; // 16 blocks, 512 frames a chunk
	static const Int CHUNK_MASK = (1 << CHUNK_SHIFT) - 1;

	static Int ChunkWords(Int blocks) { return (blocks + (static_cast<Int>(64) << CHUNK_SHIFT) - 1) >> (CHUNK_SHIFT + 6); }
	static Int64 Bytes(Int blocks) { return (blocks + ChunkWords(blocks)) * static_cast<Int64>(sizeof(UInt64)); }
	// Without the processor's own instruction, which not every x86-64 has;
	// only a build counts, once a block.
	static Int BitCount(UInt64 x)
	{
		x = x - ((x >> 1) & 0x5555555555555555ULL);
		x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
		x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
		return static_cast<Int>((x * 0x0101010101010101ULL) >> 56);
	}

	// A block's word from its listed bits (the even ones), the frames listed
	// in its chunk before it being odd in number when carry is 1.
	static UInt64 Pairs(UInt64 listed, UInt64 carry)
	{
		UInt64 p = listed;
		p ^= p << 2;
		p ^= p << 4;
		p ^= p << 8;
		p ^= p << 16;
		p ^= p << 32;
		return listed | (((p << 1) ^ (carry - 1)) & ODD_BITS);
	}
	// Room for blocks blocks and their chunks' bits; what is held moves along.
	Bool Reserve(Int blocks);
	Bool ReserveCleared(Int blocks);
	// The block holding frame while valid; null when it lies outside them.
	UInt64* Place(Int64 frame)
	{
		if (!_valid || frame < _base)
			return nullptr;
		const UInt64 w = (static_cast<UInt64>(frame) - static_cast<UInt64>(_base)) >> 5;
		return w < static_cast<UInt64>(_used) ? _blocks + w : nullptr;
	}
	// Where frame's pair lies in its block, and its listed bit. The base is a
	// multiple of 32, so a frame's own low five bits pick the pair; shifted
	// unsigned, as frames may be below 0.
	static UInt64 PairShift(Int64 frame) { return (static_cast<UInt64>(frame) << 1) & 63; }
	static UInt64 Bit(Int64 frame) { return static_cast<UInt64>(1) << PairShift(frame); }
	// A frame came or went at bit of block b: every frame from it on has one
	// more or one less below it, so the parities from there flip: in b from
	// that bit, in the later blocks of its chunk, and of the later chunks.
	void Flip(UInt64* b, UInt64 bit)
	{
		*b ^= (0 - bit) & ODD_BITS;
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

	UInt64* _blocks; // host memory, the chunks' bits after the blocks
	UInt64* _chunks; // bit c: the listed frames below chunk c are odd in number
	Int64 _base;     // the frame of the first pair of block 0: a multiple of 32
	Int64 _first;    // the lowest frame held
	Int _used;       // blocks in use
	Int _capacity;   // blocks there is room for
	Int _count;      // frames held
	Bool _valid;
};

#endif
