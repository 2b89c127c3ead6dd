// Every entry of the function table: each one finds its host from the context
// it is handed first, counts its call there, checks the handles it is given
// against the handle registry (a stale or foreign handle is reported as a
// misuse and answered like a missing object), and does what the host does.
// No entry looks for a host any other way. They are handed out behind the
// barrier (barrier.h), so an entry may fail by throwing, as the host's own
// code does.
#include "boundary/host_table.h"

#include <string>

#include "boundary/barrier.h"
#include "boundary/host.h"

namespace bvhost {

namespace {

// The host of the context the plug-in handed back; null for a null, stale or
// foreign one, and then the entry answers as for a missing object.
Host* Enter(BvHost ctx, Entry e) {
  // The lookup has to come first, because the counter belongs to the host: a call whose context
  // names no host leaves no count anywhere.
  Host* host = FromHandle<Host>(ctx);
  // Counted before any argument is looked at, so a call that is refused or throws further on still
  // counts as a call.
  if (host) host->calls().Hit(e);
  return host;
}

// The entry's name leads the text, so a report tells which table call was handed the bad argument.
void Misuse(Host& host, Entry e, const std::string& what) {
  host.ReportMisuse(std::string(EntryName(e)) + ": " + what);
}

// Resolves a non-null handle; a handle that resolves to nothing is a misuse.
template <class T, class H>
T* Resolve(Host& host, Entry e, H handle, const char* what) {
  // A null handle passes in silence and gives the same null as a bad one. The report is the one
  // difference, so a caller that treats null as an error has to say so itself.
  if (!handle) return nullptr;
  T* object = FromHandle<T>(handle);
  if (!object) Misuse(host, e, std::string("stale or foreign ") + what + " handle");
  return object;
}

// A node of another host is foreign to this one.
Node* ResolveNode(Host& host, Entry e, BvNode handle) {
  Node* node = Resolve<Node>(host, e, handle, "node");
  // Each host holds one GuardedCalls of its own, so comparing addresses tells whose node this is.
  // The lookup above does not tell hosts apart: a live node of a second host gets this far.
  if (node && &node->pluginCalls() != &host.pluginCalls()) {
    Misuse(host, e, "node of another host");
    return nullptr;
  }
  return node;
}

// A document argument: null means "any document".
bool ResolveDocument(Host& host, Entry e, BvNode handle, Document** doc) {
  *doc = nullptr;
  // The result and *doc answer two questions. True with a null *doc means "any document"; false
  // means the caller must give up. Testing *doc alone would mix the two up.
  if (!handle) return true;
  *doc = AsDocument(ResolveNode(host, e, handle));
  // A stale handle leaves two reports, one from Resolve and this one; a live node that is no
  // document leaves this one alone.
  if (!*doc) Misuse(host, e, "not a document");
  return *doc != nullptr;
}

// ---- memory -----------------------------------------------------------------

void* MemAlloc(BvHost ctx, int64_t size, const char* file, int32_t line) {
  // The size goes on as it came, so what zero or a negative size gives is settled in
  // HostMemory::Alloc. An unknown host answers null, which the plug-in sees as a failed
  // allocation.
  Host* h = Enter(ctx, Entry::mem_alloc);
  return h ? h->memory().Alloc(size, false, file, line) : nullptr;
}

void* MemAllocClear(BvHost ctx, int64_t size, const char* file, int32_t line) {
  Host* h = Enter(ctx, Entry::mem_alloc_clear);
  return h ? h->memory().Alloc(size, true, file, line) : nullptr;
}

void* MemRealloc(BvHost ctx, void* block, int64_t size, const char* file, int32_t line) {
  Host* h = Enter(ctx, Entry::mem_realloc);
  if (!h) return nullptr;
  // Ownership is settled before Realloc sees the pointer, so an unknown block is neither read nor
  // moved. A null block skips the check and is left to Realloc.
  if (block && !h->memory().Owns(block)) {
    Misuse(*h, Entry::mem_realloc, "block not from the host's allocator");
    return nullptr;
  }
  return h->memory().Realloc(block, size, file, line);
}

void MemFree(BvHost ctx, void* block) {
  Host* h = Enter(ctx, Entry::mem_free);
  if (!h || !block) return;
  // Free itself says whether it knew the block, so no Owns check is needed first. Freeing null was
  // let through above without a report.
  if (!h->memory().Free(block)) Misuse(*h, Entry::mem_free, "block not from the host's allocator (or freed twice)");
}

// ---- strings ----------------------------------------------------------------

BvString StrAlloc(BvHost ctx, const char* text) {
  Host* h = Enter(ctx, Entry::str_alloc);
  if (!h) return nullptr;
  // A null text makes an empty string, not a null handle. The host keeps the string object and the
  // plug-in holds a handle to it; until str_free gives it back it counts among the live strings.
  return h->strings().Make(text ? std::string(text) : std::string()).handle<BvString>();
}

BvString StrCopy(BvHost ctx, BvString s) {
  Host* h = Enter(ctx, Entry::str_copy);
  if (!h) return nullptr;
  const HostString* source = Resolve<HostString>(*h, Entry::str_copy, s, "string");
  // Unlike str_alloc, a missing source gives no string at all, so the plug-in gets null and has
  // nothing to free.
  if (!source) return nullptr;
  return h->strings().Make(source->text()).handle<BvString>();
}

void StrFree(BvHost ctx, BvString s) {
  Host* h = Enter(ctx, Entry::str_free);
  if (!h || !s) return;
  HostString* str = Resolve<HostString>(*h, Entry::str_free, s, "string");
  // Two checks catch two mistakes: Resolve reports a handle that names no live string, while Free
  // refuses a string that is alive but not among those this host made for the plug-in.
  if (str && !h->strings().Free(str)) Misuse(*h, Entry::str_free, "string not made by the plug-in");
}

void StrInsert(BvHost ctx, BvString s, int32_t pos, BvString what) {
  Host* h = Enter(ctx, Entry::str_insert);
  if (!h) return;
  HostString* str = Resolve<HostString>(*h, Entry::str_insert, s, "string");
  // Both handles are resolved before either result is tested, so a call with two bad handles
  // reports both.
  const HostString* inserted = Resolve<HostString>(*h, Entry::str_insert, what, "string");
  if (!str || !inserted) return;
  const std::string text = inserted->text();  // may be the same string
  // The position is handed on unchecked; HostString::Insert settles what one outside the string
  // means.
  str->Insert(pos, text);
}

int32_t StrLength(BvHost ctx, BvString s) {
  Host* h = Enter(ctx, Entry::str_length);
  if (!h) return 0;
  const HostString* str = Resolve<HostString>(*h, Entry::str_length, s, "string");
  // 0 stands for an empty string as well as for a missing one, so the length cannot be used to
  // test a handle.
  return str ? str->length() : 0;
}

BvString StrFromInt64(BvHost ctx, int64_t v) {
  Host* h = Enter(ctx, Entry::str_from_int64);
  if (!h) return nullptr;
  // std::to_string writes plain decimal with a leading minus, so -42 becomes "-42", and the
  // smallest int64 needs no special case.
  return h->strings().Make(std::to_string(v)).handle<BvString>();
}

// ---- console and user ---------------------------------------------------------

void Print(BvHost ctx, BvString s) {
  Host* h = Enter(ctx, Entry::print);
  if (!h) return;
  const HostString* str = Resolve<HostString>(*h, Entry::print, s, "string");
  if (str) h->console().Print(str->text());
}

int32_t QuestionDialog(BvHost ctx, BvString s) {
  Host* h = Enter(ctx, Entry::question_dialog);
  if (!h) return 0;
  const HostString* str = Resolve<HostString>(*h, Entry::question_dialog, s, "string");
  // The question is asked even when the string is missing, then with an empty text, so the
  // question box still decides the answer. Print, by contrast, does nothing without its string.
  return h->questions().Ask(str ? str->text() : std::string()) ? 1 : 0;
}

// ---- resources and registration ---------------------------------------------------

BvResource ResourceLoad(BvHost ctx, const char* libraryPath, const char* folder) {
  Host* h = Enter(ctx, Entry::resource_load);
  // These are plain C strings and not handles, so a null one is refused without a misuse report.
  if (!h || !libraryPath || !folder) return nullptr;
  const std::filesystem::path dir = ResourceDir(libraryPath, folder);
  std::string error;
  std::unique_ptr<ResourceFolder> loaded = ResourceFolder::Load(dir, &error);
  if (!loaded) {
    // This goes to the host's errors and not to the misuses: the plug-in's call was well formed,
    // it is the folder that did not load.
    h->ReportError("resource folder " + dir.u8string() + ": " + error);
    return nullptr;
  }
  // The loaded folder moves into the host's resources and stays there until resource_free;
  // register_description needs it alive to look descriptions up in it.
  return h->resources().Make(std::move(loaded)).handle<BvResource>();
}

void ResourceFree(BvHost ctx, BvResource r) {
  Host* h = Enter(ctx, Entry::resource_free);
  if (!h || !r) return;
  HostResource* res = Resolve<HostResource>(*h, Entry::resource_free, r, "resource");
  if (res) h->resources().Free(res);
}

// Loads an icon from the "res" folder that belongs to the library path. The scale is part of the
// table's signature and takes no part in the result.
BvBitmap BitmapLoad(BvHost ctx, const char* libraryPath, BvString file, double scale) {
  (void)scale;
  Host* h = Enter(ctx, Entry::bitmap_load);
  if (!h || !libraryPath) return nullptr;
  const HostString* name = Resolve<HostString>(*h, Entry::bitmap_load, file, "string");
  if (!name) return nullptr;
  // Counted before the file is opened, so bitmapsLoaded() includes loads that fail to decode, but
  // not calls turned away above for a missing path or name.
  h->CountBitmapLoad();
  // The name is UTF-8. u8path says so; a path built straight from the narrow string would be read
  // in the system's code page on Windows and miss names with non-ASCII letters.
  const std::filesystem::path path = ResourceDir(libraryPath, "res") / std::filesystem::u8path(name->text());
  PngIcon icon;
  std::string error;
  if (!LoadPngIcon(path, &icon, &error)) {
    h->ReportError("bitmap " + path.u8string() + ": " + error);
    return nullptr;
  }
  return h->bitmaps().Make(path, icon).handle<BvBitmap>();
}

void BitmapFree(BvHost ctx, BvBitmap b) {
  Host* h = Enter(ctx, Entry::bitmap_free);
  if (!h || !b) return;
  HostBitmap* bmp = Resolve<HostBitmap>(*h, Entry::bitmap_free, b, "bitmap");
  if (bmp) h->bitmaps().Free(bmp);
}

// Looks a description up by name in a loaded resource folder and registers it under an id. Each
// refusal past the host check answers 0 and leaves an error that begins with the same text.
int32_t RegisterDescription(BvHost ctx, int32_t id, BvString name, BvResource r) {
  Host* h = Enter(ctx, Entry::register_description);
  if (!h) return 0;
  const HostString* str = Resolve<HostString>(*h, Entry::register_description, name, "string");
  HostResource* res = Resolve<HostResource>(*h, Entry::register_description, r, "resource");
  // Built before the checks because each of them reports with it. The string may still be missing
  // here, hence the "?" in its place.
  const std::string what = "description '" + (str ? str->text() : std::string("?")) + "' for " + std::to_string(id);
  // The switch is tested before the arguments, so a refused registration gives this as its error
  // even when the name or resource is missing too.
  if (h->faults().refuseDescriptionRegistration) {
    h->ReportError(what + ": registration refused");
    return 0;
  }
  if (!str || !res) {
    // The name is looked at first: when both are missing, the error speaks of the name.
    h->ReportError(what + ": no " + std::string(!str ? "name" : "resource"));
    return 0;
  }
  std::string error;
  const DescriptionResource* desc = res->folder().FindDescription(str->text(), &error);
  if (!desc) {
    h->ReportError(what + ": " + error);
    return 0;
  }
  // From here on desc_load finds the description under this id. BuildDescription looks it up by
  // tag type, so a tag type without a description function shows it only when both were registered
  // with the same id.
  h->mutableRegistrations().AddDescription(id, *desc);
  return 1;
}

// Checks what the plug-in hands over, from the outside in, then copies it into a TagType for the
// registrations. A refusal leaves the registrations as they were.
int32_t RegisterPlugin(BvHost ctx, int32_t type, int32_t id, BvString name, int32_t apiVersion,
                       const void* registration, int32_t registrationSize) {
  Host* h = Enter(ctx, Entry::register_plugin);
  if (!h) return 0;
  const std::string what = "plug-in " + std::to_string(id);
  if (h->faults().refusePluginRegistration) {
    h->ReportError(what + ": registration refused");
    return 0;
  }
  // The type comes before the registration because it decides what the untyped pointer refers to;
  // the layout below is the one for tags.
  if (type != BV_PLUGINTYPE_TAG) {
    h->ReportError(what + ": unsupported plug-in type " + std::to_string(type));
    return 0;
  }
  // The size is the one clue to what lies behind the void pointer. A plug-in built with another
  // layout of the struct hands over a different size and is refused before a field is read.
  if (!registration || registrationSize != static_cast<int32_t>(sizeof(BvTagRegistration))) {
    h->ReportError(what + ": registration of " + std::to_string(registrationSize) + " bytes, expected " +
                   std::to_string(sizeof(BvTagRegistration)));
    return 0;
  }
  const HostString* str = Resolve<HostString>(*h, Entry::register_plugin, name, "string");
  if (!str) {
    h->ReportError(what + ": no name");
    return 0;
  }
  // This cast relies on the type and size checks above, so it has to stay below them.
  const auto* reg = static_cast<const BvTagRegistration*>(registration);
  TagType tagType;
  tagType.id = id;
  tagType.name = str->text();
  tagType.info = reg->info;
  tagType.diskLevel = reg->disk_level;
  tagType.apiVersion = apiVersion;
  // The struct of function pointers is copied, so the plug-in's registration need not outlive the
  // call. The functions themselves live in the library, which must stay loaded while the host may
  // call them.
  tagType.entry = reg->entry;
  // The icon is lent for this call only: its size is read now, the handle not kept.
  if (const HostBitmap* icon = Resolve<HostBitmap>(*h, Entry::register_plugin, reg->icon, "bitmap")) {
    // An icon is optional: a null handle skips this block and the registration goes on. A stale
    // one goes on as well, with a misuse on record.
    tagType.hasIcon = true;
    tagType.iconWidth = icon->width();
    tagType.iconHeight = icon->height();
  }
  std::string error;
  if (!h->mutableRegistrations().AddTagType(tagType, &error)) {
    h->ReportError(what + ": " + error);
    return 0;
  }
  return 1;
}

// ---- nodes -------------------------------------------------------------------

BvContainer NodeDataInstance(BvHost ctx, BvNode node) {
  Host* h = Enter(ctx, Entry::node_data_instance);
  if (!h) return nullptr;
  Node* n = ResolveNode(*h, Entry::node_data_instance, node);
  // The handle is to the node's own container and not to a copy, so what bc_set_int32 and
  // bc_set_string write through it changes the node. The table has no entry to free it, as it
  // belongs to the node.
  return n ? n->data().handle<BvContainer>() : nullptr;
}

int32_t NodeType(BvHost ctx, BvNode node) {
  Host* h = Enter(ctx, Entry::node_type);
  if (!h) return 0;
  const Node* n = ResolveNode(*h, Entry::node_type, node);
  return n ? n->type() : 0;
}

BvNode NodeDocument(BvHost ctx, BvNode node) {
  Host* h = Enter(ctx, Entry::node_document);
  if (!h) return nullptr;
  const Node* n = ResolveNode(*h, Entry::node_document, node);
  const Document* doc = n ? n->document() : nullptr;
  // A node that is in no document, such as a removed one, also gives null, so null alone does not
  // mean the handle was bad.
  return doc ? doc->handle() : nullptr;
}

void NodeSetDirty(BvHost ctx, BvNode node, int32_t flags) {
  Host* h = Enter(ctx, Entry::node_set_dirty);
  if (!h) return;
  Node* n = ResolveNode(*h, Entry::node_set_dirty, node);
  if (!n) return;
  // Counted whatever the flags are and whatever kind of node it is. The flags of the last call
  // replace the earlier ones; they are not combined.
  ++n->stats().dirtyCalls;
  n->stats().lastDirtyFlags = flags;
  // This only queues the tag. Building here would call back into the plug-in's description
  // function while the plug-in is still inside its own call; the host operation around it rebuilds
  // afterwards through RebuildAfterChange, or later in the late mode.
  if (Tag* tag = n->AsTag(); tag && (flags & BV_DIRTYFLAGS_DESCRIPTION) != 0) h->MarkDescriptionDirty(*tag);
}

int32_t NodeGetParameter(BvHost ctx, BvNode node, const BvDescID* id, BvGeData* out, int32_t flags) {
  (void)flags;
  Host* h = Enter(ctx, Entry::node_get_parameter);
  if (!h || !out) return 0;
  *out = BvGeData{};
  // The value was reset before this point, so each failure below leaves an empty value in *out and
  // not what the caller had there.
  const Node* n = ResolveNode(*h, Entry::node_get_parameter, node);
  if (!n || !id || id->depth < 1) return 0;
  // Only the first level picks the parameter: an id of depth 2 with levels 1000 and 3 reads
  // parameter 1000. The depth test above is what makes level[0] meaningful.
  const auto value = n->GetParameter(id->level[0].id);
  if (!value) return 0;
  *out = *value;
  return 1;
}

int32_t NodeSetParameter(BvHost ctx, BvNode node, const BvDescID* id, const BvGeData* value, int32_t flags) {
  (void)flags;
  Host* h = Enter(ctx, Entry::node_set_parameter);
  if (!h) return 0;
  Node* n = ResolveNode(*h, Entry::node_set_parameter, node);
  if (!n) return 0;
  // Counted before the switch and the argument checks, so parameterWrites holds attempts. After
  // two writes of which the switch refused one, the counts are 2 written and 1 refused. A write
  // with a malformed id raises the first count alone.
  ++n->stats().parameterWrites;
  if (h->faults().refuseParameterWrites) {
    ++n->stats().refusedParameterWrites;
    return 0;
  }
  if (!id || id->depth < 1 || !value) return 0;
  return n->SetParameter(id->level[0].id, *value) ? 1 : 0;
}

void NodeRemove(BvHost ctx, BvNode node) {
  Host* h = Enter(ctx, Entry::node_remove);
  if (!h) return;
  // The node leaves its parent but lives on in the host's keeping, so its handle stays good: a
  // removed track can go back in with track_insert_sorted or be destroyed with track_free.
  if (Node* n = ResolveNode(*h, Entry::node_remove, node)) h->Remove(*n);
}

BvNode TagObject(BvHost ctx, BvNode tag) {
  Host* h = Enter(ctx, Entry::tag_object);
  if (!h) return nullptr;
  const Tag* t = AsTag(ResolveNode(*h, Entry::tag_object, tag));
  // A tag that is attached to no object gives null, the same as a handle that is no tag.
  return t && t->object() ? t->object()->handle() : nullptr;
}

// ---- documents -----------------------------------------------------------------

BvTime DocTime(BvHost ctx, BvNode doc) {
  Host* h = Enter(ctx, Entry::doc_time);
  const Document* d = h ? AsDocument(ResolveNode(*h, Entry::doc_time, doc)) : nullptr;
  // Time zero is written with denominator 1, so a plug-in that divides gets 0 and not a NaN. The
  // barrier gives the same value when this entry throws.
  return d ? d->time() : BvTime{0.0, 1.0};
}

int32_t DocFps(BvHost ctx, BvNode doc) {
  Host* h = Enter(ctx, Entry::doc_fps);
  const Document* d = h ? AsDocument(ResolveNode(*h, Entry::doc_fps, doc)) : nullptr;
  // No valid frame rate is 0 (see ValidFrameRate), so 0 clearly means "no document"; the plug-in
  // must test it before dividing by it.
  return d ? d->fps() : 0;
}

BvTime DocMinTime(BvHost ctx, BvNode doc) {
  Host* h = Enter(ctx, Entry::doc_min_time);
  const Document* d = h ? AsDocument(ResolveNode(*h, Entry::doc_min_time, doc)) : nullptr;
  return d ? d->minTime() : BvTime{0.0, 1.0};
}

BvTime DocMaxTime(BvHost ctx, BvNode doc) {
  Host* h = Enter(ctx, Entry::doc_max_time);
  const Document* d = h ? AsDocument(ResolveNode(*h, Entry::doc_max_time, doc)) : nullptr;
  // Without a document the least and greatest times are both 0, which reads as an empty range.
  return d ? d->maxTime() : BvTime{0.0, 1.0};
}

// ---- containers -------------------------------------------------------------------

int32_t BcGetInt32(BvHost ctx, BvContainer bc, int32_t id, int32_t def) {
  Host* h = Enter(ctx, Entry::bc_get_int32);
  const Container* c = h ? Resolve<Container>(*h, Entry::bc_get_int32, bc, "container") : nullptr;
  // A missing container and a missing host give the caller's default, as the barrier does on a
  // throw, so the plug-in cannot tell these cases apart by the value.
  return c ? c->GetInt32(id, def) : def;
}

void BcSetInt32(BvHost ctx, BvContainer bc, int32_t id, int32_t v) {
  Host* h = Enter(ctx, Entry::bc_set_int32);
  if (Container* c = h ? Resolve<Container>(*h, Entry::bc_set_int32, bc, "container") : nullptr) c->SetInt32(id, v);
}

BvContainer BcGetContainerInstance(BvHost ctx, BvContainer bc, int32_t id) {
  Host* h = Enter(ctx, Entry::bc_get_container_instance);
  Container* c = h ? Resolve<Container>(*h, Entry::bc_get_container_instance, bc, "container") : nullptr;
  Container* sub = c ? c->GetContainer(id) : nullptr;
  // The inner container stays part of the outer one. The plug-in gets a handle for reading and
  // writing it in place and has nothing to free.
  return sub ? sub->handle<BvContainer>() : nullptr;
}

void BcSetString(BvHost ctx, BvContainer bc, int32_t id, BvString s) {
  Host* h = Enter(ctx, Entry::bc_set_string);
  if (!h) return;
  Container* c = Resolve<Container>(*h, Entry::bc_set_string, bc, "container");
  const HostString* str = Resolve<HostString>(*h, Entry::bc_set_string, s, "string");
  // Both are needed: a missing string leaves the stored value alone and does not overwrite it with
  // an empty one.
  if (c && str) c->SetString(id, str->text());
}

BvInExclude BcGetCustomData(BvHost ctx, BvContainer bc, int32_t id, int32_t type) {
  Host* h = Enter(ctx, Entry::bc_get_custom_data);
  Container* c = h ? Resolve<Container>(*h, Entry::bc_get_custom_data, bc, "container") : nullptr;
  // In/Exclude lists are the one kind of custom data handed out here. Another type is answered
  // like a missing entry, without a report.
  if (!c || type != BV_CUSTOMDATATYPE_INEXCLUDE_LIST) return nullptr;
  InExcludeList* list = c->GetInExclude(id);
  return list ? list->handle<BvInExclude>() : nullptr;
}

// ---- descriptions -------------------------------------------------------------------

int32_t DescLoad(BvHost ctx, BvDescription desc, int32_t type) {
  Host* h = Enter(ctx, Entry::desc_load);
  if (!h) return 0;
  Description* d = Resolve<Description>(*h, Entry::desc_load, desc, "description");
  // The switch makes the load fail as if no description were registered. The handle is resolved
  // before it, so a bad one is still reported while the switch is on.
  if (!d || h->faults().failDescriptionLoad) return 0;
  const DescriptionResource* res = h->registrations().FindDescription(type);
  if (!res) return 0;
  d->Load(*res);
  return 1;
}

const BvDescID* DescSingleId(BvHost ctx, BvDescription desc) {
  Host* h = Enter(ctx, Entry::desc_single_id);
  const Description* d = h ? Resolve<Description>(*h, Entry::desc_single_id, desc, "description") : nullptr;
  // Null means that the whole description is asked for, or that the handle was bad. The id is lent
  // by the description and must not be kept beyond it.
  return d ? d->singleId() : nullptr;
}

BvContainer DescParameter(BvHost ctx, BvDescription desc, const BvDescID* id) {
  Host* h = Enter(ctx, Entry::desc_parameter);
  Description* d = h ? Resolve<Description>(*h, Entry::desc_parameter, desc, "description") : nullptr;
  // The elements exist once the description is loaded, so the plug-in has to call desc_load before
  // this; until then each id gives null.
  if (!d || !d->loaded() || !id || id->depth < 1) return nullptr;
  Description::Element* e = d->Find(id->level[0].id);
  // This is the container of the element itself, so changes made through it show in the
  // description being built.
  return e ? e->bc.handle<BvContainer>() : nullptr;
}

int32_t DescIdIsPartOfEntry(BvHost ctx, const BvDescID* id, const BvDescID* cmp, int32_t* pos) {
  // The result is dropped on purpose of the comparison: it needs two ids and no host. With a bad
  // context the call goes uncounted but is still answered.
  Enter(ctx, Entry::descid_is_part_of);
  if (!id || !cmp) return 0;
  return DescIdIsPartOf(*id, *cmp, pos) ? 1 : 0;
}

// ---- In/Exclude lists -------------------------------------------------------------

int32_t InexCount(BvHost ctx, BvInExclude list) {
  Host* h = Enter(ctx, Entry::inex_count);
  const InExcludeList* l = h ? Resolve<InExcludeList>(*h, Entry::inex_count, list, "In/Exclude") : nullptr;
  return l ? l->count() : 0;
}

BvNode InexObject(BvHost ctx, BvInExclude list, BvNode doc, int32_t index) {
  Host* h = Enter(ctx, Entry::inex_object);
  if (!h) return nullptr;
  const InExcludeList* l = Resolve<InExcludeList>(*h, Entry::inex_object, list, "In/Exclude");
  Document* d = nullptr;
  // With a bad list the document is not looked at, because || stops early, so such a call reports
  // the list alone.
  if (!l || !ResolveDocument(*h, Entry::inex_object, doc, &d)) return nullptr;
  const Object* op = l->Resolve(index, d);
  // An entry whose object was deleted gives null while inex_count may still include it. A loop
  // over the list has to skip a null and go on, not stop at it.
  return op ? op->handle() : nullptr;
}

int32_t InexIndex(BvHost ctx, BvInExclude list, BvNode doc, BvNode op) {
  Host* h = Enter(ctx, Entry::inex_index);
  // "Not found" is -1 on each path here, as 0 is the place of the first entry.
  if (!h) return -1;
  const InExcludeList* l = Resolve<InExcludeList>(*h, Entry::inex_index, list, "In/Exclude");
  Document* d = nullptr;
  if (!l || !ResolveDocument(*h, Entry::inex_index, doc, &d)) return -1;
  // A node that is gone is in no list; that is no misuse, the plug-in may hold it.
  const Object* o = AsObject(FromHandle<Node>(op));
  return o ? l->IndexOf(o, d) : -1;
}

int32_t InexDelete(BvHost ctx, BvInExclude list, int32_t index) {
  Host* h = Enter(ctx, Entry::inex_delete);
  InExcludeList* l = h ? Resolve<InExcludeList>(*h, Entry::inex_delete, list, "In/Exclude") : nullptr;
  // && binds tighter than ?:, so this reads as (l && removed) ? 1 : 0, and a missing list gives 0
  // without a call.
  return l && l->Remove(index) ? 1 : 0;
}

// ---- links ------------------------------------------------------------------------

BvLink LinkAlloc(BvHost ctx) {
  Host* h = Enter(ctx, Entry::link_alloc);
  // The link stays with the host until link_free; one the plug-in forgets shows up in the live
  // objects.
  return h ? h->links().Make().handle<BvLink>() : nullptr;
}

void LinkFree(BvHost ctx, BvLink link) {
  Host* h = Enter(ctx, Entry::link_free);
  if (!h || !link) return;
  if (Link* l = Resolve<Link>(*h, Entry::link_free, link, "link")) h->links().Free(l);
}

void LinkSet(BvHost ctx, BvLink link, BvNode node) {
  Host* h = Enter(ctx, Entry::link_set);
  if (!h) return;
  Link* l = Resolve<Link>(*h, Entry::link_set, link, "link");
  // A null node is passed on and empties the link. A stale or foreign one resolves to null and
  // does the same, after its report.
  if (l) l->Set(ResolveNode(*h, Entry::link_set, node));
}

BvNode LinkGet(BvHost ctx, BvLink link, BvNode doc) {
  Host* h = Enter(ctx, Entry::link_get);
  if (!h) return nullptr;
  const Link* l = Resolve<Link>(*h, Entry::link_get, link, "link");
  Document* d = nullptr;
  if (!l || !ResolveDocument(*h, Entry::link_get, doc, &d)) return nullptr;
  // A link to a deleted node gives null and reports nothing, so the plug-in can hold a link across
  // a deletion, where a plain node handle would become stale and count as a misuse.
  const Node* n = l->Get(d);
  return n ? n->handle() : nullptr;
}

// ---- animation ----------------------------------------------------------------------

BvNode TrackFind(BvHost ctx, BvNode op, const BvDescID* id) {
  Host* h = Enter(ctx, Entry::track_find);
  // The id is checked first, so a call with a malformed id returns before the object's handle is
  // resolved or reported.
  if (!h || !id || id->depth < 1) return nullptr;
  const Object* o = AsObject(ResolveNode(*h, Entry::track_find, op));
  const Track* t = o ? o->FindTrack(id->level[0].id) : nullptr;
  return t ? t->handle() : nullptr;
}

BvNode TrackAlloc(BvHost ctx, BvNode op, const BvDescID* id) {
  Host* h = Enter(ctx, Entry::track_alloc);
  if (!h || !id) return nullptr;
  // The node only has to exist. The new track is not tied to it: it joins an object when
  // track_insert_sorted names one.
  if (!ResolveNode(*h, Entry::track_alloc, op)) return nullptr;
  if (h->faults().refuseTrackAlloc) return nullptr;
  // The track starts out as a detached node of the host. The plug-in must insert it or free it, or
  // it counts among the detached nodes in the leak report.
  return h->AllocTrack(*id).handle();
}

void TrackFree(BvHost ctx, BvNode track) {
  Host* h = Enter(ctx, Entry::track_free);
  if (!h || !track) return;
  Track* t = AsTrack(ResolveNode(*h, Entry::track_free, track));
  // Delete works wherever the track is, inserted or detached, so the plug-in need not remove it
  // first.
  if (t)
    h->Delete(*t);
  else
    Misuse(*h, Entry::track_free, "not a track");
}

void TrackInsertSorted(BvHost ctx, BvNode op, BvNode track) {
  Host* h = Enter(ctx, Entry::track_insert_sorted);
  if (!h) return;
  Object* o = AsObject(ResolveNode(*h, Entry::track_insert_sorted, op));
  Track* t = AsTrack(ResolveNode(*h, Entry::track_insert_sorted, track));
  // Null handles pass Resolve in silence, so this branch is what reports them. A bad handle is
  // reported twice, once there and once here.
  if (o && t)
    h->InsertTrackSorted(*o, *t);
  else
    Misuse(*h, Entry::track_insert_sorted, "needs an object and a track");
}

BvCurve TrackCurve(BvHost ctx, BvNode track, int32_t type, int32_t create) {
  Host* h = Enter(ctx, Entry::track_curve);
  if (!h) return nullptr;
  Track* t = AsTrack(ResolveNode(*h, Entry::track_curve, track));
  if (!t || type != BV_CCURVE_CURVE) return nullptr;
  // An existing curve is handed out before the create flag and the switch are looked at. So
  // refuseCurve stops new curves alone, and a repeated call with create set gives the curve made
  // the first time.
  if (Curve* c = t->curve()) return c->handle<BvCurve>();
  if (!create || h->faults().refuseCurve) return nullptr;
  return t->CreateCurve().handle<BvCurve>();
}

BvKey CurveAddKey(BvHost ctx, BvCurve curve, BvTime time, int32_t* index) {
  Host* h = Enter(ctx, Entry::curve_add_key);
  if (!h) return nullptr;
  Curve* c = Resolve<Curve>(*h, Entry::curve_add_key, curve, "curve");
  if (!c || h->faults().refuseKeys) return nullptr;
  // The key belongs to its curve, and the table has no entry to free one. The plug-in sets its
  // value in a second step, with key_set_data.
  return c->AddKey(time, index).handle<BvKey>();
}

int32_t KeySetData(BvHost ctx, BvKey key, BvCurve curve, const BvGeData* value) {
  Host* h = Enter(ctx, Entry::key_set_data);
  if (!h) return 0;
  Key* k = Resolve<Key>(*h, Entry::key_set_data, key, "key");
  const Curve* c = Resolve<Curve>(*h, Entry::key_set_data, curve, "curve");
  if (!k || !value) return 0;
  // A key knows its curve, so the curve argument serves as a cross-check alone, and a null one
  // skips it. A mismatch is refused before the value is touched.
  if (c && &k->curve() != c) {
    Misuse(*h, Entry::key_set_data, "key of another curve");
    return 0;
  }
  // A key takes these three value types. Another one answers 0 without a report and leaves the
  // key's value as it was.
  if (value->type != BV_DA_LONG && value->type != BV_DA_LLONG && value->type != BV_DA_REAL) return 0;
  k->SetValue(*value);
  return 1;
}

// ---- scene files ----------------------------------------------------------------------

int32_t HfReadInt32(BvHost ctx, BvHyperFile hf, int32_t* v) {
  Host* h = Enter(ctx, Entry::hf_read_int32);
  HyperFile* f = h ? Resolve<HyperFile>(*h, Entry::hf_read_int32, hf, "hyper-file") : nullptr;
  // The 0 is the one sign that nothing was read; the plug-in must test it before it uses *v.
  return f && f->ReadInt32(v) ? 1 : 0;
}

int32_t HfWriteInt32(BvHost ctx, BvHyperFile hf, int32_t v) {
  Host* h = Enter(ctx, Entry::hf_write_int32);
  HyperFile* f = h ? Resolve<HyperFile>(*h, Entry::hf_write_int32, hf, "hyper-file") : nullptr;
  return f && f->WriteInt32(v) ? 1 : 0;
}

}  // namespace

// Runs inside the barrier's catch block, where a second exception would end the program, hence
// noexcept. It looks the host up with FromHandle and not with Enter, which would count the call a
// second time. It stands outside the unnamed namespace because the template in barrier.h calls it.
void CountContainedFailure(Entry e, BvHost ctx) noexcept {
  if (Host* host = FromHandle<Host>(ctx)) host->NoteContainedFailure(e);
}

// Builds the table by value for one host. A new entry needs its place in BVHOST_TABLE_ENTRIES, a
// function above and a line here; a field left out stays null from the initialisation, and the
// plug-in would call a null pointer.
BvHostTable MakeHostTable(int32_t apiVersion, BvHost host) {
  // Each entry behind the barrier; bc_get_int32 fails to the default it was
  // given and inex_index to "in no list", the rest by their return type.
  BvHostTable t{};
  t.api_version = apiVersion;
  t.reserved = 0;
  // The plug-in hands this value back as the first argument of each call, and it is the sole way
  // an entry learns its host.
  t.host = host;

  // Field, Entry and function have to match by hand. The compiler checks the signature alone:
  // swapping two functions of one signature, such as MemAlloc and MemAllocClear, or naming the
  // wrong Entry, which labels contained failures, would still build.
  t.mem_alloc = Guarded<Entry::mem_alloc, MemAlloc>::Call;
  t.mem_alloc_clear = Guarded<Entry::mem_alloc_clear, MemAllocClear>::Call;
  t.mem_realloc = Guarded<Entry::mem_realloc, MemRealloc>::Call;
  t.mem_free = Guarded<Entry::mem_free, MemFree>::Call;

  t.str_alloc = Guarded<Entry::str_alloc, StrAlloc>::Call;
  t.str_copy = Guarded<Entry::str_copy, StrCopy>::Call;
  t.str_free = Guarded<Entry::str_free, StrFree>::Call;
  t.str_insert = Guarded<Entry::str_insert, StrInsert>::Call;
  t.str_length = Guarded<Entry::str_length, StrLength>::Call;
  t.str_from_int64 = Guarded<Entry::str_from_int64, StrFromInt64>::Call;

  t.print = Guarded<Entry::print, Print>::Call;
  t.question_dialog = Guarded<Entry::question_dialog, QuestionDialog>::Call;

  t.resource_load = Guarded<Entry::resource_load, ResourceLoad>::Call;
  t.resource_free = Guarded<Entry::resource_free, ResourceFree>::Call;
  t.bitmap_load = Guarded<Entry::bitmap_load, BitmapLoad>::Call;
  t.bitmap_free = Guarded<Entry::bitmap_free, BitmapFree>::Call;
  t.register_description = Guarded<Entry::register_description, RegisterDescription>::Call;
  t.register_plugin = Guarded<Entry::register_plugin, RegisterPlugin>::Call;

  t.node_data_instance = Guarded<Entry::node_data_instance, NodeDataInstance>::Call;
  t.node_type = Guarded<Entry::node_type, NodeType>::Call;
  t.node_document = Guarded<Entry::node_document, NodeDocument>::Call;
  t.node_set_dirty = Guarded<Entry::node_set_dirty, NodeSetDirty>::Call;
  t.node_get_parameter = Guarded<Entry::node_get_parameter, NodeGetParameter>::Call;
  t.node_set_parameter = Guarded<Entry::node_set_parameter, NodeSetParameter>::Call;
  t.node_remove = Guarded<Entry::node_remove, NodeRemove>::Call;
  t.tag_object = Guarded<Entry::tag_object, TagObject>::Call;

  t.doc_time = Guarded<Entry::doc_time, DocTime>::Call;
  t.doc_fps = Guarded<Entry::doc_fps, DocFps>::Call;
  t.doc_min_time = Guarded<Entry::doc_min_time, DocMinTime>::Call;
  t.doc_max_time = Guarded<Entry::doc_max_time, DocMaxTime>::Call;

  // The barrier takes the default by position, so def must stay the last parameter of BcGetInt32.
  // If a call with default 7 throws, the plug-in gets 7.
  t.bc_get_int32 = Guarded<Entry::bc_get_int32, BcGetInt32, FailWithLastArgument>::Call;
  t.bc_set_int32 = Guarded<Entry::bc_set_int32, BcSetInt32>::Call;
  t.bc_get_container_instance = Guarded<Entry::bc_get_container_instance, BcGetContainerInstance>::Call;
  t.bc_set_string = Guarded<Entry::bc_set_string, BcSetString>::Call;
  t.bc_get_custom_data = Guarded<Entry::bc_get_custom_data, BcGetCustomData>::Call;

  t.desc_load = Guarded<Entry::desc_load, DescLoad>::Call;
  t.desc_single_id = Guarded<Entry::desc_single_id, DescSingleId>::Call;
  t.desc_parameter = Guarded<Entry::desc_parameter, DescParameter>::Call;
  t.descid_is_part_of = Guarded<Entry::descid_is_part_of, DescIdIsPartOfEntry>::Call;

  t.inex_count = Guarded<Entry::inex_count, InexCount>::Call;
  t.inex_object = Guarded<Entry::inex_object, InexObject>::Call;
  // By return type a throw would answer 0, which the plug-in would take for the first entry of the
  // list.
  t.inex_index = Guarded<Entry::inex_index, InexIndex, FailWith<-1>>::Call;
  t.inex_delete = Guarded<Entry::inex_delete, InexDelete>::Call;

  t.link_alloc = Guarded<Entry::link_alloc, LinkAlloc>::Call;
  t.link_free = Guarded<Entry::link_free, LinkFree>::Call;
  t.link_set = Guarded<Entry::link_set, LinkSet>::Call;
  t.link_get = Guarded<Entry::link_get, LinkGet>::Call;

  t.track_find = Guarded<Entry::track_find, TrackFind>::Call;
  t.track_alloc = Guarded<Entry::track_alloc, TrackAlloc>::Call;
  t.track_free = Guarded<Entry::track_free, TrackFree>::Call;
  t.track_insert_sorted = Guarded<Entry::track_insert_sorted, TrackInsertSorted>::Call;
  t.track_curve = Guarded<Entry::track_curve, TrackCurve>::Call;
  t.curve_add_key = Guarded<Entry::curve_add_key, CurveAddKey>::Call;
  t.key_set_data = Guarded<Entry::key_set_data, KeySetData>::Call;

  t.hf_read_int32 = Guarded<Entry::hf_read_int32, HfReadInt32>::Call;
  t.hf_write_int32 = Guarded<Entry::hf_write_int32, HfWriteInt32>::Call;
  return t;
}

}  // namespace bvhost
