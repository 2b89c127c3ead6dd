#include "files/scene_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/byte_reader.h"
#include "base/doc_time.h"
#include "base/interrupt.h"
#include "boundary/host.h"
#include "memory/host_allocations.h"
#include "base/printable.h"
#include "base/safe_file.h"
#include "base/scene_rules.h"

namespace bvhost {

namespace {

constexpr int kMaxContainerDepth = 64;

enum class StoredType : uint8_t { kInt32 = 1, kInt64, kReal, kString, kContainer, kInExclude };

// ---- writing --------------------------------------------------------------

class ByteWriter {
 public:
  void U8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  void F64(double v) {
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
  // Overwrites the Int32 at `at`, written before.
  void PatchI32(size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes_[at + static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  }
  size_t size() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Where each object of a document is, for In/Exclude entries.
using ObjectIndex = std::unordered_map<uint64_t, int32_t>;

void WriteContainer(ByteWriter& w, const Container& bc, const ObjectIndex& objects);

void WriteInExclude(ByteWriter& w, const InExcludeList& list, const ObjectIndex& objects) {
  w.Count(list.entries().size());
  for (const WeakRef& entry : list.entries()) {
    const auto it = objects.find(entry.id());
    w.I32(it == objects.end() ? -1 : it->second);
  }
}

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
    default: w.I32(BV_DA_NIL); break;
  }
}

// As it was read, with its In/Exclude entries naming where their objects
// stand now.
void WriteForeignTag(ByteWriter& w, const ForeignTag& tag, const ObjectIndex& objects) {
  w.I32(tag.type);
  w.I32(tag.diskLevel);
  const size_t at = w.size();
  w.Raw(tag.record.data(), tag.record.size());
  for (const ForeignTag::Link& link : tag.links) {
    const Object* op = AsObject(link.object.Get<Node>());
    const auto it = op ? objects.find(op->handleId()) : objects.end();
    w.PatchI32(at + link.offset, it == objects.end() ? -1 : it->second);
  }
}

void WriteTrack(ByteWriter& w, const Track& track) {
  WriteDescId(w, track.id());
  const Curve* curve = track.curve();
  w.U8(curve ? 1 : 0);
  if (!curve) return;
  w.Count(curve->keyCount());
  for (size_t i = 0; i < curve->keyCount(); ++i) {
    const KeyData key = curve->keyAt(i);
    w.F64(key.time.num);
    w.F64(key.time.den);
    WriteGeData(w, key.value);
  }
}

// ---- reading --------------------------------------------------------------

struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The bounded reader as a scene is read: a value that is not there ends the
// read with where it stopped.
class SceneBytes {
 public:
  explicit SceneBytes(const std::string& bytes) : in_(bytes) {}

