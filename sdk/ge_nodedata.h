// Base classes of a plug-in's node data, and the registration of a tag type.
// The host owns every node; it makes the node's data object through the
// registered allocator and calls the virtual operations below.
#ifndef GE_NODEDATA_H
#define GE_NODEDATA_H

#include "ge_nodes.h"

class BaseBitmap;
class NodeData;

typedef NodeData* DataAllocator();

class BaseData
{
public:
	BaseData() {}
	virtual ~BaseData() {}

	// Data objects are freed only through DeleteObj; this keeps the deleting
	// destructor off the C++ runtime.
	static void operator delete(void* p) { GeFree(p); }
};

class NodeData : public BaseData
{
public:
	virtual Bool Init(GeListNode* node)
	{
		(void)node;
		return true;
	}
	virtual Bool Read(GeListNode* node, HyperFile* hf, Int32 level)
	{
		(void)node, (void)hf, (void)level;
		return true;
	}
	virtual Bool Write(GeListNode* node, HyperFile* hf)
	{
		(void)node, (void)hf;
		return true;
	}
	virtual Bool CopyTo(NodeData* dest, GeListNode* snode, GeListNode* dnode, COPYFLAGS flags, AliasTrans* trn)
	{
		(void)dest, (void)snode, (void)dnode, (void)flags, (void)trn;
		return true;
	}
	virtual Bool Message(GeListNode* node, Int32 type, void* data)
	{
		(void)node, (void)type, (void)data;
		return true;
	}
	virtual Bool GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags)
	{
		(void)node, (void)description, (void)flags;
		return true;
	}
};

class TagData : public NodeData
{
public:
	virtual EXECUTIONRESULT Execute(BaseTag* tag, BaseDocument* doc, BaseObject* op, BaseThread* bt, Int32 priority, EXECUTIONFLAGS flags)
	{
		(void)tag, (void)doc, (void)op, (void)bt, (void)priority, (void)flags;
		return EXECUTIONRESULT_OK;
	}
};

Bool RegisterTagPlugin(Int32 id, const String& str, Int32 info, DataAllocator* g, const String& description, BaseBitmap* icon, Int32 disklevel);

#endif
