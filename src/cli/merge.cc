/*
 * Sums the counts of several matrices JSON files and reports on the union as if it were one run.
 * RunMerge leads: ReadMatricesHeader parses each file as far as its settings, CombineSources
 * compares the settings and joins the samples, and SumMatrices parses each file again in full to
 * add up its counts. MatricesReader handles the parser events of both passes, so the counts go
 * straight into the sums and no file is held as a JSON tree. The second pass relies on the header
 * of the first for sizes and limits. Files that do not fit together end in MergeRefusal.
 */
#include "cli/merge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/option_checks.h"
#include "core/common/checked.h"
#include "core/common/errors.h"
#include "core/common/file_io.h"
#include "core/counting/distinct_trials.h"
#include "core/judging/bic.h"
#include "core/judging/figures.h"
#include "core/judging/ideal.h"
#include "core/judging/verdict.h"
#include "core/primitives/skipjack2/skipjack2.h"
#include "core/text/report.h"

namespace avalanche::cli {
namespace {

using Json = nlohmann::json;

// A file opened for the parser, closed when done; its InOutError named by
// its path when it cannot be opened or read.
class ReadFile {
 public:
  explicit ReadFile(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "rb");
    // Throwing from the constructor means the destructor does not run, so fclose is not given a
    // null pointer. errno has to be read before another library call can change it.
    if (file_ == nullptr) throw NamedError(path, InOutError::FromErrno(errno));
  }
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile() { std::fclose(file_); }

  std::FILE* Get() const { return file_; }

  // A read error met by the parser, which takes it for the end of the file.
  void ThrowIfFailed() const {
    if (std::ferror(file_))
      throw NamedError(path_, InOutError::FromErrno(errno != 0 ? errno : EIO));
  }

 private:
  std::string path_;
  std::FILE* file_;
};

MergeRefusal NotMatrices(const std::string& path, const std::string& why) {
  return MergeRefusal(path + ": not a matrices JSON file of avalanche-cli (" + why + ")");
}

// Where the parser stands: one entry per open object or array.
struct Frame {
  bool array = false;
  std::string key;     // of an object: the member being read
  // Advance counts up before an element is read, so -1 makes the first one 0.
  int64_t index = -1;  // of an array: the element being read
};

// Builds a JSON value from parser events, for the settings, which are small.
class ValueBuilder {
 public:
  // Puts the empty container in its place first and fills it there through the pointer on stack_.
  // New values go to the innermost open container alone, so an outer array cannot grow, and move
  // its elements, while a pointer to one of them is in use.
  void Start(Json value) {
    Json* placed = Place(std::move(value));
    stack_.push_back(placed);
  }
  void End() { stack_.pop_back(); }
  void Key(const std::string& key) { key_ = key; }
  void Scalar(Json value) { Place(std::move(value)); }
  bool Done() const { return stack_.empty(); }
  const Json& Value() const { return root_; }

 private:
  Json* Place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    // One key_ is enough for all depths, since a member's value is placed right after its Key
    // event. In {"a":{"b":1},"c":2} the inner object is placed under a before b overwrites key_,
    // and c is set before 2 arrives. A repeated key replaces the earlier value.
    top[key_] = std::move(value);
    return &top[key_];
  }
  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
};

// The parser's events over a whole matrices file: the settings are built as
// a value (and with stop_after_settings the parse ends there), the counts
// are added into the sums as they come.
class MatricesReader : public nlohmann::json_sax<Json> {
 public:
  // The counters the second pass adds to; they belong to the caller and must outlive the reader.
  // In the settings pass all the pointers stay null.
  struct Sums {
    const MatricesHeader* header = nullptr;
    AvalancheCounts* counts = nullptr;
    BicCounts* bic = nullptr;
    // Where the counts of the trials the verdict leaves out go.
    AvalancheCounts* left_out = nullptr;
    BicCounts* left_out_bic = nullptr;
  };

  MatricesReader(std::string path, bool stop_after_settings, Sums sums)
      : path_(std::move(path)), stop_after_settings_(stop_after_settings), sums_(sums) {}

