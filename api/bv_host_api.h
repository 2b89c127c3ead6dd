/*
 * The whole contract between a plug-in library and the host.
 *
 * Plain C: opaque handles, fixed-width value records and one function table.
 * The host fills the table and hands it to c4d_main (action 1); the plug-in's
 * framework calls nothing else of the host. The table's first field is the
 * host's API version; the plug-in refuses a table older than its own constant.
 * Nothing C++ crosses this line: no class, no exception, no library type.
 */
#ifndef BV_HOST_API_H
#define BV_HOST_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque host objects. Each is a pointer the plug-in only passes back. */
typedef struct BvNode_* BvNode;             /* any list node: document, object, tag, track */
typedef struct BvContainer_* BvContainer;   /* keyed parameter values */
typedef struct BvString_* BvString;         /* 8-bit text */
typedef struct BvHyperFile_* BvHyperFile;   /* scene-file stream of one record */
typedef struct BvDescription_* BvDescription;
typedef struct BvInExclude_* BvInExclude;   /* custom data 1009290 */
typedef struct BvCurve_* BvCurve;
typedef struct BvKey_* BvKey;
typedef struct BvBitmap_* BvBitmap;
typedef struct BvResource_* BvResource;
typedef struct BvLink_* BvLink;             /* weak reference to a node */

/* Value records. */
typedef struct BvTime {
  double num;
  double den;
} BvTime;

typedef struct BvDescLevel {
  int32_t id;
  int32_t dtype;
  int32_t creator;
} BvDescLevel;

#define BV_DESCID_MAX_DEPTH 7
typedef struct BvDescID {
  int32_t depth;
  BvDescLevel level[BV_DESCID_MAX_DEPTH];
} BvDescID;

/* Typed value. Only the field that belongs to `type` is meaningful. */
typedef struct BvGeData {
  int32_t type;  /* 0 none, 15 DA_LONG, 19 DA_REAL, 23 DA_LLONG */
  int32_t i32;
  int64_t i64;
  double real;
} BvGeData;

/* Data of message 18 (a button of the description was pressed). */
typedef struct BvDescriptionCommand {
  BvDescID id;
} BvDescriptionCommand;

/* The entry points of a registered tag type. `data` is the plug-in's own
 * object for one tag, made by `alloc` and given back to every call. */
typedef struct BvTagEntryPoints {
  void* (*alloc)(void);
  void (*free_data)(void* data);
  int32_t (*init)(void* data, BvNode node);
  int32_t (*read)(void* data, BvNode node, BvHyperFile hf, int32_t level);
  int32_t (*write)(void* data, BvNode node, BvHyperFile hf);
  int32_t (*copy_to)(void* data, void* dest, BvNode snode, BvNode dnode, int32_t flags, void* trans);
  int32_t (*message)(void* data, BvNode node, int32_t type, void* msg);
  int32_t (*get_ddescription)(void* data, BvNode node, BvDescription desc, int32_t* flags);
  int32_t (*execute)(void* data, BvNode tag, BvNode doc, BvNode op, void* thread, int32_t priority, int32_t flags);
} BvTagEntryPoints;

/* What the framework hands the host for a tag type (plug-in type 6). */
typedef struct BvTagRegistration {
  int32_t info;
  int32_t disk_level;
  BvBitmap icon; /* lent for the call only */
  BvTagEntryPoints entry;
} BvTagRegistration;

#define BV_PLUGINTYPE_TAG 6

