// The benchmark cases. Each case at each size is one benchmark that runs the
// plug-in's tag and the floor's (floor_tag.h) side by side: batches of the
// same operation, taking turns, so that whatever disturbs the machine at the
// time disturbs both alike. Each side's time of one operation (the median of
// its batches in a repetition) and the host calls and allocations of one
// operation on each side are its counters; the table takes the medians of
// the repetitions.
#pragma once

#include <string>
#include <vector>

namespace bvbench {

struct CaseInfo {
  std::string id;     // benchmark name: "<id>/<n>"
  std::string label;  // row label of the table
  std::string n;      // what n counts
  std::string item;   // what the cost per item is given for
  bool perN;          // an item is one of the n (else: the whole operation)
  // The floor's column is the host playing the tag's converted keys: the
  // user's alternative, not the least a tag could do (a table of its own).
  bool versusKeys = false;
};

const std::vector<CaseInfo>& Cases();

// Which sizes a run takes: all of them for the timed table; the smallest
// for a quick run that shows everything works; up to 100,000 for a count of
// instructions under callgrind, which runs some fifty times slower.
enum class Mode { kTimed, kSmoke, kInstructions };

// smoke: Mode::kSmoke, else Mode::kTimed.
void RegisterCases(bool smoke);
// Runs every case's operations on each side under callgrind's eye, one dump
// of the counts per case, size and side (bench/instructions.py reads them);
// smoke: the smallest sizes. False when a case could not be set up.
bool CountInstructions(bool smoke);
// Documents some cases keep for the whole run; closed before the host goes.
void CloseCachedDocuments();

}  // namespace bvbench
