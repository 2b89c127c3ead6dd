// Conversion of the frame list into editor and render visibility tracks.
#include "blinkvane/blinkvanec.h"

namespace
{
Bool AddKey(CCurve* curve, const BaseTime& time, Int32 mode)
{
	CKey* key = curve->AddKey(time);
	return key && key->SetGeData(curve, GeData(mode));
}

void RemoveTrack(CTrack* track)
{
	if (!track)
		return;
	track->Remove();
	CTrack::Free(track);
}
} // namespace

Bool BlinkvaneC::ConvertToKeys(BaseDocument* doc, BaseTag* tag)
{
	BaseObject* op = tag ? tag->GetObject() : nullptr;
	if (!doc || !op)
		return false;
	// Keys lie at frame / fps; without a positive rate there is no such time.
	Int32 fps = 0;
	if (frames.GetCount() > 0)
	{
		fps = doc->GetFps();
		if (fps <= 0)
			return false;
	}
	const Bool editor = ConvertTrack(op, ID_BASEOBJECT_VISIBILITY_EDITOR, fps);
	const Bool render = ConvertTrack(op, ID_BASEOBJECT_VISIBILITY_RENDER, fps);
	return editor && render;
}

// A new track is filled completely before it replaces the existing one, so a
// failure leaves the object's animation as it was.
Bool BlinkvaneC::ConvertTrack(BaseObject* op, Int32 param, Int32 fps)
{
	CTrack* old = op->FindCTrack(DescID(DescLevel(param)));
	const Int count = frames.GetCount();
	if (count == 0)
	{
		RemoveTrack(old);
		return true;
	}

	CTrack* track = CTrack::Alloc(op, DescID(DescLevel(param, DTYPE_LONG, 0)));
	if (!track)
		return false;
	CCurve* curve = track->GetCurve(CCURVE_CURVE, true);
	Bool ok = curve != nullptr;
	if (ok)
	{
		const Int64* f = frames.GetSorted();
		const Float rate = static_cast<Float>(fps);
		// The start state holds from before the earliest switch, also when
		// that switch is at or before time 0.
		const Int32 first = static_cast<Int32>(f[0]);
		const BaseTime start = first > 0 ? BaseTime(0.0) : BaseTime(static_cast<Float>(first) - 1.0, rate);
		ok = AddKey(curve, start, StartMode());
		for (Int p = 0; ok && p < count; ++p)
			ok = AddKey(curve, BaseTime(static_cast<Float>(static_cast<Int32>(f[p])), rate), ModeAt(p));
	}
	if (!ok)
	{
		CTrack::Free(track);
		return false;
	}
	RemoveTrack(old);
	op->InsertTrackSorted(track);
	return true;
}
