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

CTrack* FindTrack(BaseList2D* op, Int32 param) { return op->FindCTrack(DescID(DescLevel(param))); }

void RemoveTrack(CTrack* track)
{
	if (!track)
		return;
	track->Remove();
	CTrack::Free(track);
}

// The most keys the tracks of all the linked objects that chase take
// together, a track each way: as many as one track of a repeating list.
const Int64 CHASE_KEY_LIMIT = REPEAT_KEY_LIMIT;

// The first of the ascending [f, end) above limit.
const Int64* FirstAbove(const Int64* f, const Int64* end, Int64 limit)
{
	Int count = end - f;
	while (count > 0)
	{
		const Int half = count / 2;
		if (f[half] <= limit)
			f += half + 1, count -= half + 1;
		else
			count = half;
	}
	return f;
}

// A follower's keys: each switch point of [f, end) moved by shift, and with
// a period each repetition of it, through the last frame; the first period's
// first key with KEY_MODES[mode]. A point moved past the last frame has no
// key: the last key then holds what the follower shows at the last frame.
Bool AddChaseKeys(CCurve* curve, const Int64* f, const Int64* end, Int64 shift, Int64 repeat, Int64 last, Float rate, Int mode)
{
	const Int flip = (end - f) & 1;
	for (Int64 at = shift; f[0] + at <= last; at += repeat)
	{
		if (!AddKeys(curve, f, FirstAbove(f, end, last - at), at, rate, mode))
			return false;
		if (!repeat)
			break;
		mode ^= flip;
	}
	return true;
}

// A new track and its old one, for one visibility of one follower.
struct ChaseTracks
{
	BaseList2D* obj;
	CTrack* editor;
	CTrack* render;
};

void FreeChaseTracks(HostArray<ChaseTracks>& made)
{
	for (Int i = 0; i < made.GetCount(); ++i)
	{
		CTrack::Free(made[i].editor);
		CTrack::Free(made[i].render);
	}
	made.Reset();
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

	// Linked objects that chase get tracks of their own, made with the
	// tagged object's before any replaces an old one.
	const InExcludeData* list = nullptr;
	const Int32 delay = ChaseDelay(tag, &list);
	if (delay && !repeat)
		last = doc->GetMaxTime().GetFrame(static_cast<Float>(fps));
	if (delay && !ChaseFits(list, doc, delay, last))
		return false;

	CTrack* editor = MakeTrack(op, ID_BASEOBJECT_VISIBILITY_EDITOR, fps, last);
	CTrack* render = editor ? MakeTrack(op, ID_BASEOBJECT_VISIBILITY_RENDER, fps, last) : nullptr;
	HostArray<ChaseTracks> chase;
	if (render && delay)
	{
		const Int32 n = list->GetObjectCount();
		for (Int32 i = 0; i < n; ++i)
		{
			BaseList2D* obj = list->ObjectFromIndex(doc, i);
			if (!obj || obj == op)
				continue;
			const Int64 shift = (static_cast<Int64>(i) + 1) * delay;
			ChaseTracks t = {obj, MakeChaseTrack(obj, ID_BASEOBJECT_VISIBILITY_EDITOR, fps, last, shift), nullptr};
			if (t.editor)
				t.render = MakeChaseTrack(obj, ID_BASEOBJECT_VISIBILITY_RENDER, fps, last, shift);
			if (!t.render || !chase.Append(t))
			{
				CTrack::Free(t.editor);
				CTrack::Free(t.render);
				CTrack::Free(render);
				break;
			}
		}
	}
	if (!render)
	{
		CTrack::Free(editor);
		FreeChaseTracks(chase);
		return false;
	}
	RemoveTrack(FindTrack(op, ID_BASEOBJECT_VISIBILITY_EDITOR));
	op->InsertTrackSorted(editor);
	RemoveTrack(FindTrack(op, ID_BASEOBJECT_VISIBILITY_RENDER));
	op->InsertTrackSorted(render);
	// An object listed twice ends with the tracks of its later place, whose
	// writes came last in the evaluation too.
	for (Int i = 0; i < chase.GetCount(); ++i)
	{
		BaseList2D* obj = chase[i].obj;
		RemoveTrack(FindTrack(obj, ID_BASEOBJECT_VISIBILITY_EDITOR));
		obj->InsertTrackSorted(chase[i].editor);
		RemoveTrack(FindTrack(obj, ID_BASEOBJECT_VISIBILITY_RENDER));
		obj->InsertTrackSorted(chase[i].render);
	}
	return true;
}

