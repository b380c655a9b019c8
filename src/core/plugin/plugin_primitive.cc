/*
 * Turns a loaded shared library into a block cipher the bench can run. Load opens the library,
 * asks its entry function for a description and validates it before a PluginPrimitive owns the
 * handle. The description then feeds two users: a pair counter that reuses a single key state
 * across trials, and an encryptor that makes a fresh one per call. Both pass blocks and keys
 * through zero-padded 64-byte buffers, and set_key has to succeed on a state before encrypt reads
 * it. Calls into the library run inside a CrashSite scope naming the library and function.
 */
#include "core/plugin/plugin_primitive.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/common/fatal_signals.h"
#include "core/common/platform_library.h"
#include "core/common/platform_memory.h"
#include "core/counting/pair_counter_shape.h"
#include "core/counting/trials_one_by_one.h"

namespace avalanche {
namespace {

// Sizes in bits. The upper bound is tied to Buffer: 512 bits fill its 64 bytes exactly, so raising
// it without enlarging Buffer would make Load write past the end.
constexpr int32_t kMinBits = 8;
constexpr int32_t kMaxBits = 512;
constexpr int32_t kMaxPluginRounds = 128;

// Throws PluginError naming the range as the library declares it ("<what>
// min..max (default d)") when it lies outside lo..hi or its default outside
// it.
void CheckRange(const std::string& source, const char* what, int32_t min, int32_t max,
                int32_t fallback, int32_t lo, int32_t hi) {
  const std::string given = std::string(what) + " " + std::to_string(min) + ".." +
                            std::to_string(max) + " (default " + std::to_string(fallback) + ")";
  // Tested before the default, so that an inverted range such as 64..32 is reported as a bad
  // range. Both ends are inclusive.
  if (min < lo || max > hi || min > max) {
    throw PluginError(source + ": " + given + " not within " + std::to_string(lo) + ".." +
                      std::to_string(hi));
  }
  if (fallback < min || fallback > max) {
    throw PluginError(source + ": " + given + ": the default lies outside the range");
  }
}

// A zeroed key state of at least `bytes` bytes, on a 64-byte boundary and
// whole cache lines long, so that no two workers' states share a line.
struct FreeState {
  void operator()(void* state) const noexcept { platform::AlignedFree(state); }
};
using KeyState = std::unique_ptr<void, FreeState>;

// Rounds up to whole 64-byte lines: 65 bytes become 128, 64 stay 64. A primitive that declares 0
// bytes still gets 64, so set_key and encrypt receive a real pointer.
size_t KeyStateSize(size_t bytes) {
  return (std::max<size_t>(bytes, 1) + 63) / 64 * 64;
}

KeyState MakeKeyState(size_t bytes) {
  const size_t size = KeyStateSize(bytes);
  void* state = platform::AlignedAlloc(64, size);
  if (state == nullptr) throw OutOfMemoryError();
  std::memset(state, 0, size);
  return KeyState(state);
}

// A block or key as the primitive sees it: the longest (512 bits) in one
// cache line, zero past its length.
struct alignas(64) Buffer : std::array<uint8_t, 64> {};

// Copies the (bits + 7) / 8 bytes at from into a zeroed buffer, with the bits
// of the last byte past `bits` cleared.
Buffer Load(const uint8_t* from, int32_t bits) {
  Buffer buffer{};
  const auto bytes = static_cast<size_t>((bits + 7) / 8);
  std::copy_n(from, bytes, buffer.begin());
  // For 12 bits, two bytes are copied and the mask 0x0F keeps the low four bits of the second.
  // Whole-byte lengths must skip this, since their mask would be 0 and wipe the last byte.
  if (bits % 8 != 0) buffer[bytes - 1] &= static_cast<uint8_t>((1U << (bits % 8)) - 1U);
  return buffer;
}

// Counts pairs through the library's two functions. CountPair rewrites the one key state, so a
// counter must not be used by two threads at once. It copies the function pointers but holds no
// share in the library, which must stay loaded as long as the counter is used.
class PluginPairCounter final : public PairCounter {
 public:
  PluginPairCounter(const RunSettings& params, const avalanche_primitive& api, std::string source)
      : set_key_(api.set_key),
        encrypt_(api.encrypt),
        source_(std::move(source)),
        shape_(params),
        state_bytes_(KeyStateSize(api.key_state_bytes)),
        key_state_(MakeKeyState(api.key_state_bytes)) {}

