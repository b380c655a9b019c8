/*
 * Turns option text into an int: ParseDecimal checks the characters first, leaves the conversion
 * to std::from_chars and then compares with the range. AddDecimalOption puts it into a CLI11
 * callback, which passes a std::invalid_argument on as CLI::ValidationError.
 */
#include "cli/decimal_option.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace avalanche::cli {

int ParseDecimal(std::string_view text, int lo, int hi) {
  const std::string quoted = "'" + std::string(text) + "'";
  // std::from_chars takes a '-' but no '+' and no spaces; the digit check
  // also refuses a lone '-' and "--5".
  const size_t digits = !text.empty() && text.front() == '-' ? 1 : 0;
  if (text.size() == digits || text.find_first_not_of("0123456789", digits) != text.npos) {
    throw std::invalid_argument(quoted + " is not a plain decimal integer");
  }
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool minus_unwanted = digits == 1 && lo >= 0;
  // A number too long for int, such as 99999999999, passes the digit check but makes from_chars
  // report an error and leave value at 0, which may lie in the range; so the error is tested too.
  if (error != std::errc() || end != text.data() + text.size() || minus_unwanted || value < lo ||
      value > hi) {
    throw std::invalid_argument("Value " + std::string(text) + " not in range " +
                                std::to_string(lo) + " to " + std::to_string(hi));
  }
  return value;
}

CLI::Option* AddDecimalOption(CLI::App& app, const std::string& name, int& target,
                              const std::string& description, int lo, int hi) {
  // The callback runs after this function has returned: name and the bounds are copied, while
  // target is held by reference and has to outlive the parsing.
  const auto read = [&target, name, lo, hi](const std::string& text) {
    try {
      target = ParseDecimal(text, lo, hi);
    } catch (const std::invalid_argument& error) {
      throw CLI::ValidationError(name, error.what());
    }
  };
  CLI::Option* option = app.add_option_function<std::string>(name, read, description);
  option->type_name(lo == INT_MIN && hi == INT_MAX
                        ? std::string("INT")
                        : "INT in [" + std::to_string(lo) + " - " + std::to_string(hi) + "]");
  return option;
}

}  // namespace avalanche::cli
