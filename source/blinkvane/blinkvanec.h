// The "Blinkvane C" tag: switches its object's editor and render visibility
// at listed frames, and makes linked objects copy it.
//
// The host owns every tag. It makes the data object below through Alloc and
// calls the overrides as the tag is created, loaded, saved, duplicated, shown,
// pressed and evaluated, possibly on different threads, but never two at once
// on one tag: the members need no lock, although even a reader of the frame
// list may sort it in place.
#ifndef BLINKVANE_BLINKVANEC_H
#define BLINKVANE_BLINKVANEC_H

#include "ge_sdk.h"
#include "blinkvane_c.h"
#include "blinkvane/framelist.h"
#include "blinkvane/identity.h"

// Keeps a rarely taken path out of the function that calls it, so that the
// usual path stays small enough to be inlined (every compiler of the three
// builds knows the attribute).
#define BV_NOINLINE __attribute__((noinline))

// A linked object as last resolved: a link that turns null once the object is
// deleted, and the address it resolved to, which is only ever compared. The
// address alone cannot tell the object from one made later at the same
// address; the link can.
struct LinkedObject
{
	BaseLink* link;
	const BaseList2D* seen;
};

class BlinkvaneC final : public TagData
{
public:
	// Registered as the tag type's allocator; the host calls it for every new
	// tag, also one about to be loaded or duplicated. The memory comes
	// cleared, so every member starts at 0 and both lists empty. Null when no
	// memory could be had.
	static NodeData* Alloc();

	// Run as the host deletes the tag. The links to the remembered linked objects
	// are freed; the objects belong to the scene and are not touched.
	virtual ~BlinkvaneC();

	// Right after Alloc, before any Read or CopyTo: a new tag starts visible,
	// with 0 in the frame field.
	virtual Bool Init(GeListNode* node);

	// Scene load. The record (start state, count, frames) replaces startHidden,
	// taken as stored, and the frame list; every other member keeps its value.
	// False when the record ends early or a frame found no storage: what was
	// read is kept.
	virtual Bool Read(GeListNode* node, HyperFile* hf, Int32 level);

	// Scene save: the record Read takes, the frames ascending. False when the
	// file refused a value.
	virtual Bool Write(GeListNode* node, HyperFile* hf);

	// Duplication into dest, a freshly initialised BlinkvaneC. Only what the
	// record holds goes over: the frames in their stored order, with what is
	// known of their order, and startHidden. The host copies the parameters.
	// False when there was no storage for the copy; dest's list is then empty.
	virtual Bool CopyTo(NodeData* dest, GeListNode* snode, GeListNode* dnode, COPYFLAGS flags, AliasTrans* trn);

	// Every message to the tag; only the buttons' description commands act.
	// Each button that may change the list marks the description dirty, so the
	// host rebuilds the drop-down. Always true.
	virtual Bool Message(GeListNode* node, Int32 type, void* data);

	// Whenever the host needs the tag's layout, as it does after each dirty
	// mark. Fills the frame-list drop-down when that is asked for, one entry
	// per frame in ascending order labelled by the toggle rule, then carries
	// out a pending resetSelection. False only when the resource cannot be
	// loaded; nothing changes then.
	virtual Bool GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags);

	// At every evaluation of the document: playing, scrubbing, editing,
	// rendering. Applies a changed start state, then the frame list when the
	// frame has moved (with Exact at Every Frame on: the mode the frame has
	// however the time got there; with Repeat Every set: the list repeated),
	// then makes the linked objects copy the result. The only code that
	// writes visibility parameters. Always OK.
	virtual EXECUTIONRESULT Execute(BaseTag* tag, BaseDocument* doc, BaseObject* op, BaseThread* bt, Int32 priority, EXECUTIONFLAGS flags);

	// From the add buttons. True with the frame's position in ascending
	// order (the lowest of equal frames), false with -1; without a place for
	// the position only whether it is listed, which the list's index tells at
	// once. Defined here, and the class final, so that the call is inlined.
	virtual Bool FindFrame(Int32 frame, Int32* pos)
	{
		if (!pos)
			return frames.IsListed(frame);
		Int i = 0;
		const Bool found = frames.Find(frame, &i);
		*pos = found ? static_cast<Int32>(i) : -1;
		return found;
	}

	// From the convert button, once the user has agreed. Replaces the object's
	// editor and render visibility tracks by keys that do what the list does:
	// the start state, then one key per distinct frame with the mode the
	// evaluation writes there, and with Repeat Every set, one per repeated
	// frame through the document's last frame. An empty list only removes
	// them. Linked objects that chase with a delay get tracks of their own,
	// the keys moved by their delay, through the document's last frame.
	// False when the keys could not all be made (no positive frame rate, no
	// storage, more repetitions than a track may take, more chasing keys in
	// all than allowed): every track is then left as it was.
	virtual Bool ConvertToKeys(BaseDocument* doc, BaseTag* tag);

