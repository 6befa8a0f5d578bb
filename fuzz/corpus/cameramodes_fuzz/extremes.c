/* Fuzz input: one-line camera modes with huge, zero and nan values. */
cameramode 6 { fov 80 viewdist 1e30 transitiontime 0 azimuthdelta 10 }
cameramode 7 { pos 1 2 3 azimuth 45 minfov 10 maxfov nan transition_time 0 }