  uint8_t U8() {
    uint8_t v = 0;
    if (!in_.U8(&v)) Truncated("a byte");
    return v;
  }
  uint32_t U32() {
    uint32_t v = 0;
    if (!in_.U32(&v)) Truncated("a 32-bit value");
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  uint64_t U64() {
    uint64_t v = 0;
    if (!in_.U64(&v)) Truncated("a 64-bit value");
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
    if (minBytes > 0 && n > remaining() / minBytes)
      throw FormatError(std::string("truncated: ") + what + " count " + std::to_string(n) + " at offset " +
                        std::to_string(offset() - 4));
    return n;
  }
  // Text as it lies in the file, valid while the file's bytes are.
  std::string_view TextView() {
    const size_t n = Count(1, "text length");
    std::string_view s;
    in_.Bytes(n, &s);  // the count is within what is left
    return s;
  }
  std::string Text() { return std::string(TextView()); }
  void Expect(const char* data, size_t n, const char* what) {
    std::string_view s;
    if (!in_.Bytes(n, &s)) Truncated(what);
    if (s != std::string_view(data, n)) throw FormatError(std::string("not a scene file: bad ") + what);
  }
  void Rewind() { in_.Seek(0); }
  void Skip(size_t n) {
    if (!in_.Skip(n)) Truncated("values");
  }
  size_t remaining() const { return in_.remaining(); }
  size_t offset() const { return in_.offset(); }
  // The bytes read since `from`.
  std::string_view Since(size_t from) const {
    ByteReader read;
    std::string_view s;
    if (from <= offset() && in_.Slice(0, offset(), &read) && read.Seek(from)) read.Bytes(offset() - from, &s);
    return s;
  }

 private:
  [[noreturn]] void Truncated(const char* what) const {
    throw FormatError(std::string("truncated: ") + what + " expected at offset " + std::to_string(offset()));
  }

  ByteReader in_;
};

BvDescID ReadDescId(SceneBytes& r) {
  BvDescID id{};
  id.depth = r.I32();
  if (id.depth < 0 || id.depth > BV_DESCID_MAX_DEPTH)
    throw FormatError("track id of depth " + std::to_string(id.depth));
  for (int32_t i = 0; i < id.depth; ++i) {
    id.level[i].id = r.I32();
    id.level[i].dtype = r.I32();
    id.level[i].creator = r.I32();
  }
  return id;
}

BvGeData ReadGeData(SceneBytes& r) {
  BvGeData v{};
  v.type = r.I32();
  switch (v.type) {
    case BV_DA_NIL: break;
    case BV_DA_LONG: v.i32 = r.I32(); break;
    case BV_DA_LLONG: v.i64 = r.I64(); break;
    case BV_DA_REAL: v.real = r.F64(); break;
    default: throw FormatError("key value of unknown type " + std::to_string(v.type));
  }
  return v;
}

// The shortest a stored item can be, so that a count is checked against the
// bytes left before anything is made for it.
constexpr size_t kMinDocument = 28;  // rate, time, container count, object count
constexpr size_t kMinObject = 20;    // name length, type, three counts
constexpr size_t kMinTrack = 5;      // depth, curve flag
constexpr size_t kMinKey = 20;       // time, value type
constexpr size_t kMinTag = 16;       // type, level, two counts
constexpr size_t kMinEntry = 5;      // key, value type

// What a load may take beyond the file it read: its documents, objects,
// tracks, keys and containers, at their host's size. The host's objects are
// some ten to twenty times the bytes that store them; more than that is a
// file made to exhaust memory.
constexpr int64_t kLoadBytesPerFileByte = 32;
constexpr int64_t kLoadBaseBytes = 1 << 20;

// A name as messages show it: escaped, and cut short, so that no name makes
// a message longer than a line.
std::string Shown(const std::string& name) {
  constexpr size_t kLongest = 100;
  if (name.size() <= kLongest) return Printable(name);
  return Printable(name.substr(0, kLongest)) + "... (" + std::to_string(name.size()) + " bytes)";
}

std::string Quoted(const std::string& name) { return "'" + Shown(name) + "'"; }

std::string TagWhere(const TagType& type, const Object& op) {
  return "tag '" + Shown(type.name) + "' (" + std::to_string(type.id) + ") on object " + Quoted(op.name());
}

// Damaged tags are listed up to this many; the rest are counted.
constexpr size_t kListedDamage = 8;
// Tag types that are not registered, each said once, up to this many.
constexpr size_t kListedForeignTypes = 8;

// The load went beyond its memory budget: it stops there.
struct OverBudget {};
// Ctrl-C: the load stops, and opens nothing.
struct Interrupted {};

void StopWhenInterrupted() {
  if (InterruptRequested()) throw Interrupted();
}

std::string TimeText(const BvTime& t) {
  std::ostringstream out;
  out << t.num << "/" << t.den;
  return out.str();
}

// Reads a scene in two passes over its bytes. The first makes nothing: it
// checks the whole file, so a damaged or hostile file is refused before the
// plug-in sees any of it. The second builds documents of their own, which
// belong to no host list until the whole file was read; if memory runs out
// they are freed as they are.
class SceneReader {
 public:
  SceneReader(Host& host, const std::string& bytes, SceneLoadResult& result, const AllocationBudget& budget)
      : host_(host), r_(bytes), result_(result), budget_(budget) {}

  std::vector<std::unique_ptr<Document>> Read() {
    std::vector<std::unique_ptr<Document>> docs;
    ReadAll(false, &docs);
    r_.Rewind();
    ReadAll(true, &docs);
    if (damagedTags_ > kListedDamage)
      result_.problems.push_back("damaged scene: " + std::to_string(damagedTags_ - kListedDamage) +
                                 " more tags could not be read");
    SayForeignKept();
    return docs;
  }

 private:
  // The objects of each document as the first pass found them: the second
  // makes them all before it reads a container, since an In/Exclude entry
  // names an object by its place, which may come later in the file.
  struct ObjectHead {
    std::string_view name;
    int32_t type;
  };

