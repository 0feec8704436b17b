#include "request_values.h"

#include <cerrno>
#include <cstdlib>

namespace morvex::console {

std::string JsonShapeProblem(const std::string& text, size_t largest, int deepest) {
  if (text.size() > largest)
    return "the body holds " + std::to_string(text.size()) + " bytes; at most " +
           std::to_string(largest) + " are taken";
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest)
        return "the body nests deeper than " + std::to_string(deepest) + " levels";
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return "";
}

bool BodyFields::Given(const std::string& name) const {
  const auto found = body_.find(name);
  return found != body_.end() && !found->is_null();
}

void BodyFields::Note(const std::string& name, const std::string& problem) {
  if (!problem_.empty()) return;
  field_ = name;
  problem_ = problem;
}

long long BodyFields::Integer(const std::string& name, long long lowest, long long highest,
                              long long fallback) {
  if (!Given(name)) return fallback;
  const nlohmann::json& value = body_[name];
  const std::string range = name + " must be an integer from " + std::to_string(lowest) + " to " +
                            std::to_string(highest);
  // Only integers as JSON writes them: no 3.9, no "3", no true, nothing wrapped into range.
  if (value.is_number_unsigned()) {
    const auto number = value.get<unsigned long long>();
    if (highest >= 0 && number <= static_cast<unsigned long long>(highest) &&
        static_cast<long long>(number) >= lowest)
      return static_cast<long long>(number);
  } else if (value.is_number_integer()) {
    const auto number = value.get<long long>();
    if (number >= lowest && number <= highest) return number;
  }
  Note(name, range);
  return fallback;
}

bool BodyFields::Boolean(const std::string& name, bool fallback) {
  if (!Given(name)) return fallback;
  if (body_[name].is_boolean()) return body_[name].get<bool>();
  Note(name, name + " must be true or false");
  return fallback;
}

std::string BodyFields::Text(const std::string& name, const std::string& fallback, size_t longest) {
  if (!Given(name)) return fallback;
  const nlohmann::json& value = body_[name];
  if (value.is_string() && value.get_ref<const std::string&>().size() <= longest)
    return value.get<std::string>();
  Note(name, name + " must be a text of at most " + std::to_string(longest) + " bytes");
  return fallback;
}

bool ParseNumber(const std::string& text, long lowest, long highest, long* value) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < lowest || parsed > highest) return false;
  *value = parsed;
  return true;
}

}  // namespace morvex::console
