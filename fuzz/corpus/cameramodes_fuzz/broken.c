sra_zoomtimeout
cameramode 5 {
