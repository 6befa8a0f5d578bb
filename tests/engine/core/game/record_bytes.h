// Field-record bytes written by hand for the record readers' tests,
// little-endian as the files hold them.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ks_test {

struct RecordBytes {
    std::vector<uint8_t> b;
    RecordBytes& I(int32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        return *this;
    }
    RecordBytes& F(float v) {
        int32_t bits;
        std::memcpy(&bits, &v, 4);
        return I(bits);
    }
    RecordBytes& T(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    RecordBytes& V(float x, float y, float z) { return F(x).F(y).F(z); }
    // A node of the node network's file: one field, "pos".
    RecordBytes& Node(float x, float y, float z) { return I(1).T("pos").V(x, y, z); }
};

}  // namespace ks_test
