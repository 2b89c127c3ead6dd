// Plain values that cross to the host: times, parameter ids and typed data.
#ifndef GE_VALUES_H
#define GE_VALUES_H

#include "ge_host.h"

enum
{
	DA_NIL = BV_DA_NIL,
	DA_LONG = BV_DA_LONG,
	DA_REAL = BV_DA_REAL,
	DA_LLONG = BV_DA_LLONG,
};

enum
{
	DTYPE_NONE = BV_DTYPE_NONE,
	DTYPE_LONG = BV_DTYPE_LONG,
	DTYPE_BUTTON = BV_DTYPE_BUTTON,
	DTYPE_REAL = BV_DTYPE_REAL,
};

// A point in time as numerator over denominator (both doubles).
class BaseTime
{
public:
	BaseTime() : _num(0.0), _den(1.0) {}
	explicit BaseTime(Float seconds) : _num(seconds), _den(1.0) {}
	BaseTime(Float num, Float den) : _num(num), _den(den) {}
	explicit BaseTime(const BvTime& t) : _num(t.num), _den(t.den) {}

	Float GetNumerator() const { return _num; }
	Float GetDenominator() const { return _den; }
	BvTime ToRecord() const
	{
		BvTime t;
		t.num = _num;
		t.den = _den;
		return t;
	}

	// The frame number at this time: trunc(floor(fps * num) / floor(den)). A
	// quotient that is not a number gives 0, and one beyond the Int32 range
	// saturates, so every time the host hands over has a frame.
	Int32 GetFrame(Float fps) const
	{
		const Float q = floor(fps * _num) / floor(_den);
		if (q != q)
			return 0;
		if (q >= 2147483647.0)
			return LIMIT_MAX_INT32;
		if (q <= -2147483648.0)
			return LIMIT_MIN_INT32;
		return static_cast<Int32>(q);
	}

private:
	Float _num;
	Float _den;
};

class DescLevel
{
public:
	constexpr DescLevel(Int32 t_id, Int32 t_datatype = 0, Int32 t_creator = 0) : id(t_id), dtype(t_datatype), creator(t_creator) {}
	Int32 id;
	Int32 dtype;
	Int32 creator;
};

// Parameter identifier of up to BV_DESCID_MAX_DEPTH levels; the same layout as
// the host's record, so a host id can be read in place.
class DescID
{
public:
	DescID() { _d.depth = 0; }
	// Constant expressions: an id made at namespace scope needs no start-up code.
	constexpr DescID(const DescLevel& level) : _d{1, {{level.id, level.dtype, level.creator}}} {}
	constexpr DescID(Int32 id) : DescID(DescLevel(id)) {}

	Int32 GetDepth() const { return _d.depth; }
	DescLevel operator[](Int32 pos) const
	{
		if (pos < 0 || pos >= _d.depth)
			return DescLevel(0);
		return DescLevel(_d.level[pos].id, _d.level[pos].dtype, _d.level[pos].creator);
	}

	Bool IsPartOf(const DescID& cmp, Int32* pos) const { return GeHost()->descid_is_part_of(GeHostContext(), &_d, &cmp._d, pos) != 0; }

	const BvDescID* GetRecord() const { return &_d; }
	static const DescID* FromRecord(const BvDescID* d) { return reinterpret_cast<const DescID*>(d); }

private:
	void Set(Int32 pos, const DescLevel& level)
	{
		_d.level[pos].id = level.id;
		_d.level[pos].dtype = level.dtype;
		_d.level[pos].creator = level.creator;
	}
	BvDescID _d;
};

// A typed value.
class GeData
{
public:
	GeData()
	{
		memset(&_d, 0, sizeof(_d));
		_d.type = DA_NIL;
	}
	// constexpr, so that a static one needs no initialiser at load.
	constexpr GeData(Int32 v) : _d{DA_LONG, v, 0, 0.0} {}

	Int32 GetType() const { return _d.type; }
	Int32 GetInt32() const { return _d.type == DA_LONG ? _d.i32 : 0; }

	const BvGeData* GetRecord() const { return &_d; }
	BvGeData* GetRecord() { return &_d; }

private:
	BvGeData _d;
};

#endif
