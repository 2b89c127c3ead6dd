/*
 * The whole contract between a plug-in library and the host.
 *
 * Plain C: opaque handles, fixed-width value records, the codes below and one
 * function table. The host fills the table and hands it to c4d_main
 * (BV_ACTION_SYSTEM_START); the plug-in's framework calls nothing else of the
 * host. The table's first field is the host's API version; the plug-in
 * refuses a table older than its own constant. Nothing C++ crosses this line:
 * no class, no exception, no library type.
 *
 * Rules that hold for every member of the table unless its line says
 * otherwise:
 * - The first argument is the table's own `host` field, handed back as it
 *   is. A null, stale or foreign context is answered like a missing object
 *   (null, 0, the default given, or nothing done), never with a crash.
 * - A handle the plug-in passes may be null or stale; either is answered like
 *   a missing object. The host reports stale and foreign ones (a node of
 *   another host included) as misuse.
 * - Handles the host returns are owned by the host and stay valid as long as
 *   the object they name, unless the line says the plug-in frees them. They
 *   are like addresses: once its object is gone, a handle may be given to
 *   the next object made, so a handle kept past its object's life may name
 *   another object. A link (link_get) tells them apart.
 * - Pointers to records are read or written during the call only.
 * - Members may be called from the system start that handed the table over
 *   until the end that matches it, from a thread the host calls the plug-in
 *   on. The host may call the plug-in on several threads at once, each for
 *   a document of its own, never two operations of one tag at once; the
 *   entry point (c4d_main) is called from one thread at a time.
 */
#ifndef BV_HOST_API_H
#define BV_HOST_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- codes ------------------------------------------------------------ */

/* API versions of the host's releases. A build of the plug-in demands one of
 * them (the table's api_version must be at least that) and announces it
 * when it registers a type. */
#define BV_API_VERSION_WINDOWS 16049
#define BV_API_VERSION_MACOS 16000

/* Actions of c4d_main(action, p1, p2, p3). */
#define BV_ACTION_SYSTEM_START 1 /* p1: const BvHostTable*, p3: library path (UTF-8); nested with END */
#define BV_ACTION_START 2        /* the plug-in registers its types */
#define BV_ACTION_END 3          /* only the end matching the first system start releases */
#define BV_ACTION_QUERY 4        /* answered BV_RESULT_QUERY */
#define BV_ACTION_MESSAGE 6      /* p1: the message id as an integer, p2: the message's data */

/* Results of c4d_main. */
#define BV_RESULT_OK 1
#define BV_RESULT_FAILED 0             /* start: the plug-in did not start */
#define BV_RESULT_UNHANDLED (-1)       /* unknown action or message, or a message that failed */
#define BV_RESULT_VERSION_REFUSED (-3) /* system start: table too old, or no path */
#define BV_RESULT_QUERY 5              /* the fixed answer to BV_ACTION_QUERY */

/* Messages of BV_ACTION_MESSAGE. */
#define BV_PLUGINMESSAGE_NONE 0
#define BV_PLUGINMESSAGE_INIT_SYS 1 /* load the resource folder "res" beside the library */

/* Messages to a tag's `message` entry point. */
#define BV_MSG_DESCRIPTION_COMMAND 18 /* msg: const BvDescriptionCommand*, a button was pressed */

/* Value types of BvGeData.type. */
#define BV_DA_NIL 0
#define BV_DA_LONG 15
#define BV_DA_REAL 19
#define BV_DA_LLONG 23

/* Data types of a BvDescLevel.dtype. */
#define BV_DTYPE_NONE 0
#define BV_DTYPE_BUTTON 8
#define BV_DTYPE_LONG 15
#define BV_DTYPE_REAL 19

/* Plug-in types of register_plugin. */
#define BV_PLUGINTYPE_TAG 6 /* record: BvTagRegistration */

/* Bits of BvTagRegistration.info. */
#define BV_TAG_VISIBLE 1    /* offered to the user */
#define BV_TAG_EXPRESSION 8 /* executed whenever its document is evaluated */

