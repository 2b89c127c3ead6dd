// The host's nodes and the data they hold. Each class here is a view of a host
// handle: a pointer of the class is the handle itself, never an object of the
// plug-in, and every method is one call through the host's table.
#ifndef GE_NODES_H
#define GE_NODES_H

#include "ge_string.h"
#include "ge_values.h"

// Ids cross the host's table as BvDescID records. The check compares sizes only, so the order of
// members must be kept by hand.
static_assert(sizeof(DescID) == sizeof(BvDescID), "DescID must keep the host's layout");

enum DIRTYFLAGS
{
	DIRTYFLAGS_0 = 0,
	DIRTYFLAGS_DESCRIPTION = BV_DIRTYFLAGS_DESCRIPTION,
};

enum DESCFLAGS_GET
{
	DESCFLAGS_GET_0 = 0,
};

enum DESCFLAGS_SET
{
	DESCFLAGS_SET_0 = 0,
};

enum DESCFLAGS_DESC
{
	DESCFLAGS_DESC_0 = 0,
	DESCFLAGS_DESC_LOADED = BV_DESCFLAGS_DESC_LOADED,
};
inline DESCFLAGS_DESC operator|(DESCFLAGS_DESC a, DESCFLAGS_DESC b)
{
	// Or-ing two plain enums yields an integer, which C++ does not convert back to the enum by
	// itself; hence the casts.
	return static_cast<DESCFLAGS_DESC>(static_cast<Int32>(a) | static_cast<Int32>(b));
}
// Lets a GetDDescription override add DESCFLAGS_DESC_LOADED to the flags it gets by reference,
// keeping the bits already set.
inline DESCFLAGS_DESC& operator|=(DESCFLAGS_DESC& a, DESCFLAGS_DESC b) { return a = a | b; }

enum COPYFLAGS
{
	COPYFLAGS_0 = 0,
};

enum EXECUTIONFLAGS
{
	EXECUTIONFLAGS_0 = 0,
};

enum EXECUTIONRESULT
{
	EXECUTIONRESULT_OK = BV_EXECUTIONRESULT_OK,
};

enum CCURVE
{
	CCURVE_CURVE = BV_CCURVE_CURVE,
};

enum
{
	MSG_DESCRIPTION_COMMAND = BV_MSG_DESCRIPTION_COMMAND,
	CUSTOMDATATYPE_INEXCLUDE_LIST = BV_CUSTOMDATATYPE_INEXCLUDE_LIST,
	DESC_NAME = BV_DESC_NAME,
	DESC_CYCLE = BV_DESC_CYCLE,
	ID_BASEOBJECT_VISIBILITY_EDITOR = BV_ID_BASEOBJECT_VISIBILITY_EDITOR,
	ID_BASEOBJECT_VISIBILITY_RENDER = BV_ID_BASEOBJECT_VISIBILITY_RENDER,
	TAG_VISIBLE = BV_TAG_VISIBLE,
	TAG_EXPRESSION = BV_TAG_EXPRESSION,
};

// What an object's editor and render visibility hold.
enum
{
	MODE_ON = BV_VISIBILITY_ON,
	MODE_OFF = BV_VISIBILITY_OFF,
	MODE_DEFAULT = BV_VISIBILITY_DEFAULT,
};

class AliasTrans;
class BaseThread;
class BaseDocument;
class BaseObject;
class BaseList2D;
class CTrack;

// Base of the custom data a container holds; InExcludeData is the one kind
// there is.
class CustomDataType
{
protected:
	// No object of this class can be made; pointers to it come only from casting a host handle.
	CustomDataType() = delete;
};

class BaseContainer
{
public:
	Int32 GetInt32(Int32 id, Int32 preset = 0) const { return GeHost()->bc_get_int32(GeHostContext(), H(), id, preset); }
	void SetInt32(Int32 id, Int32 l) { GeHost()->bc_set_int32(GeHostContext(), H(), id, l); }
	BaseContainer* GetContainerInstance(Int32 id) { return From(GeHost()->bc_get_container_instance(GeHostContext(), H(), id)); }
	void SetString(Int32 id, const String& s) { GeHost()->bc_set_string(GeHostContext(), H(), id, s.GetHandle()); }
	// The result carries no type of its own, so the caller must cast it to the class that matches
	// datatype: InExcludeData for CUSTOMDATATYPE_INEXCLUDE_LIST.
	CustomDataType* GetCustomDataType(Int32 id, Int32 datatype) const
	{
		return reinterpret_cast<CustomDataType*>(GeHost()->bc_get_custom_data(GeHostContext(), H(), id, datatype));
	}

