// The tag's frame list: frame numbers with a lazily kept ascending order.
// Appending does not sort; the list is sorted once, by the next reader,
// however many appends came before.
//
// Beside it an index of its frames (frameindex.h) tells in constant time
// what the evaluation asks of a frame. Whatever changes the list keeps the
// index exact or leaves it invalid; Reindex, called by the tag at the end of each operation
// that changed the list (a read, a command), builds it again. Nothing that
// only looks a frame up builds it, so the evaluation never does: without it
// the list is searched, which gives the same answers.
#ifndef BLINKVANE_FRAMELIST_H
#define BLINKVANE_FRAMELIST_H

#include "ge_sdk.h"
#include "blinkvane/frameindex.h"
#include "blinkvane/hostarray.h"

class FrameList
{
public:
	FrameList() : _ordered(0), _hint(0), _stale(false), _equalFrames(false), _distinct(false) {}

	Int GetCount() const { return _frames.GetCount(); }

	// The elements in ascending order; null for an empty list.
	const Int64* GetSorted()
	{
		if (_ordered < _frames.GetCount())
			Order();
		return _frames.GetFirst();
	}

	Int64 Get(Int i) { return GetSorted()[i]; }

	// The elements as they are stored, for a reader that must not sort them.
	const Int64* GetStored() const { return _frames.GetFirst(); }
	Bool IsSorted() const { return _ordered >= _frames.GetCount(); }

	// Position of the first element not below frame, in ascending order.
	// Playing forward lands where the last lookup landed or one further, so
	// those two places are tried first; each is taken only when the elements
	// on both sides of it prove it, so equal frames still give the lowest
	// position. Otherwise the list is searched.
	Int LowerBound(Int64 frame)
	{
		const Int64* first = GetSorted();
		const Int count = _frames.GetCount();
		Int pos = 0;
		if (Hinted(first, count, frame, &pos))
			return pos;
		return _hint = Search(first, count, frame);
	}

	// True with frame's position in ascending order (the lowest of equal
	// frames) when it is listed; false otherwise, with the position of the
	// first element above it.
	Bool Find(Int64 frame, Int* pos)
	{
		*pos = LowerBound(frame);
		return *pos < _frames.GetCount() && _frames[*pos] == frame;
	}

	// Whether frame is listed: the index tells in constant time. A reader
	// still, it sorts what was appended, as a search would.
	Bool IsListed(Int64 frame)
	{
		if (_index.IsValid())
		{
			GetSorted();
			return _index.Listed(frame);
		}
		Int pos = 0;
		return Find(frame, &pos);
	}

	// Position of the last element not after frame, the lowest of equal
	// elements; -1 when every element lies after it. *equal (when given)
	// says whether that element is frame itself.
	Int LastNotAfter(Int64 frame, Bool* equal = nullptr)
	{
		const Int i = LowerBound(frame);
		const Bool held = i < _frames.GetCount() && _frames[i] == frame;
		if (equal)
			*equal = held;
		if (held)
			return i;
		if (i == 0)
			return -1;
		// Equal elements before frame: a second search finds the first.
		const Int64 before = _frames[i - 1];
		if (i > 1 && _frames[i - 2] == before)
			return LowerBound(before);
		return i - 1;
	}

	// What the evaluation asks of a frame: whether it is listed
	// (STATE_LISTED), and of the last element not after it (LastNotAfter)
	// whether there is one (STATE_STARTED) and whether its position is odd
	// (STATE_ODD), which is all that picks its mode. The index tells in
	// constant time; without it the list is searched.
	enum
	{
		STATE_LISTED = FrameIndex::AT_LISTED,
		STATE_ODD = FrameIndex::AT_ODD,
		STATE_STARTED = FrameIndex::AT_STARTED
	};
	Int32 StateAt(Int64 frame)
	{
		const Int64* first = GetSorted();
		if (_index.IsValid())
			return _index.State(frame);
		if (_frames.GetCount() == 0 || frame < first[0])
			return 0;
		Bool equal = false;
		const Int pos = LastNotAfter(frame, &equal);
		return STATE_STARTED | (equal ? STATE_LISTED : 0) | ((pos & 1) ? STATE_ODD : 0);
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
		_distinct = false;
		if (!AppendToList(frame))
			return false;
		if (!_index.Insert(frame))
			_stale = true;
		return true;
	}

	// Append for a frame IsPastLast has approved: above every frame, it
	// keeps the list in order, and distinct if it was.
	Bool AppendPastLast(Int32 frame)
	{
		if (!_frames.Push(static_cast<Int64>(frame)))
			return false;
		++_ordered;
		if (!_index.InsertLast(frame))
			_stale = true;
		return true;
	}

	// Fills an emptied list (Flush first) from a record: count frames, each from
	// next(&frame), which is false where the record ends (Fill is then
	// false). Room for reserve frames is asked first. The frames go straight
	// into the storage and their order is followed as they come, in
	// registers, so that the Reindex after it only indexes them. *stored
	// turns false for a frame that found no storage; it is left out.
	template <class NEXT> Bool Fill(Int count, Int reserve, NEXT next, Bool* stored)
	{
		_frames.EnsureCapacity(reserve);
		Int64* at = _frames.GetFirst();
		Int64* end = at + _frames.GetCapacity();
		Int left = count;
		Int32 frame = 0;
		Bool complete = true;
		// How many lead in ascending order, once a frame is not above the
		// one stored before it (or the first found no storage, which leaves
		// nothing to compare with); the loop after that compares nothing.
		// A run of equal frames is taken up again by the Reindex after it.
		Int ordered = -1;
		if (left > 0)
		{
			--left;
			if (!next(&frame))
				left = 0, complete = false;
			else if (!Put(&at, &end, frame))
				*stored = false, ordered = 0;
		}
		if (ordered < 0)
		{
			for (; left > 0; --left)
			{
				if (!next(&frame))
				{
					left = 0, complete = false;
					break;
				}
				if (frame <= at[-1])
				{
					ordered = at - _frames.GetFirst();
					if (!Put(&at, &end, frame))
						*stored = false;
					--left;
					break;
				}
				if (!Put(&at, &end, frame))
					*stored = false;
			}
		}
		for (; left > 0; --left)
		{
			if (!next(&frame))
			{
				complete = false;
				break;
			}
			if (!Put(&at, &end, frame))
				*stored = false;
		}
		_frames.SetCount(at - _frames.GetFirst());
		_ordered = ordered < 0 ? _frames.GetCount() : ordered;
		_distinct = ordered < 0;
		_stale = true;
		return complete;
	}

