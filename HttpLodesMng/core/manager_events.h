// What the manager's core tells its front end: messages to show (a message
// box in the window) and requests to come to the front. Until the window
// exists they are printed to stderr (StderrEvents).
//
// Thread-safety: called on the core's thread only.
#pragma once

#include <string>
#include <system_error>

namespace lodesmng {

class ManagerEvents {
 public:
  virtual ~ManagerEvents() = default;
  // Show the message `text` (string `id`, filled in) with the caption.
  virtual void ShowMessage(int id, const std::string& text) = 0;
  // A second start of the manager asked this copy to show itself.
  virtual void Activated() = 0;
  // The supervised programs' state or the window's enabling changed.
  virtual void StateChanged() {}
  // An English line beside a message of the texts, for an operator who reads
  // the terminal: printed as "HttpLodesMng: <line>" on stderr.
  virtual void Explain(const std::string& line);
};

// The English line for a program at `path` that could not be started.
std::string CannotStart(const std::string& path, const std::system_error& error);

// Prints "[<caption>] <id>: <text>" and the activations to stderr.
class StderrEvents : public ManagerEvents {
 public:
  explicit StderrEvents(std::string caption) : caption_(std::move(caption)) {}
  void ShowMessage(int id, const std::string& text) override;
  void Activated() override;

 private:
  std::string caption_;
};

}  // namespace lodesmng
