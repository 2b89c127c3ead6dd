/*
 * Saves documents to one binary file and builds them again from it. Saving serialises the scene
 * into memory, calling the tags' plug-ins on the way, and touches the disk only once that has
 * succeeded. Loading goes the other way in two stages: the bytes are parsed into plain Stored
 * structs, and then host objects, tracks and tags are made from those. The format has no field
 * names, so the write and read functions must handle the same fields in the same order. Links
 * between objects are stored as positions in the document's object list.
 */
#include "scene_file.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "host.h"

namespace bvhost {

namespace {

// Bounds the recursion of ReadContainer. A top-level container has depth 0, so 64 levels may nest
// below it and the next one is refused.
constexpr int kMaxContainerDepth = 64;

// These numbers go into the file as type bytes, counting on from 1 to 6 for kInExclude. Reordering
// them or inserting one in the middle would change the meaning of files already saved.
enum class StoredType : uint8_t { kInt32 = 1, kInt64, kReal, kString, kContainer, kInExclude };

// ---- writing --------------------------------------------------------------

class ByteWriter {
 public:
  void U8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void U32(uint32_t v) {
    // Lowest byte first, whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  void F64(double v) {
    // The bit pattern is stored rather than text, so a double comes back exactly, negative zero
    // included.
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof(bits));
    U64(bits);
  }
  void Count(size_t n) { U32(static_cast<uint32_t>(n)); }
  void Text(const std::string& s) {
    Count(s.size());
    bytes_.append(s);
  }
  void Raw(const char* data, size_t n) { bytes_.append(data, n); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Where each object of a document is, for In/Exclude entries.
using ObjectIndex = std::unordered_map<uint64_t, int32_t>;

void WriteContainer(ByteWriter& w, const Container& bc, const ObjectIndex& objects);

// The ids are handles that mean nothing in a later session, so positions in the object list are
// stored instead.
void WriteInExclude(ByteWriter& w, const InExcludeList& list, const ObjectIndex& objects) {
  w.Count(list.entries().size());
  for (uint64_t id : list.entries()) {
    const auto it = objects.find(id);
    // An object outside this document, or one no longer in it, still takes its place as -1, which
    // keeps the entry count true.
    w.I32(it == objects.end() ? -1 : it->second);
  }
}

// An entry is its key, a type byte and then the payload. A new alternative in Container::Value
// needs a branch here and a case in both ReadContainer and Materialize; without the type byte the
// reader would lose its place in the stream.
void WriteContainer(ByteWriter& w, const Container& bc, const ObjectIndex& objects) {
  w.Count(bc.size());
  for (const auto& entry : bc.values()) {
    w.I32(entry.first);
    const Container::Value& v = entry.second;
    if (const auto* i = std::get_if<int32_t>(&v)) {
      w.U8(static_cast<uint8_t>(StoredType::kInt32));
      w.I32(*i);
    } else if (const auto* l = std::get_if<int64_t>(&v)) {
      w.U8(static_cast<uint8_t>(StoredType::kInt64));
      w.I64(*l);
    } else if (const auto* r = std::get_if<double>(&v)) {
      w.U8(static_cast<uint8_t>(StoredType::kReal));
      w.F64(*r);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      w.U8(static_cast<uint8_t>(StoredType::kString));
      w.Text(*s);
    } else if (const auto* c = std::get_if<std::unique_ptr<Container>>(&v)) {
      w.U8(static_cast<uint8_t>(StoredType::kContainer));
      WriteContainer(w, **c, objects);
    } else if (const auto* x = std::get_if<std::unique_ptr<InExcludeList>>(&v)) {
      w.U8(static_cast<uint8_t>(StoredType::kInExclude));
      WriteInExclude(w, **x, objects);
    }
  }
}

void WriteDescId(ByteWriter& w, const BvDescID& id) {
  // Clamping the depth first keeps the loop inside the level array and makes the stored depth one
  // that ReadDescId accepts.
  const BvDescID clean = SanitizeDescId(id);
  w.I32(clean.depth);
  for (int32_t i = 0; i < clean.depth; ++i) {
    w.I32(clean.level[i].id);
    w.I32(clean.level[i].dtype);
    w.I32(clean.level[i].creator);
  }
}

void WriteGeData(ByteWriter& w, const BvGeData& v) {
  switch (v.type) {
    case BV_DA_LONG:
      w.I32(BV_DA_LONG);
      w.I32(v.i32);
      break;
    case BV_DA_LLONG:
      w.I32(BV_DA_LLONG);
      w.I64(v.i64);
      break;
    case BV_DA_REAL:
      w.I32(BV_DA_REAL);
      w.F64(v.real);
      break;
    default:
      // A value of another type is stored as nil, so the key keeps its time but loses its value.
      // Writing the foreign type number would make ReadGeData reject the whole file.
      w.I32(BV_DA_NIL);
      break;
  }
}

void WriteTrack(ByteWriter& w, const Track& track) {
  WriteDescId(w, track.id());
  const Curve* curve = track.curve();
  // The flag tells a track without a curve from one whose curve has no keys.
  w.U8(curve ? 1 : 0);
  if (!curve) return;
  w.Count(curve->keyCount());
  // Keys go out in time order, with equal times in the order they were added. On loading, AddKey
  // can therefore append each one and the order survives.
  for (const Key* key : curve->keys()) {
    w.F64(key->time().num);
    w.F64(key->time().den);
    WriteGeData(w, key->value());
  }
}

// ---- reading --------------------------------------------------------------

struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads from a string it does not own, which must outlive the reader. Reads check the remaining
// length before they advance, so pos_ never passes the end and remaining() cannot wrap below zero.
// A failed check throws FormatError, which ReadSceneFile catches.
class ByteReader {
 public:
  explicit ByteReader(const std::string& bytes) : bytes_(bytes) {}

  uint8_t U8() {
    Need(1, "a byte");
    return static_cast<uint8_t>(bytes_[pos_++]);
  }
  uint32_t U32() {
    Need(4, "a 32-bit value");
    uint32_t v = 0;
    // The inner cast to uint8_t matters where char is signed: a byte 0xFF would otherwise widen to
    // 0xFFFFFFFF and set the bits of the higher bytes as well.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[pos_++])) << (8 * i);
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  uint64_t U64() {
    Need(8, "a 64-bit value");
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(bytes_[pos_++])) << (8 * i);
    return v;
  }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  double F64() {
    const uint64_t bits = U64();
    double v = 0;
    std::memcpy(&v, &bits, sizeof(v));
    return v;
  }
  // A count of items of at least `minBytes` each, checked against what is left.
  size_t Count(size_t minBytes, const char* what) {
    const uint32_t n = U32();
    // Dividing avoids the overflow that n * minBytes could have. With 10 bytes left and items of
    // at least 4 bytes, 10 / 4 allows 2, so a count of 3 is refused before any loop or reserve
    // relies on it.
    if (minBytes > 0 && n > remaining() / minBytes)
      throw FormatError(std::string("truncated: ") + what + " count " + std::to_string(n) + " at offset " +
                        std::to_string(pos_ - 4));
    return n;
  }
  std::string Text() {
    const size_t n = Count(1, "text length");
    std::string s = bytes_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  void Expect(const char* data, size_t n, const char* what) {
    Need(n, what);
    if (bytes_.compare(pos_, n, data, n) != 0) throw FormatError(std::string("not a scene file: bad ") + what);
    pos_ += n;
  }
  size_t remaining() const { return bytes_.size() - pos_; }
  size_t offset() const { return pos_; }

 private:
  void Need(size_t n, const char* what) {
    if (remaining() < n)
      throw FormatError(std::string("truncated: ") + what + " expected at offset " + std::to_string(pos_));
  }

  const std::string& bytes_;
  size_t pos_ = 0;
};

// The file as read, before anything is made of it.
struct StoredContainer;
// The type says which one of the other fields holds the value; the rest keep their defaults. The
// nested container sits behind a pointer because its type is still incomplete here.
struct StoredValue {
  StoredType type = StoredType::kInt32;
  int32_t i32 = 0;
  int64_t i64 = 0;
  double real = 0.0;
  std::string text;
  std::vector<int32_t> objects;  // In/Exclude entries as object indices, -1 for none
  std::unique_ptr<StoredContainer> sub;
};
struct StoredContainer {
  std::vector<std::pair<int32_t, StoredValue>> entries;
};
// The time is kept as the stored numerator and denominator, without reducing or checking it.
struct StoredKey {
  BvTime time{};
  BvGeData value{};
};
struct StoredTrack {
  BvDescID id{};
  bool hasCurve = false;
  std::vector<StoredKey> keys;
};
// The record holds the integers the plug-in's write() produced, and diskLevel is the level its
// type had then. Both are handed to read() on loading.
struct StoredTag {
  int32_t type = 0;
  int32_t diskLevel = 0;
  StoredContainer data;
  std::vector<int32_t> record;
};
struct StoredObject {
  std::string name;
  int32_t type = 0;
  StoredContainer data;
  std::vector<StoredTrack> tracks;
  std::vector<StoredTag> tags;
};
// Holds no host pointers, so a half-parsed document can be thrown away without undoing anything in
// the host.
struct StoredDocument {
  int32_t fps = 0;
  BvTime time{};
  StoredContainer data;
  std::vector<StoredObject> objects;
};

StoredContainer ReadContainer(ByteReader& r, int depth) {
  if (depth > kMaxContainerDepth) throw FormatError("containers nested too deep");
  StoredContainer bc;
  // Five bytes are the key and the type byte, a lower bound for an entry since the payload comes
  // on top.
  const size_t n = r.Count(5, "container entry");
  for (size_t i = 0; i < n; ++i) {
    const int32_t key = r.I32();
    StoredValue v;
    // The enum has a fixed underlying type, so any byte may be cast to it; a number without a case
    // ends in the default branch.
    v.type = static_cast<StoredType>(r.U8());
    switch (v.type) {
      case StoredType::kInt32:
        v.i32 = r.I32();
        break;
      case StoredType::kInt64:
        v.i64 = r.I64();
        break;
      case StoredType::kReal:
        v.real = r.F64();
        break;
      case StoredType::kString:
        v.text = r.Text();
        break;
      case StoredType::kContainer:
        v.sub = std::make_unique<StoredContainer>(ReadContainer(r, depth + 1));
        break;
      case StoredType::kInExclude: {
        const size_t count = r.Count(4, "In/Exclude entry");
        for (size_t k = 0; k < count; ++k) v.objects.push_back(r.I32());
        break;
      }
      default:
        // The type byte has just been read, so its own offset is one back.
        throw FormatError("unknown value type " + std::to_string(static_cast<int>(v.type)) + " at offset " +
                          std::to_string(r.offset() - 1));
    }
    bc.entries.emplace_back(key, std::move(v));
  }
  return bc;
}

BvDescID ReadDescId(ByteReader& r) {
  BvDescID id{};
  id.depth = r.I32();
  // A depth out of range is refused, not clamped: the loop below would overrun the level array,
  // and clamping would leave the surplus levels in the stream to be read as other fields.
  if (id.depth < 0 || id.depth > BV_DESCID_MAX_DEPTH) throw FormatError("track id of depth " + std::to_string(id.depth));
  for (int32_t i = 0; i < id.depth; ++i) {
    id.level[i].id = r.I32();
    id.level[i].dtype = r.I32();
    id.level[i].creator = r.I32();
  }
  return id;
}

BvGeData ReadGeData(ByteReader& r) {
  BvGeData v{};
  v.type = r.I32();
  switch (v.type) {
    case BV_DA_NIL:
      break;
    case BV_DA_LONG:
      v.i32 = r.I32();
      break;
    case BV_DA_LLONG:
      v.i64 = r.I64();
      break;
    case BV_DA_REAL:
      v.real = r.F64();
      break;
    default:
      // The size of an unknown payload cannot be known, so reading cannot skip it and go on.
      throw FormatError("key value of unknown type " + std::to_string(v.type));
  }
  return v;
}

// Parses the complete file or throws; a caller never gets part of a scene.
std::vector<StoredDocument> ReadStoredScene(const std::string& bytes) {
  ByteReader r(bytes);
  r.Expect(kSceneMagic, sizeof(kSceneMagic), "magic");
  const uint32_t version = r.U32();
  // The version must match exactly, as there is no conversion from another one.
  if (version != kSceneFormatVersion) throw FormatError("unsupported scene format version " + std::to_string(version));
  std::vector<StoredDocument> docs;
  // The minimum sizes passed to Count add up fixed fields. A document has at least 4 bytes of fps,
  // 16 of time and 4 for its container count, which makes 24.
  const size_t docCount = r.Count(24, "document");
  for (size_t d = 0; d < docCount; ++d) {
    StoredDocument doc;
    doc.fps = r.I32();
    doc.time.num = r.F64();
    doc.time.den = r.F64();
    doc.data = ReadContainer(r, 0);
    // Twenty bytes are five 4-byte fields: name length, type, and the counts of container entries,
    // tracks and tags.
    const size_t objectCount = r.Count(20, "object");
    for (size_t o = 0; o < objectCount; ++o) {
      StoredObject op;
      op.name = r.Text();
      op.type = r.I32();
      op.data = ReadContainer(r, 0);
      // A track takes at least a 4-byte depth and the curve flag.
      const size_t trackCount = r.Count(5, "track");
      for (size_t t = 0; t < trackCount; ++t) {
        StoredTrack track;
        track.id = ReadDescId(r);
        track.hasCurve = r.U8() != 0;
        if (track.hasCurve) {
          // A key takes two doubles and a 4-byte value type, and a nil value adds nothing to these
          // 20 bytes.
          const size_t keyCount = r.Count(20, "key");
          for (size_t k = 0; k < keyCount; ++k) {
            StoredKey key;
            key.time.num = r.F64();
            key.time.den = r.F64();
            key.value = ReadGeData(r);
            track.keys.push_back(key);
          }
        }
        op.tracks.push_back(std::move(track));
      }
      // Sixteen bytes are the type, the disk level, the container count and the record count.
      const size_t tagCount = r.Count(16, "tag");
      for (size_t t = 0; t < tagCount; ++t) {
        StoredTag tag;
        tag.type = r.I32();
        tag.diskLevel = r.I32();
        tag.data = ReadContainer(r, 0);
        const size_t values = r.Count(4, "record value");
        tag.record.reserve(values);
        for (size_t k = 0; k < values; ++k) tag.record.push_back(r.I32());
        op.tags.push_back(std::move(tag));
      }
      doc.objects.push_back(std::move(op));
    }
    docs.push_back(std::move(doc));
  }
  // Bytes left over mean that the counts and the content disagree, so the file is refused even
  // though everything before them could be parsed.
  if (r.remaining() != 0)
    throw FormatError(std::to_string(r.remaining()) + " unexpected bytes after the last document");
  return docs;
}

// Fills a host container from its parsed form, nested ones by recursion. The objects vector must
// already hold all of the document's objects in file order, because In/Exclude entries are looked
// up in it by position.
void Materialize(const StoredContainer& stored, Container& out, const std::vector<Object*>& objects) {
  for (const auto& entry : stored.entries) {
    const int32_t key = entry.first;
    const StoredValue& v = entry.second;
    switch (v.type) {
      case StoredType::kInt32:
        out.SetInt32(key, v.i32);
        break;
      case StoredType::kInt64:
        out.SetInt64(key, v.i64);
        break;
      case StoredType::kReal:
        out.SetReal(key, v.real);
        break;
      case StoredType::kString:
        out.SetString(key, v.text);
        break;
      case StoredType::kContainer:
        Materialize(*v.sub, out.SetContainer(key), objects);
        break;
      case StoredType::kInExclude: {
        InExcludeList& list = out.SetInExclude(key);
        // An index that fits no object gives a null entry: with three objects, both -1 and 3 do.
        // The range is checked here because the parser accepts any integer.
        for (int32_t index : v.objects)
          list.Append(index >= 0 && static_cast<size_t>(index) < objects.size() ? objects[static_cast<size_t>(index)]
                                                                                : nullptr);
        break;
      }
    }
  }
}

// Leaves *error untouched on success, so it must be empty on entry for the caller to tell the
// outcomes apart. An empty file is no error here; the check of the magic turns it down later.
std::string ReadWholeFile(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot open " + file.u8string();
    return {};
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) *error = "cannot read " + file.u8string();
  return bytes;
}

}  // namespace

SceneSaveResult WriteSceneFile(Host& host, const std::filesystem::path& file, const std::vector<Document*>& docs) {
  SceneSaveResult result;
  ByteWriter w;
  w.Raw(kSceneMagic, sizeof(kSceneMagic));
  w.U32(kSceneFormatVersion);
  w.Count(docs.size());
  // One budget is shared by the tags of all documents: with a limit of 10, a tag that writes 4
  // values leaves 6 for the next. A negative limit is passed on as it is and not counted down.
  int64_t writeBudget = host.faults().hyperFileWriteLimit;
  for (Document* doc : docs) {
    // The index is built anew for each document, so a link to an object in another document is
    // stored as -1.
    ObjectIndex index;
    const std::vector<Object*> objects = doc->objects();
    for (size_t i = 0; i < objects.size(); ++i) index.emplace(objects[i]->handleId(), static_cast<int32_t>(i));

    w.I32(doc->fps());
    w.F64(doc->time().num);
    w.F64(doc->time().den);
    WriteContainer(w, doc->data(), index);
    w.Count(objects.size());
    for (Object* op : objects) {
      w.Text(op->name());
      w.I32(op->type());
      WriteContainer(w, op->data(), index);
      const std::vector<Track*> tracks = op->tracks();
      w.Count(tracks.size());
      for (const Track* track : tracks) WriteTrack(w, *track);
      const std::vector<Tag*> tags = op->tags();
      w.Count(tags.size());
      for (Tag* tag : tags) {
        HyperFile hf(writeBudget);
        const int32_t ok = tag->CallWrite(hf);
        if (writeBudget >= 0) writeBudget -= static_cast<int64_t>(hf.values().size());
        // One failing tag ends the whole save. Nothing is on disk yet at this point, so there is
        // no file to clean up. A call the guard refused answers 0 and lands here too.
        if (hf.error() || !ok) {
          result.error = "saving failed: " + tag->Describe() + ": " +
                         (hf.error() ? hf.errorText() : std::string("write() reported failure"));
          // The write() calls made so far may have left descriptions dirty, and CallWrite rebuilds
          // none, so this exit does it as well as the normal one.
          host.RebuildDirtyDescriptions();
          return result;
        }
        w.I32(tag->type());
        // Stored with each tag so that a later version of the plug-in can tell from read() which
        // layout the record has.
        w.I32(tag->tagType().diskLevel);
        WriteContainer(w, tag->data(), index);
        w.Count(hf.values().size());
        for (int32_t v : hf.values()) w.I32(v);
      }
    }
  }
  host.RebuildDirtyDescriptions();

  // Written beside the target and renamed over it, so a failed save leaves
  // the previous file as it was.
  std::filesystem::path temp = file;
  // Appends to the full name, so scene.dat becomes scene.dat.saving in the same directory, and the
  // rename need not move data between file systems.
  temp += ".saving";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      result.error = "cannot write " + temp.u8string();
      return result;
    }
    out.write(w.bytes().data(), static_cast<std::streamsize>(w.bytes().size()));
    // Closed by hand because buffered bytes may fail to reach the disk only now, and the stream's
    // destructor would not report that.
    out.close();
    if (!out) {
      std::error_code ignored;
      // The error_code overload does not throw, so a failed clean-up cannot hide the write error
      // being reported.
      std::filesystem::remove(temp, ignored);
      result.error = "cannot write " + temp.u8string();
      return result;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    result.error = "cannot replace " + file.u8string() + ": " + ec.message();
    return result;
  }
  result.ok = true;
  return result;
}

SceneLoadResult ReadSceneFile(Host& host, const std::filesystem::path& file) {
  SceneLoadResult result;
  std::string error;
  const std::string bytes = ReadWholeFile(file, &error);
  if (!error.empty()) {
    result.error = error;
    return result;
  }
  std::vector<StoredDocument> stored;
  try {
    // Parsing finishes before the host is touched, so a malformed file adds no documents.
    stored = ReadStoredScene(bytes);
  } catch (const FormatError& e) {
    result.error = file.u8string() + ": " + e.what();
    return result;
  }

  for (const StoredDocument& sdoc : stored) {
    Document& doc = host.NewDocument(sdoc.fps);
    doc.SetTime(sdoc.time);
    result.documents.push_back(&doc);

    std::vector<Object*> objects;
    // All objects are made before any container is filled, since an In/Exclude entry may name an
    // object that comes later in the file.
    for (const StoredObject& sop : sdoc.objects) objects.push_back(&doc.AddObject(sop.name, sop.type));
    Materialize(sdoc.data, doc.data(), objects);

    for (size_t i = 0; i < objects.size(); ++i) {
      Object& op = *objects[i];
      const StoredObject& sop = sdoc.objects[i];
      // Clears whatever creation put into the container, so that a key absent from the file does
      // not come back with a default.
      op.data().Clear();
      Materialize(sop.data, op.data(), objects);
      for (const StoredTrack& strack : sop.tracks) {
        Track& track = host.AllocTrack(strack.id);
        if (strack.hasCurve) {
          Curve& curve = track.CreateCurve();
          // The reference from AddKey is used at once to set the value, which lives in the curve
          // at the key's position.
          for (const StoredKey& skey : strack.keys) curve.AddKey(skey.time).SetValue(skey.value);
        }
        host.InsertTrackSorted(op, track);
      }
    }

    // Tags wait for a second pass because read() runs plug-in code, which may look at other
    // objects; by now they have their data and tracks.
    for (size_t i = 0; i < objects.size(); ++i) {
      Object& op = *objects[i];
      for (const StoredTag& stag : sdoc.objects[i].tags) {
        const TagType* type = host.FindTagType(stag.type);
        // An unregistered type is reported and its tag dropped, but the scene does not count as
        // damaged, unlike when creating or reading a tag fails.
        if (!type) {
          result.problems.push_back("tag type " + std::to_string(stag.type) + " on " + op.Describe() +
                                    " is not registered: tag dropped");
          continue;
        }
        std::string why;
        Tag* tag = host.CreateTag(op, stag.type, &why);
        if (!tag) {
          result.damaged = true;
          result.problems.push_back("damaged scene: tag '" + type->name + "' (" + std::to_string(type->id) + ") on " +
                                    op.Describe() + ": " + why);
          continue;
        }
        // The stored container goes in before CallRead, so the plug-in's read() finds the saved
        // settings and not those left by creation.
        tag->data().Clear();
        Materialize(stag.data, tag->data(), objects);
        HyperFile hf(stag.record);
        const int32_t ok = tag->CallRead(hf, stag.diskLevel);
        // A tag whose read() fails stays on its object with its container filled; the failure is
        // only reported.
        if (!ok || hf.error()) {
          result.damaged = true;
          result.problems.push_back("damaged scene: " + tag->Describe() + ": " +
                                    (hf.error() ? hf.errorText() : std::string("read() reported failure")));
        }
      }
    }
  }
  // Rebuilt once at the end, after the last read(), rather than after each tag.
  host.RebuildDirtyDescriptions();
  // True once the file could be parsed, even if tags were dropped or failed to read. Callers learn
  // of those from damaged and problems.
  result.ok = true;
  return result;
}

}  // namespace bvhost
