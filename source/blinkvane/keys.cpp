// Conversion of the frame list into editor and render visibility tracks.
#include "blinkvane/blinkvanec.h"

namespace
{
// The most keys one track takes from a repeating list, as many as a list of
// ten million frames makes. A period of a frame or two over a long document
// would otherwise ask the host for billions of keys.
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
	Int32 last = 0;
	if (repeat && !RepeatFits(doc, fps, &last))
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

// Whether a track can take the repetitions through the document's last
// frame (given back in last); the console says why not. Counting stops at
// the limit, so a huge range costs no more than a long list.
Bool BlinkvaneC::RepeatFits(BaseDocument* doc, Int32 fps, Int32* last)
{
	*last = doc->GetMaxTime().GetFrame(static_cast<Float>(fps));
	const Int count = frames.GetCount();
	const Int64* f = frames.GetSorted();
	Int64 keys = 1;
	for (Int p = 0; p < count && keys <= REPEAT_KEY_LIMIT; ++p)
	{
		if (p > 0 && f[p] == f[p - 1])
			continue;
		++keys;
		if (f[p] + repeat <= *last)
			keys += (*last - f[p]) / repeat;
	}
	if (keys <= REPEAT_KEY_LIMIT)
		return true;
	GePrint(String("Not converted: repeating every ") + String::IntToString(repeat) + String(" frames through frame ") + String::IntToString(*last) +
					String(" takes more than ") + String::IntToString(REPEAT_KEY_LIMIT) + String(" keys a track"));
	return false;
}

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