  bool null() override { return Scalar(nullptr); }
  bool boolean(bool value) override { return Scalar(value); }
  // The parser reports a whole number here when it has a minus sign and through number_unsigned
  // when it has none, so outside the settings there is nothing to accept.
  bool number_integer(number_integer_t value) override {
    if (in_settings_) return Scalar(value);
    throw NotMatrices(path_, "a negative count");
  }
  bool number_unsigned(number_unsigned_t value) override {
    // Scalar calls Advance itself. Calling it before this test would move the index twice for a
    // number inside a settings array.
    if (in_settings_) return Scalar(value);
    Advance();
    Count(value);
    return true;
  }
  bool number_float(number_float_t value, const string_t&) override {
    if (in_settings_) return Scalar(value);
    // Whole numbers too large for 64 bits also come here, as the parser turns them into doubles.
    throw NotMatrices(path_, "a count that is not a whole number");
  }
  bool string(string_t& value) override {
    if (in_settings_) return Scalar(value);
    throw NotMatrices(path_, "a text among the counts");
  }
  bool binary(binary_t&) override { throw NotMatrices(path_, "binary data"); }
  bool start_object(std::size_t) override {
    Advance();
    // frames_ does not hold the new object yet, so a size of 1 means a member of the root.
    // in_settings_ is set before Start so that the settings object itself becomes the builder's
    // root, and Done turns true when that object closes.
    if (frames_.size() == 1 && frames_[0].key == "settings") in_settings_ = true;
    if (in_settings_) settings_.Start(Json::object());
    frames_.push_back({false, {}, -1});
    return true;
  }
  bool key(string_t& key) override {
    frames_.back().key = key;
    if (in_settings_) settings_.Key(key);
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    if (in_settings_) {
      settings_.End();
      if (settings_.Done()) {
        in_settings_ = false;
        settings_seen_ = true;
        // False makes the parser stop, so the settings pass does not parse the counts behind them.
        // ReadMatricesHeader therefore goes by SettingsSeen and not by the result of sax_parse.
        if (stop_after_settings_) return false;
      }
    }
    return true;
  }
  bool start_array(std::size_t) override {
    Advance();
    if (in_settings_) settings_.Start(Json::array());
    // StartRow looks for the three frames around a row and so comes before the push; end_array
    // pops first for the same reason.
    if (!in_settings_) StartRow();
    frames_.push_back({true, {}, -1});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    if (in_settings_) {
      settings_.End();
    } else {
      EndArray();
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Thrown instead of returned as false, because the callers do not look at what sax_parse
    // returns.
    throw NotMatrices(path_, "not JSON");
  }

  bool SettingsSeen() const { return settings_seen_; }
  // The flip rows speak for all left-out matrices once CheckShape has passed, since it wants the
  // others complete as soon as one of them has a row.
  bool HeldLeftOut() const { return left_flips_.rows > 0; }
  const Json& Settings() const { return settings_.Value(); }

  // Checks that every matrix had its rows and columns.
  void CheckShape() const {
    const MatricesHeader& header = *sums_.header;
    // Pairs are formed from the bits of whole bytes: a block of 20 bits gives 16 compared bits and
    // 16 * 15 / 2 = 120 pairs, one of 64 bits gives 2016.
    const int64_t compared = 8 * (header.block_bits / 8);
    const auto expect = [&](const Shape& shape, int64_t rows, const char* name) {
      if (shape.rows != rows || shape.short_rows > 0) {
        throw NotMatrices(path_, std::string(name) + " of other rows or columns than its settings");
      }
    };
    expect(flips_, header.block_bits, "FlipCounts");
    // A distance runs from 0 to block_bits, so a block of 64 bits needs 65 rows here against 64
    // rows of flips.
    expect(distances_, header.block_bits + 1, "DistCounts");
    // The left-out matrices come together or not at all; without bic the pair counts among them
    // must have no rows.
    if (left_flips_.rows > 0 || left_distances_.rows > 0 || left_pair_counts_.rows > 0) {
      expect(left_flips_, header.block_bits, "LeftOutFlipCounts");
      expect(left_distances_, header.block_bits + 1, "LeftOutDistCounts");
      expect(left_pair_counts_, header.source.bic ? compared * (compared - 1) / 2 : 0,
             "LeftOutPairCounts");
    }
    if (header.source.bic) {
      expect(pair_counts_, compared * (compared - 1) / 2, "PairCounts");
      if (pair_names_ != compared * (compared - 1) / 2) {
        throw NotMatrices(path_, "PairCounts of other pairs of output bits than its settings");
      }
    } else if (pair_counts_.rows > 0) {
      // Count already refuses the first cell of such a matrix; this is for rows that hold no cell.
      throw NotMatrices(path_, "PairCounts without bic");
    }
  }

 private:
  // The rows seen of one matrix, and how many of them were not whole.
  struct Shape {
    int64_t rows = 0;
    int64_t short_rows = 0;
    int64_t cells_in_row = 0;
  };

  bool Scalar(Json value) {
    Advance();
    if (in_settings_) {
      settings_.Scalar(std::move(value));
      return true;
    }
    throw NotMatrices(path_, "a value where counts belong");
  }

  // Has to run before the value is used or a frame is pushed for it, because it moves the index of
  // the innermost open array. Inside an object it changes nothing.
  void Advance() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }

  // The matrix a count at the current place belongs to: "FlipCounts",
  // "DistCounts" or "PairCounts" at the top, "counts" (or "pairs") under it.
  enum class Place {
    kNone,
    kFlips,
    kDistances,
    kPairCounts,
    kPairNames,
    kLeftFlips,
    kLeftDistances,
    kLeftPairCounts
  };
  Place Where(size_t depth) const {
    if (frames_.size() < depth || frames_.size() < 2) return Place::kNone;
    const std::string& matrix = frames_[0].key;
    const std::string& member = frames_[1].key;
    if (member == "counts") {
      if (matrix == "FlipCounts") return Place::kFlips;
      if (matrix == "DistCounts") return Place::kDistances;
      if (matrix == "PairCounts") return Place::kPairCounts;
      if (matrix == "LeftOutFlipCounts") return Place::kLeftFlips;
      if (matrix == "LeftOutDistCounts") return Place::kLeftDistances;
      if (matrix == "LeftOutPairCounts") return Place::kLeftPairCounts;
    }
    if (member == "pairs" && matrix == "PairCounts") return Place::kPairNames;
    return Place::kNone;
  }

  Shape* ShapeOf(Place place) {
    switch (place) {
      case Place::kFlips:
        return &flips_;
      case Place::kDistances:
        return &distances_;
      case Place::kPairCounts:
        return &pair_counts_;
      case Place::kLeftFlips:
        return &left_flips_;
      case Place::kLeftDistances:
        return &left_distances_;
      case Place::kLeftPairCounts:
        return &left_pair_counts_;
      // kPairNames has no Shape: its rows are counted in pair_names_ and their contents checked by
      // PairName.
      default:
        return nullptr;
    }
  }

  void StartRow() {
    if (frames_.size() == 3) {
      // The place of every count of the row, looked up once for all of them.
      row_place_ = Where(3);
      if (Shape* shape = ShapeOf(row_place_)) {
        ++shape->rows;
        shape->cells_in_row = 0;
      } else if (row_place_ == Place::kPairNames) {
        ++pair_names_;
      }
    }
  }

