// The tag's description: the frame-list drop-down is made at run time.
#include "blinkvane/blinkvanec.h"

Bool BlinkvaneC::GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags)
{
	if (!description->LoadDescription(node->GetType()))
		return false;

	const DescID* singleid = description->GetSingleDescID();
	const DescID cid = DescLevel(BLINKVANE_FRAME_LIST, 0, 0);
	if (!singleid || cid.IsPartOf(*singleid, nullptr))
	{
		BaseContainer* bc = description->GetParameterI(DescLevel(BLINKVANE_FRAME_LIST, DTYPE_LONG, 0), nullptr);
		BaseContainer* cycle = bc ? bc->GetContainerInstance(DESC_CYCLE) : nullptr;
		if (cycle)
			FillFrameEntries(cycle);
	}

	if (resetSelection == 1)
	{
		static_cast<BaseTag*>(node)->GetDataInstance()->SetInt32(BLINKVANE_FRAME_LIST, 0);
		resetSelection = 0;
	}

	flags |= DESCFLAGS_DESC_LOADED;
	return true;
}

// One entry per listed frame, keyed by its position in ascending order and
// labelled with the state the object takes there. A label is the frame's
// text with the fixed text put before it: four host calls, no copy.
void BlinkvaneC::FillFrameEntries(BaseContainer* cycle)
{
	const Int count = frames.GetCount();
	if (count == 0)
	{
		cycle->SetString(0, String("      "));
		return;
	}
	const String on("Frame On - ");
	const String off("Frame Off - ");
	const Int64* f = frames.GetSorted();
	for (Int i = 0; i < count; ++i)
	{
		String label = String::IntToString(f[i]);
		label.Insert(0, ModeAt(i) == MODE_OFF ? off : on);
		cycle->SetString(static_cast<Int32>(i), label);
	}
}