// The delay with which the linked objects chase, and their list; 0 when
// they do not (no delay, no list, or no frames: they then copy the tagged
// object, keys or not).
Int32 BlinkvaneC::ChaseDelay(BaseTag* tag, const InExcludeData** list)
{
	BaseContainer* bc = tag->GetDataInstance();
	const Int32 delay = bc->GetInt32(BLINKVANE_LINK_DELAY, 0);
	if (delay <= 0 || frames.GetCount() == 0)
		return 0;
	*list = static_cast<const InExcludeData*>(bc->GetCustomDataType(BLINKVANE_LINKED_OBJECTS, CUSTOMDATATYPE_INEXCLUDE_LIST));
	return *list && (*list)->GetObjectCount() > 0 ? delay : 0;
}

// Before the question: whether the keys of the linked objects that chase
// would fit, so that a conversion bound to be refused is not asked for.
Bool BlinkvaneC::ChaseKeysFit(BaseDocument* doc, BaseTag* tag)
{
	const InExcludeData* list = nullptr;
	const Int32 delay = ChaseDelay(tag, &list);
	const Int32 fps = doc->GetFps();
	if (!delay || fps <= 0)
		return true;
	const Int32 period = tag->GetDataInstance()->GetInt32(BLINKVANE_REPEAT, 0);
	if (period != repeatAsked)
		ApplyRepeat(period);
	return ChaseFits(list, doc, delay, doc->GetMaxTime().GetFrame(static_cast<Float>(fps)));
}

// Whether the chasing objects' keys, counted through the last frame, stay
// within the limit in all; the console says why not. Counting stops at the
// limit, and each follower looks only at the frames that keep a key.
Bool BlinkvaneC::ChaseFits(const InExcludeData* list, BaseDocument* doc, Int32 delay, Int32 last)
{
	const Int32 n = list->GetObjectCount();
	const Int64* f = frames.GetSorted();
	const Int64* end = f + frames.GetCount();
	Int64 keys = 0;
	for (Int32 i = 0; i < n && keys <= CHASE_KEY_LIMIT; ++i)
	{
		if (!list->ObjectFromIndex(doc, i))
			continue;
		const Int64 until = static_cast<Int64>(last) - (static_cast<Int64>(i) + 1) * delay;
		const Int64* stop = FirstAbove(f, end, until);
		++keys;
		for (const Int64* p = f; p != stop && keys <= CHASE_KEY_LIMIT; ++p)
		{
			if (p != f && *p == p[-1])
				continue;
			keys += 1 + (repeat ? (until - *p) / repeat : 0);
		}
	}
	if (keys <= CHASE_KEY_LIMIT)
		return true;
	GePrint(String("Not converted: the linked objects chasing ") + String::IntToString(delay) + String(" frames apart through frame ") +
			String::IntToString(last) + String(" take more than ") + String::IntToString(CHASE_KEY_LIMIT) + String(" keys in all"));
	return false;
}

// A follower's new track of param, shift frames behind the list, not yet
// part of it; null when it could not be made whole. The start key holds from
// before the first moved switch point.
CTrack* BlinkvaneC::MakeChaseTrack(BaseList2D* obj, Int32 param, Int32 fps, Int32 last, Int64 shift)
{
	CTrack* track = CTrack::Alloc(obj, DescID(DescLevel(param, DTYPE_LONG, 0)));
	if (!track)
		return nullptr;
	CCurve* curve = track->GetCurve(CCURVE_CURVE, true);
	Bool ok = curve != nullptr;
	if (ok)
	{
		const Int64* f = frames.GetSorted();
		const Float rate = static_cast<Float>(fps);
		const Int64 first = f[0] + shift;
		const BaseTime start = first > 0 ? BaseTime(0.0) : BaseTime(static_cast<Float>(first) - 1.0, rate);
		ok = AddKey(curve, start, StartMode() == MODE_OFF) &&
			 AddChaseKeys(curve, f, f + frames.GetCount(), shift, repeat, last, rate, ModeAt(0) == MODE_OFF);
	}
	if (!ok)
	{
		CTrack::Free(track);
		return nullptr;
	}
	return track;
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
