// Writes the entries of PermTable, as BuildPermTable draws them from a
// generator seeded with kPermTableSeed, to the file named by its argument:
// a C++ braced initialiser of the table, which skipjack2.cc includes.
#include <cstdio>
#include <memory>

#include "core/primitives/skipjack2/skipjack2.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  auto table = std::make_unique<avalanche::TPermTable>();
  avalanche::Generator generator(avalanche::kPermTableSeed);
  avalanche::BuildPermTable(*table, generator);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "// Made by avalanche_make_perm_table; not to be edited.\n{{\n");
  for (const auto& row : *table) {
    std::fprintf(out, "{{");
    for (size_t i = 0; i < row.size(); ++i)
      std::fprintf(out, i == 0 ? "%u" : ",%u", unsigned{row[i]});
    std::fprintf(out, "}},\n");
  }
  std::fprintf(out, "}}\n");
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