  void EndArray() {
    if (frames_.size() != 3) return;  // only a row of counts was closed here
    if (Shape* shape = ShapeOf(Where(3))) {
      const MatricesHeader& header = *sums_.header;
      // A row has one cell for each block bit and each key bit, 64 + 80 = 144 for a 64-bit block
      // and an 80-bit key. A wrong width is only noted here and refused by CheckShape.
      if (shape->rows > 0 && shape->cells_in_row != header.block_bits + header.key_bits) {
        ++shape->short_rows;
      }
    }
  }

  // A count at frames_ = {root object, matrix object, counts array, row
  // array}; or a member such as "first_row".
  void Count(uint64_t value) {
    if (sums_.header == nullptr) return;
    const MatricesHeader& header = *sums_.header;
    if (frames_.size() == 2) {
      const std::string& member = frames_[1].key;
      // Flip rows start at 1, while the rows of the other matrices start at 0; ends_with gives
      // LeftOutFlipCounts the same start as FlipCounts. A number under another member name at this
      // depth is refused as well.
      const bool expected =
          (member == "first_row" && value == (frames_[0].key.ends_with("FlipCounts") ? 1U : 0U)) ||
          (member == "first_column" && value == 1);
      if (!expected) throw NotMatrices(path_, "a matrix that does not start where it should");
      return;
    }
    if (frames_.size() != 4) throw NotMatrices(path_, "a count out of its place");
    const Place place = row_place_;
    const int64_t row = frames_[2].index;
    const int64_t column = frames_[3].index;
    const int64_t columns = header.block_bits + header.key_bits;
    if (place == Place::kPairNames) {
      PairName(row, column, value);
      return;
    }
    Shape* shape = ShapeOf(place);
    if (shape == nullptr) throw NotMatrices(path_, "a count out of its place");
    ++shape->cells_in_row;
    if (column >= columns) return;  // a long row, refused at its end
    const int64_t file_pairs = header.pairs;
    // header.pairs is at most INT32_MAX, as ReadMatricesHeader checked, so a value that passes
    // fits the int32_t it is cast to.
    if (value > static_cast<uint64_t>(file_pairs)) {
      throw NotMatrices(path_, "a count above its pairs");
    }
    const auto count = static_cast<int32_t>(value);
    const auto c = static_cast<size_t>(column);
    const bool left_out = place == Place::kLeftFlips || place == Place::kLeftDistances ||
                          place == Place::kLeftPairCounts;
    AvalancheCounts* counts = left_out ? sums_.left_out : sums_.counts;
    if (counts == nullptr) throw NotMatrices(path_, "a count out of its place");
    switch (place) {
      case Place::kFlips:
      case Place::kLeftFlips:
        // A row too many is dropped here to stay inside the matrix and refused later by
        // CheckShape, as StartRow has counted it: with 64 block bits the row of index 64 makes 65
        // rows.
        if (row >= header.block_bits) return;
        // FlipCounts numbers its rows from 1 and the file's array from 0, hence the + 1; a
        // distance is its own row number.
        AddTo(counts->FlipCounts.Row(static_cast<int32_t>(row + 1))[c], count);
        return;
      case Place::kDistances:
      case Place::kLeftDistances:
        if (row > header.block_bits) return;
        AddTo(counts->DistCounts.Row(static_cast<int32_t>(row))[c], count);
        return;
      case Place::kPairCounts:
      case Place::kLeftPairCounts: {
        BicCounts* bic = left_out ? sums_.left_out_bic : sums_.bic;
        if (bic == nullptr || !header.source.bic) {
          throw NotMatrices(path_, "PairCounts without bic");
        }
        const auto pairs = static_cast<int64_t>(bic->BitPairsPerColumn());
        if (row >= pairs) return;
        // The file has a row per pair of bits, while the counter is addressed by column first. The
        // position in the column is the file's row number, which is why PairName holds the file to
        // one order of pairs.
        uint32_t& cell = bic->Column(static_cast<int32_t>(column))[static_cast<size_t>(row)];
        if (cell > std::numeric_limits<uint32_t>::max() - value) throw IntOverflowError();
        cell += static_cast<uint32_t>(value);
        return;
      }
      default:
        return;
    }
  }

  static void AddTo(int32_t& cell, int32_t count) { cell = CheckedAdd(cell, count); }

  // Entry `column` of pair row `row`: j, then k, in the order (1,2), (1,3)
  // .. (W-1,W).
  void PairName(int64_t row, int64_t column, uint64_t value) {
    // The expected pair moves on at the first entry of a row and stays for the second. With 8
    // compared bits row 6 is (1,8); on row 7 k would be 9, so j becomes 2 and k 3.
    if (column == 0) {
      if (row == 0) {
        expected_j_ = 1;
        expected_k_ = 2;
      } else if (++expected_k_ > static_cast<uint64_t>(8 * (sums_.header->block_bits / 8))) {
        ++expected_j_;
        expected_k_ = expected_j_ + 1;
      }
    }
    const uint64_t expected = column == 0 ? expected_j_ : column == 1 ? expected_k_ : 0;
    if (column > 1 || value != expected) {
      throw NotMatrices(path_, "PairCounts of other pairs of output bits than its settings");
    }
  }

  std::string path_;
  bool stop_after_settings_;
  Sums sums_;
  std::vector<Frame> frames_;
  bool in_settings_ = false;
  bool settings_seen_ = false;
  ValueBuilder settings_;
  Shape flips_, distances_, pair_counts_;
  Shape left_flips_, left_distances_, left_pair_counts_;
  int64_t pair_names_ = 0;
  Place row_place_ = Place::kNone;
  uint64_t expected_j_ = 1, expected_k_ = 2;
};