  void ReadAll(bool build, std::vector<std::unique_ptr<Document>>* docs) {
    build_ = build;
    r_.Expect(kSceneMagic, sizeof(kSceneMagic), "magic");
    const uint32_t version = r_.U32();
    if (version != kSceneFormatVersion)
      throw FormatError("unsupported scene format version " + std::to_string(version));
    const size_t docCount = r_.Count(kMinDocument, "document");
    for (size_t d = 0; d < docCount; ++d) {
      if (!build_) heads_.emplace_back();
      std::unique_ptr<Document> doc = ReadDocument(d);
      if (build_) docs->push_back(std::move(doc));
    }
    if (r_.remaining() != 0)
      throw FormatError(std::to_string(r_.remaining()) + " unexpected bytes after the last document");
  }

  std::unique_ptr<Document> ReadDocument(size_t index) {
    const std::string where = "document " + std::to_string(index + 1);
    const int32_t fps = r_.I32();
    if (!ValidFrameRate(fps))
      throw FormatError(where + ": frame rate " + std::to_string(fps) +
                        ": expected a whole number of frames a second above 0");
    BvTime time{};
    time.num = r_.F64();
    time.den = r_.F64();
    if (!ValidTime(time))
      throw FormatError(where + ": time " + TimeText(time) +
                        ": expected finite numbers and a denominator other than 0");
    std::unique_ptr<Document> doc;
    objects_.clear();
    if (build_) {
      doc = std::make_unique<Document>(host_, fps);
      doc->SetTime(time);
      objects_.reserve(heads_[index].size());
      for (const ObjectHead& head : heads_[index]) {
        Object& op = doc->AddObject(std::string(head.name), head.type);
        op.data().Clear();
        objects_.push_back(&op);
      }
    }
    ReadContainer(doc ? &doc->data() : nullptr, 0);

    std::unordered_set<std::string_view> names;
    const size_t objectCount = r_.Count(kMinObject, "object");
    for (size_t o = 0; o < objectCount; ++o) {
      StopWhenInterrupted();
      const std::string_view name = r_.TextView();
      const int32_t type = r_.I32();
      Object* op = build_ ? objects_[o] : nullptr;
      if (!build_) {
        CheckName(where + ", object " + std::to_string(o + 1), name, names);
        heads_[index].push_back({name, type});
      }
      ReadContainer(op ? &op->data() : nullptr, 0);
      ReadTracks(op, name);
      ReadTags(op);
    }
    objects_.clear();
    return doc;
  }

  static void CheckName(const std::string& where, std::string_view view, std::unordered_set<std::string_view>& names) {
    const std::string name(view);
    switch (CheckObjectName(name)) {
      case NameProblem::kEmpty: throw FormatError(where + " has no name");
      case NameProblem::kNul: throw FormatError(where + ": the name " + Quoted(name) + " holds a NUL byte");
      case NameProblem::kHash:
        throw FormatError(where + ": the name " + Quoted(name) + " holds '#', which addresses tags");
      case NameProblem::kNone: break;
    }
    if (!names.insert(view).second) throw FormatError(where + ": another object is named " + Quoted(name) + " already");
  }

  // Into `out`, or (checking, or keeping a foreign tag's bytes) into
  // nothing; `foreign` gets the In/Exclude entries found, at their offset
  // from `base`.
  void ReadContainer(Container* out, int depth, ForeignTag* foreign = nullptr, size_t base = 0) {
    if (depth > kMaxContainerDepth) throw FormatError("containers nested too deep");
    const size_t n = r_.Count(kMinEntry, "container entry");
    for (size_t i = 0; i < n; ++i) {
      const int32_t key = r_.I32();
      const auto type = static_cast<StoredType>(r_.U8());
      switch (type) {
        case StoredType::kInt32: {
          const int32_t v = r_.I32();
          if (out) out->SetInt32(key, v);
          break;
        }
        case StoredType::kInt64: {
          const int64_t v = r_.I64();
          if (out) out->SetInt64(key, v);
          break;
        }
        case StoredType::kReal: {
          const double v = r_.F64();
          if (out) out->SetReal(key, v);
          break;
        }
        case StoredType::kString: {
          const std::string_view v = r_.TextView();
          if (out) out->SetString(key, std::string(v));
          break;
        }
        case StoredType::kContainer:
          ReadContainer(out ? &out->SetContainer(key) : nullptr, depth + 1, foreign, base);
          break;
        case StoredType::kInExclude: {
          const size_t count = r_.Count(4, "In/Exclude entry");
          if (!out && foreign) {
            for (size_t k = 0; k < count; ++k) {
              const size_t at = r_.offset() - base;
              const int32_t index = r_.I32();
              // An entry that names no object stays as it was.
              if (index >= 0 && static_cast<size_t>(index) < objects_.size())
                foreign->links.push_back({at, WeakRef(objects_[static_cast<size_t>(index)])});
            }
            break;
          }
          if (!out) {
            r_.Skip(4 * count);
            break;
          }
          InExcludeList& list = out->SetInExclude(key);
          for (size_t k = 0; k < count; ++k) {
            const int32_t at = r_.I32();
            list.Append(at >= 0 && static_cast<size_t>(at) < objects_.size() ? objects_[static_cast<size_t>(at)]
                                                                             : nullptr);
          }
          break;
        }
        default:
          throw FormatError("unknown value type " + std::to_string(static_cast<int>(type)) + " at offset " +
                            std::to_string(r_.offset() - 1));
      }
    }
  }

