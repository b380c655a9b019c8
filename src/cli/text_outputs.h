// The text outputs of a run: the counter matrices as a file for analysis
// elsewhere, the table of a round sweep, the ideal values and the verdict as
// JSON.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/counting/avalanche.h"
#include "core/counting/bic_counts.h"
#include "core/counting/run_settings.h"
#include "core/judging/figures.h"
#include "core/judging/sweep.h"
#include "core/judging/verdict.h"
#include "core/text/verdict_lines.h"

namespace avalanche::cli {

// Takes a text piece after piece, in order; what it throws ends the writing.
using TextSink = std::function<void(std::string_view piece)>;

// The version of what a matrices JSON file holds besides the counts; merge
// reads only files of this version.
inline constexpr int32_t kMatricesFormatVersion = 2;

// One sample of input sets whose pairs a matrices file counts: drawn from a
// seed or loaded from two files, and the shards of its run counted.
struct MatricesSample {
  bool loaded = false;
  std::optional<uint32_t> seed;  // generated: --seed, none for the fixed seed
  // loaded: the files as named and the SHA-256 of their bytes (of a stream,
  // of the bytes the run held)
  std::string data, key_file, data_sha256, key_file_sha256;
  int32_t blocks = 0;  // --blocks and --keys as given
  int32_t keys = 0;
  int32_t block_count = 0;  // the run's blocks and keys
  int32_t key_count = 0;
  int32_t shard_count = 1;         // the run was split into this many shards
  std::vector<int32_t> shards{1};  // of which these are counted, ascending
  int64_t pairs = 0;               // the pairs of those shards
  // The trials the verdict takes of the whole run (distinct_trials.h): all
  // of them, or per column of a class as many, of so many distinct ones.
  bool every_trial = true;
  int64_t block_trials = 0;
  int64_t key_trials = 0;
  int64_t distinct_block_trials = 0;
  int64_t distinct_key_trials = 0;
  int64_t distinct_keys = 0;
  // UnitFingerprint of each distinct key, in set order: runs whose keys meet
  // may share trials.
  std::vector<uint64_t> key_fingerprints;
};

// What a matrices JSON file holds for merging: besides its settings the
// primitive's library, the round range it was a part of, and its samples.
struct MatricesSource {
  std::string primitive_lib;  // with --primitive-lib: the file as named and its SHA-256
  std::string primitive_lib_sha256;
  int32_t first_rounds = 0;  // of --rounds A-B; the rounds for a single round count
  bool sweep = false;
  bool bic = false;
  std::vector<MatricesSample> samples;
  // The counts of the trials the verdict leaves out (and their pair counts
  // with bic), when it leaves out any: written as LeftOutFlipCounts,
  // LeftOutDistCounts and LeftOutPairCounts, shaped as the others.
  const AvalancheCounts* left_out = nullptr;
  const BicCounts* left_out_bic = nullptr;
};

// The settings, then FlipCounts (rows: output bits 1..BlockBits) and
// DistCounts (rows: changed-bit counts 0..BlockBits), both with columns
// 1..BlockBits + KeyBits (block bits, then key bits), as CSV, LF line ends:
//   setting,value
//   primitive,<name>            (then block_bits, key_bits, rounds,
//   ...                          block_count, key_count, pairs)
//   <empty line>
//   FlipCounts,1,2,...,M
//   1,<F[1,1]>,...,<F[1,M]>
//   ...
//   <empty line>
//   DistCounts,1,2,...,M
//   0,<D[0,1]>,...
// With bic (counted in the same run), a last block of the pair counts: one
// row per pair of compared output bits j < k (1..W, W = 8 * (BlockBits div
// 8)) in the order (1,2), (1,3) .. (W-1,W), its first two fields j and k,
// then the pairs in which both changed for each column:
//   <empty line>
//   PairCounts,k,1,2,...,M
//   1,2,<P[1,2,1]>,...,<P[1,2,M]>
// A name that holds a comma, a double quote, CR or LF is put in double
// quotes with its own doubled (RFC 4180); its bytes are kept as they are.
// Written into sink in pieces of about kMatricesPiece bytes, so that no more
// of the text than that is held at once.
void WriteMatricesCsv(const TextSink& sink, std::string_view primitive_name,
                      const RunSettings& params, const AvalancheCounts& counts,
                      const BicCounts* bic = nullptr);

// The same as one JSON object on one line, ended by LF: "settings" (as in
// the CSV; with source, then "format_version", "primitive_lib" and
// "primitive_lib_sha256" with a library, "first_rounds", "sweep", "bic" and
// "samples", an array of objects: "mode" ("generate" or "load"), "seed"
// (null for the fixed seed) or "data", "key_file", "data_sha256",
// "key_file_sha256", then "blocks", "keys", "block_count", "key_count",
// "shard_count", "shards" and "pairs"), then "FlipCounts" and "DistCounts", each {"first_row",
// "first_column", "counts": rows of counts}; with bic also "PairCounts",
// {"first_column", "pairs": [j, k] of each row, "counts": rows as in the CSV
// without j and k}. The text is what nlohmann::ordered_json's dump() gives
// for that object; bytes of the name that are not UTF-8 become U+FFFD.
// Written into sink as the CSV is.
void WriteMatricesJson(const TextSink& sink, std::string_view primitive_name,
                       const RunSettings& params, const AvalancheCounts& counts,
                       const BicCounts* bic = nullptr, const MatricesSource* source = nullptr);

// What the pieces of both are kept to (a piece ends at the first number or
// text that takes it to this size).
inline constexpr size_t kMatricesPiece = size_t{64} << 10;

// The whole text of WriteMatricesCsv and of WriteMatricesJson.
std::string MatricesCsv(std::string_view primitive_name, const RunSettings& params,
                        const AvalancheCounts& counts, const BicCounts* bic = nullptr);
std::string MatricesJson(std::string_view primitive_name, const RunSettings& params,
                         const AvalancheCounts& counts, const BicCounts* bic = nullptr);

// Writes what a matrices file at path holds into sink: WriteMatricesCsv for
// a path ending in .csv, WriteMatricesJson for one ending in .json (any
// case); std::invalid_argument, before anything is written, for any other
// name.
// source only goes into the JSON.
void WriteMatricesFile(const std::string& path, const TextSink& sink,
                       std::string_view primitive_name, const RunSettings& params,
                       const AvalancheCounts& counts, const BicCounts* bic = nullptr,
                       const MatricesSource* source = nullptr);

// A header line "rounds  T1  T2  T3  T4", one line per row and, when ideal
// is given, a last line headed "ideal". Every column is right-aligned to its
// widest entry and separated from the next by two spaces; the figures are
// in the report's format with decimal_separator. Lines end with LF.
// With verdicts (one per row, of the same round counts), each class adds two
// columns, "block" and "p(block)", then "key" and "p(key)": "distinguishable"
// or "consistent" and the class's corrected p-value (FormatPValue); under the
// table an empty line and one SweepVerdictSummary line per class.
// std::invalid_argument when the verdicts do not match the rows in number.
std::string SweepTable(const std::vector<SweepRow>& rows, const Figures* ideal,
                       char decimal_separator, const std::vector<Verdict>* verdicts = nullptr);

// The verdict of a run as JSON: per class ("block", "key") "distinguishable",
// "p_value" and "log10_p" of the class, "tests_made" and "tests", keyed by
// kVerdictTestNames, each with "made" and, when made, "statistic", "dof" (the
// chi-square tests), "p_value" and "log10_p"; "worst_cell" also has "cell"
// (output bit, column, count, expected count and its own p-value before the
// correction), "t3" and "t4" the figure of the class's columns with "ideal",
// "ideal_sd" and "z" (= statistic). With bit independence tests, "tests" also
// has "bic_worst_r" (statistic: the worst |r|; "triple": input bit of the
// class, output bits j and k, its own p-value) and "bic_chi_square", and the
// class "bic_triples" and "bic_undefined". Then "T3" and "T4" of all columns.
// Every "p_value" is PValue::value, the number the verdict lines print, or
// null where they print "< 1E-300" (PValue::below_range): the value is not
// known there, and "p_below": 1e-300 (kSmallestPValue) follows to say that p
// lies below it. "log10_p" is always a number: log10 p, which below the range
// may come from a bound of the tail, a little above log10 p, never below.
nlohmann::ordered_json VerdictJson(const Verdict& verdict);

// The lines that --ideal adds under the report: an empty line, then
// "Ideal T1 - <T1>" to "Ideal T4 - <T4>" in the report's format.
std::vector<std::string> IdealLines(const Figures& ideal, char decimal_separator);

}  // namespace avalanche::cli
