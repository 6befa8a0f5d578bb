// Scripted input to the shown modeless dialogs of a headless run: the
// environment variable
//   KS_HEADLESS_DIALOG_INPUT=<frame>=<dialog>:<control>[:<text>][,...]
// types text into a control (an edit field's text; a combo box's entry of
// that text is chosen), or without a text clicks the control (BN_CLICKED),
// in the shown dialog built from resource <dialog>. Frames are the game's
// frames as an input script counts them (from 1): the entries of frame n are
// applied at the start of frame n, before its messages, in the order given.
// A dialog that takes the focus pauses the game under it, so the frame does
// not come twice: entries of a frame that waits are applied once, all of
// them, and may close the dialog that stops it. A malformed entry is refused
// on standard error; input for a dialog that is not shown is said there and
// dropped.
#pragma once

namespace ks_win {

// Reads the variable (again); called when the headless backend is made.
void ReadDialogInputEnvironment();
// Applies the entries not yet applied whose frame is `frame` or earlier.
void RunDialogInput(long frame);

}  // namespace ks_win