/* Bits of node_set_dirty. */
#define BV_DIRTYFLAGS_DESCRIPTION 64 /* the host rebuilds the node's description */

/* Bits of get_ddescription's *flags. */
#define BV_DESCFLAGS_DESC_LOADED 2 /* the description was filled */

/* Keys inside a description element's container. */
#define BV_DESC_NAME 1   /* string: the label */
#define BV_DESC_CYCLE 14 /* container: the entries of a drop-down, key -> label */

/* Curve types of track_curve. */
#define BV_CCURVE_CURVE 1

/* Custom data types of bc_get_custom_data. */
#define BV_CUSTOMDATATYPE_INEXCLUDE_LIST 1009290

/* Result of a tag's `execute`. */
#define BV_EXECUTIONRESULT_OK 0

/* Object parameters, and the values of the two visibilities. */
#define BV_ID_BASEOBJECT_VISIBILITY_EDITOR 901
#define BV_ID_BASEOBJECT_VISIBILITY_RENDER 902
#define BV_VISIBILITY_ON 0
#define BV_VISIBILITY_OFF 1
#define BV_VISIBILITY_DEFAULT 2

/* ---- handles and records ---------------------------------------------- */

/* The host's context: the table's `host` field, handed back first to every
 * member. */
typedef struct BvHost_* BvHost;

/* Opaque host objects. Each is a pointer the plug-in only passes back. */
typedef struct BvNode_* BvNode;           /* any list node: document, object, tag, track */
typedef struct BvContainer_* BvContainer; /* keyed parameter values */
typedef struct BvString_* BvString;       /* 8-bit text */
typedef struct BvHyperFile_* BvHyperFile; /* scene-file stream of one record */
typedef struct BvDescription_* BvDescription;
typedef struct BvInExclude_* BvInExclude; /* custom data BV_CUSTOMDATATYPE_INEXCLUDE_LIST */
typedef struct BvCurve_* BvCurve;
typedef struct BvKey_* BvKey;
typedef struct BvBitmap_* BvBitmap;
typedef struct BvResource_* BvResource;
typedef struct BvLink_* BvLink; /* weak reference to a node */

/* Value records. */
typedef struct BvTime {
  double num;
  double den;
} BvTime;

typedef struct BvDescLevel {
  int32_t id;
  int32_t dtype; /* BV_DTYPE_* */
  int32_t creator;
} BvDescLevel;

#define BV_DESCID_MAX_DEPTH 7
typedef struct BvDescID {
  int32_t depth; /* levels in use, from level[0] */
  BvDescLevel level[BV_DESCID_MAX_DEPTH];
} BvDescID;

/* Typed value. Only the field that belongs to `type` (BV_DA_*) is meaningful:
 * i32 for BV_DA_LONG, i64 for BV_DA_LLONG, real for BV_DA_REAL. */
typedef struct BvGeData {
  int32_t type;
  int32_t i32;
  int64_t i64;
  double real;
} BvGeData;

/* Data of BV_MSG_DESCRIPTION_COMMAND: the id of the pressed button. */
typedef struct BvDescriptionCommand {
  BvDescID id;
} BvDescriptionCommand;

/* The entry points of a registered tag type, called by the host. `data` is
 * the plug-in's own object for one tag, made by `alloc` and given back to
 * every call until `free_data`. alloc and free_data are required; another
 * null member is not called, and the host goes on as if it succeeded
 * (get_ddescription: the registered description is shown). The host never
 * runs two of them for one tag at once. */
