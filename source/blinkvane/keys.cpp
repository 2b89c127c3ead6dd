// Conversion of the frame list into editor and render visibility tracks.
#include "blinkvane/blinkvanec.h"

namespace
{
// The most keys one track takes, also from a repeating list: a period of a
// frame or two over a long document would otherwise ask the host for
// billions of keys.
const Int64 REPEAT_KEY_LIMIT = 10000000;

// The key values, made once: KEY_MODES[mode == MODE_OFF].
constexpr GeData KEY_MODES[2] = {GeData(MODE_ON), GeData(MODE_OFF)};

Bool AddKey(CCurve* curve, const BaseTime& time, Int mode)
{
	CKey* key = curve->AddKey(time);
	return key && key->SetGeData(curve, KEY_MODES[mode]);
}

// Keys at each distinct frame of [f, end) moved by shift, the first one with
// KEY_MODES[mode] and each following position with the other; false at the
// first key the host refuses.
Bool AddKeys(CCurve* curve, const Int64* f, const Int64* end, Int64 shift, Float rate, Int mode)
{
	for (;;)
	{
		if (!AddKey(curve, BaseTime(static_cast<Float>(static_cast<Int32>(*f + shift)), rate), mode))
			return false;
		// Of equal frames, only the first one has a key; the others toggle too.
		do
		{
			mode ^= 1;
			if (++f == end)
				return true;
		} while (*f == f[-1]);
	}
}

// The periods after the first through the last frame, every other one of an
// odd-length list in the other phase; each stops at the last frame.
Bool AddRepeats(CCurve* curve, const Int64* f, const Int64* end, Int64 repeat, Int64 last, Float rate, Int mode)
{
	const Int flip = (end - f) & 1;
	for (Int64 shift = repeat; f[0] + shift <= last; shift += repeat)
	{
		mode ^= flip;
		const Int64* stop = end;
		while (stop[-1] + shift > last)
			--stop;
		if (!AddKeys(curve, f, stop, shift, rate, mode))
			return false;
	}
	return true;
}

CTrack* FindTrack(BaseObject* op, Int32 param) { return op->FindCTrack(DescID(DescLevel(param))); }

void RemoveTrack(CTrack* track)
{
	if (!track)
		return;
	track->Remove();
	CTrack::Free(track);
}
} // namespace

// Both tracks are filled completely before either replaces the old one, so
// a failure leaves the object's animation as it was.
Bool BlinkvaneC::ConvertToKeys(BaseDocument* doc, BaseTag* tag)
{
	BaseObject* op = tag ? tag->GetObject() : nullptr;
	if (!doc || !op)
		return false;
	if (frames.GetCount() == 0)
	{
		RemoveTrack(FindTrack(op, ID_BASEOBJECT_VISIBILITY_EDITOR));
		RemoveTrack(FindTrack(op, ID_BASEOBJECT_VISIBILITY_RENDER));
		return true;
	}
	// Keys lie at frame / fps; without a positive rate there is no such time.
	const Int32 fps = doc->GetFps();
	if (fps <= 0)
		return false;
	const Int32 period = tag->GetDataInstance()->GetInt32(BLINKVANE_REPEAT, 0);
	if (period != repeatAsked)
		ApplyRepeat(period);
	const Int32 last = repeat ? LastFrame(doc, fps) : 0;
	if (!KeysFit(repeat, last))
		return false;

	CTrack* editor = MakeTrack(op, ID_BASEOBJECT_VISIBILITY_EDITOR, fps, last);
	CTrack* render = editor ? MakeTrack(op, ID_BASEOBJECT_VISIBILITY_RENDER, fps, last) : nullptr;
	if (!render)
	{
		CTrack::Free(editor);
		return false;
	}
	RemoveTrack(FindTrack(op, ID_BASEOBJECT_VISIBILITY_EDITOR));
	op->InsertTrackSorted(editor);
	RemoveTrack(FindTrack(op, ID_BASEOBJECT_VISIBILITY_RENDER));
	op->InsertTrackSorted(render);
	return true;
}