	static BaseContainer* From(BvContainer h) { return reinterpret_cast<BaseContainer*>(h); }

private:
	// The handle type has no const form, so const methods cast it away here. Their constness is a
	// promise of these wrappers, not something the host's table enforces.
	BvContainer H() const { return reinterpret_cast<BvContainer>(const_cast<BaseContainer*>(this)); }
	BaseContainer() = delete;
};

class C4DAtom
{
public:
	Int32 GetType() const { return GeHost()->node_type(GeHostContext(), H()); }
	// The host writes the value into t_data through its record. Test the result before using
	// t_data.
	Bool GetParameter(const DescID& id, GeData& t_data, DESCFLAGS_GET flags)
	{
		return GeHost()->node_get_parameter(GeHostContext(), H(), id.GetRecord(), t_data.GetRecord(), flags) != 0;
	}
	Bool SetParameter(const DescID& id, const GeData& t_data, DESCFLAGS_SET flags)
	{
		return GeHost()->node_set_parameter(GeHostContext(), H(), id.GetRecord(), t_data.GetRecord(), flags) != 0;
	}
	void SetDirty(DIRTYFLAGS flags) { GeHost()->node_set_dirty(GeHostContext(), H(), flags); }

	// Public, unlike the H() of the containers and links, because tracks, links and lists need the
	// handles of nodes passed to them.
	BvNode H() const { return reinterpret_cast<BvNode>(const_cast<C4DAtom*>(this)); }

protected:
	C4DAtom() = delete;
};

class GeListNode : public C4DAtom
{
public:
	BaseDocument* GetDocument() { return reinterpret_cast<BaseDocument*>(GeHost()->node_document(GeHostContext(), H())); }
	void Remove() { GeHost()->node_remove(GeHostContext(), H()); }
	static GeListNode* From(BvNode h) { return reinterpret_cast<GeListNode*>(h); }
};

class BaseList2D : public GeListNode
{
public:
	BaseContainer* GetDataInstance() { return BaseContainer::From(GeHost()->node_data_instance(GeHostContext(), H())); }
	// Both track methods are defined below CTrack, since InsertTrackSorted needs the complete
	// class to call track->H().
	CTrack* FindCTrack(const DescID& id);
	void InsertTrackSorted(CTrack* track);
};

// Adds no calls of its own; the separate type lets signatures tell an object from a tag or a
// document at compile time.
class BaseObject : public BaseList2D
{
};

class BaseTag : public BaseList2D
{
public:
	BaseObject* GetObject() { return reinterpret_cast<BaseObject*>(GeHost()->tag_object(GeHostContext(), H())); }
};

class BaseDocument : public BaseList2D
{
public:
	BaseTime GetTime() const { return BaseTime(GeHost()->doc_time(GeHostContext(), H())); }
	Int32 GetFps() const { return GeHost()->doc_fps(GeHostContext(), H()); }
	// The document's frame range: its first and its last time.
	BaseTime GetMinTime() const { return BaseTime(GeHost()->doc_min_time(GeHostContext(), H())); }
	BaseTime GetMaxTime() const { return BaseTime(GeHost()->doc_max_time(GeHostContext(), H())); }
};

class CKey
{
public:
	// The class keyword in the parameter list also declares CCurve, which is defined only below;
	// the body therefore follows that class.
	Bool SetGeData(class CCurve* seq, const GeData& d);
};

class CCurve
{
public:
	// Only the time is given here. The value follows in a second step, by calling SetGeData on the
	// returned key with this same curve, so check the key for null first. Unless the caller passes
	// nidx, the host is handed null for it.
	CKey* AddKey(const BaseTime& time, Int32* nidx = nullptr)
	{
		return reinterpret_cast<CKey*>(GeHost()->curve_add_key(GeHostContext(), reinterpret_cast<BvCurve>(this), time.ToRecord(), nidx));
	}
};

inline Bool CKey::SetGeData(CCurve* seq, const GeData& d)
{
	return GeHost()->key_set_data(GeHostContext(), reinterpret_cast<BvKey>(this), reinterpret_cast<BvCurve>(seq), d.GetRecord()) != 0;
}

// Making a track and putting it in its list are separate calls: Alloc names the owner and the
// parameter, then InsertTrackSorted on the owner takes the track.
class CTrack : public BaseList2D
{
public:
	// bl must not be null, as its handle is taken without a test. The same holds for the track
	// given to InsertTrackSorted, so test the result of Alloc before passing it on.
	static CTrack* Alloc(BaseList2D* bl, const DescID& id)
	{
		return reinterpret_cast<CTrack*>(GeHost()->track_alloc(GeHostContext(), bl->H(), id.GetRecord()));
	}
	// Takes the pointer by reference and clears it, so a second Free through the same variable
	// does nothing. Other copies of the pointer are not cleared.
	static void Free(CTrack*& bl)
	{
		if (bl)
			GeHost()->track_free(GeHostContext(), bl->H());
		bl = nullptr;
	}
	// By default the host is asked to create the curve; pass false for bCreate to ask without that
	// request.
	CCurve* GetCurve(CCURVE type = CCURVE_CURVE, Bool bCreate = true)
	{
		return reinterpret_cast<CCurve*>(GeHost()->track_curve(GeHostContext(), H(), type, bCreate ? 1 : 0));
	}
};

