// The difficulty table: 150 factors read in this order, for each kind
// (0..4) ten missions, for each mission three levels: easy, normal, hard
// (cg_difficulty 0, 1, 2). Later missions ask a little more. Mission 1,
// the first a new player meets, asks less on easy and normal: its guards'
// shots hurt less and go wider, so that a player who stands still in the
// open at its start lives, on the mean of eight seeds, about 40 s on easy
// and 18 s on normal (hard is as hard as the later missions).

// kind 0: the player's rage gain from the hits of a weapon he carries
    1.500   1.000   0.750   // mission 1
    1.500   1.000   0.750   // mission 2
    1.500   1.000   0.750   // mission 3
    1.500   1.000   0.750   // mission 4
    1.500   1.000   0.750   // mission 5
    1.500   1.000   0.750   // mission 6
    1.500   1.000   0.750   // mission 7
    1.500   1.000   0.750   // mission 8
    1.500   1.000   0.750   // mission 9
    1.500   1.000   0.750   // mission 10

// kind 1: NPC health and maximum health
    0.700   1.000   1.350   // mission 1
    0.710   1.030   1.391   // mission 2
    0.721   1.060   1.431   // mission 3
    0.731   1.090   1.472   // mission 4
    0.742   1.120   1.512   // mission 5
    0.752   1.150   1.552   // mission 6
    0.763   1.180   1.593   // mission 7
    0.773   1.210   1.633   // mission 8
    0.450   0.600   0.800   // mission 9 (its opponents only)
    0.794   1.270   1.715   // mission 10

// kind 2: damage of NPC shots
    0.150   0.360   1.500   // mission 1
    0.507   1.030   1.545   // mission 2
    0.515   1.060   1.590   // mission 3
    0.522   1.090   1.635   // mission 4
    0.530   1.120   1.680   // mission 5
    0.537   1.150   1.725   // mission 6
    0.545   1.180   1.770   // mission 7
    0.552   1.210   1.815   // mission 8
    0.150   0.200   0.350   // mission 9 (its opponents only)
    0.568   1.270   1.905   // mission 10

// kind 3: spread of NPC weapons (smaller aims better)
    2.600   1.800   0.700   // mission 1
    1.584   0.980   0.686   // mission 2
    1.568   0.960   0.672   // mission 3
    1.552   0.940   0.658   // mission 4
    1.536   0.920   0.644   // mission 5
    1.520   0.900   0.630   // mission 6
    1.504   0.880   0.616   // mission 7
    1.488   0.860   0.602   // mission 8
    2.600   2.200   1.700   // mission 9 (its opponents only)
    1.456   0.820   0.574   // mission 10

// kind 4: NPC fire throttle (at most 1 after the brain's own)
    0.600   1.000   1.400   // mission 1
    0.606   1.020   1.428   // mission 2
    0.612   1.040   1.456   // mission 3
    0.618   1.060   1.484   // mission 4
    0.624   1.080   1.512   // mission 5
    0.630   1.100   1.540   // mission 6
    0.636   1.120   1.568   // mission 7
    0.642   1.140   1.596   // mission 8
    0.648   1.160   1.624   // mission 9
    0.654   1.180   1.652   // mission 10
