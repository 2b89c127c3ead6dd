// Nodes of the scene: documents, objects, tags and tracks. Each has a
// parameter container; links and In/Exclude entries refer to nodes weakly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bv_host_api.h"
#include "scene/container.h"
#include "base/handles.h"

namespace bvhost {

class Document;
class GuardedCalls;
class Object;
class Tag;
class Track;

enum class NodeKind { kDocument, kObject, kTag, kTrack };

class Node : public Handled {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kNode;

  struct Stats {
    uint64_t dirtyCalls = 0;
    int32_t lastDirtyFlags = 0;
    uint64_t parameterWrites = 0;         // writes the plug-in asked for
    uint64_t refusedParameterWrites = 0;  // of those, refused by the host
  };

  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node() override = default;

  static Node* FromHandle(BvNode handle) { return bvhost::FromHandle<Node>(handle); }

  NodeKind kind() const { return kind_; }
  BvNode handle() const { return Handled::handle<BvNode>(); }
  // The host's guarded calls into the plug-in: its tags call through them,
  // and they tell one host's nodes from another's.
  GuardedCalls& pluginCalls() const { return calls_; }
  Container& data() { return data_; }
  const Container& data() const { return data_; }
  Stats& stats() { return stats_; }
  const Stats& stats() const { return stats_; }

  virtual int32_t type() const = 0;
  // The document the node is part of, or null while it is in none.
  virtual Document* document() const = 0;
  // How messages name the node ("object 'Cube'").
  virtual std::string Describe() const = 0;

  // Parameters as the plug-in addresses them: by the level-0 id of a DescID,
  // values as BvGeData. Nothing for a missing key or a value of another type.
  virtual std::optional<BvGeData> GetParameter(int32_t id) const;
  // False for a value type the host does not store as a parameter.
  virtual bool SetParameter(int32_t id, const BvGeData& value);

  Document* AsDocument();
  Object* AsObject();
  Tag* AsTag();
  Track* AsTrack();

 protected:
  Node(GuardedCalls& calls, NodeKind kind) : Handled(kHandleKind), calls_(calls), kind_(kind) {}

 private:
  GuardedCalls& calls_;
  NodeKind kind_;
  Container data_;
  Stats stats_;
};

// Null-safe downcasts.
inline Document* AsDocument(Node* n) { return n ? n->AsDocument() : nullptr; }
inline Object* AsObject(Node* n) { return n ? n->AsObject() : nullptr; }
inline Tag* AsTag(Node* n) { return n ? n->AsTag() : nullptr; }
inline Track* AsTrack(Node* n) { return n ? n->AsTrack() : nullptr; }

// BvGeData helpers.
BvGeData MakeInt32(int32_t v);
BvGeData MakeInt64(int64_t v);
BvGeData MakeReal(double v);

}  // namespace bvhost
