/*
 * Turns results into text: the count matrices as CSV or JSON, the sweep table with optional
 * verdict columns, a verdict as JSON, and the ideal lines. The matrix writers send their output
 * through a PieceWriter to a sink, so a large file need not be held as one string; MatricesCsv and
 * MatricesJson use the same writers with a sink that appends. WriteMatricesFile picks the format
 * by the path. Both formats take their pair order from ForEachPair, which has to match the order
 * in which BicCounts stores its columns.
 */
#include "cli/text_outputs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "core/judging/figures.h"
#include "core/text/number_format.h"
#include "core/text/verdict_lines.h"

namespace avalanche::cli {
namespace {

// The values are returned as plain text; WriteMatricesCsv quotes them where CSV needs it.
std::vector<std::pair<std::string, std::string>> Settings(std::string_view primitive_name,
                                                          const RunSettings& params) {
  return {
      {"primitive", std::string(primitive_name)},
      {"block_bits", std::to_string(params.BlockBits)},
      {"key_bits", std::to_string(params.KeyBits)},
      {"rounds", std::to_string(params.Rounds)},
      {"block_count", std::to_string(params.BlockCount)},
      {"key_count", std::to_string(params.KeyCount)},
      {"pairs", std::to_string(PairCount(params))},
  };
}

// Gathers a text and hands it to a sink whenever kMatricesPiece bytes have
// come together, and what is left at Finish.
class PieceWriter {
 public:
  // The extra 64 bytes leave room for the append that crosses the limit, since the size is checked
  // after appending. A longer text makes the string grow.
  explicit PieceWriter(const TextSink& sink) : sink_(sink) { text_.reserve(kMatricesPiece + 64); }

  void Text(std::string_view text) {
    text_ += text;
    HandOverWhenFull();
  }

  void Char(char c) {
    text_ += c;
    HandOverWhenFull();
  }

  template <class Integer>
  void Number(Integer n) {
    // 24 characters are enough for any 64-bit integer: the longest, the lowest signed value, takes
    // 20 with its sign.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr;
    text_.append(digits.data(), end);
    HandOverWhenFull();
  }

  // ,"name":n, a field after the first of an object.
  template <class Integer>
  void NumberField(std::string_view name, Integer n) {
    // The name goes in unescaped, so it must hold nothing that JSON escapes, as is true of the
    // literals passed here.
    text_ += ",\"";
    text_ += name;
    text_ += "\":";
    Number(n);
  }

  // Must follow the last write: no destructor hands over the rest, so without this call the end of
  // the text would be lost. With nothing left, the sink is not called.
  void Finish() {
    if (!text_.empty()) sink_(text_);
    text_.clear();
  }

 private:
  // Runs after an append, so a piece can be longer than kMatricesPiece and can end in the middle
  // of a line. The sink has to join the pieces in the order they come, and must use or copy the
  // text before it returns, as the buffer is cleared right after.
  void HandOverWhenFull() {
    if (text_.size() < kMatricesPiece) return;
    sink_(text_);
    text_.clear();
  }

