// The tool's command line: its options, its usage, and the operands told
// apart (a scene file and a script, by what each holds).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "boundary/host.h"

namespace bvtool {

struct Options {
  std::filesystem::path plugin;
  int32_t api = bvhost::Host::kDefaultApiVersion;
  bool echo = false;
  bool keepGoing = false;
  bool quiet = false;
  enum class When { kAuto, kAlways, kNever } colour = When::kAuto;
  std::vector<std::string> commands;  // -c
  std::vector<std::string> operands;  // what follows the options: SCENE and SCRIPT, in either order
  std::string scene;                  // "" none
  std::string script;                 // "" interactive or stdin, "-" stdin
  bool stop = false;                  // --help or --version: done
};

// The usage: the options, the operands and the exit statuses.
std::string Usage();

// False on a bad command line, said on standard error (in colour when asked).
// --help and --version print and set stop.
bool ParseOptions(int argc, char** argv, Options* options, bool colour);

// Tells the scene from the script among the operands, by what each file
// holds; false on a bad command line, said on standard error.
bool SortOperands(Options* options, bool colour);

// A bad command line, said on standard error with the way to the usage.
void UsageError(const std::string& message, bool colour);

}  // namespace bvtool