  void ReadTracks(Object* op, std::string_view name) {
    const size_t trackCount = r_.Count(kMinTrack, "track");
    // Attached in sorted order at the end, so that no insertion moves the
    // tracks before it; equal ids keep the file's order, as one by one would.
    std::vector<std::unique_ptr<Track>> tracks;
    for (size_t t = 0; t < trackCount; ++t) {
      const BvDescID id = ReadDescId(r_);
      std::unique_ptr<Track> track = op ? std::make_unique<Track>(host_.pluginCalls(), id) : nullptr;
      if (r_.U8() != 0) ReadKeys(track ? &track->CreateCurve() : nullptr, name);
      if (track) tracks.push_back(std::move(track));
    }
    if (!op) return;
    std::stable_sort(tracks.begin(), tracks.end(),
                     [](const auto& a, const auto& b) { return CompareDescId(a->id(), b->id()) < 0; });
    for (auto& track : tracks) op->AttachTrackSorted(std::move(track));
  }

  void ReadKeys(Curve* curve, std::string_view name) {
    const size_t keyCount = r_.Count(kMinKey, "key");
    if (curve && !Curve::Fits(keyCount))
      throw FormatError("object " + Quoted(std::string(name)) + ": " + std::to_string(keyCount) +
                        " keys on one track, more than the host can hold beside the " + std::to_string(HeldKeys()) +
                        " it holds (at most " + std::to_string(kMaxHeldKeys) + " in all)");
    for (size_t k = 0; k < keyCount; ++k) {
      BvTime time{};
      time.num = r_.F64();
      time.den = r_.F64();
      if (!ValidTime(time))
        throw FormatError("object " + Quoted(std::string(name)) + ": a key at " + TimeText(time) +
                          ": expected finite numbers and a denominator other than 0");
      const BvGeData value = ReadGeData(r_);
      if (curve && !curve->Append(time, value))
        throw FormatError("object " + Quoted(std::string(name)) + ": more keys than the host can hold (at most " +
                          std::to_string(kMaxHeldKeys) + " in all)");
    }
    // A saved curve is in time order already; any other is put in it.
    if (curve) curve->SortByTime();
  }

  void ReadTags(Object* op) {
    const size_t tagCount = r_.Count(kMinTag, "tag");
    for (size_t t = 0; t < tagCount; ++t) {
      const int32_t typeId = r_.I32();
      const int32_t diskLevel = r_.I32();
      if (!op) {
        ReadContainer(nullptr, 0);
        r_.Skip(4 * r_.Count(4, "record value"));
        continue;
      }
      StopWhenInterrupted();
      const TagType* type = host_.FindTagType(typeId);
      if (!type) {
        // After the tags read so far, where it stood.
        op->KeepForeignTag(Kept(*op, typeId, diskLevel));
        continue;
      }
      std::string why;
      Tag* tag = host_.CreateTag(*op, typeId, &why);
      Container dropped;
      Container& data = tag ? tag->data() : dropped;
      data.Clear();
      ReadContainer(&data, 0);
      const size_t values = r_.Count(4, "record value");
      std::vector<int32_t> record;
      record.reserve(values);
      for (size_t k = 0; k < values; ++k) record.push_back(r_.I32());
      if (!tag) {
        Damaged(TagWhere(*type, *op) + ": " + why);
        continue;
      }
      HyperFile hf(std::move(record));
      const int32_t ok = tag->CallRead(hf, diskLevel);
      // What the plug-in took for the tag counts towards the load's budget;
      // once that is gone, reading on would only be refused more.
      if (budget_.exceeded()) throw OverBudget();
      if (!ok || hf.error())
        Damaged(TagWhere(*type, *op) + ": " + (hf.error() ? hf.errorText() : std::string("read() reported failure")));
    }
  }

