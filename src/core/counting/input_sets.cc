#include "core/counting/input_sets.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>

#include "core/common/checked.h"
#include "core/common/errors.h"
#include "core/common/file_io.h"

namespace avalanche {
namespace {

// Lowers count to the whole units of file, then reads them into set.
void ReadUnits(const InputFile& file, int32_t unit_bytes, int32_t& count,
               std::vector<uint8_t>& set) {
  count = std::min(count, CheckedDiv(file.Size(), unit_bytes));
  set.assign(static_cast<size_t>(CheckedMul(count, unit_bytes)), 0);
  // A read into an empty set has no first byte to start at.
  if (set.empty()) throw RangeError();
  file.ReadFromStart(set);
}

void DrawSet(int32_t count, int32_t unit_bytes, std::vector<uint8_t>& set, Generator& generator) {
  const int32_t size = CheckedMul(count, unit_bytes);
  if (size < 0) throw RangeError();
  if (size > kMaxSetBytes) throw OutOfMemoryError();
  try {
    set.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryError();
  }
  for (auto& byte : set) byte = static_cast<uint8_t>(generator.Below(255));
}

// What action returns; its failure named by name, when there is one.
template <typename Action>
auto Concerning(const std::string& name, Action&& action) -> decltype(action()) {
  if (name.empty()) return action();
  try {
    return action();
  } catch (const Failure& error) {
    throw NamedError(name, error);
  }
}

}  // namespace

void LoadInputSets(RunSettings& params, InputSets& sets, const std::string& data_file,
                   const std::string& key_file, const std::string& data_name,
                   const std::string& key_name) {
  // The most of a stream that the counts can take; the rest is only counted.
  const auto wanted = [](int32_t count, int32_t unit_bytes) {
    return std::max<int64_t>(count, 0) * std::max<int64_t>(unit_bytes, 0);
  };
  const int64_t data_wanted = wanted(params.BlockCount, params.BlockBytes);
  const int64_t keys_wanted = wanted(params.KeyCount, params.KeyBytes);
  // A stream named twice is read once and gives both sets, as a regular file
  // named twice does.
  const bool one_stream = SameStream(data_file, key_file);
  const InputFile data = Concerning(data_name, [&] {
    return InputFile(data_file, one_stream ? std::max(data_wanted, keys_wanted) : data_wanted);
  });
  std::optional<InputFile> own_keys;
  if (!one_stream) {
    Concerning(key_name, [&] { own_keys.emplace(key_file, keys_wanted); });
  }
  const InputFile& keys = one_stream ? data : *own_keys;
  Concerning(key_name, [&] { ReadUnits(keys, params.KeyBytes, params.KeyCount, sets.Keys); });
  Concerning(data_name,
             [&] { ReadUnits(data, params.BlockBytes, params.BlockCount, sets.Blocks); });
}

void GenerateInputSets(const RunSettings& params, InputSets& sets, Generator& generator) {
  DrawSet(params.BlockCount, params.BlockBytes, sets.Blocks, generator);
  DrawSet(params.KeyCount, params.KeyBytes, sets.Keys, generator);
}

void SaveInputSets(const InputSets& sets, PendingOutputs& outputs, int data_output,
                   int key_output) {
  const auto as_text = [](const std::vector<uint8_t>& set) {
    return std::string_view(reinterpret_cast<const char*>(set.data()), set.size());
  };
  outputs.Append(data_output, as_text(sets.Blocks));
  outputs.Append(key_output, as_text(sets.Keys));
}

}  // namespace avalanche
