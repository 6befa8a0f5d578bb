// The proportions of the game editor's wire walker (metres): a head square
// of half-width a, a neck drop b0, legs c long, shoulders x and hips z wide;
// b and b1 are kept for the arms.
a   0.15
b0  0.25
b   0.6
b1  0.3
c   1.45
x   0.25
z   0.12