// The member `key` of object, of the kind `is`, or a refusal of the file.
template <class Is>
const Json& Member(const Json& object, const char* key, Is is, const std::string& path) {
  const auto found = object.find(key);
  if (found == object.end() || !is(*found)) {
    throw NotMatrices(path, std::string("no \"") + key + "\" of its kind in the settings");
  }
  return *found;
}

int64_t Whole(const Json& object, const char* key, const std::string& path, int64_t lo,
              int64_t hi) {
  const Json& value = Member(
      object, key, [](const Json& v) { return v.is_number_integer(); }, path);
  const auto n = value.get<int64_t>();
  // Callers cast the result to narrower types, which lo and hi have to make lossless.
  if (n < lo || n > hi) throw NotMatrices(path, std::string("\"") + key + "\" out of its range");
  return n;
}

std::string Text(const Json& object, const char* key, const std::string& path) {
  return Member(
             object, key, [](const Json& v) { return v.is_string(); }, path)
      .get<std::string>();
}

bool Flag(const Json& object, const char* key, const std::string& path) {
  return Member(
             object, key, [](const Json& v) { return v.is_boolean(); }, path)
      .get<bool>();
}

MatricesSample ReadSample(const Json& json, const std::string& path) {
  if (!json.is_object()) throw NotMatrices(path, "a sample that is not an object");
  MatricesSample sample;
  const std::string mode = Text(json, "mode", path);
  if (mode != "generate" && mode != "load") throw NotMatrices(path, "an unknown mode");
  sample.loaded = mode == "load";
  if (sample.loaded) {
    sample.data = Text(json, "data", path);
    sample.key_file = Text(json, "key_file", path);
    sample.data_sha256 = Text(json, "data_sha256", path);
    sample.key_file_sha256 = Text(json, "key_file_sha256", path);
  } else {
    // Null stands for a run without --seed and leaves sample.seed unset, which SameSets and
    // SetsText treat as the fixed seed; the member itself must be present.
    const Json& seed = Member(
        json, "seed", [](const Json& v) { return v.is_null() || v.is_number_integer(); }, path);
    if (!seed.is_null())
      sample.seed = static_cast<uint32_t>(Whole(json, "seed", path, 0, UINT32_MAX));
  }
  // blocks and keys may have any int32_t value and go back into the options in RunMerge;
  // block_count and key_count are the numbers its settings are built from, so they start at 1.
  sample.blocks = static_cast<int32_t>(Whole(json, "blocks", path, INT32_MIN, INT32_MAX));
  sample.keys = static_cast<int32_t>(Whole(json, "keys", path, INT32_MIN, INT32_MAX));
  sample.block_count = static_cast<int32_t>(Whole(json, "block_count", path, 1, INT32_MAX));
  sample.key_count = static_cast<int32_t>(Whole(json, "key_count", path, 1, INT32_MAX));
  sample.shard_count = static_cast<int32_t>(Whole(json, "shard_count", path, 1, INT32_MAX));
  const Json& shards = Member(
      json, "shards", [](const Json& v) { return v.is_array(); }, path);
  sample.shards.clear();
  for (const Json& shard : shards) {
    // Strictly ascending numbers from 1 to shard_count are what CombineSources builds on: its
    // set_intersection and merge need sorted input, and a list as long as shard_count must hold
    // every shard. Of 4 shards, [1,3] passes; [3,1], [2,2] and [5] do not.
    if (!shard.is_number_integer() || shard.get<int64_t>() < 1 ||
        shard.get<int64_t>() > sample.shard_count ||
        (!sample.shards.empty() && shard.get<int64_t>() <= sample.shards.back())) {
      throw NotMatrices(path, "shards that are not ascending numbers of its shard count");
    }
    sample.shards.push_back(shard.get<int32_t>());
  }
  if (sample.shards.empty()) throw NotMatrices(path, "a sample without a shard");
  sample.pairs = Whole(json, "pairs", path, 1, INT64_MAX);
  sample.every_trial = Flag(json, "every_trial", path);
  sample.block_trials = Whole(json, "block_trials", path, 1, INT64_MAX);
  sample.key_trials = Whole(json, "key_trials", path, 1, INT64_MAX);
  sample.distinct_block_trials = Whole(json, "distinct_block_trials", path, 1, INT64_MAX);
  sample.distinct_key_trials = Whole(json, "distinct_key_trials", path, 1, INT64_MAX);
  sample.distinct_keys = Whole(json, "distinct_keys", path, 1, INT32_MAX);
  const Json& fingerprints = Member(
      json, "key_fingerprints", [](const Json& v) { return v.is_array(); }, path);
  for (const Json& fingerprint : fingerprints) {
    const std::string text = fingerprint.is_string() ? fingerprint.get<std::string>() : "";
    uint64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // Sixteen hexadecimal digits fill 64 bits exactly, so a text of that length cannot overflow;
    // the length test also refuses the empty text put in for an element that is not a string.
    if (text.size() != 16 || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
      throw NotMatrices(path, "a key fingerprint that is not 16 hexadecimal digits");
    }
    sample.key_fingerprints.push_back(value);
  }
  // UnionTrials adds up distinct_keys but compares the fingerprints, so both must describe the
  // same number of keys.
  if (static_cast<int64_t>(sample.key_fingerprints.size()) != sample.distinct_keys) {
    throw NotMatrices(path, "key fingerprints that are not its distinct keys");
  }
  return sample;
}

