// Numbers at and beyond the ends of their ranges: the reader leaves out each
// one beyond, and the controls made from the rest stay within the int.
ctl dialog {
  id 2147483647 x -100000 y 100000 dx 100000 dy -99999999999
  tex_background "menu_back.png" picy 2147483647 picdy -2147483648
  blendtime 1e40 textsize nan alpha 256 maxdecals 99999999
  ctl button {
    id -2147483648 x 100000 y -100000 dx -100000 dy 100000 offsetx 99999999999
    tex_background "cap.png" tex_hovered "cap_h.png" picx 2147483647
    text "x" textx -2147483648 texty 100000 textsize 10
    onclick { moveitem 5 2147483647 -2147483648 setalpha 1 255 }
  }
  ctl slider { id 3 slidervalues -99999999999 99999999999 0 sliderpos 2147483647 }
}
