// The tag's frame list: frame numbers with a lazily kept ascending order.
// Appending only clears the sorted flag; the list is sorted once, by the next
// reader, however many appends came before.
#ifndef BLINKVANE_FRAMELIST_H
#define BLINKVANE_FRAMELIST_H

#include "ge_sdk.h"

class FrameList
{
public:
	FrameList() : _sorted(false) {}

	Int GetCount() const { return _frames.GetCount(); }
	Bool IsSorted() const { return _sorted; }

	// The elements in ascending order; null for an empty list.
	const Int64* GetSorted()
	{
		if (!_sorted)
		{
			SortAscending(_frames.GetFirst(), _frames.GetCount());
			_sorted = true;
		}
		return _frames.GetFirst();
	}

	Int64 Get(Int i) { return GetSorted()[i]; }

	// Position of the first element not below frame, in ascending order.
	Int LowerBound(Int64 frame)
	{
		const Int64* f = GetSorted();
		Int lo = 0, hi = _frames.GetCount();
		while (lo < hi)
		{
			const Int mid = lo + (hi - lo) / 2;
			if (f[mid] < frame)
				lo = mid + 1;
			else
				hi = mid;
		}
		return lo;
	}

	// False when no storage could be had; the frame is then not added.
	Bool Append(Int32 frame)
	{
		_sorted = false;
		return _frames.Append(static_cast<Int64>(frame)) != nullptr;
	}

	// Erases at a position of the stored order, without sorting first.
	void Erase(Int idx) { _frames.Erase(idx); }

	void Flush()
	{
		_frames.Flush();
		_sorted = false;
	}

	void Reset() { _frames.Reset(); }

	// On failure this list is left empty and usable.
	Bool CopyFrom(const FrameList& src)
	{
		_sorted = src._sorted;
		return _frames.CopyFrom(src._frames);
	}

	const Int64* GetStored() const { return _frames.GetFirst(); }

private:
	BaseArray<Int64> _frames;
	Bool _sorted;
};

#endif
