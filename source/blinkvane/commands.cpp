// The tag's buttons: add the typed or the current frame, remove the selected
// entry, convert the list to keys.
#include "blinkvane/blinkvanec.h"

// A frame past the last one, the usual way frames are entered, cannot be
// listed yet: no lookup is needed. That add is inlined into Message; any
// other is out of line, so that the usual one stays small.
inline void BlinkvaneC::AddFrame(BaseTag* tag, Int32 frame)
{
	if (!frames.IsPastLast(frame))
		AddFrameInside(frame);
	else if (frames.AppendPastLast(frame))
		FramesChanged();
	tag->SetDirty(DIRTYFLAGS_DESCRIPTION);
}

BV_NOINLINE void BlinkvaneC::AddFrameInside(Int32 frame)
{
	if (FindFrame(frame, nullptr))
		GePrint(String("Given frame already defined ") + String::IntToString(frame));
	else if (frames.Append(frame))
		FramesChanged();
}

Bool BlinkvaneC::Message(GeListNode* node, Int32 type, void* data)
{
	if (type != MSG_DESCRIPTION_COMMAND || !data)
		return true;
	BaseTag* tag = static_cast<BaseTag*>(node);
	const Int32 command = static_cast<const DescriptionCommand*>(data)->id[0].id;

	// The typed frame's add first: the button pressed most.
	if (command == BLINKVANE_ADD_FRAME)
	{
		AddFrame(tag, tag->GetDataInstance()->GetInt32(BLINKVANE_FRAME, 0));
	}
	else if (command == BLINKVANE_CONVERT_TO_KEYS)
	{
		ConfirmAndConvert(tag);
	}
	else if (command == BLINKVANE_ADD_CURRENT_FRAME)
	{
		const BaseDocument* doc = tag->GetDocument();
		if (doc)
			AddFrame(tag, doc->GetTime().GetFrame(doc->GetFps()));
	}
	else if (command == BLINKVANE_REMOVE_FRAME)
	{
		RemoveSelectedFrame(tag);
	}
	// The list's index follows what the command changed, once, here.
	frames.Reindex();
	return true;
}

// Erases at the selected position of the stored order; the next description
// build puts the selection back on the first entry.
void BlinkvaneC::RemoveSelectedFrame(BaseTag* tag)
{
	const Int count = frames.GetCount();
	if (count == 0)
		return;
	frames.Erase(tag->GetDataInstance()->GetInt32(BLINKVANE_FRAME_LIST, 0));
	if (frames.GetCount() != count)
		FramesChanged();
	tag->SetDirty(DIRTYFLAGS_DESCRIPTION);
	resetSelection = 1;
}

// The list is emptied only once its keys are written, so a conversion that
// could not be completed loses nothing. The keys hold the repetitions too:
// the period goes back to off with the list.
void BlinkvaneC::ConfirmAndConvert(BaseTag* tag)
{
	BaseDocument* doc = tag->GetDocument();
	if (!doc)
		return;
	if (!ChaseKeysFit(doc, tag))
		return;
	if (!QuestionDialog(String("Are you sure?")))
		return;
	const InExcludeData* chased = nullptr;
	const Bool chase = ChaseDelay(tag, &chased) != 0;
	if (ConvertToKeys(doc, tag))
	{
		frames.Flush();
		FramesChanged();
		BaseContainer* bc = tag->GetDataInstance();
		if (bc->GetInt32(BLINKVANE_REPEAT, 0) != 0)
			bc->SetInt32(BLINKVANE_REPEAT, 0);
		if (bc->GetInt32(BLINKVANE_LINK_DELAY, 0) != 0)
			bc->SetInt32(BLINKVANE_LINK_DELAY, 0);
		if (chase)
			ReleaseFollowers(bc);
	}
	tag->SetDirty(DIRTYFLAGS_DESCRIPTION);
}

// The linked objects that chased have keys of their own now: the list lets
// them go, and the tag forgets them, so that nothing writes over the keys,
// not even the reset of an object that left the list.
void BlinkvaneC::ReleaseFollowers(BaseContainer* bc)
{
	InExcludeData* list = static_cast<InExcludeData*>(bc->GetCustomDataType(BLINKVANE_LINKED_OBJECTS, CUSTOMDATATYPE_INEXCLUDE_LIST));
	for (Int32 i = list ? list->GetObjectCount() : 0; i > 0; --i)
		list->DeleteObject(i - 1);
	ForgetLinkedObjects(0);
}
