// Registration of tag types: the host gets plain C entry points that call the
// virtual operations of the plug-in's data objects.
#include "ge_internal.h"

namespace
{
NodeData* Data(void* data) { return static_cast<NodeData*>(data); }
// Goes back through NodeData because that is the type the allocator's pointer had when it became
// void*. Casting straight to TagData would skip any base-class offset adjustment.
TagData* Tag(void* data) { return static_cast<TagData*>(Data(data)); }

void FreeData(void* data)
{
	NodeData* nd = Data(data);
	DeleteObj(nd);
}

int32_t Init(void* data, BvNode node) { return Data(data)->Init(GeListNode::From(node)); }

int32_t Read(void* data, BvNode node, BvHyperFile hf, int32_t level)
{
	return Data(data)->Read(GeListNode::From(node), reinterpret_cast<HyperFile*>(hf), level);
}

int32_t Write(void* data, BvNode node, BvHyperFile hf)
{
	return Data(data)->Write(GeListNode::From(node), reinterpret_cast<HyperFile*>(hf));
}

int32_t CopyTo(void* data, void* dest, BvNode snode, BvNode dnode, int32_t flags, void* trans)
{
	return Data(data)->CopyTo(Data(dest), GeListNode::From(snode), GeListNode::From(dnode), static_cast<COPYFLAGS>(flags),
		static_cast<AliasTrans*>(trans));
}

int32_t Message(void* data, BvNode node, int32_t type, void* msg) { return Data(data)->Message(GeListNode::From(node), type, msg); }

int32_t GetDDescription(void* data, BvNode node, BvDescription desc, int32_t* flags)
{
	// The virtual takes a reference to the enum while the host passes a plain int32_t, so the
	// flags travel through a local. They are written back even when the call returns false.
	DESCFLAGS_DESC f = static_cast<DESCFLAGS_DESC>(*flags);
	const Bool ok = Data(data)->GetDDescription(GeListNode::From(node), reinterpret_cast<Description*>(desc), f);
	*flags = f;
	return ok;
}

int32_t Execute(void* data, BvNode tag, BvNode doc, BvNode op, void* thread, int32_t priority, int32_t flags)
{
	return Tag(data)->Execute(reinterpret_cast<BaseTag*>(tag), reinterpret_cast<BaseDocument*>(doc), reinterpret_cast<BaseObject*>(op),
		static_cast<BaseThread*>(thread), priority, static_cast<EXECUTIONFLAGS>(flags));
}

// The host's allocator entry takes no context, so each registered type gets
// its own entry function, picked by slot.
const Int32 MAX_TAG_TYPES = 8;
// Indexed by registration order; entries below g_allocatorCount belong to accepted types.
DataAllocator* g_allocators[MAX_TAG_TYPES];
Int32 g_allocatorCount;

// Looks the allocator up when called, not when registered, so slot N has to be filled before the
// host can use this entry.
template <Int32 N> void* AllocSlot() { return static_cast<void*>(g_allocators[N]()); }

typedef void* (*AllocEntry)();
// Needs one initialiser per slot: raising MAX_TAG_TYPES alone would leave null entries at the end.
const AllocEntry g_allocEntries[MAX_TAG_TYPES] = {AllocSlot<0>, AllocSlot<1>, AllocSlot<2>, AllocSlot<3>, AllocSlot<4>, AllocSlot<5>,
	AllocSlot<6>, AllocSlot<7>};
} // namespace

// Only the count is reset. Old pointers stay in the table until new registrations overwrite them
// from slot 0 up.
void GeForgetRegistrations() { g_allocatorCount = 0; }

Bool RegisterTagPlugin(Int32 id, const String& str, Int32 info, DataAllocator* g, const String& description, BaseBitmap* icon, Int32 disklevel)
{
	// Room for the type first: a description registered for a type that then
	// cannot be would stay with the host, describing nothing.
	if (!g || g_allocatorCount >= MAX_TAG_TYPES)
		return false;
	const BvHostTable* table = GeHost();
	if (description.GetLength() > 0 && !table->register_description(table->host, id, description.GetHandle(), g_resource.GetHandle()))
		return false;

	BvTagRegistration reg;
	memset(&reg, 0, sizeof(reg));
	reg.info = info;
	reg.disk_level = disklevel;
	reg.icon = reinterpret_cast<BvBitmap>(icon);
	reg.entry.alloc = g_allocEntries[g_allocatorCount];
	reg.entry.free_data = FreeData;
	reg.entry.init = Init;
	reg.entry.read = Read;
	reg.entry.write = Write;
	reg.entry.copy_to = CopyTo;
	reg.entry.message = Message;
	reg.entry.get_ddescription = GetDDescription;
	reg.entry.execute = Execute;

	g_allocators[g_allocatorCount] = g;
	if (!table->register_plugin(table->host, BV_PLUGINTYPE_TAG, id, str.GetHandle(), API_VERSION, &reg, static_cast<Int32>(sizeof(reg))))
		return false;
	++g_allocatorCount;
	return true;
}
