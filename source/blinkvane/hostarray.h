// The plug-in's own growable array in host memory (the SDK's allocate,
// reallocate and free, nothing more), and an in-place ascending sort. For
// plain values only (integers, pointers, small records): elements are moved
// by copy.
#ifndef BLINKVANE_HOSTARRAY_H
#define BLINKVANE_HOSTARRAY_H

#include "ge_sdk.h"

template <typename T> class HostArray
{
public:
	HostArray() : _ptr(nullptr), _count(0), _capacity(0) {}
	~HostArray() { Reset(); }
	HostArray(const HostArray&) = delete;
	HostArray& operator=(const HostArray&) = delete;

	Int GetCount() const { return _count; }
	Int GetCapacity() const { return _capacity; }
	T& operator[](Int i) { return _ptr[i]; }
	const T& operator[](Int i) const { return _ptr[i]; }
	T* GetFirst() { return _ptr; }
	const T* GetFirst() const { return _ptr; }

	// Adds one element at the end; null when no storage could be had, and then
	// the array is unchanged.
	T* Append(const T& value)
	{
		if (_count == _capacity && !Grow(_count + 1))
			return nullptr;
		_ptr[_count] = value;
		return &_ptr[_count++];
	}

	// Append for a caller that needs no pointer to the element: false when no
	// storage could be had, and then the array is unchanged.
	Bool Push(const T& value)
	{
		if (_count == _capacity && !Grow(_count + 1))
			return false;
		_ptr[_count++] = value;
		return true;
	}

	// Room for at least count elements, so that appends up to it ask for no
	// storage. False when it could not be had; the array is then unchanged.
	Bool EnsureCapacity(Int count)
	{
		if (count <= _capacity)
			return true;
		T* mem = Allocate(count, _ptr);
		if (!mem)
			return false;
		_ptr = mem;
		_capacity = count;
		return true;
	}

	// Sets the count within the capacity, for elements written in place
	// through GetFirst(); false (and unchanged) beyond it.
	Bool SetCount(Int count)
	{
		if (count < 0 || count > _capacity)
			return false;
		_count = count;
		return true;
	}

	// Removes the element at idx and moves the later ones down; an index out of
	// range changes nothing.
	Bool Erase(Int idx)
	{
		if (idx < 0 || idx >= _count)
			return false;
		memmove(_ptr + idx, _ptr + idx + 1, static_cast<size_t>(_count - idx - 1) * sizeof(T));
		--_count;
		return true;
	}

	// Empties the array but keeps its storage for later appends.
	void Flush() { _count = 0; }

	// Empties the array and releases its storage.
	void Reset()
	{
		GeFree(_ptr);
		_ptr = nullptr;
		_count = 0;
		_capacity = 0;
	}

	// Replaces the contents by a copy of src in exactly src's count of storage.
	// On failure the array is left empty and usable.
	Bool CopyFrom(const HostArray& src)
	{
		Reset();
		if (src._count == 0)
			return true;
		T* mem = Allocate(src._count, nullptr);
		if (!mem)
			return false;
		memcpy(mem, src._ptr, static_cast<size_t>(src._count) * sizeof(T));
		_ptr = mem;
		_count = src._count;
		_capacity = src._count;
		return true;
	}

private:
	static const Int MAX_COUNT = LIMIT_MAX_INT64 / 4 / static_cast<Int>(sizeof(T));

	static T* Allocate(Int count, T* old)
	{
		if (count <= 0 || count > MAX_COUNT)
			return nullptr;
		const Int64 bytes = count * static_cast<Int64>(sizeof(T));
		return static_cast<T*>(old ? GeRealloc(old, bytes, __FILE__, __LINE__) : GeAlloc(bytes, __FILE__, __LINE__));
	}

	Bool Grow(Int needed)
	{
		Int cap = _capacity < 8 ? 8 : _capacity;
		while (cap < needed)
			cap *= 2;
		T* mem = Allocate(cap, _ptr);
		if (!mem)
			return false;
		_ptr = mem;
		_capacity = cap;
		return true;
	}

	T* _ptr;
	Int _count;
	Int _capacity;
};

// Ascending in-place heap sort: n log n whatever the order given, no
// recursion, no extra memory. Equal elements may change places.
template <typename T> void SortAscending(T* a, Int n)
{
	auto siftDown = [a](Int root, Int end) {
		for (;;)
		{
			Int child = 2 * root + 1;
			if (child >= end)
				return;
			if (child + 1 < end && a[child] < a[child + 1])
				++child;
			if (!(a[root] < a[child]))
				return;
			const T t = a[root];
			a[root] = a[child];
			a[child] = t;
			root = child;
		}
	};
	for (Int i = n / 2; i-- > 0;)
		siftDown(i, n);
	for (Int end = n - 1; end > 0; --end)
	{
		const T t = a[0];
		a[0] = a[end];
		a[end] = t;
		siftDown(0, end);
	}
}

#endif // BLINKVANE_HOSTARRAY_H
