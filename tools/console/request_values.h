// The one reader of the values a request carries: JSON bodies checked in size and nesting
// before they are parsed, and fields taken only as what they are meant to be (an integer
// within its range, a boolean, a string of bounded length), never converted or wrapped.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace morvex::console {

constexpr size_t kLargestJsonBody = 16 * 1024;
constexpr int kDeepestJson = 8;

// "" when `text` may be parsed: at most `largest` bytes and arrays or objects nested at
// most `deepest` deep; else what is wrong.
std::string JsonShapeProblem(const std::string& text, size_t largest = kLargestJsonBody,
                             int deepest = kDeepestJson);

// The fields of one JSON object. Each read that finds a wrong value notes the first
// problem, naming the field and what it must be; the request is then refused.
class BodyFields {
 public:
  explicit BodyFields(const nlohmann::json& body) : body_(body) {}

  // Absent and null count as not given.
  bool Given(const std::string& name) const;
  long long Integer(const std::string& name, long long lowest, long long highest,
                    long long fallback);
  bool Boolean(const std::string& name, bool fallback);
  std::string Text(const std::string& name, const std::string& fallback, size_t longest);

  const std::string& Problem() const { return problem_; }
  const std::string& Field() const { return field_; }

 private:
  void Note(const std::string& name, const std::string& problem);

  const nlohmann::json& body_;
  std::string problem_;
  std::string field_;
};

// A whole decimal number in [lowest, highest] (a path's or a query's part); false when it
// is not one.
bool ParseNumber(const std::string& text, long lowest, long highest, long* value);

}  // namespace morvex::console
