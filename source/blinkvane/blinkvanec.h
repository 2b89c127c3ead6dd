// The "Blinkvane C" tag: switches its object's editor and render visibility
// at listed frames, and makes linked objects copy it.
#ifndef BLINKVANE_BLINKVANEC_H
#define BLINKVANE_BLINKVANEC_H

#include "ge_sdk.h"
#include "blinkvane_c.h"
#include "blinkvane/framelist.h"

#define ID_BLINKVANE_C 1039814

// A linked object as last resolved: a link that turns null once the object is
// deleted, and the address it resolved to, which is only ever compared. The
// address alone cannot tell the object from one made later at the same
// address; the link can.
struct LinkedObject
{
	BaseLink* link;
	const BaseList2D* seen;
};

class BlinkvaneC : public TagData
{
public:
	static NodeData* Alloc();

	virtual ~BlinkvaneC();
	virtual Bool Init(GeListNode* node);
	virtual Bool Read(GeListNode* node, HyperFile* hf, Int32 level);
	virtual Bool Write(GeListNode* node, HyperFile* hf);
	virtual Bool CopyTo(NodeData* dest, GeListNode* snode, GeListNode* dnode, COPYFLAGS flags, AliasTrans* trn);
	virtual Bool Message(GeListNode* node, Int32 type, void* data);
	virtual Bool GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags);
	virtual EXECUTIONRESULT Execute(BaseTag* tag, BaseDocument* doc, BaseObject* op, BaseThread* bt, Int32 priority, EXECUTIONFLAGS flags);

	virtual Bool FindFrame(Int32 frame, Int32* pos);
	virtual Bool ConvertToKeys(BaseDocument* doc, BaseTag* tag);

private:
	void AddFrame(BaseTag* tag, Int32 frame);
	void RemoveSelectedFrame(BaseTag* tag);
	void ConvertCommand(BaseTag* tag);
	void FillFrameEntries(BaseContainer* cycle);
	void UpdateLinkedObjects(BaseContainer* bc, BaseDocument* doc, BaseObject* op);
	Bool RememberLinkedObject(Int index, BaseList2D* obj);
	void ForgetLinkedObjects(Int from);
	Bool ConvertTrack(BaseObject* op, Int32 param, Int32 fps);

	FrameList frames;
	Int32 startHidden;
	BaseArray<LinkedObject> linkedObjects;
	Int32 lastFrame;
	Int32 resetSelection;
};

#endif
