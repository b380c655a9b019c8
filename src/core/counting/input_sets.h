// The block set and the key set of a run: loaded as raw bytes from two files
// or drawn from the program-wide generator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/common/pending_outputs.h"
#include "core/common/random.h"
#include "core/counting/run_settings.h"

namespace avalanche {

// Block i (1-based) is bytes (i - 1) * BlockBytes .. i * BlockBytes - 1 of
// Blocks; key j likewise in Keys. No header, no separator.
struct InputSets {
  std::vector<uint8_t> Blocks;
  std::vector<uint8_t> Keys;
};

// The largest set that can be held; a larger one is "Out of memory".
inline constexpr int64_t kMaxSetBytes = int64_t{1} << 30;

// Load mode. Opens the data file, then the key file, both read-only. Lowers
// KeyCount to the whole keys of the key file and reads them, then lowers
// BlockCount to the whole blocks of the data file and reads them. Bytes
// behind the last whole unit, or behind the counted ones, are not read.
// A file with no whole unit fails with "Range check error" (the key file is
// looked at first); a file that cannot be opened with its InOutError (the
// data file is opened first). Both files are closed whatever happens. On a
// failure Keys and KeyCount may already be replaced. A failure that concerns
// one of the files is a NamedError with data_name or key_name in front when
// that name is given.
//
// A stream (a pipe, a FIFO, a device; see InputFile) is read to its end when
// it is opened, the data file's before the key file is opened, and counts as
// a file of the length read; one stream named as both files is opened and
// read once and gives both sets.
void LoadInputSets(RunSettings& params, InputSets& sets, const std::string& data_file,
                   const std::string& key_file, const std::string& data_name = {},
                   const std::string& key_name = {});

// Generate mode. Draws BlockCount * BlockBytes bytes into Blocks, then
// KeyCount * KeyBytes into Keys, in index order, each below 255 (so the byte
// 255 never occurs). A byte count over 2,147,483,647 fails with "Integer
// overflow", one over kMaxSetBytes with "Out of memory", before that set is
// touched; the blocks are already drawn when the key set fails.
void GenerateInputSets(const RunSettings& params, InputSets& sets, Generator& generator);

// Appends the blocks to output data_output of outputs and the keys to
// key_output, as a data file and a key file that LoadInputSets reads back to
// the same sets; they appear when outputs are committed.
void SaveInputSets(const InputSets& sets, PendingOutputs& outputs, int data_output, int key_output);

}  // namespace avalanche
