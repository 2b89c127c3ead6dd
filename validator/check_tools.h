// What the checks share: scratch files, actions built by hand, and how a
// mismatch is reported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "checks.h"

namespace bvval {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// A file of this run's scratch folder, named by the seed.
std::filesystem::path Scratch(const Config& cfg, const std::string& stem);
std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& bytes);
std::string Join(const std::vector<int32_t>& r);

Action Make(Op op, const std::string& object = "", int32_t id = 0, int32_t value = 0);
Action NewObject(const std::string& name);
Action PutTag(const std::string& name);
Action Set(const std::string& name, int32_t id, int32_t value, int tag = 1);
Action Press(const std::string& name, int32_t button, int tag = 1);
Action Convert(const std::string& name, int answer);
Action Link(const std::string& name, std::vector<std::string> links);
Action At(int32_t frame);
Action Play(int32_t from, int32_t to);
Action Duplicate(const std::string& from, const std::string& to);
Action SetFault(Fault f, bool on);
void AddFrames(std::vector<Action>& out, const std::string& name, std::initializer_list<int32_t> frames);
void ReportMismatch(Channel& ch, const std::string& what, const std::string& failure);
// A random sequence whose document a scene file can hold (a frame rate above 0).
Sequence StorableSequenceOf(const Config& cfg, uint64_t seed);

}  // namespace bvval
