// Evaluation: start state, frame step, linked objects.
#include "blinkvane/blinkvanec.h"

namespace
{
// The ids of the two parameters every evaluation writes: made once, not at
// each write.
const DescID EDITOR_ID(ID_BASEOBJECT_VISIBILITY_EDITOR);
const DescID RENDER_ID(ID_BASEOBJECT_VISIBILITY_RENDER);

// The editor and the render visibility are always written as a pair.
inline void WriteVisibility(BaseList2D* op, const GeData& editor, const GeData& render)
{
	op->SetParameter(EDITOR_ID, editor, DESCFLAGS_SET_0);
	op->SetParameter(RENDER_ID, render, DESCFLAGS_SET_0);
}

inline void WriteMode(BaseList2D* op, Int32 mode)
{
	const GeData d(mode);
	WriteVisibility(op, d, d);
}

Bool HasVisibilityTracks(BaseObject* op)
{
	return op->FindCTrack(EDITOR_ID) || op->FindCTrack(RENDER_ID);
}
} // namespace

// Writes the mode that playing forward from before the first listed frame
// leaves at this frame: at the first evaluation with the switch on, whenever
// the frame differs from the one evaluated before or the tag's inputs have
// changed since, and at every evaluation on a listed frame. An empty list
// writes nothing, as it does without the switch.
inline void BlinkvaneC::ExactFrameStep(BaseObject* op, Int32 frame)
{
	// Standing on the unlisted frame evaluated last, a change made by hand
	// stays. Visibility tracks are no hand: the host plays them before every
	// evaluation, and the tag then wins at every one, so that the result does
	// not depend on how often a frame is evaluated.
	if (exactState == EXACT_SETTLED && frame == exactFrame && (frames.GetCount() == 0 || !HasVisibilityTracks(op)))
		return;
	Int phase = 0;
	const Int32 at = repeat ? Fold(frame, phase) : frame;
	const Int32 state = frames.StateAt(at);
	const Bool listed = (state & FrameList::STATE_LISTED) != 0;
	if (frames.GetCount() > 0)
		WriteMode(op, (state & FrameList::STATE_STARTED) ? ModeOf(state, phase) : StartMode());
	if (!listed)
		lastFrame = frame;
	exactFrame = frame;
	exactState = listed ? EXACT_LOOKUP : EXACT_SETTLED;
}

EXECUTIONRESULT BlinkvaneC::Execute(BaseTag* tag, BaseDocument* doc, BaseObject* op, BaseThread* bt, Int32 priority, EXECUTIONFLAGS flags)
{
	(void)bt, (void)priority, (void)flags;
	if (!tag || !doc || !op)
		return EXECUTIONRESULT_OK;
	BaseContainer* bc = tag->GetDataInstance();

	const Int32 hidden = bc->GetInt32(BLINKVANE_START_HIDDEN, 0);
	if (hidden != startHidden)
	{
		startHidden = hidden != 0 ? 1 : 0;
		WriteMode(op, StartMode());
		tag->SetDirty(DIRTYFLAGS_DESCRIPTION);
		// The whole list now toggles from the other state.
		exactState = EXACT_NONE;
	}

	// Once switched on again, the exact step starts afresh, as in a new tag.
	const Bool exact = bc->GetInt32(BLINKVANE_EXACT, 0) != 0;
	if (!exact)
		exactState = EXACT_NONE;

	const Int32 period = bc->GetInt32(BLINKVANE_REPEAT, 0);
	if (period != repeatAsked)
		ApplyRepeat(period);

	const Int32 frame = doc->GetTime().GetFrame(doc->GetFps());
	if (exact)
	{
		ExactFrameStep(op, frame);
	}
	else if (frame != lastFrame)
	{
		Int phase = 0;
		const Int32 at = repeat ? Fold(frame, phase) : frame;
		const Int32 state = frames.StateAt(at);
		if (state & FrameList::STATE_LISTED)
		{
			// A listed frame is not remembered: it is written again at every
			// evaluation while the time stays on it.
			WriteMode(op, ModeOf(state, phase));
		}
		else
		{
			// Before the first listed frame (never folded).
			if (!(state & FrameList::STATE_STARTED) && frames.GetCount() > 0)
				WriteMode(op, StartMode());
			lastFrame = frame;
		}
	}

	// Most tags link nothing: they never enter the linked-object step, nor
	// read its delay.
	const InExcludeData* list = static_cast<const InExcludeData*>(bc->GetCustomDataType(BLINKVANE_LINKED_OBJECTS, CUSTOMDATATYPE_INEXCLUDE_LIST));
	if (list)
	{
		// An empty list switches nothing to chase: the delay then changes nothing.
		const Int32 delay = bc->GetInt32(BLINKVANE_LINK_DELAY, 0);
		UpdateLinkedObjects(list, doc, op, frame, delay > 0 && frames.GetCount() > 0 ? delay : 0);
	}
	return EXECUTIONRESULT_OK;
}