// Sets that may share pairs, as far as the files can tell: the same seed,
// or the same bytes of both loaded files. The fixed seed of runs without
// --seed counts as kPermTableSeed: those sets are the sequence of that
// seed's generator after the draws of SkipJack2's table, which a run with
// --seed kPermTableSeed draws too.
bool SameSets(const MatricesSample& a, const MatricesSample& b) {
  if (a.loaded != b.loaded) return false;
  // File names do not count: a copy under another name is the same data.
  if (a.loaded) return a.data_sha256 == b.data_sha256 && a.key_file_sha256 == b.key_file_sha256;
  return a.seed.value_or(kPermTableSeed) == b.seed.value_or(kPermTableSeed);
}

std::string SetsText(const MatricesSample& sample) {
  if (sample.loaded)
    return "loaded from the same data (" + sample.data + ", " + sample.key_file + ")";
  return sample.seed ? "drawn with the same seed " + std::to_string(*sample.seed)
                     : "drawn with the same fixed seed (no --seed)";
}

std::string ShardsText(const MatricesSample& sample) {
  std::string text;
  // Shards 1 and 3 of 4 become "1+3/4".
  for (const int32_t shard : sample.shards) {
    text += (text.empty() ? "" : "+") + std::to_string(shard);
  }
  return text + "/" + std::to_string(sample.shard_count);
}

// The file of headers that holds sample.
const std::string& FileOf(const std::vector<MatricesHeader>& headers,
                          const MatricesSample& sample) {
  // The samples asked about come from CombineSources, which took them from these headers, so one
  // matches; for a sample joined from several files this is the first of them. The reference
  // points into headers.
  for (const MatricesHeader& header : headers) {
    for (const MatricesSample& s : header.source.samples) {
      if (SameSets(s, sample)) return header.path;
    }
  }
  return headers.front().path;
}

// What the verdict of the union judges: the judged trials of every sample
// (counts unset). MergeRefusal where they are not distinct trials of one
// number per column of a class: a part of a run whose inputs repeat, or two
// runs whose keys meet and so may share trials.
JudgedTrials UnionTrials(const std::vector<MatricesHeader>& headers, const MatricesSource& source) {
  const MatricesHeader& first = headers.front();
  JudgedTrials judged;
  for (size_t i = 0; i < source.samples.size(); ++i) {
    const MatricesSample& sample = source.samples[i];
    // Each sample is compared with the ones before it, so every pair of samples is looked at once.
    // After this no key belongs to two samples, and the sum of distinct_keys below counts no key
    // twice.
    for (size_t j = 0; j < i; ++j) {
      if (UnitsMeet(source.samples[j].key_fingerprints, sample.key_fingerprints, first.key_bits)) {
        throw MergeRefusal(FileOf(headers, source.samples[j]) + " and " + FileOf(headers, sample) +
                           ": runs whose keys meet (the same key, or keys one bit apart) may "
                           "repeat each other's trials, and --verdict judges distinct trials "
                           "only; merge runs with other keys");
      }
    }
    judged.keys += sample.distinct_keys;
    // One shard means a whole run, also when CombineSources put it together from all its shards.
    // It adds up only pairs, so the trial numbers here are those that the first file of the sample
    // gave.
    if (sample.shard_count == 1) {
      judged.block_trials += sample.block_trials;
      judged.key_trials += sample.key_trials;
      judged.distinct_block_trials += sample.distinct_block_trials;
      judged.distinct_key_trials += sample.distinct_key_trials;
    } else if (sample.every_trial) {
      // A part of such a run has its pairs as the trials of each column, and all of them count as
      // distinct: 1000 pairs at 64 block bits are 64000 distinct block trials.
      judged.block_trials += sample.pairs;
      judged.key_trials += sample.pairs;
      judged.distinct_block_trials += sample.pairs * first.block_bits;
      judged.distinct_key_trials += sample.pairs * first.key_bits;
    } else {
      throw MergeRefusal(FileOf(headers, sample) + ": shards " + ShardsText(sample) +
                         " of a run whose inputs repeat; its trials are judged only with all " +
                         std::to_string(sample.shard_count) + " shards (or without --verdict)");
    }
  }
  return judged;
}

}  // namespace