	// Erases at a position of the stored order, without sorting first.
	void Erase(Int idx)
	{
		if (idx < 0 || idx >= _frames.GetCount())
			return;
		const Int64 frame = _frames[idx];
		_frames.Erase(idx);
		_distinct = false;
		if (idx < _ordered)
			--_ordered;
		// The frame taken out may have been the one repeated.
		_equalFrames = false;
		if (!_index.Remove(frame))
			_stale = true;
	}

	void Flush()
	{
		_frames.Flush();
		_ordered = 0;
		_stale = _equalFrames = _distinct = false;
		_index.Invalidate();
	}

	void Reset()
	{
		_frames.Reset();
		_ordered = 0;
		_stale = _equalFrames = _distinct = false;
		_index.Reset();
	}

	// On failure this list is left empty and usable. The index goes first, so
	// that a list that finds no storage leaves none behind; an index that
	// finds none is built again by the next Reindex.
	Bool CopyFrom(const FrameList& src)
	{
		const Bool indexed = _index.CopyFrom(src._index);
		const Bool copied = _frames.CopyFrom(src._frames);
		_ordered = copied ? src._ordered : 0;
		_equalFrames = copied && src._equalFrames;
		_distinct = false;
		_stale = copied && (!indexed || src._stale);
		if (!copied)
			_index.Invalidate();
		return copied;
	}

	// Builds the index again if a change left it invalid and the list is
	// one it can hold: distinct frames, dense enough (frameindex.h). One try
	// per change. A list known to be too sparse costs a comparison, one with
	// equal frames nothing until a frame is erased.
	void Reindex()
	{
		if (!_stale)
			return;
		_stale = false;
		const Int count = _frames.GetCount();
		if (count == 0 || _equalFrames)
			return;
		const Int64* f = _frames.GetFirst();
		// What was appended unchecked may continue the ordered run, as a
		// record read back does.
		Int run = _ordered > 1 ? _ordered : 1;
		while (run < count && !(f[run] < f[run - 1]))
			++run;
		_ordered = run;
		if (_ordered == count)
		{
			_index.Build(f, count, true, _distinct, f[0], f[count - 1], &_equalFrames);
			return;
		}
		// The ordered run alone may span too much already.
		if (_ordered > 1 && !FrameIndex::Holds(count, f[0], f[_ordered - 1]))
			return;
		Int64 lowest = f[0], highest = f[0];
		for (Int i = 1; i < count; ++i)
		{
			lowest = f[i] < lowest ? f[i] : lowest;
			highest = f[i] > highest ? f[i] : highest;
		}
		_index.Build(f, count, false, false, lowest, highest, &_equalFrames);
	}

private:
	// Fill's store: into the room left, else on an append that grows the
	// array. False when no storage could be had.
	Bool Put(Int64** at, Int64** end, Int32 frame)
	{
		if (*at != *end)
		{
			*(*at)++ = frame;
			return true;
		}
		const Int n = *at - _frames.GetFirst();
		_frames.SetCount(n);
		if (!_frames.Append(static_cast<Int64>(frame)))
			return false;
		*at = _frames.GetFirst() + n + 1;
		*end = _frames.GetFirst() + _frames.GetCapacity();
		return true;
	}

	// Where the last lookup landed, or one further, when the elements beside
	// it prove that frame's lower bound is there.
	Bool Hinted(const Int64* first, Int count, Int64 frame, Int* pos)
	{
		const Int h = _hint;
		if (h > count || (h > 0 && !(first[h - 1] < frame)))
			return false;
		if (h == count || !(first[h] < frame))
		{
			*pos = h;
			return true;
		}
		if (h + 1 == count || !(first[h + 1] < frame))
		{
			*pos = _hint = h + 1;
			return true;
		}
		return false;
	}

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

	Bool AppendToList(Int32 frame)
	{
		const Int count = _frames.GetCount();
		const Bool extends = _ordered == count && (count == 0 || _frames[count - 1] <= frame);
		if (!_frames.Append(static_cast<Int64>(frame)))
			return false;
		if (extends)
			++_ordered;
		return true;
	}

	HostArray<Int64> _frames;
	// How many leading elements are known to be in ascending order: all of
	// them when the list is sorted. Appends and erases keep it true, so a
	// list that was never out of order is never sorted again.
	Int _ordered;
	// Where the last lookup landed: only ever a guess, checked before use.
	Int _hint;

	FrameIndex _index;
	// A change left the index invalid: Reindex tries once more.
	Bool _stale;
	// The last build found equal frames.
	Bool _equalFrames;
	// Every frame is above the one before it, as the read that filled the
	// list found: the index's build need not look for equal ones. Any other
	// change forgets it.
	Bool _distinct;
};

#endif
