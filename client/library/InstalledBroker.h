// The postern-broker installed with this library: BINDIR beside its LIBDIR,
// found from where the library itself was loaded, so that a prefix that moves
// keeps working.
#pragma once

#include <string>

// Empty when the library's location is unknown or no executable is there.
std::string BrokerInstalledWithLibrary();