MatricesHeader ReadMatricesHeader(const std::string& path) {
  // The counts are read in a second pass, after every file's settings were
  // checked, which a pipe or a FIFO could not give again.
  struct stat status {};
  // A path that stat cannot read passes on to ReadFile, which reports the failure with its own
  // error number.
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    throw MergeRefusal(path +
                       ": not a regular file; merge reads each file twice, first its settings "
                       "and then its counts, so a pipe or a FIFO is to be saved to a file first");
  }
  const ReadFile file(path);
  MatricesReader reader(path, true, MatricesReader::Sums{});
  Json::sax_parse(file.Get(), &reader);
  file.ThrowIfFailed();
  if (!reader.SettingsSeen()) throw NotMatrices(path, "no settings");
  const Json& settings = reader.Settings();
  MatricesHeader header;
  header.path = path;
  header.primitive = Text(settings, "primitive", path);
  if (!settings.contains("format_version")) {
    throw MergeRefusal(path + ": holds no format version; only matrices JSON files of format " +
                       std::to_string(kMatricesFormatVersion) + " merge");
  }
  const Json& version = settings["format_version"];
  if (!version.is_number_integer() || version.get<int64_t>() != kMatricesFormatVersion) {
    throw MergeRefusal(path + ": format version " + version.dump() + " is not " +
                       std::to_string(kMatricesFormatVersion) + ", the one this program reads");
  }
  header.block_bits = static_cast<int32_t>(Whole(settings, "block_bits", path, 8, 512));
  header.key_bits = static_cast<int32_t>(Whole(settings, "key_bits", path, 8, 512));
  header.rounds = static_cast<int32_t>(Whole(settings, "rounds", path, 1, 128));
  header.pairs = Whole(settings, "pairs", path, 1, INT32_MAX);
  MatricesSource& source = header.source;
  // The library is optional, but a file that names one must give its SHA-256 too, since
  // CombineSources compares libraries by that.
  if (settings.contains("primitive_lib")) {
    source.primitive_lib = Text(settings, "primitive_lib", path);
    source.primitive_lib_sha256 = Text(settings, "primitive_lib_sha256", path);
  }
  source.first_rounds = static_cast<int32_t>(Whole(settings, "first_rounds", path, 1, 128));
  source.sweep = Flag(settings, "sweep", path);
  source.bic = Flag(settings, "bic", path);
  if (source.sweep) {
    throw MergeRefusal(path + ": holds round count " + std::to_string(header.rounds) +
                       " of the range " + std::to_string(source.first_rounds) + "-" +
                       std::to_string(header.rounds) +
                       "; only matrices of a single round count merge (run each round count "
                       "with --rounds N)");
  }
  // RunMerge takes the front of this list, so an empty one is refused here.
  const Json& samples = Member(
      settings, "samples", [](const Json& v) { return v.is_array() && !v.empty(); }, path);
  int64_t pairs = 0;
  for (const Json& sample : samples) {
    source.samples.push_back(ReadSample(sample, path));
    pairs += source.samples.back().pairs;
  }
  // header.pairs limits the counts while RunMerge adds up the pairs of the samples, so the two
  // have to agree.
  if (pairs != header.pairs) throw NotMatrices(path, "samples whose pairs are not its pairs");
  return header;
}

MatricesSource CombineSources(const std::vector<MatricesHeader>& headers) {
  const MatricesHeader& first = headers.at(0);
  struct Held {
    MatricesSample sample;
    size_t file;  // the first file it came from
  };
  std::vector<Held> held;
  for (size_t f = 0; f < headers.size(); ++f) {
    const MatricesHeader& header = headers[f];
    // Throws, so the first difference found is the one reported. Each file is compared with the
    // first one alone, which is enough because the compared values must be equal.
    const auto differ = [&](const std::string& what, const std::string& a, const std::string& b) {
      throw MergeRefusal(first.path + " and " + header.path + ": different " + what + " (" + a +
                         " and " + b + ")");
    };
    if (header.primitive != first.primitive)
      differ("primitives", first.primitive, header.primitive);
    // Compared by hash, so the same library under another path passes.
    if (header.source.primitive_lib_sha256 != first.source.primitive_lib_sha256) {
      const auto lib = [](const MatricesHeader& h) {
        return h.source.primitive_lib.empty()
                   ? std::string("no library")
                   : h.source.primitive_lib + " of SHA-256 " +
                         h.source.primitive_lib_sha256.substr(0, 16) + "...";
      };
      differ("primitive libraries", lib(first), lib(header));
    }
    const auto lengths = [](const MatricesHeader& h) {
      return std::to_string(h.block_bits) + "/" + std::to_string(h.key_bits) + " bits";
    };
    if (header.block_bits != first.block_bits || header.key_bits != first.key_bits) {
      differ("lengths", lengths(first), lengths(header));
    }
    if (header.rounds != first.rounds) {
      differ("round counts", std::to_string(first.rounds), std::to_string(header.rounds));
    }
    if (header.source.bic != first.source.bic) {
      differ("pair counts", first.source.bic ? "--bic" : "no --bic",
             header.source.bic ? "--bic" : "no --bic");
    }
    for (const MatricesSample& sample : header.source.samples) {
      const auto same = std::find_if(held.begin(), held.end(),
                                     [&](const Held& h) { return SameSets(h.sample, sample); });
      if (same == held.end()) {
        held.push_back({sample, f});
        continue;
      }
      MatricesSample& into = same->sample;
      const std::string both = headers[same->file].path + " and " + header.path;
      // Two files with the same sets fit together only as parts of one split. Seed 7 with 100
      // blocks and seed 7 with 200 blocks are refused even if their shard numbers differ, and so
      // are two whole runs, whose shard_count is 1.
      const bool one_split = into.shard_count == sample.shard_count && into.shard_count > 1 &&
                             into.blocks == sample.blocks && into.keys == sample.keys &&
                             into.block_count == sample.block_count &&
                             into.key_count == sample.key_count;
      if (!one_split) {
        throw MergeRefusal(both + ": the same sample twice, two runs " + SetsText(sample));
      }
      std::vector<int32_t> shards;
      std::set_intersection(into.shards.begin(), into.shards.end(), sample.shards.begin(),
                            sample.shards.end(), std::back_inserter(shards));
      if (!shards.empty()) {
        throw MergeRefusal(both + ": the same sample twice, both hold shard " +
                           std::to_string(shards.front()) + "/" + std::to_string(into.shard_count) +
                           " of one run");
      }
      // shards is still empty at this point, as the intersection found nothing, so it can take the
      // union: {1,4} and {2} give {1,2,4}.
      std::merge(into.shards.begin(), into.shards.end(), sample.shards.begin(), sample.shards.end(),
                 std::back_inserter(shards));
      into.shards = shards;
      into.pairs += sample.pairs;
    }
  }
  // Takes over the library and the bic setting of the first file; the samples follow in the order
  // in which they were first met.
  MatricesSource combined = first.source;
  combined.samples.clear();
  for (Held& h : held) {
    MatricesSample& sample = h.sample;
    // All shards together are the run itself, so the sample is noted as one shard of one:
    // {1,2,3,4} of 4 becomes {1} of 1. UnionTrials and RunMerge then treat it like a run that was
    // not split.
    if (static_cast<int64_t>(sample.shards.size()) == sample.shard_count) {
      sample.shard_count = 1;
      sample.shards = {1};
    }
    combined.samples.push_back(std::move(sample));
  }
  return combined;
}

