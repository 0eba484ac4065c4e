// GMime, started once for the process and kept loaded: the MIME writer and
// the parsing of typed mailboxes both use it.
#pragma once

namespace postern::provider {

// Safe to call from any thread, any number of times. GMime registers its
// types with GObject, which stays loaded for good; GMime must stay too, or a
// host that unloads this library and loads it again would find types whose
// code is gone.
void InitialiseGMime();

}  // namespace postern::provider
