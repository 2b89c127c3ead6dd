// Host strings: 8-bit text held by the host, made around each call and
// released right after it.
#ifndef GE_STRING_H
#define GE_STRING_H

#include "ge_host.h"

// Each object owns exactly one host handle and frees it in its destructor. Every operation goes
// through the host table, so no String may exist before the host is set or outlive it.
class String
{
public:
	String() : _h(GeHost()->str_alloc(GeHostContext(), "")) {}
	String(const char* text) : _h(GeHost()->str_alloc(GeHostContext(), text)) {}
	String(const String& src) : _h(GeHost()->str_copy(GeHostContext(), src._h)) {}
	~String() { GeHost()->str_free(GeHostContext(), _h); }

	String& operator=(const String& src)
	{
		if (this != &src)
		{
			// Copied before the old handle is freed, since both operands must stay readable until
			// then.
			BvString copy = GeHost()->str_copy(GeHostContext(), src._h);
			GeHost()->str_free(GeHostContext(), _h);
			_h = copy;
		}
		return *this;
	}

	Int32 GetLength() const { return GeHost()->str_length(GeHostContext(), _h); }
	void Insert(Int32 pos, const String& what) { GeHost()->str_insert(GeHostContext(), _h, pos, what._h); }
	String& operator+=(const String& what)
	{
		Insert(GetLength(), what);
		return *this;
	}
	friend String operator+(const String& a, const String& b)
	{
		String r(a);
		r += b;
		return r;
	}

	static String IntToString(Int64 v) { return String(GeHost()->str_from_int64(GeHostContext(), v)); }

	// Only lent: the handle ends with this object or its next assignment.
	BvString GetHandle() const { return _h; }

private:
	// Takes over the handle without copying; the destructor frees it.
	explicit String(BvString adopted) : _h(adopted) {}
	BvString _h;
};

#endif