  void CountPair(const uint8_t* block, const uint8_t* key, ColumnCounters& counters) override {
    const auto encrypt = encrypt_;
    void* const state = key_state_.get();
    CountTrialsOneByOne(
        shape_, Load(block, shape_.block_bits), Load(key, shape_.key_bits),
        [&](const Buffer& key_bytes) { SetKey(state, key_bytes); },
        [&](Buffer& trial) {
          // The block is encrypted in place, under whichever key SetKey last put into the state.
          const CrashSite site(source_.c_str(), "encrypt");
          encrypt(state, trial.data(), shape_.block_bits, shape_.rounds);
        },
        counters);
  }

  // The rounded size of the key state alone: a declared 100 bytes count as 128.
  size_t HeldBytes() const override { return state_bytes_; }

 private:
  // The state is zeroed only when the counter is built, so from the second key on set_key finds
  // the previous key's contents there.
  void SetKey(void* state, const Buffer& key) const {
    int result = 0;
    {
      const CrashSite site(source_.c_str(), "set_key");
      result = set_key_(state, key.data(), shape_.key_bits, shape_.rounds);
    }
    // Checked after the CrashSite scope has closed, so the exception is not thrown inside it. Any
    // nonzero result ends the count.
    if (result != 0) {
      throw PluginError(source_ + ": the primitive refused a key (set_key returned " +
                        std::to_string(result) + ")");
    }
  }

