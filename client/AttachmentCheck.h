// The check a front door makes before it hands a file to the broker: what the
// broker will not read, or would read as an empty file, is refused here, with
// the reason a person can act on, before any broker starts.
#pragma once

#include <string>

// Empty when the broker will read `path` whole: an absolute path naming an
// existing regular file that this process can open for reading, on a
// filesystem that holds data (not proc, sys or another of the kernel's views,
// whose files read as something else than their size says), and, when
// `policyAsked`, short enough to be put to a policy broker. Otherwise why not,
// the path included.
std::string AttachmentProblem(const std::string& path, bool policyAsked);
