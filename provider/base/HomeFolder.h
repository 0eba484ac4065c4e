// The user's home folder: $HOME when it is an absolute path, else the
// password database's entry for the real user; "" when neither has one.
#pragma once

#include <string>

namespace postern::provider {

std::string HomeFolder();

}  // namespace postern::provider
