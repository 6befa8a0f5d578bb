// The ranges of the numbers the game reads from its files and its command
// line, and the conversions that check them.
//
// Every reader of numbers (the game definitions, entity blocks, mission and
// interface scripts, the command line) keeps a table of named ranges beside
// it: what the design allows and what the game can play. A number is read
// whole from its token in double precision (an integer as a 64-bit one), so a
// value too large for its field is seen before it is stored; a value outside
// its range, "nan" or "inf" among them, is refused where it is read and said
// with the file, the line and the range, and the field keeps what it had. No
// value is clamped into a setting the reader did not ask for.
#pragma once
#include <cstdint>
#include <string>

// The values a number may take, both ends included.
struct TNumRange {
    double min;
    double max;
};

// Every value a 32-bit integer field holds.
const TNumRange kInt32Range = {-2147483648.0, 2147483647.0};

// True when the value is a number within the range (NaN never is).
inline bool InNumRange(double value, const TNumRange& range) { return value >= range.min && value <= range.max; }

// The value of a number token as the standard float conversion reads it
// (leading blanks, a sign, digits, a fraction, an exponent, "nan", "inf"),
// in double precision: "1e40" stays 1e40 instead of becoming an infinite
// float. Text that does not start with a number gives 0, as atof does.
double NumberOfText(const char* text);
// The value of a decimal integer token as atoi reads it (leading blanks,
// a sign, digits up to the first other character), but without overflow:
// digits beyond 64 bits saturate. Text that does not start with one gives 0.
int64_t IntegerOfText(const char* text);

// True when the whole token is a number (as NumberOfText reads it, with
// nothing after it); its value in *out. "nan" and "inf" are numbers here,
// for the caller's range to refuse.
bool WholeNumberOfText(const char* text, double* out);

// The float a number read in double precision stands for: beyond the
// float's range the infinity of its sign (which no range holds), NaN stays
// NaN, so a check of the float sees what was written.
float FloatOfNumber(double value);

// The range for messages: "-100000 to 100000".
std::string NumRangeText(const TNumRange& range);