  void Damaged(const std::string& problem) {
    result_.damaged = true;
    if (++damagedTags_ <= kListedDamage) result_.problems.push_back("damaged scene: " + problem);
  }

  // A tag of a plug-in that is not registered, its bytes as they are, to
  // stay on its object and be written back.
  ForeignTag Kept(const Object& op, int32_t type, int32_t diskLevel) {
    ForeignTag tag;
    tag.type = type;
    tag.diskLevel = diskLevel;
    const size_t start = r_.offset();
    ReadContainer(nullptr, 0, &tag, start);
    r_.Skip(4 * r_.Count(4, "record value"));
    tag.record = std::string(r_.Since(start));
    const auto known = foreignIndex_.emplace(type, foreign_.size());
    if (known.second) foreign_.push_back({type, 0, op.name()});
    ++foreign_[known.first->second].tags;
    return tag;
  }

  // One line per tag type that is not registered, however many tags it has.
  void SayForeignKept() {
    size_t listed = 0, moreTypes = 0, moreTags = 0;
    for (const Foreign& f : foreign_) {
      if (++listed > kListedForeignTypes) {
        ++moreTypes;
        moreTags += f.tags;
        continue;
      }
      result_.problems.push_back(
          "tag type " + std::to_string(f.type) + " is not registered: " +
          (f.tags == 1 ? "1 tag of it is kept as it was read (on object " + Quoted(f.firstObject) + ")"
                       : std::to_string(f.tags) + " tags of it are kept as they were read (the first on object " +
                             Quoted(f.firstObject) + ")") +
          " and saved with the scene unchanged");
    }
    if (moreTypes > 0)
      result_.problems.push_back(std::to_string(moreTypes) + " more tag types are not registered: their " +
                                 std::to_string(moreTags) + " tags are kept as they were read");
  }

  struct Foreign {
    int32_t type;
    size_t tags;
    std::string firstObject;
  };

  Host& host_;
  SceneBytes r_;
  SceneLoadResult& result_;
  const AllocationBudget& budget_;
  size_t damagedTags_ = 0;
  std::vector<Foreign> foreign_;  // in the order the file names them
  std::unordered_map<int32_t, size_t> foreignIndex_;
  bool build_ = false;
  std::vector<std::vector<ObjectHead>> heads_;  // by document
  std::vector<Object*> objects_;                // of the document being built
};

bool ReadWholeFile(const std::filesystem::path& file, std::string* bytes, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot open " + file.u8string() + ": " + std::strerror(errno);
    return false;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size > 0) {
    bytes->resize(static_cast<size_t>(size));
    in.read(&(*bytes)[0], size);
  }
  if (!in || in.peek() != std::char_traits<char>::eof()) {
    *error = "cannot read " + file.u8string();
    return false;
  }
  return true;
}

// Why a document cannot go into a scene file (which the load would refuse),
// or nothing.
std::string UnsavableBecause(const Document& doc) {
  if (!ValidFrameRate(doc.fps()))
    return "its frame rate " + std::to_string(doc.fps()) + " is no whole number of frames a second above 0";
  if (!ValidTime(doc.time())) return "its time " + TimeText(doc.time()) + " is no time";
  std::unordered_set<std::string_view> names;
  for (const Object* op : doc.objects()) {
    if (CheckObjectName(op->name()) != NameProblem::kNone)
      return "the object name " + Quoted(op->name()) + " is none a scene may hold";
    if (!names.insert(op->name()).second) return "two objects are named " + Quoted(op->name());
    for (const Track* track : op->tracks())
      if (const Curve* curve = track->curve())
        for (size_t i = 0; i < curve->keyCount(); ++i)
          if (!ValidTime(curve->keyAt(i).time))
            return "object " + Quoted(op->name()) + " has a key at " + TimeText(curve->keyAt(i).time);
  }
  return {};
}

}  // namespace

ForeignTag KeptTag(int32_t type, const std::vector<int32_t>& values) {
  ByteWriter w;
  w.Count(0);  // its container
  w.Count(values.size());
  for (const int32_t v : values) w.I32(v);
  ForeignTag tag;
  tag.type = type;
  tag.record = w.bytes();
  return tag;
}

SceneSaveResult SaveScene(Host& host, const std::filesystem::path& file, const std::vector<Document*>& docs) {
  SceneSaveResult result;
  for (const Document* doc : docs) {
    const std::string why = UnsavableBecause(*doc);
    if (!why.empty()) {
      result.error = "the document cannot be stored: " + why;
      return result;
    }
  }
  ByteWriter w;
  w.Raw(kSceneMagic, sizeof(kSceneMagic));
  w.U32(kSceneFormatVersion);
  w.Count(docs.size());
  int64_t writeBudget = host.faults().hyperFileWriteLimit;
  for (Document* doc : docs) {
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
      // Kept tags where they stand among the others.
      const std::vector<Object::TagEntry> entries = op->TagsInOrder();
      w.Count(entries.size());
      for (const Object::TagEntry& entry : entries) {
        if (entry.kept) {
          WriteForeignTag(w, *entry.kept, index);
          continue;
        }
        Tag* tag = entry.tag;
        // Ctrl-C: the file stays as it was.
        if (InterruptRequested()) {
          result.error = "interrupted";
          for (Document* d : docs) host.RebuildAfterChange(d);
          return result;
        }
        HyperFile hf(writeBudget);
        const int32_t ok = tag->CallWrite(hf);
        if (writeBudget >= 0) writeBudget -= static_cast<int64_t>(hf.values().size());
        if (hf.error() || !ok) {
          result.error = "saving failed: " + TagWhere(tag->tagType(), *op) + ": " +
                         (hf.error() ? hf.errorText() : std::string("write() reported failure"));
          for (Document* d : docs) host.RebuildAfterChange(d);
          return result;
        }
        w.I32(tag->type());
        w.I32(tag->tagType().diskLevel);
        WriteContainer(w, tag->data(), index);
        w.Count(hf.values().size());
        for (int32_t v : hf.values()) w.I32(v);
      }
    }
  }
  for (Document* d : docs) host.RebuildAfterChange(d);