typedef struct BvTagEntryPoints {
  /* A new tag's data object, or null when there is no memory for it. */
  void* (*alloc)(void);
  /* The tag goes: the data object is freed. */
  void (*free_data)(void* data);
  /* After alloc, before the tag is used. Nonzero: ready. */
  int32_t (*init)(void* data, BvNode node);
  /* Reads the tag's record from hf; `level` is the disk level it was written
   * with. Nonzero: read. */
  int32_t (*read)(void* data, BvNode node, BvHyperFile hf, int32_t level);
  /* Writes the tag's record to hf. Nonzero: written. */
  int32_t (*write)(void* data, BvNode node, BvHyperFile hf);
  /* Copies the tag's own state into dest, the data object of the duplicate
   * dnode (already init'ed, its container already copied). trans: null.
   * Nonzero: copied. */
  int32_t (*copy_to)(void* data, void* dest, BvNode snode, BvNode dnode, int32_t flags, void* trans);
  /* A message (BV_MSG_*) with its data (may be null). Nonzero: handled. */
  int32_t (*message)(void* data, BvNode node, int32_t type, void* msg);
  /* Fills desc (a whole build, or the one element desc_single_id names) and
   * adds BV_DESCFLAGS_DESC_LOADED to *flags once it did. Nonzero: built. */
  int32_t (*get_ddescription)(void* data, BvNode node, BvDescription desc, int32_t* flags);
  /* Evaluation of doc, for the tag on op. thread: null. Answers
   * BV_EXECUTIONRESULT_OK. */
  int32_t (*execute)(void* data, BvNode tag, BvNode doc, BvNode op, void* thread, int32_t priority, int32_t flags);
} BvTagEntryPoints;

/* What the framework hands the host for a type of BV_PLUGINTYPE_TAG. */
typedef struct BvTagRegistration {
  int32_t info;       /* BV_TAG_* bits */
  int32_t disk_level; /* handed back to read() */
  BvBitmap icon;      /* may be null; lent for the call only */
  BvTagEntryPoints entry;
} BvTagRegistration;

/* ---- the host's function table ---------------------------------------- */

