// Building and following the index of a frame list (frameindex.h).
#include "blinkvane/frameindex.h"

Bool FrameIndex::Build(const Int64* frames, Int count, Bool ascending, Bool distinct, Int64 lowest, Int64 highest, Bool* equalFrames)
{
	_valid = false;
	*equalFrames = false;
	if (count <= 0 || !Holds(count, lowest, highest))
		return false;
	const Int64 base = lowest & ~static_cast<Int64>(31);
	const Int blocks = static_cast<Int>((static_cast<UInt64>(highest) - static_cast<UInt64>(base)) >> 5) + 1;
	// A short list in one block, as most are: its word at once.
	if (blocks == 1 && ascending && distinct && (_capacity > 0 || Reserve(1)))
	{
		UInt64 listed = 0;
		for (Int i = 0; i < count; ++i)
			listed |= Bit(frames[i]);
		_blocks[0] = Pairs(listed, 0);
		SetChunk(0, 0);
		_base = base;
		_first = lowest;
		_used = 1;
		_count = count;
		_valid = true;
		return true;
	}
	Bool equal = false;
	if (ascending)
	{
		// Block by block along the frames: each block written once, its
		// bits gathered in a register. The base is a multiple of 32, so a
		// frame's pair is its own low five bits; a frame of a later block
		// ends a block's run, and the last block takes all that is left.
		// Equal frames share a bit: fewer bits than frames taken.
		if (blocks > _capacity && !Reserve(blocks))
			return false;
		Int i = 0;
		UInt64 carry = 0;
		for (Int b = 0; b < blocks; ++b)
		{
			if ((b & CHUNK_MASK) == 0)
			{
				SetChunk(b >> CHUNK_SHIFT, static_cast<Int>(i & 1));
				carry = 0;
			}
			const Int from = i;
			UInt64 listed = 0;
			if (b + 1 < blocks)
			{
				const Int64 next = base + 32 * (b + 1);
				for (; frames[i] < next; ++i)
					listed |= Bit(frames[i]);
			}
			else
			{
				for (; i < count; ++i)
					listed |= Bit(frames[i]);
			}
			if (!distinct && i - from != BitCount(listed))
				equal = true;
			_blocks[b] = Pairs(listed, carry);
			carry ^= static_cast<UInt64>((i - from) & 1);
		}
	}
	else
	{
		// Frames in any order are set in cleared storage, then each block's
		// parities are worked out from its bits.
		if (!ReserveCleared(blocks))
			return false;
		for (Int i = 0; i < count; ++i)
		{
			const UInt64 w = (static_cast<UInt64>(frames[i]) - static_cast<UInt64>(base)) >> 5;
			const UInt64 bit = Bit(frames[i]);
			if (_blocks[w] & bit)
				equal = true;
			_blocks[w] |= bit;
		}
		Int below = 0;
		UInt64 carry = 0;
		for (Int b = 0; b < blocks; ++b)
		{
			if ((b & CHUNK_MASK) == 0)
			{
				SetChunk(b >> CHUNK_SHIFT, below & 1);
				carry = 0;
			}
			const Int n = BitCount(_blocks[b]);
			_blocks[b] = Pairs(_blocks[b], carry);
			carry ^= static_cast<UInt64>(n & 1);
			below += n;
		}
	}
	_base = base;
	_first = lowest;
	_used = blocks;
	if (equal)
	{
		*equalFrames = true;
		return false;
	}
	_count = count;
	_valid = true;
	return true;
}