// Repeat Every changed, or the list did: the list repeats only when the
// period exceeds its span (last listed frame - first), since a shorter one
// would land a repetition among the frames it repeats. A period that cannot
// hold the list is told once, here, not at every frame.
void BlinkvaneC::ApplyRepeat(Int32 period)
{
	repeatAsked = period;
	repeat = 0;
	exactState = EXACT_NONE;
	const Int count = frames.GetCount();
	if (period <= 0 || count == 0)
		return;
	const Int64 first = frames.Get(0);
	const Int64 last = frames.Get(count - 1);
	if (period > last - first)
	{
		repeat = period;
		repeatFirst = static_cast<Int32>(first);
		repeatOdd = static_cast<Int32>(count & 1);
		return;
	}
	GePrint(String("Repeat Every ") + String::IntToString(period) + String(" does not exceed the span of the listed frames (") +
			String::IntToString(first) + String(" to ") + String::IntToString(last) + String("): the list does not repeat"));
}

namespace
{
Int32 ReadMode(BaseList2D* op, const DescID& id)
{
	GeData d;
	op->GetParameter(id, d, DESCFLAGS_GET_0);
	return d.GetInt32();
}

// The values a follower is given, made once: CHASE_MODES[mode == MODE_OFF].
constexpr GeData CHASE_MODES[2] = {GeData(MODE_ON), GeData(MODE_OFF)};

// The tagged object's two modes, as the values every linked object is given.
struct Modes
{
	explicit Modes(BaseList2D* op) : editor(ReadMode(op, EDITOR_ID)), render(ReadMode(op, RENDER_ID)) {}
	GeData editor, render;
};

// The remembered objects of an unchanged list copy the tagged object's
// modes, which are read once, and only when an object is there. Without
// gaps (entries that resolved to no object) each entry has an object.
void CopyModesToKnown(const LinkedObject* known, const LinkedObject* end, BaseList2D* op, Bool gaps)
{
	if (gaps)
	{
		while (known != end && !known->seen)
			++known;
		if (known == end)
			return;
		const Modes modes(op);
		do
		{
			WriteVisibility(const_cast<BaseList2D*>(known->seen), modes.editor, modes.render);
			do
				++known;
			while (known != end && !known->seen);
		} while (known != end);
		return;
	}
	if (known == end)
		return;
	const Modes modes(op);
	do
		WriteVisibility(const_cast<BaseList2D*>(known->seen), modes.editor, modes.render);
	while (++known != end);
}
} // namespace

// Each follower of an unchanged list shows what playing forward leaves its
// delay times its place behind; an entry without an object keeps its place.
void BlinkvaneC::ChaseKnown(const LinkedObject* known, const LinkedObject* end, BaseObject* op, Int32 frame, Int32 delay)
{
	Int64 behind = static_cast<Int64>(frame);
	for (; known != end; ++known)
	{
		behind -= delay;
		BaseList2D* obj = const_cast<BaseList2D*>(known->seen);
		if (obj && obj != op)
		{
			const GeData& mode = CHASE_MODES[ModeBehind(behind) == MODE_OFF];
			WriteVisibility(obj, mode, mode);
		}
	}
}