bool SumMatrices(const std::vector<MatricesHeader>& headers, AvalancheCounts& counts,
                 BicCounts& bic, AvalancheCounts& left_out, BicCounts& left_out_bic) {
  const MatricesHeader& first = headers.at(0);
  int64_t pairs = 0;
  // The sum is 64-bit, so it does not overflow itself: two files of 1500000000 pairs give
  // 3000000000, which is refused before a counter is touched.
  for (const MatricesHeader& header : headers) pairs += header.pairs;
  // Every count is at most the pairs, which 32-bit counters then hold.
  if (pairs > std::numeric_limits<int32_t>::max()) {
    throw Failure(std::string(IntOverflowError().what()) + ". " + std::to_string(pairs) +
                  " pairs are more than 2147483647, the most that merged counts hold");
  }
  counts.Clear();
  left_out.Clear();
  if (first.source.bic) {
    bic.Reset(first.block_bits + first.key_bits, 8 * (first.block_bits / 8));
    left_out_bic.Reset(first.block_bits + first.key_bits, 8 * (first.block_bits / 8));
  } else {
    bic = BicCounts();
    left_out_bic = BicCounts();
  }
  bool any_left_out = false;
  for (const MatricesHeader& header : headers) {
    const ReadFile file(header.path);
    BicCounts* pair_counts = first.source.bic ? &bic : nullptr;
    BicCounts* left_pairs = first.source.bic ? &left_out_bic : nullptr;
    MatricesReader reader(header.path, false,
                          {&header, &counts, pair_counts, &left_out, left_pairs});
    Json::sax_parse(file.Get(), &reader);
    file.ThrowIfFailed();
    // The shape is known only at the end of the file, when its counts are in the sums already;
    // after a refusal the sums are not to be used.
    reader.CheckShape();
    any_left_out = any_left_out || reader.HeldLeftOut();
  }
  return any_left_out;
}

ParseOutcome ParseMergeOptions(int argc, const char* const* argv, char default_separator,
                               std::vector<std::string>& files) {
  CliOptions options;
  std::string separator(1, default_separator);
  CLI::App app{
      "Sums the counts of --matrices JSON files of avalanche-cli (the shards of a run, or runs "
      "of other seeds or loaded data) and prints the report of the union, as a run prints "
      "its own; the N shards of a run give that run's outputs byte for byte. Files of "
      "different settings, of a part of a round range, or one sample counted twice are "
      "refused (exit code 2). The union holds at most 2147483647 pairs, past the trials of "
      "one run.",
      "avalanche-cli merge"};
  app.add_option("FILE", files, "The --matrices JSON files")->required()->check(CLI::ExistingFile);
  app.add_option("--report", options.report_file,
                 "Also write the report file (Windows-1251, CR LF) there")
      ->type_name("FILE")
      ->check(NamesAFile());
  app.add_option("--decimal-separator", separator,
                 "Decimal separator of the figures [default: the locale's, else '.']")
      ->type_name("C")
      ->check(CheckSeparator);
  app.add_flag("--json", options.json, "Print one JSON object, as a run's --json");
  app.add_flag("--ideal", options.ideal, "Also print the figures of an ideal cipher");
  app.add_option("--matrices", options.matrices_file,
                 "Write the summed counts to FILE (.csv or .json; the JSON merges again)")
      ->type_name("FILE")
      ->check(NamesAFile());
  app.add_option("--heatmap", options.heatmap_file, "Draw the flip frequencies to FILE")
      ->type_name("FILE")
      ->check(NamesAFile());
  app.add_option("--heatmap-bic", options.heatmap_bic_file,
                 "Draw the worst |r| of every pair of output bits to FILE (files with --bic)")
      ->type_name("FILE")
      ->check(NamesAFile());
  auto* verdict =
      app.add_flag("--verdict", options.verdict, "Also judge the counts against an ideal cipher");
  // The std::invalid_argument of ParseAlpha is turned into a CLI11 error, so that the handler
  // below gives it exit code 2.
  app.add_option_function<std::string>(
         "--alpha",
         [&options](const std::string& text) {
           try {
             options.alpha = ParseAlpha(text);
           } catch (const std::invalid_argument& error) {
             throw CLI::ValidationError("--alpha", error.what());
           }
         },
         "Level of --verdict [default: 1e-6]")
      ->type_name("NUM in (0 - 1)")
      ->needs(verdict);
  ParseOutcome outcome;
  try {
    // With the inner try, an error that RefuseRepeatedValues throws is still caught by the outer
    // handlers. CLI::Success is itself a ParseError, so it needs its handler first; otherwise a
    // request for help would go through the check of repeated values.
    try {
      // The word merge takes the place of the program name, which the parser skips: for
      // "avalanche-cli merge a.json" it is given merge and a.json.
      app.parse(argc - 1, argv + 1);
    } catch (const CLI::Success&) {
      throw;
    } catch (const CLI::ParseError&) {
      RefuseRepeatedValues(app);
      throw;
    }
    std::vector<NamedFile> merged;
    for (const std::string& file : files) merged.push_back({"the merged", file});
    CheckFilesApart(options, merged);
    RequireKind("--matrices", options.matrices_file, OutputKind::kCsv, OutputKind::kJson,
                ".csv or .json");
    RequireKind("--heatmap", options.heatmap_file, OutputKind::kPng, OutputKind::kSvg,
                ".png or .svg");
    RequireKind("--heatmap-bic", options.heatmap_bic_file, OutputKind::kPng, OutputKind::kSvg,
                ".png or .svg");
    options.decimal_separator = separator[0];
    // Set last: an outcome without options is how the caller knows that there is a text to print
    // instead.
    outcome.options = options;
  } catch (const CLI::CallForHelp&) {
    outcome.text = app.help();
    outcome.exit_code = 0;
  } catch (const CLI::ParseError& error) {
    outcome.text = std::string("avalanche-cli merge: ") + error.what() + "\n";
    outcome.exit_code = 2;
  }
  return outcome;
}

