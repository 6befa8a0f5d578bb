// kspack: builds the game's pack from a folder.
//   kspack <pack file> <folder> [<folder> ...]
// Every file below the folders becomes an entry named by its relative path,
// enciphered with the game's pack password.
#include <cstdio>
#include <vector>

#include "packwriter.h"
#include "win32/zipcipher.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: kspack <pack file> <folder> [<folder> ...]\n");
        return 2;
    }
    std::vector<packwriter::TPackEntry> entries;
    for (int i = 2; i < argc; ++i)
        if (packwriter::CollectFolder(argv[i], entries) != 0) return 1;
    if (packwriter::WritePack(argv[1], entries, zipcipher::kPackPassword) != 0) return 1;
    printf("kspack: %zu entries written to %s\n", entries.size(), argv[1]);
    return 0;
}
