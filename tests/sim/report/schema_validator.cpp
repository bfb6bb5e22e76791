// The schema subset validator.
#include "tests/sim/report/schema_validator.h"

#include <regex>
#include <stdexcept>

namespace bootcpu_test {

namespace {

using nlohmann::json;

// Walks a schema and a value in step, recursing into object members and array items, and collects
// violations in errors instead of stopping at the first. The argument at is the JSON pointer built
// on the way down, starting as "" for the root. A wrong type ends the checks of that value, while
// its siblings are still checked. The root schema is held by reference to resolve $ref, so it must
// outlive the Validator.
class Validator {
 public:
  explicit Validator(const json& root) : root_(root) {}

  void Check(const json& schema, const json& value, const std::string& at) {
    // A $ref stands for the whole schema here: keywords beside it are ignored, as draft 7 lays
    // down.
    if (schema.contains("$ref")) {
      Check(Resolve(schema["$ref"].get<std::string>()), value, at);
      return;
    }
    if (schema.contains("type") && !TypeMatches(schema["type"], value)) {
      Fail(at, "expected type " + schema["type"].dump() + ", got " + value.dump());
      return;
    }
    if (schema.contains("enum")) {
      bool found = false;
      for (const json& e : schema["enum"]) found = found || e == value;
      if (!found) Fail(at, value.dump() + " is not one of " + schema["enum"].dump());
    }
    // Pattern and minimum apply to their own kind of value, so a null allowed by a type list
    // passes them. regex_search accepts a match anywhere, so a pattern needs ^ and $ to bind the
    // whole string.
    if (schema.contains("pattern") && value.is_string() &&
        !std::regex_search(value.get<std::string>(), std::regex(schema["pattern"].get<std::string>()))) {
      Fail(at, value.dump() + " does not match " + schema["pattern"].get<std::string>());
    }
    if (schema.contains("minimum") && value.is_number() &&
        value.get<double>() < schema["minimum"].get<double>()) {
      Fail(at, value.dump() + " is below the minimum " + schema["minimum"].dump());
    }
    if (value.is_object()) CheckObject(schema, value, at);
    if (value.is_array() && schema.contains("items")) {
      for (size_t i = 0; i < value.size(); ++i)
        Check(schema["items"], value[i], at + "/" + std::to_string(i));
    }
  }

  std::vector<std::string> errors;

 private:
  void CheckObject(const json& schema, const json& value, const std::string& at) {
    if (schema.contains("required")) {
      for (const json& key : schema["required"]) {
        if (!value.contains(key.get<std::string>())) Fail(at, "missing required key " + key.dump());
      }
    }
    // Falls back to an empty object, so that without properties each key goes to the
    // additionalProperties branch.
    const json properties = schema.value("properties", json::object());
    for (const auto& [key, member] : value.items()) {
      const std::string where = at + "/" + key;
      if (properties.contains(key)) {
        Check(properties[key], member, where);
      } else if (schema.contains("additionalProperties")) {
        const json& extra = schema["additionalProperties"];
        if (extra.is_boolean()) {
          if (!extra.get<bool>()) Fail(where, "key not allowed");
        } else {
          Check(extra, member, where);
        }
      }
    }
  }

  static bool TypeMatches(const json& type, const json& value) {
    if (type.is_array()) {
      for (const json& t : type) {
        if (TypeMatches(t, value)) return true;
      }
      return false;
    }
    const std::string t = type.get<std::string>();
    if (t == "object") return value.is_object();
    if (t == "array") return value.is_array();
    if (t == "string") return value.is_string();
    if (t == "boolean") return value.is_boolean();
    if (t == "null") return value.is_null();
    if (t == "integer") return value.is_number_integer();
    if (t == "number") return value.is_number();
    // A type name outside the list is a mistake in the schema, not in the report, so it throws and
    // adds no violation.
    throw std::invalid_argument("schema type not supported: " + t);
  }

  const json& Resolve(const std::string& ref) {
    const std::string prefix = "#/definitions/";
    if (ref.rfind(prefix, 0) != 0)
      throw std::invalid_argument("only local definitions are supported: " + ref);
    // For "#/definitions/hex" the key looked up is "hex"; at() throws when the definition does not
    // exist.
    return root_.at("definitions").at(ref.substr(prefix.size()));
  }

  void Fail(const std::string& at, const std::string& what) {
    errors.push_back((at.empty() ? "/" : at) + ": " + what);
  }

  const json& root_;
};

}  // namespace

std::vector<std::string> ValidateAgainstSchema(const json& schema, const json& value) {
  Validator v(schema);
  v.Check(schema, value, "");
  return v.errors;
}

}  // namespace bootcpu_test