// Whether the list's keys fit a track when it repeats every period frames
// (0: not) through last; the console says why not. The convert command asks
// it before its question, so that a conversion that would be refused is not
// offered.
Bool BlinkvaneC::KeysFit(Int32 period, Int32 last)
{
	const Int64 keys = CountTrackKeys(period, last);
	if (keys <= REPEAT_KEY_LIMIT)
		return true;
	if (period)
		GePrint(String("Not converted: repeating every ") + (period == 1 ? String("frame") : String::IntToString(period) + String(" frames")) +
				String(" through frame ") + String::IntToString(last) + String(" takes more than ") + String::IntToString(REPEAT_KEY_LIMIT) +
				String(" keys a track"));
	else
		GePrint(String("Not converted: ") + String::IntToString(frames.GetCount()) + String(" listed frames take more than ") +
				String::IntToString(REPEAT_KEY_LIMIT) + String(" keys a track"));
	return false;
}

// The keys one track takes: the start key, one per distinct frame and, while
// the list repeats, one per repetition of it through last. Counting stops
// past the limit, so a huge range costs no more than a long list. A list not
// in order yet is counted as it stands, equal frames each, which is never
// fewer; only when that passes the limit is it put in order to count again,
// so that a conversion declined leaves its order as it was.
Int64 BlinkvaneC::CountTrackKeys(Int32 period, Int32 last)
{
	const Int count = frames.GetCount();
	const Bool sorted = frames.IsSorted();
	const Int64* f = sorted ? frames.GetSorted() : frames.GetStored();
	Int64 keys = 1;
	for (Int p = 0; p < count && keys <= REPEAT_KEY_LIMIT; ++p)
	{
		if (sorted && p > 0 && f[p] == f[p - 1])
			continue;
		++keys;
		if (period && f[p] + period <= last)
			keys += (last - f[p]) / period;
	}
	if (keys <= REPEAT_KEY_LIMIT || sorted)
		return keys;
	frames.GetSorted();
	return CountTrackKeys(period, last);
}

// The period the list repeats with under Repeat Every period, as ApplyRepeat
// finds it, without applying it: 0 when it does not repeat.
Int32 BlinkvaneC::RepeatingPeriod(Int32 period) const
{
	const Int count = frames.GetCount();
	if (period <= 0 || count == 0)
		return 0;
	const Int64* f = frames.GetStored();
	Int64 first = f[0];
	Int64 last = f[0];
	for (Int p = 1; p < count; ++p)
	{
		if (f[p] < first)
			first = f[p];
		if (f[p] > last)
			last = f[p];
	}
	return period > last - first ? period : 0;
}

// The document's last frame, through which a repeating list is keyed.
Int32 BlinkvaneC::LastFrame(BaseDocument* doc, Int32 fps) { return doc->GetMaxTime().GetFrame(static_cast<Float>(fps)); }

// A new track of param with the list's keys, not yet part of the object;
// null when it could not be made whole. The start key, then one key per
// distinct frame with the mode the evaluation writes there (of equal frames,
// the first one's); a repeating list goes on period by period through the
// last frame, every other period of an odd-length list in the other phase.
CTrack* BlinkvaneC::MakeTrack(BaseObject* op, Int32 param, Int32 fps, Int32 last)
{
	CTrack* track = CTrack::Alloc(op, DescID(DescLevel(param, DTYPE_LONG, 0)));
	if (!track)
		return nullptr;
	CCurve* curve = track->GetCurve(CCURVE_CURVE, true);
	Bool ok = curve != nullptr;
	if (ok)
	{
		const Int64* f = frames.GetSorted();
		const Int64* end = f + frames.GetCount();
		const Float rate = static_cast<Float>(fps);
		// The start state holds from before the earliest switch, also when
		// that switch is at or before time 0.
		const Int32 first = static_cast<Int32>(f[0]);
		const BaseTime start = first > 0 ? BaseTime(0.0) : BaseTime(static_cast<Float>(first) - 1.0, rate);
		const Int mode = ModeAt(0) == MODE_OFF;
		const Int64 period = repeat;
		ok = AddKey(curve, start, StartMode() == MODE_OFF) && AddKeys(curve, f, end, 0, rate, mode) &&
			 (!period || AddRepeats(curve, f, end, period, last, rate, mode));
	}
	if (!ok)
	{
		CTrack::Free(track);
		return nullptr;
	}
	return track;
}