/* The host's function table. */
typedef struct BvHostTable {
  int32_t api_version;
  int32_t reserved;

  /* memory: a block is kept on a failed realloc */
  void* (*mem_alloc)(int64_t size, const char* file, int32_t line);
  void* (*mem_alloc_clear)(int64_t size, const char* file, int32_t line);
  void* (*mem_realloc)(void* block, int64_t size, const char* file, int32_t line);
  void (*mem_free)(void* block);

  /* strings */
  BvString (*str_alloc)(const char* text);
  BvString (*str_copy)(BvString s);
  void (*str_free)(BvString s);
  void (*str_insert)(BvString s, int32_t pos, BvString what);
  int32_t (*str_length)(BvString s);
  BvString (*str_from_int64)(int64_t v);

  /* console and user */
  void (*print)(BvString s);
  int32_t (*question_dialog)(BvString s);

  /* resources and registration */
  BvResource (*resource_load)(const char* library_path, const char* folder);
  void (*resource_free)(BvResource r);
  BvBitmap (*bitmap_load)(const char* library_path, BvString file, double scale);
  void (*bitmap_free)(BvBitmap b);
  int32_t (*register_description)(int32_t id, BvString name, BvResource r);
  int32_t (*register_plugin)(int32_t type, int32_t id, BvString name, int32_t api_version,
                             const void* record, int32_t record_size);

  /* nodes */
  BvContainer (*node_data_instance)(BvNode node);
  int32_t (*node_type)(BvNode node);
  BvNode (*node_document)(BvNode node);
  void (*node_set_dirty)(BvNode node, int32_t flags);
  int32_t (*node_get_parameter)(BvNode node, const BvDescID* id, BvGeData* out, int32_t flags);
  int32_t (*node_set_parameter)(BvNode node, const BvDescID* id, const BvGeData* value, int32_t flags);
  void (*node_remove)(BvNode node);
  BvNode (*tag_object)(BvNode tag);

  /* documents */
  BvTime (*doc_time)(BvNode doc);
  int32_t (*doc_fps)(BvNode doc);

  /* containers */
  int32_t (*bc_get_int32)(BvContainer bc, int32_t id, int32_t def);
  void (*bc_set_int32)(BvContainer bc, int32_t id, int32_t v);
  BvContainer (*bc_get_container_instance)(BvContainer bc, int32_t id);
  void (*bc_set_string)(BvContainer bc, int32_t id, BvString s);
  void* (*bc_get_custom_data)(BvContainer bc, int32_t id, int32_t type);

  /* descriptions */
  int32_t (*desc_load)(BvDescription desc, int32_t type);
  const BvDescID* (*desc_single_id)(BvDescription desc);
  BvContainer (*desc_parameter)(BvDescription desc, const BvDescID* id);
  int32_t (*descid_is_part_of)(const BvDescID* id, const BvDescID* cmp, int32_t* pos);

  /* In/Exclude lists */
  int32_t (*inex_count)(BvInExclude list);
  BvNode (*inex_object)(BvInExclude list, BvNode doc, int32_t index);
  int32_t (*inex_index)(BvInExclude list, BvNode doc, BvNode op);

  /* links: resolve to null once their node is gone */
  BvLink (*link_alloc)(void);
  void (*link_free)(BvLink link);
  void (*link_set)(BvLink link, BvNode node);
  BvNode (*link_get)(BvLink link, BvNode doc);

  /* animation */
  BvNode (*track_find)(BvNode op, const BvDescID* id);
  BvNode (*track_alloc)(BvNode op, const BvDescID* id);
  void (*track_free)(BvNode track);
  void (*track_insert_sorted)(BvNode op, BvNode track);
  BvCurve (*track_curve)(BvNode track, int32_t type, int32_t create);
  BvKey (*curve_add_key)(BvCurve curve, BvTime time, int32_t* index);
  int32_t (*key_set_data)(BvKey key, BvCurve curve, const BvGeData* value);

  /* scene files */
  int32_t (*hf_read_int32)(BvHyperFile hf, int32_t* v);
  int32_t (*hf_write_int32)(BvHyperFile hf, int32_t v);
} BvHostTable;

/* The one symbol a plug-in library exports. */
typedef int32_t (*BvMainFunc)(int32_t action, void* p1, void* p2, void* p3);

#ifdef __cplusplus
}
#endif

#endif
