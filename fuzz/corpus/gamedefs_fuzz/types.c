/* Gives four names, each with a different number from 1 to 4, then a value: fraction, hex, bare
   word or braced list. */
speed 2 1.5 count 1 0x10 model 3 weapon_a hook 4 { 0 1 2 }
