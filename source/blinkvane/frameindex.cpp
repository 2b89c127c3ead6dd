// Building and following the index of a frame list (frameindex.h).
#include "blinkvane/frameindex.h"

namespace
{
const Int GROUP_BLOCKS = 64;
} // namespace

Bool FrameIndex::Build(const Int64* frames, Int count, Bool ascending, Int64 lowest, Int64 highest, Bool* equalFrames)
{
	_valid = false;
	*equalFrames = false;
	if (count <= 0 || !Holds(count, lowest, highest))
		return false;
	const Int64 base = lowest & ~static_cast<Int64>(63);
	const Int blocks = static_cast<Int>((static_cast<UInt64>(highest) - static_cast<UInt64>(base)) >> 6) + 1;
	Int64 running = 0;
	if (ascending)
	{
		// Block by block along the frames: each block written once, its
		// bits gathered in a register. The base is a multiple of 64, so a
		// frame's bit is its own low six bits; a frame of a later block ends
		// a block's run, and the last block takes all that is left.
		if (blocks > _capacity && !Reserve(blocks))
			return false;
		Int i = 0;
		for (Int b = 0; b < blocks; ++b)
		{
			UInt64 bits = 0;
			if (b + 1 < blocks)
			{
				const Int64 end = base + 64 * (b + 1);
				for (; frames[i] < end; ++i)
					bits |= static_cast<UInt64>(1) << (frames[i] & 63);
			}
			else
			{
				for (; i < count; ++i)
					bits |= static_cast<UInt64>(1) << (frames[i] & 63);
			}
			if ((b & (GROUP_BLOCKS - 1)) == 0)
				_groups[b >> GROUP_SHIFT] = running;
			_blocks[b].bits = bits;
			_blocks[b].below = running - _groups[b >> GROUP_SHIFT];
			running += BitCount(bits);
		}
	}
	else
	{
		// Frames in any order are set in cleared storage, then counted.
		if (!ReserveCleared(blocks))
			return false;
		for (Int i = 0; i < count; ++i)
		{
			const UInt64 d = static_cast<UInt64>(frames[i]) - static_cast<UInt64>(base);
			_blocks[d >> 6].bits |= static_cast<UInt64>(1) << (d & 63);
		}
		for (Int b = 0; b < blocks; ++b)
		{
			if ((b & (GROUP_BLOCKS - 1)) == 0)
				_groups[b >> GROUP_SHIFT] = running;
			_blocks[b].below = running - _groups[b >> GROUP_SHIFT];
			running += BitCount(_blocks[b].bits);
		}
	}
	_base = base;
	_used = blocks;
	// Equal frames share one bit: fewer bits than frames.
	if (running != count)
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
	if ((d >> 6) >= static_cast<UInt64>(MaxBlocks(_count + 1)))
		return false;
	const Int w = static_cast<Int>(d >> 6);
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
	for (Int b = _used; b <= w; ++b)
	{
		if ((b & (GROUP_BLOCKS - 1)) == 0)
			_groups[b >> GROUP_SHIFT] = _count;
		_blocks[b].bits = 0;
		_blocks[b].below = _count - _groups[b >> GROUP_SHIFT];
	}
	_used = w + 1;
	_blocks[w].bits = Bit(frame);
	++_count;
	_valid = true;
	return true;
}

// Every later block of w's group, and every later group, has delta more
// frames below it: at most 63 blocks and one count per 4,096 frames.
void FrameIndex::Shift(Int w, Int delta)
{
	Int end = (w | (GROUP_BLOCKS - 1)) + 1;
	if (end > _used)
		end = _used;
	for (Int b = w + 1; b < end; ++b)
		_blocks[b].below += delta;
	const Int groups = GroupsFor(_used);
	for (Int g = (w >> GROUP_SHIFT) + 1; g < groups; ++g)
		_groups[g] += delta;
}

void FrameIndex::Reset()
{
	GeFree(_blocks);
	_blocks = nullptr;
	_groups = nullptr;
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
	memcpy(_blocks, src._blocks, static_cast<size_t>(src._used) * sizeof(Block));
	memcpy(_groups, src._groups, static_cast<size_t>(GroupsFor(src._used)) * sizeof(Int64));
	_base = src._base;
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
	_blocks = static_cast<Block*>(mem);
	_groups = reinterpret_cast<Int64*>(_blocks + capacity);
	_capacity = capacity;
	return true;
}

// The groups' counts lie after the blocks, so a larger room moves them.
Bool FrameIndex::Reserve(Int blocks)
{
	const Int64 bytes = Bytes(blocks);
	void* mem = _blocks ? GeRealloc(_blocks, bytes, __FILE__, __LINE__) : GeAlloc(bytes, __FILE__, __LINE__);
	if (!mem)
		return false;
	Block* b = static_cast<Block*>(mem);
	Int64* groups = reinterpret_cast<Int64*>(b + blocks);
	if (_blocks)
		memmove(groups, reinterpret_cast<Int64*>(b + _capacity), static_cast<size_t>(GroupsFor(_used)) * sizeof(Int64));
	_blocks = b;
	_groups = groups;
	_capacity = blocks;
	return true;
}