std::string RunMerge(const std::vector<std::string>& files, const CliOptions& merge_options,
                     RunOutputs& outputs) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<MatricesHeader> headers;
  // All settings are read before the first count, so files that do not match are refused without a
  // pass over the counts.
  for (const std::string& file : files) headers.push_back(ReadMatricesHeader(file));
  const MatricesSource source = CombineSources(headers);
  const MatricesHeader& first = headers.front();
  if (!merge_options.heatmap_bic_file.empty() && !first.source.bic) {
    throw MergeRefusal("--heatmap-bic needs files counted with --bic; " + first.path +
                       " has no pair counts");
  }

  // The options the first file's run was given, with the outputs of merge.
  CliOptions options = merge_options;
  const MatricesSample& sample = first.source.samples.front();
  options.merged_primitive = first.primitive;
  options.primitive_lib = first.source.primitive_lib;
  options.block_bits = first.block_bits;
  options.key_bits = first.key_bits;
  options.blocks = sample.blocks;
  options.keys = sample.keys;
  options.rounds = RoundRange{first.rounds, first.rounds, false};
  if (sample.loaded) {
    options.data_file = sample.data;
    options.key_file = sample.key_file;
  }
  options.seed = sample.seed;
  options.bic = first.source.bic;
  const MatricesSample& only = source.samples.front();
  // Here the joined sample counts. Shard 2 of 4 alone is set as the run's own shard; several
  // shards, such as 1 and 3, do not fit into Shard and are added to the JSON settings below; a
  // completed run has shard_count 1 and names none.
  if (source.samples.size() == 1 && only.shard_count > 1 && only.shards.size() == 1) {
    options.shard = Shard{only.shards.front(), only.shard_count};
  }

  RunSettings params = RunSettingsFor(first.block_bits, first.key_bits, sample.block_count,
                                      sample.key_count, first.rounds);
  int64_t pairs = 0;
  for (const MatricesSample& s : source.samples) pairs += s.pairs;
  // RunSettingsFor is given the blocks and keys of one run, so the range is set here to the pairs
  // of the union: samples of 300 and 200 pairs give 0 to 500.
  params.FirstPair = 0;
  params.EndPair = pairs;

  const auto counts = std::make_unique<AvalancheCounts>();
  BicCounts bic;
  const auto left_out = std::make_unique<AvalancheCounts>();
  BicCounts left_out_bic;
  const bool any_left_out = SumMatrices(headers, *counts, bic, *left_out, left_out_bic);
  const BicCounts* bic_counts = options.bic ? &bic : nullptr;
  // The union may hold more trials than one run: the figures come from 64-bit
  // sums, which give the same doubles where the run's own ones do.
  const SweepRow row{params.Rounds, ComputeWideFigures(params, *counts)};
  std::optional<Figures> ideal;
  // The JSON and the verdict below dereference ideal, so this condition has to cover both.
  if (options.json || options.ideal || options.verdict) {
    ideal = IdealFigures(params.BlockBits, params.KeyBits, PairCount(params));
  }
  std::optional<Verdict> verdict;
  if (options.verdict) {
    JudgedTrials judged = UnionTrials(headers, source);
    // Declared outside the if below, because judged.counts may point to it until the tests are
    // done.
    std::unique_ptr<AvalancheCounts> taken;
    BicCounts taken_bic;
    judged.counts = counts.get();
    if (any_left_out) {
      taken = std::make_unique<AvalancheCounts>();
      // The verdict judges the sums without the left-out trials, a cell of 500 with 20 left out
      // counting as 480, while the figures in row stay those of all trials.
      SubtractCounts(*counts, *left_out, *taken);
      judged.counts = taken.get();
      if (bic_counts != nullptr) SubtractPairCounts(bic, left_out_bic, taken_bic);
    }
    verdict = JudgeRun(params, judged, row.Values, *ideal, options.alpha);
    if (bic_counts != nullptr) {
      // Pair counts and flip counts have to come from the same trials, so taken_bic goes with
      // taken and bic with the full counts.
      AddBicTests(ComputeBic(params, *judged.counts, any_left_out ? taken_bic : bic), *verdict);
    }
  }
  MatricesSource written = source;
  // Passed on beside the sums through pointers to local objects, so written must not be used after
  // this function.
  if (any_left_out) {
    written.left_out = left_out.get();
    written.left_out_bic = bic_counts != nullptr ? &left_out_bic : nullptr;
  }
  AppendRoundFiles(outputs, options, params, row.Values, *counts, bic_counts, written);
  if (options.json) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    nlohmann::ordered_json json =
        RoundJson(options, params, row, *ideal, verdict ? &*verdict : nullptr, seconds);
    if (source.samples.size() == 1 && only.shards.size() > 1) {
      json["settings"]["shard"] = ShardsText(only);
    }
    if (source.samples.size() > 1) {
      json["settings"]["samples"] = source.samples.size();
    }
    return JsonText(json) + "\n";
  }
  return RoundText(options, params, row.Values, ideal ? &*ideal : nullptr,
                   verdict ? &*verdict : nullptr);
}

}  // namespace avalanche::cli