// A frame past the blocks in use gets blocks up to its own, the last; a
// frame below them, or one held already, the index cannot follow.
Bool FrameIndex::InsertElsewhere(Int64 frame)
{
	if (!_valid)
		return false;
	_valid = false;
	if (frame < _base)
		return false;
	const UInt64 d = static_cast<UInt64>(frame) - static_cast<UInt64>(_base);
	if ((d >> 5) >= static_cast<UInt64>(MaxBlocks(_count + 1)))
		return false;
	const Int w = static_cast<Int>(d >> 5);
	if (w < _used)
		return false;
	if (w >= _capacity)
	{
		// Doubling, as the list grows, within the bound.
		Int want = _capacity * 2;
		if (want > MaxBlocks(_count + 1))
			want = MaxBlocks(_count + 1);
		if (want < w + 1)
			want = w + 1;
		if (!Reserve(want))
			return false;
	}
	// The new blocks hold nothing: their parities continue the last one's.
	UInt64 carry = _used > 0 ? 1 - (_blocks[_used - 1] >> 63) : 0;
	for (Int b = _used; b <= w; ++b)
	{
		if ((b & CHUNK_MASK) == 0)
		{
			SetChunk(b >> CHUNK_SHIFT, static_cast<Int>(_count & 1));
			carry = 0;
		}
		_blocks[b] = Pairs(0, carry);
	}
	_used = w + 1;
	const UInt64 bit = Bit(frame);
	_blocks[w] |= bit;
	_blocks[w] ^= (0 - bit) & ODD_BITS;
	++_count;
	_valid = true;
	return true;
}

// Every later block of w's chunk, and every later chunk, has one frame more
// or less below it: at most 15 blocks and a bit per 512 frames.
void FrameIndex::FlipAfter(Int w)
{
	Int end = (w | CHUNK_MASK) + 1;
	if (end > _used)
		end = _used;
	for (Int b = w + 1; b < end; ++b)
		_blocks[b] ^= ODD_BITS;
	const Int c = w >> CHUNK_SHIFT;
	const Int words = ChunkWords(_used);
	_chunks[c >> 6] ^= ~((static_cast<UInt64>(2) << (c & 63)) - 1);
	for (Int i = (c >> 6) + 1; i < words; ++i)
		_chunks[i] = ~_chunks[i];
}

void FrameIndex::Reset()
{
	GeFree(_blocks);
	_blocks = nullptr;
	_chunks = nullptr;
	_used = 0;
	_capacity = 0;
	_count = 0;
	_valid = false;
}

Bool FrameIndex::CopyFrom(const FrameIndex& src)
{
	_valid = false;
	if (!src._valid)
		return true;
	if (src._used > _capacity && !Reserve(src._used))
		return false;
	memcpy(_blocks, src._blocks, static_cast<size_t>(src._used) * sizeof(UInt64));
	memcpy(_chunks, src._chunks, static_cast<size_t>(ChunkWords(src._used)) * sizeof(UInt64));
	_base = src._base;
	_first = src._first;
	_used = src._used;
	_count = src._count;
	_valid = true;
	return true;
}

// Room for blocks blocks, all of it cleared; what was held is dropped.
// Cleared by the host: the C runtime the library may use has no bzero.
Bool FrameIndex::ReserveCleared(Int blocks)
{
	const Int capacity = blocks > _capacity ? blocks : _capacity;
	void* mem = GeAllocClear(Bytes(capacity), __FILE__, __LINE__);
	if (!mem)
		return false;
	GeFree(_blocks);
	_blocks = static_cast<UInt64*>(mem);
	_chunks = reinterpret_cast<UInt64*>(_blocks + capacity);
	_capacity = capacity;
	return true;
}

// The chunks' bits lie after the blocks, so a larger room moves them.
Bool FrameIndex::Reserve(Int blocks)
{
	const Int64 bytes = Bytes(blocks);
	void* mem = _blocks ? GeRealloc(_blocks, bytes, __FILE__, __LINE__) : GeAlloc(bytes, __FILE__, __LINE__);
	if (!mem)
		return false;
	UInt64* b = static_cast<UInt64*>(mem);
	UInt64* chunks = reinterpret_cast<UInt64*>(b + blocks);
	if (_blocks)
		memmove(chunks, reinterpret_cast<UInt64*>(b + _capacity), static_cast<size_t>(ChunkWords(_used)) * sizeof(UInt64));
	_blocks = b;
	_chunks = chunks;
	_capacity = blocks;
	return true;
}