// Defined outside the class in a header, so inline is needed: without it, two source files
// including this would each define the function and the link would fail.
inline CTrack* BaseList2D::FindCTrack(const DescID& id) { return reinterpret_cast<CTrack*>(GeHost()->track_find(GeHostContext(), H(), id.GetRecord())); }
inline void BaseList2D::InsertTrackSorted(CTrack* track) { GeHost()->track_insert_sorted(GeHostContext(), H(), track->H()); }

// Weak reference to a node: resolves to null once the node is gone.
class BaseLink
{
public:
	// The link is itself a host allocation, apart from the node it refers to, and must be given
	// back through Free.
	static BaseLink* Alloc() { return reinterpret_cast<BaseLink*>(GeHost()->link_alloc(GeHostContext())); }
	static void Free(BaseLink*& link)
	{
		if (link)
			GeHost()->link_free(GeHostContext(), reinterpret_cast<BvLink>(link));
		link = nullptr;
	}
	// A null bl is passed on as a null node, since H() must not be called on a null pointer.
	// GetLink treats a null doc the same way.
	void SetLink(BaseList2D* bl) { GeHost()->link_set(GeHostContext(), H(), bl ? bl->H() : nullptr); }
	BaseList2D* GetLink(BaseDocument* doc) const
	{
		return reinterpret_cast<BaseList2D*>(GeHost()->link_get(GeHostContext(), H(), doc ? doc->H() : nullptr));
	}

private:
	BvLink H() const { return reinterpret_cast<BvLink>(const_cast<BaseLink*>(this)); }
};

class InExcludeData : public CustomDataType
{
public:
	Int32 GetObjectCount() const { return GeHost()->inex_count(GeHostContext(), H()); }
	BaseList2D* ObjectFromIndex(const BaseDocument* doc, Int32 i) const
	{
		return reinterpret_cast<BaseList2D*>(GeHost()->inex_object(GeHostContext(), H(), doc ? doc->H() : nullptr, i));
	}
	Int32 GetObjectIndex(const BaseDocument* doc, const BaseList2D* op) const
	{
		return GeHost()->inex_index(GeHostContext(), H(), doc ? doc->H() : nullptr, op ? op->H() : nullptr);
	}
	Bool DeleteObject(Int32 i) { return GeHost()->inex_delete(GeHostContext(), H(), i) != 0; }

private:
	BvInExclude H() const { return reinterpret_cast<BvInExclude>(const_cast<InExcludeData*>(this)); }
};

class HyperFile
{
public:
	// Values are stored without an id, so a reader must ask for them in the order they were
	// written. A false result means v should not be relied on.
	Bool ReadInt32(Int32* v) { return GeHost()->hf_read_int32(GeHostContext(), H(), v) != 0; }
	Bool WriteInt32(Int32 v) { return GeHost()->hf_write_int32(GeHostContext(), H(), v) != 0; }

private:
	BvHyperFile H() { return reinterpret_cast<BvHyperFile>(this); }
};

class AtomArray;

class Description
{
public:
	Bool LoadDescription(Int32 id) { return GeHost()->desc_load(GeHostContext(), H(), id) != 0; }
	// Points at a record of the host rather than a copy made here; check it for null before
	// comparing ids.
	const DescID* GetSingleDescID() { return DescID::FromRecord(GeHost()->desc_single_id(GeHostContext(), H())); }
	// The parameter ar is accepted but not passed to the host. The container returned describes
	// the parameter itself, with settings such as DESC_NAME and DESC_CYCLE, and not its value.
	BaseContainer* GetParameterI(const DescID& id, AtomArray* ar)
	{
		(void)ar;
		return BaseContainer::From(GeHost()->desc_parameter(GeHostContext(), H(), id.GetRecord()));
	}

private:
	BvDescription H() { return reinterpret_cast<BvDescription>(this); }
};

// Data of MSG_DESCRIPTION_COMMAND: the id of the pressed element.
struct DescriptionCommand
{
	// Message data arrives as an untyped pointer and is read through this struct, so its layout
	// must match the host's record.
	DescID id;
};
static_assert(sizeof(DescriptionCommand) == sizeof(BvDescriptionCommand), "DescriptionCommand must keep the host's layout");

void GePrint(const String& str);
// True for any nonzero answer of the host.
Bool QuestionDialog(const String& text);

#endif
