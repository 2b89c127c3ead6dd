// The tag's state: creation, defaults, its scene-file record and duplication.
#include "blinkvane/blinkvanec.h"

namespace
{
// The most frames a record's count reserves storage for before they are
// read: a long list loads in a few requests, and a count the file does not
// back asks for no more than this.
const Int32 READ_RESERVE_LIMIT = 65536;
} // namespace

NodeData* BlinkvaneC::Alloc() { return NewObjClear(BlinkvaneC); }

// The lists release their own storage.
BlinkvaneC::~BlinkvaneC()
{
	ForgetLinkedObjects(0);
}

Bool BlinkvaneC::Init(GeListNode* node)
{
	BaseContainer* bc = static_cast<BaseTag*>(node)->GetDataInstance();
	bc->SetInt32(BLINKVANE_FRAME, 0);
	bc->SetInt32(BLINKVANE_START_HIDDEN, 0);
	// Exact at Every Frame stays unset: absent, it reads as off.
	startHidden = 0;
	return true;
}

// The record: start state, count, then the frames in ascending order, each an
// Int32. It stops at the first value the file does not deliver, so a damaged
// count is never trusted beyond the values that back it, and reports the
// damage (or a frame that found no storage) as a failed read. Whatever was
// read is indexed.
Bool BlinkvaneC::Read(GeListNode* node, HyperFile* hf, Int32 level)
{
	(void)node, (void)level;
	frames.Flush();
	FramesChanged();
	// Both are the host's to write, and used only once it has.
	Int32 hidden;
	Bool read = hf->ReadInt32(&hidden);
	if (read)
		startHidden = hidden;
	Int32 count;
	read = read && hf->ReadInt32(&count);
	if (read)
	{
		const Int32 reserve = count < READ_RESERVE_LIMIT ? count : READ_RESERVE_LIMIT;
		Bool stored = true;
		const auto next = [hf](Int32* frame) { return hf->ReadInt32(frame); };
		read = frames.Fill(count, reserve, next, &stored) && stored;
	}
	frames.Reindex();
	return read;
}

Bool BlinkvaneC::Write(GeListNode* node, HyperFile* hf)
{
	(void)node;
	// Ordering is in place, so it may come before the first value.
	const Int64* f = frames.GetSorted();
	const Int count = frames.GetCount();
	Int refused = !hf->WriteInt32(startHidden);
	refused += !hf->WriteInt32(static_cast<Int32>(count));
	// Counted up to 0 from below: the step is the end test.
	const Int64* end = f + count;
	for (Int i = -count; i != 0; ++i)
		refused += !hf->WriteInt32(static_cast<Int32>(end[i]));
	return refused == 0;
}

Bool BlinkvaneC::CopyTo(NodeData* dest, GeListNode* snode, GeListNode* dnode, COPYFLAGS flags, AliasTrans* trn)
{
	BlinkvaneC* d = static_cast<BlinkvaneC*>(dest);
	const Bool copied = d->frames.CopyFrom(frames);
	d->frames.Reindex();
	d->FramesChanged();
	d->startHidden = startHidden;
	return TagData::CopyTo(dest, snode, dnode, flags, trn) && copied;
}