  decltype(avalanche_primitive::set_key) set_key_;
  decltype(avalanche_primitive::encrypt) encrypt_;
  std::string source_;
  PairShape shape_;
  size_t state_bytes_;
  // The pair's key, then each key trial's in turn.
  KeyState key_state_;
};

}  // namespace

void ValidatePrimitive(const avalanche_primitive& api, const std::string& source) {
  // The version comes first because the meaning of the remaining fields depends on it.
  if (api.abi != AVALANCHE_PRIMITIVE_ABI) {
    throw PluginError(source + ": interface version " + std::to_string(api.abi) +
                      " is not known (this bench knows " + std::to_string(AVALANCHE_PRIMITIVE_ABI) +
                      ")");
  }
  if (api.name == nullptr || api.name[0] == '\0') {
    throw PluginError(source + ": the primitive has no name");
  }
  CheckRange(source, "block bits", api.min_block_bits, api.max_block_bits, api.default_block_bits,
             kMinBits, kMaxBits);
  CheckRange(source, "key bits", api.min_key_bits, api.max_key_bits, api.default_key_bits, kMinBits,
             kMaxBits);
  // The description has no lower bound for rounds, so 1 stands in. A max_rounds of 0 then fails as
  // an inverted range.
  CheckRange(source, "rounds", 1, api.max_rounds, api.default_rounds, 1, kMaxPluginRounds);
  if (api.set_key == nullptr) throw PluginError(source + ": set_key is a null function");
  if (api.encrypt == nullptr) throw PluginError(source + ": encrypt is a null function");
  // Bounds what a description can make each key state allocate; exactly kMaxKeyStateBytes still
  // passes.
  if (api.key_state_bytes > kMaxKeyStateBytes) {
    throw PluginError(source + ": a key state of " + std::to_string(api.key_state_bytes) +
                      " bytes is over the " + std::to_string(kMaxKeyStateBytes) +
                      " the bench provides");
  }
}

// Bounds are inclusive, and the settings must also suit pair counting itself, even when only an
// encryptor is wanted.
bool PrimitiveAccepts(const avalanche_primitive& api, const RunSettings& params) {
  return PairCountingSupports(params) && params.BlockBits >= api.min_block_bits &&
         params.BlockBits <= api.max_block_bits && params.KeyBits >= api.min_key_bits &&
         params.KeyBits <= api.max_key_bits && params.Rounds >= 1 &&
         params.Rounds <= api.max_rounds;
}

std::shared_ptr<const PluginPrimitive> PluginPrimitive::Load(const std::string& path) {
  std::string message;
  void* handle = platform::LoadLibraryAt(path, message);
  if (handle == nullptr) throw PluginError(message);
  // From here the handle is owned, so that a faulty description unloads it.
  std::unique_ptr<void, int (*)(void*)> owned(handle, platform::UnloadLibrary);
  void* symbol = platform::FindSymbol(handle, "avalanche_primitive_v1");
  if (symbol == nullptr) {
    throw PluginError(path + ": exports no avalanche_primitive_v1");
  }
  using Entry = const avalanche_primitive* (*)();
  const Entry entry = reinterpret_cast<Entry>(symbol);
  // Installed before the entry function, the first function of the library called by name here.
  InstallFatalSignalHandling();
  const avalanche_primitive* api = nullptr;
  {
    const CrashSite site(path.c_str(), "avalanche_primitive_v1");
    api = entry();
  }
  if (api == nullptr) throw PluginError(path + ": avalanche_primitive_v1 returned a null pointer");
  ValidatePrimitive(*api, path);
  // Ownership moves from the local guard to the new object, whose destructor unloads the library.
  // The description pointer came from the library, so it is used only while that object lives.
  return std::shared_ptr<const PluginPrimitive>(new PluginPrimitive(path, owned.release(), api));
}

PluginPrimitive::~PluginPrimitive() {
  platform::UnloadLibrary(handle_);
}

// Settings are checked before a key state is allocated. The caller keeps the library loaded for
// the counter's lifetime.
std::unique_ptr<PairCounter> MakePairCounter(const RunSettings& params,
                                             const avalanche_primitive& api, std::string source) {
  if (!PrimitiveAccepts(api, params)) throw RangeError();
  InstallFatalSignalHandling();
  return std::make_unique<PluginPairCounter>(params, api, std::move(source));
}

BlockEncryptor PluginEncryptor(std::shared_ptr<const PluginPrimitive> plugin,
                               const RunSettings& params) {
  if (!PrimitiveAccepts(plugin->Api(), params)) throw RangeError();
  const int32_t block_bits = params.BlockBits;
  const int32_t key_bits = params.KeyBits;
  // The closure shares ownership of the plugin, so the library stays loaded while any copy of it
  // exists. Lengths are fixed here, but the round count comes with each call.
  return [plugin = std::move(plugin), block_bits, key_bits](TWorkBuf& block, const TWorkBuf& key,
                                                            uint8_t rounds) {
    const avalanche_primitive& api = plugin->Api();
    const std::string& source = plugin->Path();
    // A new zeroed state per call means that calls share no key material, at the price of an
    // allocation and a key setup for every block.
    const KeyState state = MakeKeyState(api.key_state_bytes);
    const Buffer key_bytes = Load(key.data(), key_bits);
    int result = 0;
    {
      const CrashSite site(source.c_str(), "set_key");
      result = api.set_key(state.get(), key_bytes.data(), key_bits, rounds);
    }
    if (result != 0) {
      throw PluginError(source + ": the primitive refused a key (set_key returned " +
                        std::to_string(result) + ")");
    }
    Buffer text = Load(block.data(), block_bits);
    {
      const CrashSite site(source.c_str(), "encrypt");
      api.encrypt(state.get(), text.data(), block_bits, rounds);
    }
    block.fill(0);
    std::copy_n(text.begin(), block_bits / 8, block.begin());
  };
}

// The factory's share keeps the library loaded, but the counters it makes take none, so the
// factory or another owner has to outlive them.
PairCounterFactory PluginCounterFactory(std::shared_ptr<const PluginPrimitive> plugin) {
  return [plugin = std::move(plugin)](const RunSettings& params) {
    return MakePairCounter(params, plugin->Api(), plugin->Path());
  };
}

}  // namespace avalanche
