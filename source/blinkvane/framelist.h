// The tag's frame list: frame numbers with a lazily kept ascending order.
// Appending does not sort; the list is sorted once, by the next reader,
// however many appends came before.
#ifndef BLINKVANE_FRAMELIST_H
#define BLINKVANE_FRAMELIST_H

#include "ge_sdk.h"

class FrameList
{
public:
	FrameList() : _ordered(0), _hint(0) {}

	Int GetCount() const { return _frames.GetCount(); }

	// The elements in ascending order; null for an empty list.
	const Int64* GetSorted()
	{
		if (_ordered < _frames.GetCount())
			Order();
		return _frames.GetFirst();
	}

	Int64 Get(Int i) { return GetSorted()[i]; }

	// Position of the first element not below frame, in ascending order.
	// Playing forward lands where the last lookup landed or one further, so
	// those two places are tried first; each is taken only when the elements
	// on both sides of it prove it, so equal frames still give the lowest
	// position. Otherwise the list is searched.
	Int LowerBound(Int64 frame)
	{
		const Int64* first = GetSorted();
		const Int count = _frames.GetCount();
		const Int h = _hint;
		if (h <= count && (h == 0 || first[h - 1] < frame))
		{
			if (h == count || !(first[h] < frame))
				return h;
			if (h + 1 == count || !(first[h + 1] < frame))
				return _hint = h + 1;
		}
		return _hint = Search(first, count, frame);
	}

	// True when frame lies above every element, which a list in known order
	// shows by its last one: appending it adds no duplicate and keeps the
	// order. Constant time.
	Bool IsPastLast(Int64 frame) const
	{
		const Int count = _frames.GetCount();
		return count == 0 || (_ordered == count && _frames[count - 1] < frame);
	}

	// Room for count frames, so that as many appends ask for no storage.
	// False when it could not be had; the appends then grow the list.
	Bool EnsureCapacity(Int count) { return _frames.EnsureCapacity(count); }

	// False when no storage could be had; the frame is then not added. A frame
	// not below the last keeps an ascending list ascending.
	Bool Append(Int32 frame)
	{
		const Int count = _frames.GetCount();
		const Bool extends = _ordered == count && (count == 0 || _frames[count - 1] <= frame);
		if (!_frames.Append(static_cast<Int64>(frame)))
			return false;
		if (extends)
			++_ordered;
		return true;
	}

	// Erases at a position of the stored order, without sorting first.
	void Erase(Int idx)
	{
		if (_frames.Erase(idx) && idx < _ordered)
			--_ordered;
	}

	void Flush()
	{
		_frames.Flush();
		_ordered = 0;
	}

	void Reset()
	{
		_frames.Reset();
		_ordered = 0;
	}

	// On failure this list is left empty and usable.
	Bool CopyFrom(const FrameList& src)
	{
		const Bool copied = _frames.CopyFrom(src._frames);
		_ordered = copied ? src._ordered : 0;
		return copied;
	}

private:
	// Each halving step is a conditional move, not a branch to be
	// mispredicted.
	static Int Search(const Int64* first, Int count, Int64 frame)
	{
		if (count == 0)
			return 0;
		const Int64* base = first;
		while (count > 1)
		{
			const Int half = count / 2;
			// Both places the next step may look at are fetched while this one
			// waits: on a long list the memory waits of two steps overlap.
			__builtin_prefetch(base + half / 2);
			__builtin_prefetch(base + half + half / 2);
			base = base[half] < frame ? base + half : base;
			count -= half;
		}
		return (base - first) + (*base < frame ? 1 : 0);
	}

	// Up to this many values past the ordered run are inserted one by one;
	// past that, one sort of the whole list costs less than so many moves.
	static const Int SHORT_TAIL = 16;

	// Sorts what lies past the known ordered run. What was appended may
	// continue the run, as a record read back does; only the rest is placed.
	void Order()
	{
		const Int count = _frames.GetCount();
		Int64* f = _frames.GetFirst();
		Int run = _ordered > 1 ? _ordered : 1;
		while (run < count && !(f[run] < f[run - 1]))
			++run;
		if (count - run <= SHORT_TAIL)
			InsertTail(f, run, count);
		else
			SortAscending(f, count);
		_ordered = count;
	}

	// Moves each of f[from] .. f[count - 1] into the ascending run before it,
	// at the place a binary search finds.
	static void InsertTail(Int64* f, Int from, Int count)
	{
		for (Int i = from; i < count; ++i)
		{
			const Int64 v = f[i];
			Int lo = 0, hi = i;
			while (lo < hi)
			{
				const Int mid = lo + (hi - lo) / 2;
				if (v < f[mid])
					hi = mid;
				else
					lo = mid + 1;
			}
			memmove(f + lo + 1, f + lo, static_cast<size_t>(i - lo) * sizeof(Int64));
			f[lo] = v;
		}
	}

	BaseArray<Int64> _frames;
	// How many leading elements are known to be in ascending order: all of
	// them when the list is sorted. Appends and erases keep it true, so a
	// list that was never out of order is never sorted again.
	Int _ordered;
	// Where the last lookup landed: only ever a guess, checked before use.
	Int _hint;
};

#endif
