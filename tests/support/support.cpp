// Shared test fixtures: temporary folders with files written and read back.
#include "support/support.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace ks_test {

TempDir::TempDir() {
    // mkdtemp overwrites the six X's in this buffer with the name it picked, so the path is kept
    // only after the call.
    std::string templ = (std::filesystem::temp_directory_path() / "kstest-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing out of the destructor; a
    // folder it cannot remove stays behind.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void TempDir::write(const std::string& relative, const std::string& contents) const {
    std::filesystem::path p = std::filesystem::path(m_path) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << contents;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string TempDir::read(const std::string& relative) const {
    std::ifstream in(std::filesystem::path(m_path) / relative, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

namespace fs = std::filesystem;

// Whether nothing is at `path` now (a failure to tell counts as something).
bool Gone(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return status.type() == fs::file_type::not_found;
}

bool Fail(std::string* error, const fs::path& path, const std::string& why) {
    if (error) *error = "cannot copy " + path.string() + ": " + why;
    return false;
}

}  // namespace

bool CopyTree(const fs::path& from, const fs::path& to, std::string* error,
              const std::function<void(const fs::path&)>& beforeEach) {
    if (beforeEach) beforeEach(from);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(from, ec);
    // Tested before ec, since a missing path may set ec as well and must count as passed over.
    if (status.type() == fs::file_type::not_found) return true;
    if (ec) return Fail(error, from, ec.message());
    if (status.type() != fs::file_type::directory) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        // The file can vanish between the status check and the copy, so an error counts only while
        // something is still there.
        if (ec && !Gone(from)) return Fail(error, from, ec.message());
        return true;
    }
    fs::create_directories(to, ec);
    if (ec) return Fail(error, to, ec.message());
    // The folder's entries as they are now; each is looked at again when its
    // turn comes.
    std::vector<fs::path> entries;
    // The listing is finished before anything is copied, so a removal by beforeEach or another
    // process cannot disturb the iteration.
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) return Gone(from) ? true : Fail(error, from, ec.message());
    // Directory order is unspecified; sorting gives beforeEach the same sequence on every run.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries)
        if (!CopyTree(entry, to / entry.filename(), error, beforeEach)) return false;
    return true;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    m_Before = limit.rlim_cur;
    // SIGXFSZ ends the process by default, so it is ignored before the limit drops.
    m_Signal = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered; the untouched hard limit lets the destructor raise it again
    // without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = m_Before;
    setrlimit(RLIMIT_FSIZE, &limit);
    // The old handler returns last, once the lowered limit is no longer in force.
    signal(SIGXFSZ, m_Signal);
}

}  // namespace ks_test