typedef struct BvHostTable {
  int32_t api_version; /* the host's release (BV_API_VERSION_*) */
  int32_t reserved;    /* 0 */
  BvHost host;         /* the context every member takes first */

  /* -- memory: host blocks the plug-in frees with mem_free; `file` and `line`
   *    name the request, for the host's leak reports -- */
  /* A block of `size` bytes, uninitialised; null when refused or size < 0. */
  void* (*mem_alloc)(BvHost host, int64_t size, const char* file, int32_t line);
  /* As mem_alloc, zero-filled. */
  void* (*mem_alloc_clear)(BvHost host, int64_t size, const char* file, int32_t line);
  /* Block resized (null block: a new one), contents kept; null when refused,
   * and then the old block is still the plug-in's, unchanged. */
  void* (*mem_realloc)(BvHost host, void* block, int64_t size, const char* file, int32_t line);
  /* Gives a block of this host back; null is ignored, another pointer is a
   * misuse and left alone. */
  void (*mem_free)(BvHost host, void* block);

  /* -- strings: every BvString returned is the plug-in's, freed with
   *    str_free -- */
  /* A new string with a copy of `text` (null: empty). */
  BvString (*str_alloc)(BvHost host, const char* text);
  /* A new string with the text of s; null when s is. */
  BvString (*str_copy)(BvHost host, BvString s);
  /* Frees a string of the plug-in; null is ignored. */
  void (*str_free)(BvHost host, BvString s);
  /* Inserts the text of `what` (which may be s) at pos, clamped to [0, length]. */
  void (*str_insert)(BvHost host, BvString s, int32_t pos, BvString what);
  /* Length in bytes; 0 for null. */
  int32_t (*str_length)(BvHost host, BvString s);
  /* A new string with the decimal text of v. */
  BvString (*str_from_int64)(BvHost host, int64_t v);

  /* -- console and user; s stays the plug-in's -- */
  /* One console line. */
  void (*print)(BvHost host, BvString s);
  /* Asks the user s with yes and no. Nonzero: yes. */
  int32_t (*question_dialog)(BvHost host, BvString s);

  /* -- resources and registration -- */
  /* Loads the folder `folder` beside the library at library_path; the
   * plug-in frees it with resource_free. Null when it does not load. */
  BvResource (*resource_load)(BvHost host, const char* library_path, const char* folder);
  /* Frees a loaded resource; null is ignored. */
  void (*resource_free)(BvHost host, BvResource r);
  /* An image from the "res" folder beside the library; the plug-in frees it
   * with bitmap_free. Null when it does not load. */
  BvBitmap (*bitmap_load)(BvHost host, const char* library_path, BvString file, double scale);
  /* Frees a bitmap; null is ignored. */
  void (*bitmap_free)(BvHost host, BvBitmap b);
  /* Registers the description `name` of resource r under the type id; the
   * host copies it, r may be freed after. Nonzero: registered. */
  int32_t (*register_description)(BvHost host, int32_t id, BvString name, BvResource r);
  /* Registers a type of plug-in type `type` (BV_PLUGINTYPE_*) and id, named
   * `name`, announcing the plug-in's API version; `record` (record_size
   * bytes) is the type's registration record (BV_PLUGINTYPE_TAG:
   * BvTagRegistration), read during the call. Nonzero: registered; 0 when
   * the id is taken or the record is refused. */
  int32_t (*register_plugin)(BvHost host, int32_t type, int32_t id, BvString name, int32_t api_version,
                             const void* record, int32_t record_size);

  /* -- nodes -- */
  /* The node's own parameter container; never null for a live node. */
  BvContainer (*node_data_instance)(BvHost host, BvNode node);
  /* The node's type id (a tag's: its registered id); 0 for null. */
  int32_t (*node_type)(BvHost host, BvNode node);
  /* The document the node is part of, or null while it is in none. */
  BvNode (*node_document)(BvHost host, BvNode node);
  /* Marks the node changed (BV_DIRTYFLAGS_* bits). */
  void (*node_set_dirty)(BvHost host, BvNode node, int32_t flags);
  /* Reads the parameter `id` into *out (set to BV_DA_NIL first). Nonzero:
   * read; 0 when there is no such parameter. */
  int32_t (*node_get_parameter)(BvHost host, BvNode node, const BvDescID* id, BvGeData* out, int32_t flags);
  /* Writes the parameter `id`. Nonzero: written; 0 when refused. */
  int32_t (*node_set_parameter)(BvHost host, BvNode node, const BvDescID* id, const BvGeData* value, int32_t flags);
  /* Takes the node out of its parent; the host keeps it until it is freed
   * or inserted again. */
  void (*node_remove)(BvHost host, BvNode node);
  /* The object a tag is on, or null. */
  BvNode (*tag_object)(BvHost host, BvNode tag);

  /* -- documents -- */
  /* The document's time; 0 over 1 for anything but a document. */
  BvTime (*doc_time)(BvHost host, BvNode doc);
  /* Frames per second; 0 for anything but a document. */
  int32_t (*doc_fps)(BvHost host, BvNode doc);
  /* The first and the last time of the document's frame range, the frames
   * that play, render and convert (both included; the last never before the
   * first). A new document spans frames 0 to 90. 0 over 1 for anything but
   * a document. */
  BvTime (*doc_min_time)(BvHost host, BvNode doc);
  BvTime (*doc_max_time)(BvHost host, BvNode doc);

  /* -- containers: sub-containers and lists returned are owned by bc -- */
  /* The Int32 stored under id, else def. */
  int32_t (*bc_get_int32)(BvHost host, BvContainer bc, int32_t id, int32_t def);
  /* Stores an Int32 under id, replacing what was there. */
  void (*bc_set_int32)(BvHost host, BvContainer bc, int32_t id, int32_t v);
  /* The container stored under id, or null. */
  BvContainer (*bc_get_container_instance)(BvHost host, BvContainer bc, int32_t id);
  /* Stores a copy of the text of s under id; s stays the plug-in's. */
  void (*bc_set_string)(BvHost host, BvContainer bc, int32_t id, BvString s);
  /* The In/Exclude list stored under id when `type` is
   * BV_CUSTOMDATATYPE_INEXCLUDE_LIST (the one custom data type there is);
   * null for another type or when none is stored. */
  BvInExclude (*bc_get_custom_data)(BvHost host, BvContainer bc, int32_t id, int32_t type);

  /* -- descriptions: desc is the one get_ddescription was given -- */
  /* Fills desc with the description registered under the type id, replacing
   * what it held. Nonzero: loaded; 0 when none is registered or the host
   * fails it. */
  int32_t (*desc_load)(BvHost host, BvDescription desc, int32_t type);
  /* The one element a partial build asks for (owned by desc), or null for a
   * whole build. */
  const BvDescID* (*desc_single_id)(BvHost host, BvDescription desc);
  /* The container of the loaded element with the level-0 id of `id`, or
   * null. */
  BvContainer (*desc_parameter)(BvHost host, BvDescription desc, const BvDescID* id);
  /* Nonzero when cmp starts with every level of id (the ids compared);
   * *pos, when pos is not null, gets the number of leading levels that
   * match. */
  int32_t (*descid_is_part_of)(BvHost host, const BvDescID* id, const BvDescID* cmp, int32_t* pos);

  /* -- In/Exclude lists -- */
  /* Number of entries, the ones whose object is gone included. */
  int32_t (*inex_count)(BvHost host, BvInExclude list);
  /* The object of entry `index`, or null when out of range, gone, or (doc
   * not null) not in doc. */
  BvNode (*inex_object)(BvHost host, BvInExclude list, BvNode doc, int32_t index);
  /* Index of the first entry naming op (in doc, when doc is not null), or
   * -1. op may be a node that is gone. */
  int32_t (*inex_index)(BvHost host, BvInExclude list, BvNode doc, BvNode op);
  /* Takes entry `index` out of the list, the ones after it moving up;
   * nonzero when there was such an entry. */
  int32_t (*inex_delete)(BvHost host, BvInExclude list, int32_t index);

  /* -- links: the plug-in's, freed with link_free; resolve to null once
   *    their node is gone, also when a new node got its handle since -- */
  /* A new link to nothing. */
  BvLink (*link_alloc)(BvHost host);
  /* Frees a link; null is ignored. */
  void (*link_free)(BvHost host, BvLink link);
  /* Points the link at node (null: at nothing). */
  void (*link_set)(BvHost host, BvLink link, BvNode node);
  /* The linked node, or null when gone or (doc not null) not in doc. */
  BvNode (*link_get)(BvHost host, BvLink link, BvNode doc);

  /* -- animation -- */
  /* The object's track of the parameter with id's level-0 id, or null. */
  BvNode (*track_find)(BvHost host, BvNode op, const BvDescID* id);
  /* A new track of the parameter id, for op but not yet part of it: the
   * plug-in inserts it with track_insert_sorted or frees it with
   * track_free. Null when refused. */
  BvNode (*track_alloc)(BvHost host, BvNode op, const BvDescID* id);
  /* Frees a track, inserted or not. */
  void (*track_free)(BvHost host, BvNode track);
  /* Makes the track part of op, among its tracks sorted by id; op owns it. */
  void (*track_insert_sorted)(BvHost host, BvNode op, BvNode track);
  /* The track's curve of `type` (BV_CCURVE_*), made when missing and create
   * is nonzero; owned by the track. Null when there is none. */
  BvCurve (*track_curve)(BvHost host, BvNode track, int32_t type, int32_t create);
  /* A new key at `time`, owned by the curve; *index (when index is not
   * null) gets its position. Null when refused. */
  BvKey (*curve_add_key)(BvHost host, BvCurve curve, BvTime time, int32_t* index);
  /* Sets the key's value (BV_DA_LONG, BV_DA_LLONG or BV_DA_REAL); curve is
   * the key's own. Nonzero: set. */
  int32_t (*key_set_data)(BvHost host, BvKey key, BvCurve curve, const BvGeData* value);

  /* -- scene files: hf is the stream read() or write() was given -- */
  /* The next Int32 of the record into *v. 0 past the record's end or on a
   * stream being written; then *v is untouched and the stream's error set. */
  int32_t (*hf_read_int32)(BvHost host, BvHyperFile hf, int32_t* v);
  /* Appends an Int32 to the record. 0 when the stream refuses it. */
  int32_t (*hf_write_int32)(BvHost host, BvHyperFile hf, int32_t v);
} BvHostTable;

/* The one symbol a plug-in library exports; see BV_ACTION_* and BV_RESULT_*. */
typedef int32_t (*BvMainFunc)(int32_t action, void* p1, void* p2, void* p3);

#ifdef __cplusplus
}
#endif

#endif
