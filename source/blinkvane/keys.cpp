// Conversion of the frame list into editor and render visibility tracks.
#include "blinkvane/blinkvanec.h"

namespace
{
Bool AddKey(CCurve* curve, const BaseTime& time, Int32 mode)
{
	CKey* key = curve->AddKey(time);
	return key && key->SetGeData(curve, GeData(mode));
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

	CTrack* editor = MakeTrack(op, ID_BASEOBJECT_VISIBILITY_EDITOR, fps);
	CTrack* render = editor ? MakeTrack(op, ID_BASEOBJECT_VISIBILITY_RENDER, fps) : nullptr;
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

// A new track of param with the list's keys, not yet part of the object;
// null when it could not be made whole. The start key, then one key per
// distinct frame with the mode the evaluation writes there (of equal frames,
// the first one's).
CTrack* BlinkvaneC::MakeTrack(BaseObject* op, Int32 param, Int32 fps)
{
	CTrack* track = CTrack::Alloc(op, DescID(DescLevel(param, DTYPE_LONG, 0)));
	if (!track)
		return nullptr;
	CCurve* curve = track->GetCurve(CCURVE_CURVE, true);
	Bool ok = curve != nullptr;
	if (ok)
	{
		const Int count = frames.GetCount();
		const Int64* f = frames.GetSorted();
		const Float rate = static_cast<Float>(fps);
		// The start state holds from before the earliest switch, also when
		// that switch is at or before time 0.
		const Int32 first = static_cast<Int32>(f[0]);
		const BaseTime start = first > 0 ? BaseTime(0.0) : BaseTime(static_cast<Float>(first) - 1.0, rate);
		ok = AddKey(curve, start, StartMode());
		for (Int p = 0; ok && p < count; ++p)
		{
			if (p == 0 || f[p] != f[p - 1])
				ok = AddKey(curve, BaseTime(static_cast<Float>(static_cast<Int32>(f[p])), rate), ModeAt(p));
		}
	}
	if (!ok)
	{
		CTrack::Free(track);
		return nullptr;
	}
	return track;
}
