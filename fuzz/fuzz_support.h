// Helpers of the fuzz harnesses: a scratch folder of the process for the
// readers that take a path, and a library object in local mode over a
// catalogue of its own for the harnesses that go through IAgent.
//
// Everything lives under one folder made at the first use (below $TMPDIR)
// and removed when the process ends normally; scripts/fuzz.sh points
// $TMPDIR into the build tree, so a crashed run leaves nothing elsewhere.
#ifndef QXML_FUZZ_FUZZ_SUPPORT_H_
#define QXML_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "qxml/media_library.h"

class CMediaLibrary;

namespace qxml_fuzz {

// The process's scratch folder (POSIX path).
const std::string& ScratchDir();

// Writes bytes to ScratchDir()/name (replacing it) and returns its path;
// empty when it cannot be written.
std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size);

// The library object of the process: initialised, in local mode, over an
// empty catalogue made from the schema. Made on the first call, released
// when the process ends.
CMediaLibrary* FuzzLibrary();
IAgent* FuzzAgent();

}  // namespace qxml_fuzz

#endif  // QXML_FUZZ_FUZZ_SUPPORT_H_