void BlinkvaneC::UpdateLinkedObjects(const InExcludeData* list, BaseDocument* doc, BaseObject* op, Int32 frame, Int32 delay)
{
	const Int32 n = list->GetObjectCount();

	// While the list resolves to the objects of the last evaluation, nobody
	// has left it: copy without asking the list anything more. The same
	// address is not yet the same object: a new object may have been made at
	// a deleted one's address and put in its place, so each remembered link,
	// which knows its own object, has to agree (in any document: the list
	// resolved the object in this one). Nothing is written before the whole
	// list is known to be unchanged: otherwise the modes would be read before
	// the objects that left are reset, the tagged object among them.
	if (n == linkedObjects.GetCount())
	{
		const LinkedObject* known = linkedObjects.GetFirst();
		const LinkedObject* const end = known + n;
		Bool gaps = false;
		for (Int32 i = 0; known != end; ++known, ++i)
		{
			const BaseList2D* obj = list->ObjectFromIndex(doc, i);
			if (obj != known->seen)
				break;
			if (!obj)
				gaps = true;
			else if (known->link->GetLink(nullptr) != known->seen)
				break;
		}
		if (known == end)
		{
			if (delay)
				ChaseKnown(end - n, end, op, frame, delay);
			else
				CopyModesToKnown(end - n, end, op, gaps);
			return;
		}
	}

	RememberLinkedObjects(list, doc, op, n, frame, delay);
}

// The list changed. Every remembered object that still exists and is no
// longer listed goes back to the default, also when another object took its
// place; then the n objects listed now are remembered and copy the tagged
// object's modes, as they are once those are reset, or with a delay chase it.
// An object that finds no room to be remembered is written all the same, only
// not remembered.
void BlinkvaneC::RememberLinkedObjects(const InExcludeData* list, BaseDocument* doc, BaseObject* op, Int32 n, Int32 frame, Int32 delay)
{
	for (Int i = 0; i < linkedObjects.GetCount(); ++i)
	{
		BaseList2D* gone = linkedObjects[i].link->GetLink(doc);
		if (gone && list->GetObjectIndex(doc, gone) == -1)
			WriteMode(gone, MODE_DEFAULT);
	}

	// Stores obj at index, reusing the link already there. False when there
	// was no room for it.
	auto remember = [this](Int index, BaseList2D* obj) -> Bool {
		if (index < linkedObjects.GetCount())
		{
			linkedObjects[index].link->SetLink(obj);
			linkedObjects[index].seen = obj;
			return true;
		}
		BaseLink* link = BaseLink::Alloc();
		if (!link)
			return false;
		link->SetLink(obj);
		LinkedObject entry = {link, obj};
		if (!linkedObjects.Append(entry))
		{
			BaseLink::Free(link);
			return false;
		}
		return true;
	};

	// The modes are read once, and only when an object is there to copy them.
	Bool haveModes = false;
	GeData editor, render;
	Int kept = 0;
	Int64 behind = static_cast<Int64>(frame);
	for (Int32 i = 0; i < n; ++i)
	{
		BaseList2D* obj = list->ObjectFromIndex(doc, i);
		if (remember(kept, obj))
			++kept;
		behind -= delay;
		if (!obj)
			continue;
		if (delay)
		{
			if (obj != op)
			{
				const GeData& mode = CHASE_MODES[ModeBehind(behind) == MODE_OFF];
				WriteVisibility(obj, mode, mode);
			}
			continue;
		}
		if (!haveModes)
		{
			editor = GeData(ReadMode(op, EDITOR_ID));
			render = GeData(ReadMode(op, RENDER_ID));
			haveModes = true;
		}
		WriteVisibility(obj, editor, render);
	}
	ForgetLinkedObjects(kept);
}

void BlinkvaneC::ForgetLinkedObjects(Int from)
{
	while (linkedObjects.GetCount() > from)
	{
		const Int last = linkedObjects.GetCount() - 1;
		BaseLink::Free(linkedObjects[last].link);
		linkedObjects.Erase(last);
	}
}
