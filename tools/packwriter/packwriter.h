// Pack writer: builds the game's zip pack from a list of named entries.
//
// Each entry is deflated (or stored, when deflating does not make it
// smaller), enciphered with the traditional zip cipher and the given
// password, and handed to minizip's zip side in raw mode with the
// "encrypted" flag set, so the archive layout, local headers and central
// directory are minizip's own. The cipher header's padding bytes come from
// a fixed generator and every entry carries the same time stamp, so the same
// input always gives the same pack, byte for byte.
#pragma once
#include <string>
#include <vector>

namespace packwriter {

struct TPackEntry {
    std::string name;  // name inside the pack, forward slashes
    std::string data;  // the entry's bytes
};

// Writes a pack holding the entries in the given order. A null password
// writes plain entries. level is the deflate level (0 stores every entry).
// Returns 0, or 1 with a message on standard error.
int WritePack(const std::string& path, const std::vector<TPackEntry>& entries, const char* password, int level = 6);

// Reads every regular file below folder into entries named by their path
// relative to the folder, sorted by name. Returns 0, or 1 when the folder
// cannot be read.
int CollectFolder(const std::string& folder, std::vector<TPackEntry>& entries);

}  // namespace packwriter
