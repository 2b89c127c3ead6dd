/*
 * Keeps one host for the whole run and builds the small scenes that benchmarks run on it.
 * Env::Boot has to succeed before a Scene is made, since a scene takes its document from that
 * host, and a Scene must be destroyed before Shutdown, because its destructor still reaches the
 * host. Both sides load the same record, after which the floor's list is also sorted.
 */
#include "bench_env.h"

#include <algorithm>
#include <memory>
#include <random>

#include "blinkvane/identity.h"
#include "floor_tag.h"

namespace bvbench {

namespace {
constexpr int32_t kPluginTagId = ID_BLINKVANE_C;
std::unique_ptr<bvhost::Host> g_host;
}  // namespace

const char* SideName(Side side) { return side == Side::kPlugin ? "plugin" : "floor"; }
int32_t TagTypeOf(Side side) { return side == Side::kPlugin ? kPluginTagId : FloorTag::kId; }

bool Env::Boot(const std::string& plugin, std::string* error) {
  g_host = std::make_unique<bvhost::Host>();
  if (!g_host->OpenLibrary(plugin, error)) return false;
  if (!g_host->Boot().ok()) {
    *error = "the plug-in did not start";
    for (const std::string& e : g_host->errors()) *error += "; " + e;
    return false;
  }
  return FloorTag::Register(*g_host, error);
}

bvhost::Host& Env::host() { return *g_host; }

bvhost::LeakReport Env::Shutdown() {
  // Taken before the reset, which destroys the host that makes the report.
  bvhost::LeakReport report = g_host->Unload();
  g_host.reset();
  return report;
}

// n must not be negative, as the cast to size_t would make it huge, and 2n - 1 has to fit an
// int32_t.
std::vector<int32_t> OddFrames(int64_t n) {
  std::vector<int32_t> frames(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) frames[static_cast<size_t>(i)] = static_cast<int32_t>(2 * i + 1);
  return frames;
}

// Record(0, {1, 3}) gives 0, 2, 1, 3.
std::vector<int32_t> Record(int32_t startHidden, const std::vector<int32_t>& frames) {
  std::vector<int32_t> r{startHidden, static_cast<int32_t>(frames.size())};
  r.insert(r.end(), frames.begin(), frames.end());
  return r;
}

Scene::Scene(Side s) : side(s) {
  bvhost::Host& h = Env::host();
  doc = &h.NewDocument(25);
  op = &doc->AddObject("Tagged");
  tag = h.CreateTag(*op, TagTypeOf(side));
}

Scene::~Scene() { Env::host().CloseDocument(*doc); }

void Scene::Load(int32_t startHidden, const std::vector<int32_t>& frames) {
  tag->data().SetInt32(param::kStartHidden, startHidden);
  Env::host().ReadRecord(*tag, Record(startHidden, frames));
  // The floor is handed its list as the plug-in holds it once sorted.
  if (side == Side::kFloor) {
    FloorTag::Data& d = FloorTag::Of(*tag);
    std::sort(d.frames, d.frames + d.count);
  }
}

void Scene::Plan(int32_t first, int32_t last) {
  if (side != Side::kFloor) return;
  FloorTag::Plan(FloorTag::Of(*tag), first, last);
}

void Scene::Link(int count) {
  bvhost::InExcludeList& list = tag->data().SetInExclude(param::kLinked);
  for (int i = 0; i < count; ++i) list.Append(&doc->AddObject("Linked " + std::to_string(i)));
}

void Scene::Command(int32_t button) {
  BvDescriptionCommand command{};
  command.id.depth = 1;
  // One level with just its id set; the braces above leave dtype and creator zero.
  command.id.level[0].id = button;
  tag->CallMessage(BV_MSG_DESCRIPTION_COMMAND, &command);
}

}  // namespace bvbench
