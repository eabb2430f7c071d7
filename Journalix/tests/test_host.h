// A settings map and a recording messenger standing in for the host.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kxlodestar/plugin.h"

namespace journalix {

class MapSettings : public KxLodestarPlugin::ISettings {
 public:
  std::map<std::u16string, std::u16string> values;
  const char16_t* GetValue(const char16_t* key) override {
    const auto it = values.find(key);
    return it == values.end() ? nullptr : it->second.c_str();
  }
};

class RecordingMessenger : public KxLodestarPlugin::IMessenger {
 public:
  void Error(From*, const char16_t* text) override {
    // A test's look at what stands as an error is said, on the sayer's
    // thread, before the line is kept.
    if (on_error) on_error(text);
    std::lock_guard<std::mutex> lock(mu_);
    errors_.emplace_back(text);
    all_.push_back(u"E " + std::u16string(text));
  }
  void Info(From*, const char16_t* text) override {
    std::lock_guard<std::mutex> lock(mu_);
    news_.emplace_back(text);
    all_.push_back(u"I " + std::u16string(text));
  }
  void Notice(From*, const char16_t* text) override {
    std::lock_guard<std::mutex> lock(mu_);
    notices_.emplace_back(text);
    all_.push_back(u"N " + std::u16string(text));
  }
  const char16_t* GetText(const char*, int) override { return u""; }

  // Set before the store is made; called for every error line.
  std::function<void(const std::u16string&)> on_error;

  std::vector<std::u16string> errors() {
    std::lock_guard<std::mutex> lock(mu_);
    return errors_;
  }
  std::vector<std::u16string> news() {
    std::lock_guard<std::mutex> lock(mu_);
    return news_;
  }
  // Warnings.
  std::vector<std::u16string> notices() {
    std::lock_guard<std::mutex> lock(mu_);
    return notices_;
  }
  // Every line in the order said, behind its kind's letter: "E ", "I ", "N ".
  std::vector<std::u16string> all() {
    std::lock_guard<std::mutex> lock(mu_);
    return all_;
  }

 private:
  std::mutex mu_;
  std::vector<std::u16string> errors_;
  std::vector<std::u16string> news_;
  std::vector<std::u16string> notices_;
  std::vector<std::u16string> all_;
};

}  // namespace journalix
