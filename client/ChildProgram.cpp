#include "client/ChildProgram.h"

// One launcher for every program this code starts: the child's start (its
// signals, its descriptors) is the provider's, written once.
using postern::provider::ChildOptions;

int ChildProgram::start(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  if (started() || argv.empty()) return EINVAL;
  ChildOptions options;
  // The child never reads the caller's terminal or the data it pipes in.
  options.input = ChildOptions::Input::Null;
  options.output = ChildOptions::Output::Inherited;
  options.environmentSet = environment;
  // In the caller's group, as a program started from a shell is: a Ctrl-C
  // at the terminal reaches it too.
  options.ownProcessGroup = false;
  return child_.start(argv, options);
}