private:
	// The buttons (commands.cpp).
	void AddFrame(BaseTag* tag, Int32 frame);
	void AddFrameInside(Int32 frame);
	void RemoveSelectedFrame(BaseTag* tag);
	void ConfirmAndConvert(BaseTag* tag);
	void ReleaseFollowers(BaseContainer* bc);

	// The drop-down (description.cpp).
	void FillFrameEntries(BaseContainer* cycle);

	// The frame step with Exact at Every Frame on (execute.cpp).
	void ExactFrameStep(BaseObject* op, Int32 frame);

	// Repeat Every (execute.cpp).
	void ApplyRepeat(Int32 period);

	// A frame of the repeating list moved into the first period, one division
	// away; phase is 1 where an odd number of repetitions of an odd-length
	// list lie before it, which swaps on and off. Frames before the first
	// listed one stay where they are: the list repeats forward only. The
	// distance and the period are below 2^32, and a division of that width
	// is the fast one.
	Int32 Fold(Int32 frame, Int& phase)
	{
		if (frame <= repeatFirst)
			return frame;
		const UInt32 distance = static_cast<UInt32>(static_cast<Int64>(frame) - repeatFirst);
		phase = (distance / static_cast<UInt32>(repeat)) & repeatOdd;
		return repeatFirst + static_cast<Int32>(distance % static_cast<UInt32>(repeat));
	}

	// The list changed. A change of the tag's own inputs is no change made
	// by hand: the next exact step writes, whatever the frame. The period is
	// checked against the new list at the next evaluation.
	void FramesChanged()
	{
		exactState = EXACT_NONE;
		repeatAsked = 0;
		repeat = 0;
	}

	// The linked objects (execute.cpp). With a delay (not 0 only while the
	// list has frames) the entry at place k (from 1) chases: it shows what
	// playing forward leaves at frame - k * delay; the tagged object itself,
	// listed, is left to its own step.
	void UpdateLinkedObjects(const InExcludeData* list, BaseDocument* doc, BaseObject* op, Int32 frame, Int32 delay);
	void RememberLinkedObjects(const InExcludeData* list, BaseDocument* doc, BaseObject* op, Int32 n, Int32 frame, Int32 delay);
	void ChaseKnown(const LinkedObject* known, const LinkedObject* end, BaseObject* op, Int32 frame, Int32 delay);
	void ForgetLinkedObjects(Int from);

	// The mode playing the list forward from the start leaves at a frame,
	// whatever was evaluated before: the start mode before the first listed
	// frame, however far before (64 bits: a frame less a place times a delay
	// reaches far below any Int32); one lookup, no walk of the list.
	Int32 ModeBehind(Int64 at)
	{
		Int phase = 0;
		// Only a frame after the first listed one folds, and that is no later
		// than the frame evaluated: an Int32.
		if (repeat && at > repeatFirst)
			at = Fold(static_cast<Int32>(at), phase);
		const Int32 state = frames.StateAt(at);
		return (state & FrameList::STATE_STARTED) ? ModeOf(state, phase) : StartMode();
	}

	// The conversion (keys.cpp).
	Bool RepeatFits(BaseDocument* doc, Int32 fps, Int32* last);
	CTrack* MakeTrack(BaseObject* op, Int32 param, Int32 fps, Int32 last);
	// The linked objects that chase (keys.cpp).
	Int32 ChaseDelay(BaseTag* tag, const InExcludeData** list);
	Bool ChaseKeysFit(BaseDocument* doc, BaseTag* tag);
	Bool ChaseFits(const InExcludeData* list, BaseDocument* doc, Int32 delay, Int32 last);
	CTrack* MakeChaseTrack(BaseList2D* obj, Int32 param, Int32 fps, Int32 last, Int64 shift);

	// The mode before the first listed frame.
	Int32 StartMode() const { return startHidden ? MODE_OFF : MODE_ON; }

	// The toggle rule, which the evaluation, the drop-down labels and the keys
	// share: each listed frame, in ascending order, toggles the start state
	// once more, so the one at position pos has toggled it pos + 1 times.
	Int32 ModeAt(Int pos) const { return ((pos + (startHidden ? 0 : 1)) & 1) ? MODE_OFF : MODE_ON; }
	// The same for the last listed frame not after a frame, as the list's
	// StateAt tells its position's parity, phase repetitions later.
	Int32 ModeOf(Int32 state, Int phase) const { return ModeAt(((state & FrameList::STATE_ODD) ? 1 : 0) + phase); }

	// The frames at which the object switches. Every reader sees them
	// ascending, so a position is one in ascending order; the stored order
	// differs from it only between an append and the next read.
	FrameList frames;

	// The start state as last applied: 0 visible before the first listed
	// frame, otherwise hidden. Execute brings it to the start-hidden parameter
	// (as 0 or 1), so it follows the check box one evaluation late; Read and
	// CopyTo set it too. Labels and keys follow it, not the parameter.
	Int32 startHidden;

	// The linked-object list as it resolved at the last evaluation, so that
	// the next one can put an object that left the list back to the default.
	// Neither saved nor copied.
	HostArray<LinkedObject> linkedObjects;

	// The last evaluated frame that is not listed: the frame step runs only
	// when the current frame differs. A listed frame leaves it alone, so its
	// mode is written again at every evaluation while the time stays there.
	// Neither saved nor copied; starting at 0, a new tag takes frame 0 as done.
	Int32 lastFrame;

	// 1 after a removal, whose selection may point past the end of the shorter
	// list: the next description build that loads selects the first entry
	// again and clears it.
	Int32 resetSelection;

	// With Exact at Every Frame on: the last evaluated frame, listed or not,
	// and what the next evaluation may skip. EXACT_NONE (a new tag, the
	// switch was off at the last evaluation, or the tag's inputs changed
	// since): nothing, it writes whatever the frame. EXACT_LOOKUP: that frame
	// was listed, so it is looked up and written again even if the time
	// stays. EXACT_SETTLED: it was not listed, so staying on it costs nothing.
	// lastFrame meanwhile moves as it does without the switch, so switching it
	// off leaves the tag as if it had never been on. Neither saved nor copied.
	enum
	{
		EXACT_NONE = 0,
		EXACT_LOOKUP,
		EXACT_SETTLED
	};
	Int32 exactFrame;
	Int32 exactState;

	// Repeat Every as the last evaluation read it, and the period the list
	// repeats with: that value when it exceeds the list's span, otherwise 0
	// (off, or too short to hold the list, which the console is told once).
	// Both go back to 0 when the list changes, so a changed list is checked
	// again. Neither saved nor copied: the parameter is the host's.
	Int32 repeatAsked;
	Int32 repeat;
	// While the list repeats: its first frame, and 1 when its length is odd.
	Int32 repeatFirst;
	Int32 repeatOdd;
};

#endif
