// Primitives loaded at run time from a shared library that implements
// include/avalanche/primitive.h, and the counting of their pairs.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "avalanche/primitive.h"
#include "core/common/errors.h"
#include "core/counting/avalanche.h"
#include "core/counting/pair_counting.h"
#include "core/counting/run_settings.h"

namespace avalanche {

// A library that cannot be loaded or whose description is unusable, or a key
// the primitive refused: one line that names the library's file.
class PluginError : public Failure {
 public:
  using Failure::Failure;
};

// The most storage a primitive may ask for one prepared key (the bench holds
// two per worker).
inline constexpr size_t kMaxKeyStateBytes = size_t{1} << 20;

// Checks a primitive's description: the ABI number, the names and functions
// set, the length ranges within 8..512 and the rounds within 1..128 with
// min <= default <= max, and the key state at most kMaxKeyStateBytes.
// PluginError("<source>: <what is wrong>") for the first fault.
void ValidatePrimitive(const avalanche_primitive& api, const std::string& source);

// Whether params (lengths, rounds) lie within the ranges api declares.
bool PrimitiveAccepts(const avalanche_primitive& api, const RunSettings& params);

// A loaded library with its checked description; unloaded when the last
// reference goes.
class PluginPrimitive {
 public:
  // Loads the library at path and checks what avalanche_primitive_v1 returns.
  // path is always taken as a file's path, never as a name to look up on the
  // library path: one without a '/' is a file of the working directory.
  // Loading runs the library's initialisers, that is code of its own. Every
  // failure is a PluginError whose message names path: the system's text
  // when the file cannot be opened or is no shared object for this machine,
  // else what ValidatePrimitive finds. A crash in avalanche_primitive_v1
  // prints its line (see CrashSite) before the process dies of it.
  static std::shared_ptr<const PluginPrimitive> Load(const std::string& path);

  ~PluginPrimitive();
  PluginPrimitive(const PluginPrimitive&) = delete;
  PluginPrimitive& operator=(const PluginPrimitive&) = delete;

  const std::string& Path() const { return path_; }
  std::string_view Name() const { return api_->name; }
  const avalanche_primitive& Api() const { return *api_; }

 private:
  PluginPrimitive(std::string path, void* handle, const avalanche_primitive* api)
      : path_(std::move(path)), handle_(handle), api_(api) {}

  std::string path_;
  void* handle_;
  const avalanche_primitive* api_;
};

// A counter for api, which ValidatePrimitive accepts; its functions must
// stay loaded while the counter lives. The pair's key is prepared once, into a key state of the
// counter's own, for the reference and every block trial; each key trial
// prepares its flipped key into a second state. Both states are aligned to
// 64 bytes. The primitive sees the block and key bytes as the sets hold them,
// with the bits past BlockBits and KeyBits cleared. RangeError unless
// PrimitiveAccepts(api, params); a key refused by set_key throws
// PluginError("<source>: ...") from CountPair. A crash inside set_key or
// encrypt prints "<source>: encrypt crashed (SIGSEGV, segmentation fault)"
// (see CrashSite) before the process dies of that signal.
std::unique_ptr<PairCounter> MakePairCounter(const RunSettings& params,
                                             const avalanche_primitive& api, std::string source);

// One encryption at a time with a loaded library at params' lengths (the
// rounds are the call's; params' must be accepted), as its counter encrypts (bits past BlockBits
// and KeyBits cleared; the bytes past the block's whole bytes come back zero): the key is prepared
// afresh for every call, so calls may come from several threads. Failures as the counter's.
BlockEncryptor PluginEncryptor(std::shared_ptr<const PluginPrimitive> plugin,
                               const RunSettings& params);

// The counters of a loaded library for CollectAvalanche and SweepRounds;
// each keeps the library loaded.
PairCounterFactory PluginCounterFactory(std::shared_ptr<const PluginPrimitive> plugin);

}  // namespace avalanche
