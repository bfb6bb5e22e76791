// Reading a run's JSON report in tests: a "0x..." value as a number, the
// debug texts (of one channel or all), a variable by name, the protocols
// installed, and fragments a text report must contain.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace bootcpu_test {

// A report's hex string ("0x1f") as its value.
inline uint64_t HexValue(const nlohmann::json& hex) {
  return std::stoull(hex.get<std::string>(), nullptr, 16);
}

// The debug lines' texts in order; with `mask`, those of that channel only.
inline std::vector<std::string> DebugTexts(const nlohmann::json& report, const char* mask = nullptr) {
  std::vector<std::string> texts;
  for (const nlohmann::json& d : report["debug"]) {
    if (mask == nullptr || d["mask"] == mask) texts.push_back(d["text"].get<std::string>());
  }
  return texts;
}

// The variable of that name, or null.
inline const nlohmann::json* FindVariable(const nlohmann::json& report, const std::string& name) {
  for (const nlohmann::json& v : report["variables"]) {
    if (v["name"] == name) return &v;
  }
  return nullptr;
}

// The protocol records of installations, in order.
inline std::vector<nlohmann::json> InstalledProtocols(const nlohmann::json& report) {
  std::vector<nlohmann::json> installed;
  for (const nlohmann::json& p : report["protocols"]) {
    if (p["action"] == "installed") installed.push_back(p);
  }
  return installed;
}

inline void ExpectContains(const std::string& text, const std::vector<std::string>& fragments) {
  for (const std::string& f : fragments) EXPECT_NE(text.find(f), std::string::npos) << "missing: " << f;
}

}  // namespace bootcpu_test