  FileWriteOptions options;
  options.spaceLeft = host.faults().SpaceLeft();
  // Only a scene file is replaced, also when another program put something
  // else there while the scene was written.
  options.replaceable = [](const std::string& start) {
    return start.size() >= sizeof(kSceneMagic) &&
           start.compare(0, sizeof(kSceneMagic), kSceneMagic, sizeof(kSceneMagic)) == 0;
  };
  options.replaceableKind = "a scene file";
  result.ok = WriteFileWhole(file, w.bytes(), &result.error, options);
  return result;
}

SceneLoadResult LoadScene(Host& host, const std::filesystem::path& file) {
  SceneLoadResult result;
  std::string bytes;
  if (!ReadWholeFile(file, &bytes, &result.error)) return result;

  // A failure inside a plug-in call during the load (a refused request, the
  // host's own memory running out behind the table's barrier) shows in
  // these; the plug-in itself only drops quietly what found no storage.
  const uint64_t containedBefore = host.containedFailures();
  const uint64_t refusedBefore = host.memory().failedRequests();
  const int64_t budgetBytes =
      kLoadBaseBytes + kLoadBytesPerFileByte * static_cast<int64_t>(std::min<size_t>(bytes.size(), INT64_MAX / 64));
  std::vector<std::unique_ptr<Document>> built;
  std::string failure;
  bool outOfMemory = false;
  bool overBudget = false;
  bool interrupted = false;
  {
    AllocationBudget budget(budgetBytes);
    try {
      built = SceneReader(host, bytes, result, budget).Read();
    } catch (const OverBudget&) {
    } catch (const Interrupted&) {
      interrupted = true;
    } catch (const FormatError& e) {
      try {
        failure = e.what();
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
      }
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
    overBudget = budget.exceeded();
  }
  if (host.containedFailures() != containedBefore || host.memory().failedRequests() != refusedBefore)
    outOfMemory = true;
  if (interrupted) failure = "interrupted; nothing was opened";
  if (outOfMemory || overBudget || !failure.empty()) {
    // Nothing of the file stays: its tags go back to the plug-in now.
    built.clear();
    result.problems.clear();
    result.damaged = false;
    if (overBudget)
      result.error = file.u8string() + ": the scene would take more than " + std::to_string(kLoadBytesPerFileByte) +
                     " times its size in memory; nothing was opened";
    else if (outOfMemory)
      result.error = file.u8string() + ": out of memory while reading the scene; nothing was opened";
    else
      result.error = file.u8string() + ": " + failure;
    return result;
  }
  result.documents = host.AdoptDocuments(std::move(built));
  for (Document* d : result.documents) host.RebuildAfterChange(d);
  result.ok = true;
  return result;
}

}  // namespace bvhost