  // Held by reference, so the sink must outlive the writer. In this code the writer is a local of
  // the function that was given the sink.
  const TextSink& sink_;
  std::string text_;
};

// text as one field of a CSV record (RFC 4180): in double quotes, each of
// its own doubled, when it holds a comma, a double quote, CR or LF, so that
// a reader finds the record's fields and lines where they are; else as it
// is.
std::string CsvField(std::string_view text) {
  // For example, a,"b" becomes "a,""b""" while a text with none of the four characters is returned
  // unchanged.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

// "<name>,1,2,...,<columns>" and LF.
void WriteCsvHeader(PieceWriter& out, std::string_view name, int32_t columns) {
  out.Text(name);
  for (int32_t c = 1; c <= columns; ++c) {
    out.Char(',');
    out.Number(c);
  }
  out.Char('\n');
}

// Both row bounds are included, and the label of a line is the matrix's own row number. With 128
// block bits, FlipCounts from row 1 gives 128 lines and DistCounts from row 0 gives 129.
void WriteCsvMatrix(PieceWriter& out, const char* name, const CounterMatrix& matrix,
                    int32_t first_row, int32_t last_row, int32_t columns) {
  WriteCsvHeader(out, name, columns);
  for (int32_t r = first_row; r <= last_row; ++r) {
    const std::span<const int32_t> row = matrix.Row(r);
    out.Number(r);
    for (int32_t c = 0; c < columns; ++c) {
      out.Char(',');
      // The header counts columns from 1 and the span from 0, so header column c + 1 holds row[c].
      // The row must have at least `columns` values.
      out.Number(row[static_cast<size_t>(c)]);
    }
    out.Char('\n');
  }
}

// "[a,b,...]" of the first `count` values at values.
template <class Value>
void WriteJsonArray(PieceWriter& out, const Value* values, size_t count) {
  out.Char('[');
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out.Char(',');
    out.Number(values[i]);
  }
  out.Char(']');
}

// The rows carry no labels in JSON, so first_row is what lets a reader number them: item i of
// counts is matrix row first_row + i.
void WriteJsonMatrix(PieceWriter& out, const CounterMatrix& matrix, int32_t first_row,
                     int32_t last_row, int32_t columns) {
  out.Text("{\"first_row\":");
  out.Number(first_row);
  out.Text(",\"first_column\":1,\"counts\":[");
  for (int32_t r = first_row; r <= last_row; ++r) {
    if (r > first_row) out.Char(',');
    WriteJsonArray(out, matrix.Row(r).data(), static_cast<size_t>(columns));
  }
  out.Text("]}");
}

// Calls visit(j, k, index) for the pairs of compared bits j < k (1-based) in
// the order of BicCounts::Column, index being the pair's place there.
template <typename Visit>
void ForEachPair(const BicCounts& bic, Visit visit) {
  // The index runs on across the outer loop. With 4 compared bits the pairs (1,2), (1,3), (1,4),
  // (2,3), (2,4), (3,4) get 0 to 5; with fewer than 2 bits there is no pair and no call.
  size_t index = 0;
  for (int32_t j = 1; j <= bic.ComparedBits(); ++j) {
    for (int32_t k = j + 1; k <= bic.ComparedBits(); ++k, ++index) visit(j, k, index);
  }
}

// The first count of every column of bic, in column order.
std::vector<const uint32_t*> ColumnStarts(const BicCounts& bic) {
  std::vector<const uint32_t*> starts;
  for (int32_t c = 0; c < bic.Columns(); ++c) starts.push_back(bic.Column(c).data());
  return starts;
}

using Line = std::vector<std::string>;

Line FigureLine(std::string label, const Figures& figures, char separator) {
  return {std::move(label), FormatGeneral(figures.T1, separator),
          FormatGeneral(figures.T2, separator), FormatGeneral(figures.T3, separator),
          FormatGeneral(figures.T4, separator)};
}

// Used both for the JSON keys of VerdictJson and for the column heads of SweepTable, so a change
// here alters both outputs.
const char* ClassKey(InputClass input_class) {
  return input_class == InputClass::kBlockBits ? "block" : "key";
}

// Adds p to object as "p_value" and "log10_p". Below the range the value is
// not known, only a bound of its logarithm: "p_value" is null then, and
// "p_below" the limit that p is below.
void AddPValue(nlohmann::ordered_json& object, const PValue& p) {
  if (p.below_range) {
    object["p_value"] = nullptr;
    object["p_below"] = kSmallestPValue;
  } else {
    object["p_value"] = p.value;
  }
  object["log10_p"] = p.log10;
}

// A test that was not made gives "made": false and nothing else, so no reader takes an unset
// statistic for a result. "dof" is left out unless it is positive.
nlohmann::ordered_json TestJson(const TestOutcome& outcome) {
  nlohmann::ordered_json test = {{"made", outcome.made}};
  if (outcome.made) {
    test["statistic"] = outcome.statistic;
    if (outcome.degrees_of_freedom > 0) test["dof"] = outcome.degrees_of_freedom;
    AddPValue(test, outcome.p);
  }
  return test;
}

// JSON text of a string, whose bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text) {
  // dump throws on invalid UTF-8 by default; the replace handler prevents that. The result already
  // has its quotes and escapes, so callers insert it as it is.
  return nlohmann::ordered_json(std::string(text))
      .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Writes one object whose fields depend on the mode: a loaded sample names its files and their
// checksums, a generated one its seed, or null when it has none. "mode" comes first and without a
// comma, so each later field can bring its own.
void WriteSample(PieceWriter& out, const MatricesSample& sample) {
  out.Text(sample.loaded ? "{\"mode\":\"load\"" : "{\"mode\":\"generate\"");
  if (sample.loaded) {
    out.Text(",\"data\":" + JsonString(sample.data) + ",\"key_file\":" +
             JsonString(sample.key_file) + ",\"data_sha256\":" + JsonString(sample.data_sha256) +
             ",\"key_file_sha256\":" + JsonString(sample.key_file_sha256));
  } else if (sample.seed) {
    out.NumberField("seed", *sample.seed);
  } else {
    out.Text(",\"seed\":null");
  }
  out.NumberField("blocks", sample.blocks);
  out.NumberField("keys", sample.keys);
  out.NumberField("block_count", sample.block_count);
  out.NumberField("key_count", sample.key_count);
  out.NumberField("shard_count", sample.shard_count);
  out.Text(",\"shards\":");
  WriteJsonArray(out, sample.shards.data(), sample.shards.size());
  out.NumberField("pairs", sample.pairs);
  out.Text(sample.every_trial ? ",\"every_trial\":true" : ",\"every_trial\":false");
  out.NumberField("block_trials", sample.block_trials);
  out.NumberField("key_trials", sample.key_trials);
  out.NumberField("distinct_block_trials", sample.distinct_block_trials);
  out.NumberField("distinct_key_trials", sample.distinct_key_trials);
  out.NumberField("distinct_keys", sample.distinct_keys);
  out.Text(",\"key_fingerprints\":[");
  for (size_t i = 0; i < sample.key_fingerprints.size(); ++i) {
    // Holds the longest entry exactly: a comma, two quotes and 16 hex digits are 19 characters,
    // and the closing null makes 20. The value is a string because readers that keep numbers as
    // doubles lose digits above 2^53.
    char hex[20];
    std::snprintf(hex, sizeof hex, "%s\"%016llx\"", i > 0 ? "," : "",
                  static_cast<unsigned long long>(sample.key_fingerprints[i]));
    out.Text(hex);
  }
  out.Text("]}");
}

// Continues the settings object that WriteMatricesJson has open: the first field starts with a
// comma, and the closing brace is left to the caller.
void WriteSource(PieceWriter& out, const MatricesSource& source) {
  out.NumberField("format_version", kMatricesFormatVersion);
  if (!source.primitive_lib.empty()) {
    out.Text(",\"primitive_lib\":" + JsonString(source.primitive_lib) +
             ",\"primitive_lib_sha256\":" + JsonString(source.primitive_lib_sha256));
  }
  out.NumberField("first_rounds", source.first_rounds);
  out.Text(source.sweep ? ",\"sweep\":true" : ",\"sweep\":false");
  out.Text(source.bic ? ",\"bic\":true" : ",\"bic\":false");
  out.Text(",\"samples\":[");
  for (size_t i = 0; i < source.samples.size(); ++i) {
    if (i > 0) out.Char(',');
    WriteSample(out, source.samples[i]);
  }
  out.Char(']');
}

}  // namespace

void WriteMatricesCsv(const TextSink& sink, std::string_view primitive_name,
                      const RunSettings& params, const AvalancheCounts& counts,
                      const BicCounts* bic) {
  // With 128 block bits and 256 key bits this is 384 columns.
  const int32_t columns = params.BlockBits + params.KeyBits;
  PieceWriter out(sink);
  out.Text("setting,value\n");
  for (const auto& [name, value] : Settings(primitive_name, params)) {
    out.Text(name);
    out.Char(',');
    // Quoting matters for the primitive's name, which is free text; the other values are numbers.
    out.Text(CsvField(value));
    out.Char('\n');
  }
  out.Char('\n');
  WriteCsvMatrix(out, "FlipCounts", counts.FlipCounts, 1, params.BlockBits, columns);
  out.Char('\n');
  WriteCsvMatrix(out, "DistCounts", counts.DistCounts, 0, params.BlockBits, columns);
  if (bic != nullptr) {
    out.Char('\n');
    // The name holds two heads, one for j and one for k, to match the two labels that start each
    // line below. The numbered heads fit the counts only if bic has as many columns as the
    // matrices.
    WriteCsvHeader(out, "PairCounts,k", columns);
    const std::vector<const uint32_t*> pair_columns = ColumnStarts(*bic);
    ForEachPair(*bic, [&](int32_t j, int32_t k, size_t index) {
      out.Number(j);
      out.Char(',');
      out.Number(k);
      for (const uint32_t* column : pair_columns) {
        out.Char(',');
        out.Number(column[index]);
      }
      out.Char('\n');
    });
  }
  out.Finish();
}

// The JSON is put together from literals, so the braces balance only if the order of the writes is
// kept. Absent parts are left out with their keys: a null bic drops the pair counts, a null source
// its settings and the left-out matrices.
void WriteMatricesJson(const TextSink& sink, std::string_view primitive_name,
                       const RunSettings& params, const AvalancheCounts& counts,
                       const BicCounts* bic, const MatricesSource* source) {
  const int32_t columns = params.BlockBits + params.KeyBits;
  PieceWriter out(sink);
  // A library's name need not be UTF-8: as in the JSON of the run, such
  // bytes become U+FFFD rather than a failure after the counting.
  out.Text("{\"settings\":{\"primitive\":");
  out.Text(JsonString(primitive_name));
  out.NumberField("block_bits", params.BlockBits);
  out.NumberField("key_bits", params.KeyBits);
  out.NumberField("rounds", params.Rounds);
  out.NumberField("block_count", params.BlockCount);
  out.NumberField("key_count", params.KeyCount);
  out.NumberField("pairs", PairCount(params));
  // Has to come before the next text, whose first brace closes the settings.
  if (source != nullptr) WriteSource(out, *source);
  out.Text("},\"FlipCounts\":");
  WriteJsonMatrix(out, counts.FlipCounts, 1, params.BlockBits, columns);
  out.Text(",\"DistCounts\":");
  WriteJsonMatrix(out, counts.DistCounts, 0, params.BlockBits, columns);
  // Writes the counts of one BicCounts, an array per pair, and also closes the object around them,
  // which the caller has opened.
  const auto pair_counts = [&](const BicCounts& of) {
    out.Text("\"counts\":[");
    const std::vector<const uint32_t*> pair_columns = ColumnStarts(of);
    // Collects one pair's counts side by side, as they are stored by column and WriteJsonArray
    // needs them in one run. The buffer is reused for all pairs.
    std::vector<uint32_t> row(pair_columns.size());
    ForEachPair(of, [&](int32_t, int32_t, size_t index) {
      if (index > 0) out.Char(',');
      for (size_t c = 0; c < row.size(); ++c) row[c] = pair_columns[c][index];
      WriteJsonArray(out, row.data(), row.size());
    });
    out.Text("]}");
  };
  if (bic != nullptr) {
    out.Text(",\"PairCounts\":{\"first_column\":1,\"pairs\":[");
    ForEachPair(*bic, [&](int32_t j, int32_t k, size_t index) {
      if (index > 0) out.Char(',');
      out.Char('[');
      out.Number(j);
      out.Char(',');
      out.Number(k);
      out.Char(']');
    });
    out.Text("],");
    pair_counts(*bic);
  }
  if (source != nullptr && source->left_out != nullptr) {
    out.Text(",\"LeftOutFlipCounts\":");
    WriteJsonMatrix(out, source->left_out->FlipCounts, 1, params.BlockBits, columns);
    out.Text(",\"LeftOutDistCounts\":");
    WriteJsonMatrix(out, source->left_out->DistCounts, 0, params.BlockBits, columns);
    // These counts have no list of pairs of their own: row i belongs to item i of "pairs" under
    // PairCounts. So they are written only along with bic, and both objects must compare the same
    // number of bits.
    if (bic != nullptr && source->left_out_bic != nullptr) {
      out.Text(",\"LeftOutPairCounts\":{\"first_column\":1,");
      pair_counts(*source->left_out_bic);
    }
  }
  out.Text("}\n");
  out.Finish();
}

std::string MatricesCsv(std::string_view primitive_name, const RunSettings& params,
                        const AvalancheCounts& counts, const BicCounts* bic) {
  std::string text;
  // Each piece is appended during the call, before the writer clears its buffer.
  WriteMatricesCsv([&](std::string_view piece) { text += piece; }, primitive_name, params, counts,
                   bic);
  return text;
}

std::string MatricesJson(std::string_view primitive_name, const RunSettings& params,
                         const AvalancheCounts& counts, const BicCounts* bic) {
  std::string text;
  WriteMatricesJson([&](std::string_view piece) { text += piece; }, primitive_name, params, counts,
                    bic);
  return text;
}

// The kind is decided before anything is written, so a path of another kind throws without the
// sink having been called. The source goes into the JSON alone; the CSV has no fields for it.
void WriteMatricesFile(const std::string& path, const TextSink& sink,
                       std::string_view primitive_name, const RunSettings& params,
                       const AvalancheCounts& counts, const BicCounts* bic,
                       const MatricesSource* source) {
  switch (OutputKindOf(path)) {
    case OutputKind::kCsv:
      WriteMatricesCsv(sink, primitive_name, params, counts, bic);
      return;
    case OutputKind::kJson:
      WriteMatricesJson(sink, primitive_name, params, counts, bic, source);
      return;
    default:
      throw std::invalid_argument("a matrices file must end in .csv or .json: " + path);
  }
}

std::string SweepTable(const std::vector<SweepRow>& rows, const Figures* ideal,
                       char decimal_separator, const std::vector<Verdict>* verdicts) {
  // Checked first because the verdicts are read by row index below.
  if (verdicts != nullptr && verdicts->size() != rows.size()) {
    throw std::invalid_argument("a sweep table needs one verdict per row");
  }
  std::vector<Line> lines = {{"rounds", "T1", "T2", "T3", "T4"}};
  // Each class adds two columns, its finding and its p-value, and the rows below add their entries
  // in the same class order.
  if (verdicts != nullptr) {
    for (const InputClass input_class : kVerdictClasses) {
      lines[0].push_back(ClassKey(input_class));
      lines[0].push_back(std::string("p(") + ClassKey(input_class) + ")");
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    lines.push_back(FigureLine(std::to_string(rows[i].Rounds), rows[i].Values, decimal_separator));
    if (verdicts == nullptr) continue;
    for (const InputClass input_class : kVerdictClasses) {
      const ClassVerdict& verdict = (*verdicts)[i].Of(input_class);
      lines.back().push_back(verdict.distinguishable ? "distinguishable" : "consistent");
      lines.back().push_back(FormatPValue(verdict.p, decimal_separator));
    }
  }
  // This row has five entries even when there are verdict columns, so its line simply ends after
  // T4.
  if (ideal != nullptr) lines.push_back(FigureLine("ideal", *ideal, decimal_separator));

  // Sized by the header, so no line may have more entries than it. Shorter lines are fine, as the
  // loops run over each line's own length.
  std::vector<size_t> widths(lines[0].size());
  for (const auto& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
  }
  std::string table;
  for (const auto& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) {
      if (i > 0) table += "  ";
      table += std::string(widths[i] - line[i].size(), ' ') + line[i];
    }
    table += "\n";
  }
  // The summaries are sentences, not columns, so they are added after the padding, below an empty
  // line. An empty list of verdicts gives none.
  if (verdicts != nullptr && !verdicts->empty()) {
    table += "\n";
    for (const InputClass input_class : kVerdictClasses) {
      table += SweepVerdictSummary(input_class, *verdicts) + " (" +
               SweepVerdictBasis(input_class, *verdicts) + ")\n";
    }
  }
  return table;
}

// Members of an ordered_json keep the order in which they were added, so the order of the
// assignments is the order in the output.
nlohmann::ordered_json VerdictJson(const Verdict& verdict) {
  const auto score = [](const FigureScore& s) {
    return nlohmann::ordered_json{
        {"figure", s.figure}, {"ideal", s.ideal}, {"ideal_sd", s.ideal_sd}, {"z", s.z}};
  };
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const InputClass input_class : kVerdictClasses) {
    const ClassVerdict& judged = verdict.Of(input_class);
    nlohmann::ordered_json tests = nlohmann::ordered_json::object();
    for (size_t t = 0; t < kVerdictTestCount; ++t) {
      // The steps below add to some of these entries by fixed names. A name that is not in
      // kVerdictTestNames would not fail there: operator[] would make a second, separate entry.
      tests[std::string(kVerdictTestNames[t])] = TestJson(judged.tests[t]);
    }
    const WorstCell& cell = judged.worst_cell;
    tests["worst_cell"]["cell"] = {{"output_bit", cell.row},
                                   {"column", cell.column},
                                   {"count", cell.count},
                                   {"expected", cell.expected}};
    // This p-value belongs to the single cell. It goes into the nested object because the test's
    // own entry uses the same key names for the p-value of the whole test.
    AddPValue(tests["worst_cell"]["cell"], cell.single);
    // update merges the score's keys into the entry and keeps what TestJson wrote there.
    tests["t3"].update(score(judged.t3));
    tests["t4"].update(score(judged.t4));
    const BicOutcome& bic = judged.bic;
    // Without counted pairs the bic keys are missing altogether, which differs from a test that
    // was counted but not made: that one is present with "made": false.
    if (bic.counted) {
      tests["bic_worst_r"] = TestJson(bic.worst_r);
      if (bic.worst_r.made) {
        tests["bic_worst_r"]["triple"] = {{"input_bit", bic.worst_input_bit},
                                          {"output_bit_j", bic.worst_j},
                                          {"output_bit_k", bic.worst_k}};
        AddPValue(tests["bic_worst_r"]["triple"], bic.worst_single);
      }
      tests["bic_chi_square"] = TestJson(bic.chi_square);
    }
    // Taken anew for each class, since ordered_json keeps its members in a vector and adding the
    // next class can move the earlier ones.
    nlohmann::ordered_json& class_json = json[ClassKey(input_class)];
    class_json["distinguishable"] = judged.distinguishable;
    AddPValue(class_json, judged.p);
    class_json["pairs_judged"] = judged.trials;
    class_json["distinct_trials"] = judged.distinct_trials;
    class_json["tests_made"] = judged.tests_made;
    // Moved, so all additions to tests have to come before this line.
    class_json["tests"] = std::move(tests);
    if (bic.counted) {
      class_json["bic_triples"] = bic.triples;
      class_json["bic_undefined"] = bic.undefined;
    }
  }
  json["T3"] = score(verdict.t3);
  json["T4"] = score(verdict.t4);
  json["keys"] = verdict.keys;
  return json;
}

// The items have no line ends, so the caller has to add them; the empty first item becomes the
// blank line above the values.
std::vector<std::string> IdealLines(const Figures& ideal, char decimal_separator) {
  return {
      "",
      "Ideal T1 - " + FormatGeneral(ideal.T1, decimal_separator),
      "Ideal T2 - " + FormatGeneral(ideal.T2, decimal_separator),
      "Ideal T3 - " + FormatGeneral(ideal.T3, decimal_separator),
      "Ideal T4 - " + FormatGeneral(ideal.T4, decimal_separator),
  };
}

}  // namespace avalanche::cli
